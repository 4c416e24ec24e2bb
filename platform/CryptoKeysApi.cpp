// The key-container and private-key functions of CryptoKeys.h.
#include "platform/CryptoKeys.h"

#include "platform/ApiErrors.h"
#include "platform/CertContextObject.h"
#include "platform/HandleTable.h"
#include "platform/KeyContainer.h"
#include "platform/KeyHandles.h"
#include "platform/RsaKeyOperations.h"
#include "platform/WideText.h"
#include "platform/WinError.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

using platform::ApiErrors;
using platform::CertContextObject;
using platform::CryptHashObject;
using platform::CryptKeyObject;
using platform::CryptProviderObject;
using platform::HandleTable;
using platform::KeyContainer;
using platform::NCryptKeyObject;
using platform::RsaKeyOperations;

namespace {

// CryptGenKey uses this size when the caller leaves the length half of its flags at zero; the two
// limits after it apply to a size the caller does give.
constexpr unsigned kDefaultKeyBits = 2048;
constexpr unsigned kSmallestKeyBits = 384;
constexpr unsigned kLargestKeyBits = 16384;

// Each handle kind has its own table, so a key handle given to CryptReleaseContext is simply not
// found. The tables hold shared pointers: an object that one call got from find stays alive until
// that call returns, even if another thread releases the handle meanwhile.
HandleTable<CryptProviderObject>& providers() {
  return HandleTable<CryptProviderObject>::instance();
}
HandleTable<CryptKeyObject>& keys() { return HandleTable<CryptKeyObject>::instance(); }
HandleTable<CryptHashObject>& hashes() { return HandleTable<CryptHashObject>::instance(); }
HandleTable<NCryptKeyObject>& ncryptKeys() { return HandleTable<NCryptKeyObject>::instance(); }

// An empty name stands for this provider, and case is ignored. The length is compared as well
// because strcasecmp stops at the first NUL, so a longer string with an embedded NUL does not
// match.
bool isOurProvider(const std::string& name) {
  const char* ours = KeyContainer::kProviderName;
  return name.empty() ||
         (name.size() == std::strlen(ours) && ::strcasecmp(name.c_str(), ours) == 0);
}

std::string defaultContainerName() {
  // Looks up the real user id's account. The returned string is a copy, which matters because
  // getpwuid's record may be overwritten by a later lookup. An account without an entry or with an
  // empty name falls through to the fixed name below.
  if (const passwd* user = getpwuid(getuid()); user && user->pw_name && *user->pw_name)
    return user->pw_name;
  return "default";
}

// The key slot an algorithm id of CryptGenKey names, or 0.
DWORD slotFor(ALG_ID algId) {
  // Callers may pass either the slot number itself or the matching RSA algorithm id; both lead to
  // the same slot.
  if (algId == AT_KEYEXCHANGE || algId == CALG_RSA_KEYX) return AT_KEYEXCHANGE;
  if (algId == AT_SIGNATURE || algId == CALG_RSA_SIGN) return AT_SIGNATURE;
  return 0;
}

// An id outside these four, such as CALG_MD5, gives null, which CryptCreateHash reports as
// NTE_BAD_ALGID.
const EVP_MD* digestFor(ALG_ID algId) {
  switch (algId) {
    case CALG_SHA1:
      return EVP_sha1();
    case CALG_SHA_256:
      return EVP_sha256();
    case CALG_SHA_384:
      return EVP_sha384();
    case CALG_SHA_512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// The hash of a key-storage padding record; *known false for a name that is
// not one.
const EVP_MD* digestNamed(LPCWSTR name, bool* known) {
  *known = true;
  // No name is a valid request, so *known stays true: NCryptSignHash then signs the bytes without
  // a digest algorithm. Callers must check *known, since null is also the result for an unknown
  // name.
  if (!name) return nullptr;
  // Text that cannot be converted matches none of the names and so counts as unknown. The
  // comparison is exact: "SHA256" is found, "sha256" is not.
  const auto text = platform::WideText::toUtf8(name).value_or("");
  if (text == "SHA1") return EVP_sha1();
  if (text == "SHA256") return EVP_sha256();
  if (text == "SHA384") return EVP_sha384();
  if (text == "SHA512") return EVP_sha512();
  *known = false;
  return nullptr;
}

}  // namespace

// Opens, creates or deletes a key container, depending on the flags. *provider is cleared before
// the other checks, so after a failure past the null test the caller holds 0 and not an old
// handle.
BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName,
                          DWORD providerType, DWORD flags) try {
  constexpr DWORD kKnownFlags =
      CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
  if (!provider) return ApiErrors::fail(ERROR_INVALID_PARAMETER, FALSE);
  *provider = 0;
  // Creating and deleting exclude each other, so the two flags together are refused before a
  // container is touched.
  if ((flags & ~kKnownFlags) || ((flags & CRYPT_NEWKEYSET) && (flags & CRYPT_DELETEKEYSET))) {
    return ApiErrors::fail(NTE_BAD_FLAGS, FALSE);
  }
  if (providerType != PROV_RSA_AES) return ApiErrors::fail(NTE_PROV_TYPE_NOT_DEF, FALSE);
  const auto providerText = platform::WideText::toUtf8(providerName);
  if (!providerText || !isOurProvider(*providerText))
    return ApiErrors::fail(NTE_KEYSET_NOT_DEF, FALSE);
  auto name = platform::WideText::toUtf8(container);
  if (!name) return ApiErrors::fail(NTE_BAD_KEYSET_PARAM, FALSE);
  // The default is filled in before the flags are acted on, so creating, deleting and opening with
  // an empty name all address the same container.
  if (name->empty()) name = defaultContainerName();
  if (!KeyContainer::validName(*name)) return ApiErrors::fail(NTE_BAD_KEYSET_PARAM, FALSE);

  KeyContainer keyContainer(*name, flags & CRYPT_MACHINE_KEYSET);
  if (flags & CRYPT_DELETEKEYSET) {
    if (!keyContainer.destroy()) return ApiErrors::fail(NTE_BAD_KEYSET, FALSE);
    // Deleting succeeds without a handle: *provider stays 0 and there is nothing to release.
    return TRUE;
  }
  if (flags & CRYPT_NEWKEYSET) {
    if (!keyContainer.create()) return ApiErrors::fail(NTE_EXISTS, FALSE);
  } else if (!keyContainer.exists()) {
    return ApiErrors::fail(NTE_BAD_KEYSET, FALSE);
  }
  auto object = std::make_shared<CryptProviderObject>(
      CryptProviderObject{keyContainer, (flags & CRYPT_SILENT) != 0});
  *provider = providers().add(std::move(object));
  return TRUE;
} catch (...) {
  // Callers use a C interface, so no exception may leave the function; the one in flight becomes
  // the thread's error code. The other handlers in this style do the same.
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  if (flags) return ApiErrors::fail(NTE_BAD_FLAGS, FALSE);
  // Drops only the table's reference. Keys and hashes made from this provider keep their own
  // shared pointer to it, so a hash created earlier can still sign after the release.
  if (!providers().take(provider)) return ApiErrors::fail(NTE_BAD_UID, FALSE);
  return TRUE;
}

BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID algId, DWORD flags, HCRYPTKEY* key) try {
  const auto owner = providers().find(provider);
  if (!owner) return ApiErrors::fail(NTE_BAD_UID, FALSE);
  if (!key) return ApiErrors::fail(ERROR_INVALID_PARAMETER, FALSE);
  *key = 0;
  const DWORD slot = slotFor(algId);
  if (!slot) return ApiErrors::fail(NTE_BAD_ALGID, FALSE);
  // The flags carry two values: options in the low 16 bits, the key length in bits in the high 16.
  // For example 0x08000001 means 2048 bits (0x0800) with CRYPT_EXPORTABLE (1).
  const DWORD options = flags & 0xFFFF;
  unsigned bits = flags >> 16;
  if (options & ~(CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED | CRYPT_ARCHIVABLE |
                  CRYPT_FORCE_KEY_PROTECTION_HIGH)) {
    return ApiErrors::fail(NTE_BAD_FLAGS, FALSE);
  }
  // Tested before the general refusal of strong protection, so that a silent context gets the more
  // exact NTE_SILENT_CONTEXT.
  if (owner->silent && (options & (CRYPT_USER_PROTECTED | CRYPT_FORCE_KEY_PROTECTION_HIGH))) {
    return ApiErrors::fail(NTE_SILENT_CONTEXT, FALSE);
  }
  // Strong protection needs a password prompt, which this provider does not have.
  if (options & CRYPT_FORCE_KEY_PROTECTION_HIGH) return ApiErrors::fail(NTE_BAD_FLAGS, FALSE);
  if (bits == 0) bits = kDefaultKeyBits;
  // The size must also be a whole number of bytes: 1024 and 1032 pass, 1028 fails because it
  // leaves a remainder of 4.
  if (bits < kSmallestKeyBits || bits > kLargestKeyBits || bits % 8 != 0) {
    return ApiErrors::fail(NTE_BAD_FLAGS, FALSE);
  }
  // A key already in the slot may belong to an installed certificate: never replaced.
  if (owner->container.key(slot)) return ApiErrors::fail(NTE_EXISTS, FALSE);
  const auto generated = RsaKeyOperations::generate(bits);
  if (!generated) return ApiErrors::fail(NTE_FAIL, FALSE);
  const bool exportable = options & CRYPT_EXPORTABLE;
  if (!owner->container.storeKey(slot, generated.get(), exportable)) {
    // The slot was empty before the key was generated, but generation takes time and another host
    // may act meanwhile. A refused store is therefore reported by the container's present state:
    // still there means the slot was taken, gone means the keyset no longer exists.
    return ApiErrors::fail(owner->container.exists() ? NTE_EXISTS : NTE_BAD_KEYSET, FALSE);
  }
  // CRYPT_ARCHIVABLE lets the private key be exported through this handle only; the stored key was
  // marked with CRYPT_EXPORTABLE alone, so a key with just the archivable option is not stored as
  // exportable.
  auto object = std::make_shared<CryptKeyObject>(
      CryptKeyObject{owner, generated, slot, exportable || (options & CRYPT_ARCHIVABLE) != 0});
  *key = keys().add(std::move(object));
  return TRUE;
} catch (...) {
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
  // Ends the handle, not the key: what CryptGenKey stored in the container stays there.
  if (!keys().take(key)) return ApiErrors::fail(NTE_BAD_KEY, FALSE);
  return TRUE;
}

BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exportKey, DWORD blobType, DWORD flags, BYTE* data,
                    DWORD* length) try {
  const auto object = keys().find(key);
  // An export key would ask for a blob encrypted under it, which is not offered, so a nonzero one
  // is refused.
  if (!object || exportKey) return ApiErrors::fail(NTE_BAD_KEY, FALSE);
  if (flags) return ApiErrors::fail(NTE_BAD_FLAGS, FALSE);
  if (!length) return ApiErrors::fail(ERROR_INVALID_PARAMETER, FALSE);
  const ALG_ID algId = object->keySpec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
  std::optional<std::string> blob;
  if (blobType == PUBLICKEYBLOB) {
    blob = RsaKeyOperations::publicBlob(object->key.get(), algId);
  } else if (blobType == PRIVATEKEYBLOB) {
    // Only the private blob depends on the exportable mark; the public half may leave through any
    // key handle.
    if (!object->exportable) return ApiErrors::fail(NTE_BAD_KEY_STATE, FALSE);
    blob = RsaKeyOperations::privateBlob(object->key.get(), algId);
  } else {
    return ApiErrors::fail(NTE_BAD_TYPE, FALSE);
  }
  if (!blob) return ApiErrors::fail(NTE_BAD_KEY, FALSE);
  const BOOL copied = ApiErrors::copyOut(*blob, data, length);
  // The blob may hold the private key, so its memory is wiped before it is freed, whether or not
  // the copy succeeded.
  OPENSSL_cleanse(blob->data(), blob->size());
  return copied;
} catch (...) {
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algId, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash) try {
  const auto owner = providers().find(provider);
  if (!owner) return ApiErrors::fail(NTE_BAD_UID, FALSE);
  if (key) return ApiErrors::fail(NTE_BAD_KEY, FALSE);
  if (flags) return ApiErrors::fail(NTE_BAD_FLAGS, FALSE);
  if (!hash) return ApiErrors::fail(ERROR_INVALID_PARAMETER, FALSE);
  *hash = 0;
  const EVP_MD* md = digestFor(algId);
  if (!md) return ApiErrors::fail(NTE_BAD_ALGID, FALSE);
  auto object = std::make_shared<CryptHashObject>();
  object->provider = owner;
  // Kept beside the context because CryptSignHashW needs the algorithm again after the digest has
  // been finished.
  object->md = md;
  object->context.reset(EVP_MD_CTX_new());
  if (!object->context || EVP_DigestInit_ex(object->context.get(), md, nullptr) != 1) {
    return ApiErrors::fail(NTE_NO_MEMORY, FALSE);
  }
  *hash = hashes().add(std::move(object));
  return TRUE;
} catch (...) {
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  const auto object = hashes().find(hash);
  if (!object) return ApiErrors::fail(NTE_BAD_HASH, FALSE);
  if (flags) return ApiErrors::fail(NTE_BAD_FLAGS, FALSE);
  // Null data is accepted with length 0; such a call succeeds and leaves the digest as it was.
  if (!data && length) return ApiErrors::fail(ERROR_INVALID_PARAMETER, FALSE);
  // CryptSignHashW has already fixed the digest value, so more data could no longer count towards
  // it.
  if (object->finished) return ApiErrors::fail(NTE_BAD_HASH_STATE, FALSE);
  if (length && EVP_DigestUpdate(object->context.get(), data, length) != 1) {
    return ApiErrors::fail(NTE_FAIL, FALSE);
  }
  return TRUE;
}

// Signs with the key stored in the provider's container, looked up on every call. It needs no key
// handle, and a key generated after the hash was created is found too.
BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR /*description*/, DWORD flags,
                    BYTE* signature, DWORD* length) try {
  const auto object = hashes().find(hash);
  if (!object) return ApiErrors::fail(NTE_BAD_HASH, FALSE);
  if (flags) return ApiErrors::fail(NTE_BAD_FLAGS, FALSE);
  if (!length) return ApiErrors::fail(ERROR_INVALID_PARAMETER, FALSE);
  if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE)
    return ApiErrors::fail(NTE_BAD_ALGID, FALSE);
  const KeyContainer& container = object->provider->container;
  const auto stored = container.key(keySpec);
  if (!stored) return ApiErrors::fail(container.exists() ? NTE_NO_KEY : NTE_BAD_KEYSET, FALSE);
  const auto size = static_cast<DWORD>(RsaKeyOperations::size(stored->key.get()));
  // Returns before the hash is finished, so a caller may ask for the size and still add data. A
  // null buffer is a size query and succeeds; a short one fails with ERROR_MORE_DATA. Both report
  // the size, 256 for a 2048-bit key.
  if (!signature || *length < size) {
    *length = size;
    return signature ? ApiErrors::fail(ERROR_MORE_DATA, FALSE) : TRUE;
  }
  // Signing finishes the hash; a second signature signs the same value.
  if (!object->finished) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned valueLength = 0;
    if (EVP_DigestFinal_ex(object->context.get(), value, &valueLength) != 1) {
      return ApiErrors::fail(NTE_FAIL, FALSE);
    }
    // From here on value holds the digest. The finished mark keeps CryptHashData and later
    // signatures away from the context, so it must be set together with the value.
    object->context.reset(EVP_MD_CTX_new());
    object->finished = true;
    object->value.assign(reinterpret_cast<char*>(value), valueLength);
  }
  // Receives the finished digest, not the message. If signing fails, the hash stays finished and a
  // retry signs the same value.
  auto signed_ = RsaKeyOperations::sign(stored->key.get(), object->md, object->value);
  if (!signed_) return ApiErrors::fail(NTE_FAIL, FALSE);
  // The legacy interface gives the signature least significant byte first.
  std::reverse(signed_->begin(), signed_->end());
  return ApiErrors::copyOut(*signed_, signature, length);
} catch (...) {
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  if (!hashes().take(hash)) return ApiErrors::fail(NTE_BAD_HASH, FALSE);
  return TRUE;
}

// Follows the certificate's key link to a container, checks that the stored key belongs to the
// certificate, and returns either an NCrypt key handle or a provider handle. *keySpec tells the
// two apart.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags,
                                       void* /*parameters*/, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* key,
                                       DWORD* keySpec, BOOL* callerMustFree) try {
  constexpr DWORD kUseProvInfoFlag = 0x2;
  constexpr DWORD kKnownFlags =
      CRYPT_ACQUIRE_CACHE_FLAG | kUseProvInfoFlag | CRYPT_ACQUIRE_COMPARE_KEY_FLAG |
      CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG |
      CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG;
  if (!key) return ApiErrors::fail(ERROR_INVALID_PARAMETER, FALSE);
  *key = 0;
  if (flags & ~kKnownFlags) return ApiErrors::fail(NTE_BAD_FLAGS, FALSE);
  const auto object = CertContextObject::find(certificate);
  if (!object) return ApiErrors::fail(E_INVALIDARG, FALSE);
  // Only the "only" and "prefer" flags select an NCrypt handle;
  // CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG alone still yields a provider handle.
  const bool ncrypt =
      flags & (CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG);
  const bool cache = flags & CRYPT_ACQUIRE_CACHE_FLAG;

  DWORD spec = 0;
  if (cache) {
    // The cache is asked for the kind of handle wanted, so a cached provider is not returned to a
    // caller that needs an NCrypt key. A hit skips the link and key checks below.
    if (const ULONG_PTR cached = object->cachedKey(ncrypt, &spec)) {
      *key = cached;
      if (keySpec) *keySpec = spec;
      if (callerMustFree) *callerMustFree = FALSE;
      return TRUE;
    }
  }
  const auto& info = object->entry()->properties.keyProvider;
  if (!info) return ApiErrors::fail(CRYPT_E_NO_KEY_PROPERTY, FALSE);
  if (info->providerType != PROV_RSA_AES || !isOurProvider(info->provider)) {
    return ApiErrors::fail(NTE_KEYSET_NOT_DEF, FALSE);
  }
  KeyContainer container(info->container, (info->flags & CRYPT_MACHINE_KEYSET) != 0);
  // The order matters: the name comes from a certificate property, and exists is asked only once
  // the name has proved valid.
  if (!KeyContainer::validName(info->container) || !container.exists()) {
    return ApiErrors::fail(NTE_BAD_KEYSET, FALSE);
  }
  const auto stored = container.key(info->keySpec);
  if (!stored) return ApiErrors::fail(NTE_NO_KEY, FALSE);
  // A link to a key that is not the certificate's would sign in its name.
  if (!RsaKeyOperations::samePublicKey(X509_get0_pubkey(object->entry()->certificate()),
                                       stored->key.get())) {
    return ApiErrors::fail(NTE_BAD_PUBLIC_KEY, FALSE);
  }

  ULONG_PTR handle = 0;
  std::function<void()> release;
  if (ncrypt) {
    // This object holds the key itself, whereas the provider object in the other branch holds the
    // container, from which CryptSignHashW fetches the key at each signature.
    handle = ncryptKeys().add(std::make_shared<NCryptKeyObject>(NCryptKeyObject{stored->key}));
    spec = CERT_NCRYPT_KEY_SPEC;
    release = [handle] { ncryptKeys().take(handle); };
  } else {
    const bool silent = (flags & CRYPT_ACQUIRE_SILENT_FLAG) || (info->flags & CRYPT_SILENT);
    handle = providers().add(
        std::make_shared<CryptProviderObject>(CryptProviderObject{container, silent}));
    spec = info->keySpec;
    release = [handle] { providers().take(handle); };
  }
  // With caching the certificate object takes over the handle together with the function that
  // removes it from the right table. The caller must then not free it, hence the FALSE in
  // *callerMustFree below.
  if (cache) object->cacheKey(ncrypt, handle, spec, std::move(release));
  *key = handle;
  if (keySpec) *keySpec = spec;
  if (callerMustFree) *callerMustFree = cache ? FALSE : TRUE;
  return TRUE;
} catch (...) {
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

// Reports through its return value instead of the thread's last error. The signature is copied in
// the order sign produced it, not reversed as in CryptSignHashW.
SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE key, const void* paddingInfo, const BYTE* hash,
                               DWORD hashLength, BYTE* signature, DWORD signatureLength,
                               DWORD* result, DWORD flags) try {
  const auto object = ncryptKeys().find(key);
  if (!object) return static_cast<SECURITY_STATUS>(NTE_INVALID_HANDLE);
  if (flags & ~(BCRYPT_PAD_PKCS1 | NCRYPT_SILENT_FLAG))
    return static_cast<SECURITY_STATUS>(NTE_BAD_FLAGS);
  if (!(flags & BCRYPT_PAD_PKCS1) || !paddingInfo || !result || (!hash && hashLength)) {
    return static_cast<SECURITY_STATUS>(NTE_INVALID_PARAMETER);
  }
  bool known = true;
  const EVP_MD* md =
      digestNamed(static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(paddingInfo)->pszAlgId, &known);
  const size_t size = RsaKeyOperations::size(object->key.get());
  // With a named digest the hash must have exactly its length, 32 bytes for SHA256. Without one,
  // PKCS#1 padding needs at least 11 bytes of the block: a 2048-bit key has 256, so 245 bytes is
  // the longest input. These checks also apply to a size query.
  if (!known || (md && hashLength != static_cast<DWORD>(EVP_MD_get_size(md))) ||
      (!md && hashLength + 11 > size)) {
    return static_cast<SECURITY_STATUS>(NTE_INVALID_PARAMETER);
  }
  if (!signature) {
    *result = static_cast<DWORD>(size);
    return static_cast<SECURITY_STATUS>(ERROR_SUCCESS);
  }
  if (signatureLength < size) {
    *result = static_cast<DWORD>(size);
    return static_cast<SECURITY_STATUS>(NTE_BUFFER_TOO_SMALL);
  }
  const auto signed_ = RsaKeyOperations::sign(
      object->key.get(), md,
      std::string(reinterpret_cast<const char*>(hash), hash ? hashLength : 0));
  if (!signed_) return static_cast<SECURITY_STATUS>(NTE_FAIL);
  std::memcpy(signature, signed_->data(), signed_->size());
  *result = static_cast<DWORD>(signed_->size());
  return static_cast<SECURITY_STATUS>(ERROR_SUCCESS);
} catch (...) {
  return static_cast<SECURITY_STATUS>(ApiErrors::current());
}

// Decrypts into output and stores the length in *result, with the outcome as the return value.
// PKCS#1 padding is the one scheme accepted, and its flag is required.
SECURITY_STATUS NCryptDecrypt(NCRYPT_KEY_HANDLE key, const BYTE* input, DWORD inputLength,
                              const void* /*paddingInfo*/, BYTE* output, DWORD outputLength,
                              DWORD* result, DWORD flags) try {
  const auto object = ncryptKeys().find(key);
  if (!object) return static_cast<SECURITY_STATUS>(NTE_INVALID_HANDLE);
  if (flags & ~(NCRYPT_PAD_PKCS1_FLAG | NCRYPT_SILENT_FLAG))
    return static_cast<SECURITY_STATUS>(NTE_BAD_FLAGS);
  if (!(flags & NCRYPT_PAD_PKCS1_FLAG) || !result || (!input && inputLength)) {
    return static_cast<SECURITY_STATUS>(NTE_INVALID_PARAMETER);
  }
  // A size query does not decrypt, so it reports the key's size as an upper bound; the real
  // length, known only after decryption, is usually smaller.
  if (!output) {
    *result = static_cast<DWORD>(RsaKeyOperations::size(object->key.get()));
    return static_cast<SECURITY_STATUS>(ERROR_SUCCESS);
  }
  auto plain = RsaKeyOperations::decrypt(
      object->key.get(),
      std::string(reinterpret_cast<const char*>(input), input ? inputLength : 0));
  if (!plain) return static_cast<SECURITY_STATUS>(NTE_BAD_DATA);
  SECURITY_STATUS status = static_cast<SECURITY_STATUS>(ERROR_SUCCESS);
  // A short buffer receives nothing, but *result still gets the exact length needed. The status is
  // kept in a variable instead of returned here so that the plaintext is wiped on both paths.
  if (outputLength < plain->size()) {
    status = static_cast<SECURITY_STATUS>(NTE_BUFFER_TOO_SMALL);
  } else {
    std::memcpy(output, plain->data(), plain->size());
  }
  *result = static_cast<DWORD>(plain->size());
  OPENSSL_cleanse(plain->data(), plain->size());
  return status;
} catch (...) {
  return static_cast<SECURITY_STATUS>(ApiErrors::current());
}

SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE object) {
  // Accepts only NCrypt handles; a provider handle from CryptAcquireCertificatePrivateKey must go
  // to CryptReleaseContext instead.
  if (!ncryptKeys().take(object)) return static_cast<SECURITY_STATUS>(NTE_INVALID_HANDLE);
  return static_cast<SECURITY_STATUS>(ERROR_SUCCESS);
}
