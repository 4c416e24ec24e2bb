// The certificate-store functions of CertStore.h.
#include "platform/CertStore.h"

#include "platform/ApiErrors.h"
#include "platform/CertContextObject.h"
#include "platform/CertStoreObject.h"
#include "platform/ChainBuilder.h"
#include "platform/ChainContextObject.h"
#include "platform/CryptoKeys.h"
#include "platform/HandleTable.h"
#include "platform/KeyContainer.h"
#include "platform/PfxImporter.h"
#include "platform/RsaKeyOperations.h"
#include "platform/StoreLocations.h"
#include "platform/WideText.h"
#include "platform/WinError.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

using platform::ApiErrors;
using platform::CertContextObject;
using platform::CertificateEntry;
using platform::CertProperties;
using platform::CertStoreObject;
using platform::HandleTable;

namespace {

// Stores, chains and certificate contexts have a handle table each, so a handle is looked up only
// among objects of its own type.
HandleTable<CertStoreObject>& stores() { return HandleTable<CertStoreObject>::instance(); }
HandleTable<platform::ChainContextObject>& chains() {
  return HandleTable<platform::ChainContextObject>::instance();
}

// The shared pointer keeps the store alive for the rest of the call, even if its handle is closed
// meanwhile.
std::shared_ptr<CertStoreObject> findStore(HCERTSTORE store) {
  return stores().find(reinterpret_cast<std::uintptr_t>(store));
}

// The table's reference keeps the store open until CertCloseStore takes it out again.
HCERTSTORE registerStore(std::shared_ptr<CertStoreObject> store) {
  return reinterpret_cast<HCERTSTORE>(stores().add(std::move(store)));
}

// The entry a context was made for; `previous` of the enumeration functions
// is freed, as its callers expect.
const CertificateEntry* takePrevious(PCCERT_CONTEXT previous, bool* known) {
  *known = true;
  // A null previous means "start at the first certificate" and counts as known. That is why an
  // unknown handle needs the separate flag: both return null, but the unknown one must fail
  // instead of restarting the enumeration.
  if (!previous) return nullptr;
  const auto object = CertContextObject::find(previous);
  if (!object) {
    *known = false;
    return nullptr;
  }
  const CertificateEntry* entry = object->entry().get();
  // Freed here, before the callers check their other arguments, so previous is used up even when
  // the call then fails.
  CertContextObject::release(previous);
  return entry;
}

// Applies a property change where the certificate lives.
BOOL changeProperties(const std::shared_ptr<CertContextObject>& object,
                      const std::function<void(CertProperties&)>& change) {
  // A certificate of no store has no folder to save to, so the change is made to its entry in
  // memory only.
  if (!object->store()) {
    change(object->entry()->properties);
    return TRUE;
  }
  // The store makes the change itself, so that its saved copy can follow; false is reported as a
  // certificate it does not hold.
  if (!object->store()->updateProperties(*object->entry(), change)) {
    return ApiErrors::fail(CRYPT_E_NOT_FOUND, FALSE);
  }
  return TRUE;
}

// Shared end of both add functions. The candidate carries its properties along: none when it was
// just parsed from DER, those of the source context when it was copied from one.
BOOL addToStore(HCERTSTORE store, const CertificateEntry& candidate, DWORD disposition,
                PCCERT_CONTEXT* added) {
  // Cleared before the first check, so a caller sees null after each failure below.
  if (added) *added = nullptr;
  const auto target = findStore(store);
  if (!target) return ApiErrors::fail(ERROR_INVALID_HANDLE, FALSE);
  if (disposition != CERT_STORE_ADD_NEW && disposition != CERT_STORE_ADD_NEWER) {
    return ApiErrors::fail(E_INVALIDARG, FALSE);
  }
  const auto [stored, isNew] = target->add(candidate);
  if (!isNew) return ApiErrors::fail(CRYPT_E_EXISTS, FALSE);
  // The new context refers to the entry the store holds, not to the candidate, and shares
  // ownership of the store, so it outlives the store's handle.
  if (added) *added = CertContextObject::create(stored, target);
  return TRUE;
}

// CRYPT_KEY_PROV_INFO followed by its two texts, the pointers aiming inside
// the caller's buffer once copied.
BOOL copyKeyProviderInfo(const platform::KeyProviderInfo& info, void* data, DWORD* length) {
  // Text that cannot be converted is returned as an empty name instead of failing the read.
  const std::u16string container = platform::WideText::fromUtf8(info.container).value_or(u"");
  const std::u16string provider = platform::WideText::fromUtf8(info.provider).value_or(u"");
  const size_t containerOffset = sizeof(CRYPT_KEY_PROV_INFO);
  // The + 1 leaves room for the terminating zero. With two-byte units, a container name of 4
  // characters puts the provider text (4 + 1) * 2 = 10 bytes after the container text.
  const size_t providerOffset = containerOffset + (container.size() + 1) * sizeof(WCHAR);
  std::string bytes(providerOffset + (provider.size() + 1) * sizeof(WCHAR), '\0');
  std::memcpy(&bytes[containerOffset], container.c_str(), (container.size() + 1) * sizeof(WCHAR));
  std::memcpy(&bytes[providerOffset], provider.c_str(), (provider.size() + 1) * sizeof(WCHAR));
  // The header part of bytes is still zero here. Its pointers depend on the address of the
  // caller's buffer, so they can be filled in only after this copy has succeeded.
  const BOOL copied = ApiErrors::copyOut(bytes, data, length);
  // Stops on a failure and also on a size query, which succeeds without a buffer to put a header
  // in.
  if (!copied || !data) return copied;
  auto* base = static_cast<BYTE*>(data);
  CRYPT_KEY_PROV_INFO header{};
  // These pointers aim into the caller's buffer, so they hold only while the structure stays where
  // it was written.
  header.pwszContainerName = reinterpret_cast<LPWSTR>(base + containerOffset);
  header.pwszProvName = reinterpret_cast<LPWSTR>(base + providerOffset);
  header.dwProvType = info.providerType;
  header.dwFlags = info.flags;
  header.cProvParam = 0;
  header.rgProvParam = nullptr;
  header.dwKeySpec = info.keySpec;
  // Copied bytewise, so data need not be aligned for the structure.
  std::memcpy(base, &header, sizeof header);
  return TRUE;
}

// Joins the two halves, drops fractions of a second and moves the epoch. 116444736000000000 ticks
// give 11644473600 seconds, hence time 0, the start of 1970. The subtraction is signed, so earlier
// dates come out negative.
std::time_t timeOf(const FILETIME& time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;
  return static_cast<std::time_t>(static_cast<std::int64_t>(ticks / 10000000ULL) -
                                  kSecondsFrom1601To1970);
}

}  // namespace

// The function try block turns exceptions into a last error, so they do not cross the C-style
// interface; the functions below use the same pattern.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY /*hProv*/, LPCWSTR storeName) try {
  if (!storeName) return ApiErrors::fail<HCERTSTORE>(E_INVALIDARG, nullptr);
  const auto name = platform::WideText::toUtf8(storeName);
  // A name that cannot be converted to UTF-8 is treated like an unknown store name.
  const auto canonical = name ? platform::StoreLocations::canonicalStoreName(*name) : std::nullopt;
  if (!canonical) return ApiErrors::fail<HCERTSTORE>(ERROR_FILE_NOT_FOUND, nullptr);
  return registerStore(CertStoreObject::openSystem(*canonical));
} catch (...) {
  return ApiErrors::fail<HCERTSTORE>(ApiErrors::current(), nullptr);
}

// The flags have no effect. Closing null succeeds, while a handle no longer in the table gives
// ERROR_INVALID_HANDLE.
BOOL CertCloseStore(HCERTSTORE store, DWORD /*flags*/) {
  if (!store) return TRUE;
  // Drops only the table's reference; contexts taken from the store hold their own and keep it
  // alive.
  if (!stores().take(reinterpret_cast<std::uintptr_t>(store))) {
    return ApiErrors::fail(ERROR_INVALID_HANDLE, FALSE);
  }
  return TRUE;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) try {
  bool known = true;
  // Runs before the store is looked up, so previous is freed even when the store handle is bad.
  const CertificateEntry* after = takePrevious(previous, &known);
  const auto source = findStore(store);
  if (!source) return ApiErrors::fail<PCCERT_CONTEXT>(ERROR_INVALID_HANDLE, nullptr);
  if (!known) return ApiErrors::fail<PCCERT_CONTEXT>(E_INVALIDARG, nullptr);
  // With certificates A and B, null leads to A, A to B, and B to the end, where CRYPT_E_NOT_FOUND
  // is set. A loop that runs to the end has thus freed each context it was given.
  const auto next = source->next(after);
  if (!next) return ApiErrors::fail<PCCERT_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
  return CertContextObject::create(next, source);
} catch (...) {
  return ApiErrors::fail<PCCERT_CONTEXT>(ApiErrors::current(), nullptr);
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD /*encodingType*/,
                                          DWORD /*findFlags*/, DWORD findType, const void* findPara,
                                          PCCERT_CONTEXT previous) try {
  bool known = true;
  const CertificateEntry* after = takePrevious(previous, &known);
  const auto source = findStore(store);
  if (!source) return ApiErrors::fail<PCCERT_CONTEXT>(ERROR_INVALID_HANDLE, nullptr);
  const auto* hash = static_cast<const CRYPT_HASH_BLOB*>(findPara);
  // A blob with data missing is refused only when it claims a length. One of length 0 passes,
  // matches no thumbprint and ends as CRYPT_E_NOT_FOUND.
  if (!known || findType != CERT_FIND_SHA1_HASH || !hash || (hash->cbData && !hash->pbData)) {
    return ApiErrors::fail<PCCERT_CONTEXT>(E_INVALIDARG, nullptr);
  }
  // Starts behind previous, so a repeated search with the last result goes on instead of finding
  // the same certificate again.
  for (auto entry = source->next(after); entry; entry = source->next(entry.get())) {
    // The length is compared first, so memcmp reads no further than the caller's blob reaches.
    if (hash->cbData == entry->sha1().size() &&
        std::memcmp(hash->pbData, entry->sha1().data(), entry->sha1().size()) == 0) {
      return CertContextObject::create(entry, source);
    }
  }
  return ApiErrors::fail<PCCERT_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
} catch (...) {
  return ApiErrors::fail<PCCERT_CONTEXT>(ApiErrors::current(), nullptr);
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded,
                                      DWORD length, DWORD disposition, PCCERT_CONTEXT* added) try {
  if (added) *added = nullptr;
  // The encoding is tested as a bit, so X509_ASN_ENCODING combined with PKCS_7_ASN_ENCODING is
  // accepted too.
  if (!(encodingType & X509_ASN_ENCODING) || (!encoded && length)) {
    return ApiErrors::fail(E_INVALIDARG, FALSE);
  }
  const auto entry = CertificateEntry::fromDer(
      std::string(reinterpret_cast<const char*>(encoded), encoded ? length : 0));
  // Parsing comes before the store look-up in addToStore, so bad DER is reported even when the
  // store handle is bad as well.
  if (!entry) return ApiErrors::fail(CRYPT_E_ASN1_BADTAG, FALSE);
  return addToStore(store, *entry, disposition, added);
} catch (...) {
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* added) try {
  if (added) *added = nullptr;
  const auto source = CertContextObject::find(context);
  if (!source) return ApiErrors::fail(E_INVALIDARG, FALSE);
  // Passing the source's entry is what brings its properties into the target store.
  return addToStore(store, *source->entry(), disposition, added);
} catch (...) {
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context) try {
  const auto object = CertContextObject::find(context);
  if (!object) return ApiErrors::fail(E_INVALIDARG, FALSE);
  // Releasing the handle first frees the context on each path below. The local object still holds
  // the entry and the store, which the removal needs.
  CertContextObject::release(context);
  // A certificate of no store cannot be deleted from one, but its context is gone all the same.
  if (!object->store()) return ApiErrors::fail(E_INVALIDARG, FALSE);
  if (!object->store()->remove(object->entry())) return ApiErrors::fail(CRYPT_E_NOT_FOUND, FALSE);
  return TRUE;
} catch (...) {
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded,
                                            DWORD length) try {
  // Unlike the add function, this one refuses a null pointer even when length is 0.
  if (!(encodingType & X509_ASN_ENCODING) || !encoded) {
    return ApiErrors::fail<PCCERT_CONTEXT>(E_INVALIDARG, nullptr);
  }
  auto entry =
      CertificateEntry::fromDer(std::string(reinterpret_cast<const char*>(encoded), length));
  if (!entry) return ApiErrors::fail<PCCERT_CONTEXT>(CRYPT_E_ASN1_BADTAG, nullptr);
  // The null store marks the context as belonging to no store; property changes then stay in
  // memory and deletion fails.
  return CertContextObject::create(std::move(entry), nullptr);
} catch (...) {
  return ApiErrors::fail<PCCERT_CONTEXT>(ApiErrors::current(), nullptr);
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
  if (!context) return TRUE;
  // Freeing a context twice fails here, since the first call took its handle out of the table.
  if (!CertContextObject::release(context)) return ApiErrors::fail(E_INVALIDARG, FALSE);
  return TRUE;
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, DWORD /*flags*/,
                                       const void* data) try {
  const auto object = CertContextObject::find(context);
  if (!object) return ApiErrors::fail(E_INVALIDARG, FALSE);
  if (propId == CERT_KEY_PROV_INFO_PROP_ID) {
    if (!data) return changeProperties(object, [](CertProperties& p) { p.keyProvider.reset(); });
    const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(data);
    const auto container = platform::WideText::toUtf8(info->pwszContainerName);
    const auto provider = platform::WideText::toUtf8(info->pwszProvName);
    // The provider name may be empty, but the container name may not: without it the link would
    // lead to no key.
    if (!container || container->empty() || !provider ||
        (info->dwKeySpec != AT_KEYEXCHANGE && info->dwKeySpec != AT_SIGNATURE)) {
      return ApiErrors::fail(E_INVALIDARG, FALSE);
    }
    // The values follow the field order of KeyProviderInfo; reordering that structure would
    // silently mix up type, flags and key spec.
    const platform::KeyProviderInfo value{*container, *provider, info->dwProvType, info->dwFlags,
                                          info->dwKeySpec};
    return changeProperties(object, [&value](CertProperties& p) { p.keyProvider = value; });
  }
  if (propId == CERT_FRIENDLY_NAME_PROP_ID) {
    if (!data) return changeProperties(object, [](CertProperties& p) { p.friendlyName.reset(); });
    const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(data);
    // The length is in bytes, so an odd count cannot be whole UTF-16 units.
    if ((blob->cbData && !blob->pbData) || blob->cbData % sizeof(WCHAR) != 0) {
      return ApiErrors::fail(E_INVALIDARG, FALSE);
    }
    // Copying into a string first means the caller's bytes need no alignment for UTF-16.
    std::u16string units(blob->cbData / sizeof(WCHAR), u'\0');
    if (blob->cbData) std::memcpy(units.data(), blob->pbData, blob->cbData);
    // Cuts at the first zero: "Bob" with its terminator is 8 bytes, 4 units, and leaves 3. Without
    // a zero, find gives npos and the whole text stays; anything behind an inner zero is dropped.
    units = units.substr(0, units.find(u'\0'));
    const auto name = platform::WideText::toUtf8(units.data(), units.size());
    if (!name) return ApiErrors::fail(E_INVALIDARG, FALSE);
    return changeProperties(object, [&name](CertProperties& p) { p.friendlyName = *name; });
  }
  return ApiErrors::fail(E_INVALIDARG, FALSE);
} catch (...) {
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data,
                                       DWORD* length) try {
  const auto object = CertContextObject::find(context);
  // A length pointer is required even for a size query, because the size is returned through it.
  if (!object || !length) return ApiErrors::fail(E_INVALIDARG, FALSE);
  const CertProperties& properties = object->entry()->properties;
  switch (propId) {
    case CERT_KEY_PROV_INFO_PROP_ID:
      if (!properties.keyProvider) return ApiErrors::fail(CRYPT_E_NOT_FOUND, FALSE);
      return copyKeyProviderInfo(*properties.keyProvider, data, length);
    case CERT_FRIENDLY_NAME_PROP_ID: {
      if (!properties.friendlyName) return ApiErrors::fail(CRYPT_E_NOT_FOUND, FALSE);
      const std::u16string name =
          platform::WideText::fromUtf8(*properties.friendlyName).value_or(u"");
      // The size counts the terminating zero: "Bob" needs (3 + 1) * 2 = 8 bytes.
      return ApiErrors::copyOut(std::string(reinterpret_cast<const char*>(name.c_str()),
                                            (name.size() + 1) * sizeof(WCHAR)),
                                data, length);
    }
    case CERT_SHA1_HASH_PROP_ID: {
      // Read from the entry itself, so the thumbprint is available for a certificate without
      // properties too.
      const auto& hash = object->entry()->sha1();
      return ApiErrors::copyOut(
          std::string(reinterpret_cast<const char*>(hash.data()), hash.size()), data, length);
    }
    default:
      // An unknown property reads as missing, whereas setting one fails with E_INVALIDARG.
      return ApiErrors::fail(CRYPT_E_NOT_FOUND, FALSE);
  }
} catch (...) {
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

BOOL CryptFindCertificateKeyProvInfo(PCCERT_CONTEXT context, DWORD flags, void* /*reserved*/) try {
  const auto object = CertContextObject::find(context);
  if (!object) return ApiErrors::fail(E_INVALIDARG, FALSE);
  // Only the two place flags count: CRYPT_FIND_SILENT_KEYSET_FLAG alone still searches both
  // places, as 0 does.
  const bool anyPlace = !(flags & (CRYPT_FIND_USER_KEYSET_FLAG | CRYPT_FIND_MACHINE_KEYSET_FLAG));
  // The key is borrowed from the certificate and must not be freed; object keeps it alive during
  // the search.
  EVP_PKEY* publicKey = X509_get0_pubkey(object->entry()->certificate());
  // The user's containers come first, so when both places hold the key, the user's is linked.
  for (const bool machine : {false, true}) {
    if (!anyPlace &&
        !(flags & (machine ? CRYPT_FIND_MACHINE_KEYSET_FLAG : CRYPT_FIND_USER_KEYSET_FLAG))) {
      continue;
    }
    auto containers = platform::KeyContainer::all(machine);
    // Sorting by name makes the choice repeatable when several containers hold the same key,
    // whatever order they were listed in.
    std::sort(containers.begin(), containers.end(),
              [](const auto& a, const auto& b) { return a.name() < b.name(); });
    for (const auto& container : containers) {
      // Within one container the exchange slot is tried before the signature slot.
      for (const DWORD keySpec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        const auto stored = container.key(keySpec);
        if (!stored || !platform::RsaKeyOperations::samePublicKey(publicKey, stored->key.get()))
          continue;
        const platform::KeyProviderInfo value{container.name(),
                                              platform::KeyContainer::kProviderName, PROV_RSA_AES,
                                              machine ? CRYPT_MACHINE_KEYSET : 0u, keySpec};
        // The first match ends the search. The call can still fail here with CRYPT_E_NOT_FOUND if
        // the store cannot update the certificate.
        return changeProperties(object, [&value](CertProperties& p) { p.keyProvider = value; });
      }
    }
  }
  return ApiErrors::fail(NTE_NO_KEY, FALSE);
} catch (...) {
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

HCERTSTORE PFXImportCertStore(const CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags) try {
  constexpr DWORD kKnownFlags =
      CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED | CRYPT_MACHINE_KEYSET | CRYPT_USER_KEYSET;
  // Unknown flags are refused, as is asking for machine and user at once. With neither of the two,
  // the keys go to the user's containers.
  if (!pfx || (pfx->cbData && !pfx->pbData) || (flags & ~kKnownFlags) ||
      ((flags & CRYPT_MACHINE_KEYSET) && (flags & CRYPT_USER_KEYSET))) {
    return ApiErrors::fail<HCERTSTORE>(E_INVALIDARG, nullptr);
  }
  auto pass = platform::WideText::toUtf8(password);
  if (!pass) return ApiErrors::fail<HCERTSTORE>(E_INVALIDARG, nullptr);
  // A null data pointer is imported as an empty archive, which keeps std::string from being built
  // on null.
  const auto result = platform::PfxImporter::import(
      std::string(reinterpret_cast<const char*>(pfx->pbData), pfx->pbData ? pfx->cbData : 0), *pass,
      flags & CRYPT_EXPORTABLE, flags & CRYPT_MACHINE_KEYSET);
  // The UTF-8 copy of the password is wiped before the result is looked at, so an import that
  // returns an error has it wiped too.
  OPENSSL_cleanse(pass->data(), pass->size());
  if (result.error != ERROR_SUCCESS) return ApiErrors::fail<HCERTSTORE>(result.error, nullptr);
  auto store = CertStoreObject::inMemory();
  // The result of add is ignored on purpose: a certificate listed twice in the archive is held
  // once and is no reason to fail.
  for (const auto& certificate : result.certificates) store->add(*certificate);
  return registerStore(std::move(store));
} catch (...) {
  return ApiErrors::fail<HCERTSTORE>(ApiErrors::current(), nullptr);
}

BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, const FILETIME* time,
                             HCERTSTORE additionalStore, const CERT_CHAIN_PARA* chainPara,
                             DWORD flags, void* /*reserved*/, PCCERT_CHAIN_CONTEXT* chain) try {
  if (chain) *chain = nullptr;
  const auto object = CertContextObject::find(context);
  // Options that are not supported are refused, so a caller asking for a certain usage is not left
  // believing it was checked.
  if (engine || flags || !chain || !chainPara || !object ||
      chainPara->RequestedUsage.Usage.cUsageIdentifier != 0) {
    return ApiErrors::fail(E_INVALIDARG, FALSE);
  }
  std::vector<std::shared_ptr<CertificateEntry>> extra;
  std::string extraStore;
  if (object->store()) {
    // The certificate's own store supplies possible issuers even when the caller names no
    // additional store.
    extra = object->store()->entries();
    // Only a persistent store passes its name on; for an in-memory store extraStore stays empty.
    if (object->store()->persistent()) extraStore = object->store()->name();
  }
  if (additionalStore) {
    const auto additional = findStore(additionalStore);
    // A bad additional store fails the call instead of being ignored, which could leave the chain
    // short without a sign.
    if (!additional) return ApiErrors::fail(E_INVALIDARG, FALSE);
    // Added behind the first list without removing duplicates, so a certificate in both stores
    // appears twice.
    for (auto& entry : additional->entries()) extra.push_back(std::move(entry));
  }
  const auto built = platform::ChainBuilder::build(
      object->entry(), extra, time ? timeOf(*time) : platform::ChainBuilder::now(), extraStore);
  // FALSE means that no chain was built. Trust problems of a built chain are in its TrustStatus,
  // so TRUE alone does not mean the certificate is trusted.
  if (!built) return ApiErrors::fail(NTE_FAIL, FALSE);
  auto chainObject = std::make_shared<platform::ChainContextObject>(*built);
  *chain = chainObject->context();
  // *chain was set before chainObject is moved from, so the order in which the arguments are
  // evaluated does not matter.
  chains().add(reinterpret_cast<std::uintptr_t>(*chain), std::move(chainObject));
  return TRUE;
} catch (...) {
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
  // Takes the chain out of the table, which held it for the caller. The function returns nothing,
  // so an unknown handle goes unreported.
  if (chain) chains().take(reinterpret_cast<std::uintptr_t>(chain));
}

namespace platform {

// Matters to calls that pass a null time; an explicit FILETIME goes through timeOf instead.
void setChainClockForTesting(std::optional<std::time_t> now) { ChainBuilder::setClock(now); }

}  // namespace platform
