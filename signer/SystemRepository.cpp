/*
 * Implements Repository over the Windows certificate stores and the private keys linked to their
 * certificates. Clones share one SystemRepositoryImpl, which holds the last certificate looked up,
 * the entry a running walk is visiting, and generated key pairs that still wait for a certificate.
 * generateKeyPair leaves its pair there; installCertificate finds the pair that fits and brings
 * both into "MY" as a PKCS#12. Key operations look the certificate up by fingerprint, acquire a
 * CNG or a legacy handle and choose the matching calls. Changes to the stores must drop the cached
 * look-up.
 */
#include "signer/SystemRepository.h"
#include "Hex.h"

#include "Utf8Wide.h"
#include "signer/CapiErrorCheck.h"
#include "signer/CertificateAdditionException.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/CertificateSearchingException.h"
#include "signer/DecryptionException.h"
#include "signer/KeyPairGenerationException.h"
#include "signer/PrivateKeyBlob.h"
#include "signer/SignatureException.h"
#include "signer/StoreMask.h"
#include "signer/WindowsPrivateKeyRef.h"

#include "PrivateFiles.h"
#include "SecretWipe.h"
#include "platform/CertStore.h"
#include "platform/CertStoreOwners.h"
#include "platform/CryptoKeys.h"
#include "platform/FolderLock.h"
#include "platform/ImportedKeyContainers.h"
#include "platform/StoreLocations.h"
#include "platform/WideText.h"
#include "platform/WinError.h"

#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace quori::signer {

namespace {

constexpr const char* kPersonalStore = "MY";
constexpr const char* kOtherPeopleStore = "AddressBook";
constexpr const char* kCaStore = "CA";
constexpr const char* kRootStore = "ROOT";
// "MY" comes first, so when a certificate lies in several stores the look-up gives the copy there,
// the one that imports link to a key.
constexpr const char* kLookUpOrder[] = {kPersonalStore, kOtherPeopleStore, kCaStore, kRootStore};

// Error codes tolerated after walking a store, and when closing the store of
// a released look-up.
constexpr ToleratedErrors kEndOfEnumeration = {CRYPT_E_NOT_FOUND, ERROR_NO_MORE_FILES,
                                               ERROR_FILE_NOT_FOUND};
constexpr ToleratedErrors kReleasedStoreClose = {ERROR_FILE_NOT_FOUND, CRYPT_E_NOT_FOUND,
                                                 ERROR_INVALID_PARAMETER};
// With this code tolerated, checkCapiCall gives false instead of throwing, which the callers read
// as "not added".
constexpr ToleratedErrors kAlreadyInStore = {CRYPT_E_EXISTS};
constexpr ToleratedErrors kNothing = {};

// 0 and 1 mean the same as in Repository::getChain; this backend adds 2 and 999.
constexpr std::int32_t kChainComplete = 0;
constexpr std::int32_t kChainPartial = 1;
constexpr std::int32_t kChainNotTimeValid = 2;
constexpr std::int32_t kChainOtherFailure = 999;

constexpr unsigned kLargestKeySizeField = 0xFFFF;  // key sizes travel in 16 bits of the flags

std::u16string utf16(const std::string& utf8) {
  // Text that cannot be converted becomes an empty string instead of an exception.
  return platform::WideText::fromUtf8(utf8).value_or(u"");
}

// Wide texts of the host hold code points; invalid ones become U+FFFD first.
std::u16string utf16(const std::wstring& text) { return utf16(wideToUtf8(text)); }

Certificate certificateOf(PCCERT_CONTEXT context) {
  // Only the encoded certificate is taken over. Properties of the context, such as the friendly
  // name or the key link, are not, so code that needs them must keep to the context.
  return Certificate(context->pbCertEncoded, context->cbCertEncoded);
}

// An open store, closed when the owner goes (failures then ignored) or by
// close, which reports them.
class OpenStore {
 public:
  explicit OpenStore(const char* name)
      : store_(CertOpenSystemStoreW(0, utf16(std::string(name)).c_str())) {
    checkCapiCall(store_ != nullptr, kNothing, "CertOpenSystemStore");
  }
  // Takes over a handle that is already open; the caller must not close it.
  explicit OpenStore(HCERTSTORE store) : store_(store) {}

  HCERTSTORE get() const { return store_.get(); }
  HCERTSTORE release() { return store_.release(); }
  void close(ToleratedErrors tolerated = kNothing) {
    // The handle is given up before the result is checked, so the destructor does not close it a
    // second time when the check throws.
    checkCapiCall(CertCloseStore(release(), 0), tolerated, "CertCloseStore");
  }

 private:
  platform::CertStoreOwner store_;
};

using platform::CertContextOwner;

// A certificate of no store, made from its DER.
PCCERT_CONTEXT createContext(const Certificate& certificate) {
  // The context keeps its own copy of the encoding, so this vector may go at the end. The caller
  // has to free the context.
  const Bytes der = certificate.toDer();
  PCCERT_CONTEXT context =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  checkCapiCall(context != nullptr, kNothing, "CertCreateCertificateContext");
  return context;
}

void setFriendlyName(PCCERT_CONTEXT context, const std::u16string& name) {
  SetLastError(ERROR_SUCCESS);
  // The size is in bytes and includes the terminator: a name of 4 units gives (4 + 1) * 2 = 10.
  CRYPT_DATA_BLOB blob{static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR)),
                       reinterpret_cast<BYTE*>(const_cast<char16_t*>(name.c_str()))};
  checkCapiCall(CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob),
                kNothing, "CertSetCertificateContextProperty");
}

void setKeyProvInfo(PCCERT_CONTEXT context, const std::u16string& containerName) {
  // The structure wants writable pointers, hence the local copies. They need to live only until
  // the property is set, because the context stores its own copy.
  std::u16string container = containerName;
  std::u16string provider = MS_ENH_RSA_AES_PROV_W;
  CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), PROV_RSA_AES, 0, 0,
                           nullptr,          AT_KEYEXCHANGE};
  checkCapiCall(CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info),
                kNothing, "CertSetCertificateContextProperty");
}

// Whether the certificate is linked to a private key.
bool hasKeyProvInfo(PCCERT_CONTEXT context) {
  DWORD length = 0;
  // Asking for the size is enough to learn whether the property exists; its content is not read.
  const bool linked =
      CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length);
  // A missing property is a normal answer here, so its error code must not remain for a later
  // check that reads the last error.
  SetLastError(ERROR_SUCCESS);
  return linked;
}

std::u16string friendlyNameFor(const Certificate& certificate) {
  return utf16(certificate.getDetail()->subjectName);
}

// Bytes wiped when the owner goes.
struct SecretBytes {
  // Give it its size before secret bytes go in: growing it later would free the old buffer without
  // wiping it.
  std::vector<unsigned char> bytes;
  ~SecretBytes() { QuorivaneLibrary::wipeSecret(bytes.data(), bytes.size()); }
};

// The private key of a key object of the legacy interface, through its
// PRIVATEKEYBLOB.
EvpPkeyPtr exportKeyToEvp(HCRYPTKEY key) {
  DWORD length = 0;
  // The first call, without a buffer, asks for the size; the second fills the buffer. The key must
  // have been made exportable.
  checkCapiCall(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &length), kNothing,
                "CryptExportKey");
  SecretBytes blob;
  try {
    blob.bytes.resize(length);
  } catch (const std::bad_alloc&) {
    // Turned into an error of the same family as the failed calls, so callers handle both alike.
    throw capiErrorFor(ERROR_NOT_ENOUGH_MEMORY, "malloc");
  }
  checkCapiCall(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.bytes.data(), &length), kNothing,
                "CryptExportKey");
  // The second call sets length to what it wrote. The smaller of the two sizes keeps the parser
  // inside the buffer. The result can be null, which the caller has to test.
  return privateKeyFromBlob(blob.bytes.data(), std::min<std::size_t>(length, blob.bytes.size()));
}

// The algorithm of the legacy interface for a digest name; 0 for other names.
ALG_ID legacyHashAlgorithm(const std::string& digestName) {
  // The comparison is exact, so "sha256" or "SHA-256" also gives 0.
  if (digestName == "SHA1") return CALG_SHA1;
  if (digestName == "SHA256") return CALG_SHA_256;
  if (digestName == "SHA384") return CALG_SHA_384;
  if (digestName == "SHA512") return CALG_SHA_512;
  return 0;
}

// The password of one PKCS#12 on its way into the stores: random, never kept,
// shown or logged, wiped when it goes.
class TransportPassword {
 public:
  TransportPassword() {
    unsigned char random[24];
    // Without random bytes the password would be predictable, so the import is given up.
    if (RAND_bytes(random, sizeof random) != 1) {
      throw CertificateAdditionException("No random bytes for the transport password");
    }
    std::string digits = quori::toHex(random, sizeof random);
    // 24 bytes give 48 hexadecimal digits. They are ASCII, so copying character by character is a
    // correct conversion to both wide forms.
    wide_.assign(digits.begin(), digits.end());
    // The narrow text and the raw bytes are copies of the password too, so they are wiped as soon
    // as the wide form exists.
    QuorivaneLibrary::wipeSecret(digits);
    QuorivaneLibrary::wipeSecret(random, sizeof random);
    utf16_.assign(wide_.begin(), wide_.end());
  }
  ~TransportPassword() {
    // The sizes are in bytes, so the character count is multiplied by the character size, which
    // may differ between the two strings.
    QuorivaneLibrary::wipeSecret(wide_.data(), wide_.size() * sizeof(wchar_t));
    QuorivaneLibrary::wipeSecret(utf16_.data(), utf16_.size() * sizeof(char16_t));
  }
  // A copy would be one more place where the password lies in memory.
  TransportPassword(const TransportPassword&) = delete;
  TransportPassword& operator=(const TransportPassword&) = delete;

  // The archive is written with the wchar_t form and imported with the UTF-16 one. Both spell the
  // same password, or the import could not open what was written.
  const std::wstring& wide() const { return wide_; }
  const std::u16string& utf16() const { return utf16_; }

 private:
  std::wstring wide_;
  std::u16string utf16_;
};

// The archive as PKCS#12 bytes under the password.
Bytes pkcs12Of(ArchiveRepository& archive, const TransportPassword& password) {
  std::ostringstream out;
  archive.savePkcs12(password.wide(), out);
  const std::string bytes = out.str();
  return Bytes(bytes.begin(), bytes.end());
}

std::shared_ptr<WindowsPrivateKeyRef> windowsKey(const KeyRef& key) {
  auto windows = std::dynamic_pointer_cast<WindowsPrivateKeyRef>(key);
  // A null key also ends here, as the cast gives null for it. Since this is no CapiException, the
  // catch blocks of signHash and decryptWithKey let it through.
  if (!windows) throw std::invalid_argument("The key does not come from the certificate stores");
  return windows;
}

}  // namespace

// What a look-up by fingerprint keeps: the store the certificate was found
// in, held open, and the certificate's context. Empty while the fingerprint
// is empty.
struct StoreCertificateCache {
  std::string fingerprint;
  // Plain handles: copying the structure adds no reference and destroying it frees nothing. Who
  // frees them depends on the member that holds them.
  HCERTSTORE store = nullptr;
  PCCERT_CONTEXT context = nullptr;

  // An unused entry has an empty fingerprint, so without the first test an empty search text would
  // match it and give a null context.
  bool holds(const std::string& wanted) const { return !wanted.empty() && wanted == fingerprint; }
};

class SystemRepository::SystemRepositoryImpl {
 public:
  SystemRepositoryImpl() = default;
  // Runs without the check, because a destructor must not throw.
  ~SystemRepositoryImpl() { releaseLastFound(false); }
  // A copy would hold the same handles and free them a second time.
  SystemRepositoryImpl(const SystemRepositoryImpl&) = delete;
  SystemRepositoryImpl& operator=(const SystemRepositoryImpl&) = delete;

  // The store and context of the certificate with that fingerprint; both stay
  // owned by the implementation object.
  const StoreCertificateCache& lookUpByFingerprint(const std::string& fingerprint);
  // Walks the store; true when the callback stopped the walk.
  bool enumerateStore(HCERTSTORE store, const Callback& callback);
  // Imports a PKCS#12 into "MY"; with link and a container name, the
  // certificate that receives the key is linked to that container instead.
  void importPfx(const Bytes& pfx, const std::u16string& transportPassword,
                 const std::u16string& containerName, bool link);
  // Adds the certificates of an imported store to "MY", as importPfx says.
  void addImported(OpenStore& imported, const std::u16string& containerName, bool link);
  // Installs an end-entity certificate into "MY" when one of the key
  // containers holds its key; nothing when none does, else whether it was added.
  std::optional<bool> installWithStoredKey(const Certificate& certificate);
  // Installs an end-entity certificate with the pending key pair it belongs
  // to; false when it belongs to none.
  bool installWithPendingKey(const Certificate& certificate);
  void addPendingKeyPair(ArchiveRepository keyPair) {
    pendingKeyPairs_.push_back(std::move(keyPair));
  }
  // Frees the cached context and closes its store; with check, a failure to
  // close (outside its tolerated codes) throws.
  void releaseLastFound(bool check);

 private:
  // Key pairs generated here and not yet installed with their certificate,
  // oldest first.
  std::vector<ArchiveRepository> pendingKeyPairs_;
  // Owns its store and context; releaseLastFound is where they are freed.
  StoreCertificateCache lastFound_;
  // Borrows the handles of the walk in progress, so they are valid only while its callback runs.
  StoreCertificateCache visiting_;
};

const StoreCertificateCache& SystemRepository::SystemRepositoryImpl::lookUpByFingerprint(
    const std::string& fingerprint) {
  // A callback that asks about the certificate it was just given gets the walk's own context,
  // without a new search and without disturbing lastFound_.
  if (visiting_.holds(fingerprint)) return visiting_;
  // Repeated look-ups reuse the open store. The returned reference is to a member, so a look-up of
  // another fingerprint frees the context a caller took from here.
  if (lastFound_.holds(fingerprint)) return lastFound_;
  Bytes hash;
  try {
    hash = fingerprintToBytes(fingerprint);
  } catch (const std::invalid_argument&) {
    // Text that is no fingerprint cannot match a certificate, so it is reported like an ordinary
    // miss.
    throw CertificateNotFoundException("Fingerprint: " + fingerprint);
  }
  CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
  for (const char* name : kLookUpOrder) {
    OpenStore store(name);
    CertContextOwner found(CertFindCertificateInStore(store.get(),
                                                      X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                      CERT_FIND_SHA1_HASH, &blob, nullptr));
    SetLastError(ERROR_SUCCESS);
    if (!found.get()) {
      // Closed explicitly so that a failure is reported; the destructor would ignore it.
      store.close();
      continue;
    }
    // The old entry goes only after a hit, so a failed search leaves it usable. If this throws,
    // the new store and context are still held by their local owners.
    releaseLastFound(true);
    lastFound_.fingerprint = fingerprint;
    // From here on the cache owns both handles, and the local owners have nothing left to free.
    lastFound_.store = store.release();
    lastFound_.context = found.release();
    return lastFound_;
  }
  throw CertificateNotFoundException("Fingerprint: " + fingerprint);
}

void SystemRepository::SystemRepositoryImpl::releaseLastFound(bool check) {
  // Emptied before anything is freed, so that an exception from the check below cannot leave freed
  // handles in the cache.
  const StoreCertificateCache released = std::exchange(lastFound_, StoreCertificateCache{});
  // The context belongs to the store, so it is freed first.
  if (released.context) CertFreeCertificateContext(released.context);
  if (!released.store) return;
  const BOOL closed = CertCloseStore(released.store, 0);
  if (check) {
    checkCapiCall(closed, kReleasedStoreClose, "CertCloseStore");
  } else {
    SetLastError(ERROR_SUCCESS);
  }
}

bool SystemRepository::SystemRepositoryImpl::enumerateStore(HCERTSTORE store,
                                                            const Callback& callback) {
  // An enumeration run by a callback puts the outer one's entry back.
  const StoreCertificateCache outer = visiting_;
  PCCERT_CONTEXT context = nullptr;
  bool stopped = false;
  try {
    // Each call frees the context passed in and returns the next one, so the loop frees none
    // itself. When the loop is left by STOP or an exception, the current context is still held and
    // must be freed below.
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
      const Certificate certificate = certificateOf(context);
      // Set for the length of the callback: it gives lookUpByFingerprint and addImported the raw
      // context, which the callback's argument does not carry.
      visiting_ = StoreCertificateCache{certificate.getFingerprint(), store, context};
      if (callback(certificate) == Then::STOP) {
        stopped = true;
        break;
      }
    }
  } catch (...) {
    // The walk holds a context here if the callback failed or the certificate could not be built.
    if (context) CertFreeCertificateContext(context);
    visiting_ = outer;
    throw;
  }
  visiting_ = outer;
  if (!stopped) {
    // Null ends a complete walk and a failed one alike. The last error tells them apart: the codes
    // for the end are tolerated, others throw.
    throwLastCapiError(kEndOfEnumeration, "CertEnumCertificatesInStore");
  } else {
    checkCapiCall(CertFreeCertificateContext(context), kEndOfEnumeration,
                  "CertFreeCertificateContext");
  }
  return stopped;
}

void SystemRepository::SystemRepositoryImpl::importPfx(const Bytes& pfx,
                                                       const std::u16string& transportPassword,
                                                       const std::u16string& containerName,
                                                       bool link) {
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), const_cast<BYTE*>(pfx.data())};
  HCERTSTORE importedHandle =
      PFXImportCertStore(&blob, transportPassword.c_str(), CRYPT_EXPORTABLE);
  checkCapiCall(importedHandle != nullptr, kNothing, "PFXImportCertStore");
  // Takes ownership at once, so the store is closed even if a later step throws.
  OpenStore imported(importedHandle);
  // What the import made and no certificate of "MY" refers to goes when it
  // ends, failed or not: no copy of a key stays that nothing uses.
  const platform::ImportedKeyContainers made(imported.get());
  try {
    // This closes the imported store, which is why the object that tracks the key containers is
    // built before it.
    addImported(imported, containerName, link);
  } catch (...) {
    // The result is ignored and the error code cleared, so that the exception already under way is
    // the one reported.
    made.removeUnreferenced();
    SetLastError(ERROR_SUCCESS);
    throw;
  }
  // By now the certificates are in "MY"; this reports that a leftover key container could not be
  // removed.
  checkCapiCall(made.removeUnreferenced(), kNothing, "CryptAcquireContext");
}

void SystemRepository::SystemRepositoryImpl::addImported(OpenStore& imported,
                                                         const std::u16string& containerName,
                                                         bool link) {
  OpenStore personal(kPersonalStore);

  // The name goes on the certificate that received the key; the archive's
  // CA certificates keep theirs.
  std::string keyHolderFingerprint;
  std::u16string keyHolderName;
  enumerateStore(imported.get(), [&](const Certificate& certificate) {
    // The callback receives only the certificate. The link to the key is a property of the
    // context, so it is taken from the entry the walk has set.
    const PCCERT_CONTEXT context = visiting_.context;
    const bool holdsKey = hasKeyProvInfo(context);
    // Must come before the add, which copies the context's properties into "MY". The container
    // made by the import then has no certificate referring to it, and importPfx removes it.
    if (holdsKey && link && !containerName.empty()) setKeyProvInfo(context, containerName);
    // A copy in "MY" that is as new or newer stays; the refusal arrives as CRYPT_E_EXISTS and is
    // tolerated.
    checkCapiCall(
        CertAddCertificateContextToStore(personal.get(), context, CERT_STORE_ADD_NEWER, nullptr),
        kAlreadyInStore, "CertAddCertificateContextToStore");
    if (holdsKey) {
      // If several certificates hold a key, the last one visited is the one that gets the name.
      keyHolderFingerprint = certificate.getFingerprint();
      keyHolderName = friendlyNameFor(certificate);
    }
    return Then::CONTINUE;
  });
  imported.close();
  personal.close();

  // The stores changed: look the certificate up afresh.
  releaseLastFound(false);
  // An archive without a key has no certificate to rename.
  if (keyHolderFingerprint.empty()) return;
  // The look-up tries "MY" first and so gives the copy just stored there. Setting the name on the
  // imported context would not reach an entry that was already in the store.
  setFriendlyName(lookUpByFingerprint(keyHolderFingerprint).context, keyHolderName);
}

std::optional<bool> SystemRepository::SystemRepositoryImpl::installWithStoredKey(
    const Certificate& certificate) {
  CertContextOwner context(createContext(certificate));
  // On success this also writes the link to the found key container into the context, and the link
  // goes into the store with it.
  if (!CryptFindCertificateKeyProvInfo(context.get(), 0, nullptr)) {
    // NTE_NO_KEY means that no container fits, which gives the empty result; any other code
    // throws.
    checkCapiCall(FALSE, {NTE_NO_KEY}, "CryptFindCertificateKeyProvInfo");
    return std::nullopt;
  }
  OpenStore personal(kPersonalStore);
  PCCERT_CONTEXT stored = nullptr;
  const bool added = checkCapiCall(CertAddCertificateContextToStore(personal.get(), context.get(),
                                                                    CERT_STORE_ADD_NEWER, &stored),
                                   kAlreadyInStore, "CertAddCertificateContextToStore");
  // Frees the context that the add returned for the stored copy, also when naming it throws.
  const CertContextOwner storedOwner(stored);
  // Only a newly added certificate is named; one that was already there keeps its name.
  if (added) setFriendlyName(stored, friendlyNameFor(certificate));
  personal.close();
  return added;
}

bool SystemRepository::SystemRepositoryImpl::installWithPendingKey(const Certificate& certificate) {
  for (auto pending = pendingKeyPairs_.begin(); pending != pendingKeyPairs_.end(); ++pending) {
    // The archive itself decides whether the certificate belongs to its key, and takes it in if
    // so; the PKCS#12 below then holds both.
    if (!pending->installCertificate(certificate)) continue;
    const TransportPassword password;
    // With no container name and no link, the certificate stays linked to the container that the
    // import makes.
    importPfx(pkcs12Of(*pending, password), password.utf16(), u"", false);
    // Erased only after the import, so a failed import keeps the key pair for another try. Erasing
    // invalidates the iterator, hence the return straight after.
    pendingKeyPairs_.erase(pending);
    return true;
  }
  return false;
}

SystemRepository::SystemRepository() : impl_(std::make_shared<SystemRepositoryImpl>()) {}

SystemRepository::~SystemRepository() = default;

std::unique_ptr<Repository> SystemRepository::clone() const {
  // The copy shares impl_, so a key pair generated through one clone can be installed through
  // another.
  return std::make_unique<SystemRepository>(*this);
}

Certificate SystemRepository::findByFingerprint(const std::string& fingerprint) {
  try {
    // The certificate is built from the cached context, which stays with the implementation object
    // and is not freed here.
    return certificateOf(impl_->lookUpByFingerprint(fingerprint).context);
  } catch (const CapiException& e) {
    throw CertificateSearchingException(e.what());
  }
}

Repository::Chain SystemRepository::getChain(const Certificate& certificate) {
  PCCERT_CONTEXT context = nullptr;
  // Stays empty when the look-up succeeds, since that context belongs to the cache. Otherwise it
  // owns the temporary one, which must live until the chain is built.
  CertContextOwner ownContext;
  try {
    try {
      context = impl_->lookUpByFingerprint(certificate.getFingerprint()).context;
    } catch (const CertificateNotFoundException&) {
      // A certificate of no store, such as a token's.
      ownContext.reset(createContext(certificate));
      context = ownContext.get();
    }
  } catch (const CapiException& e) {
    throw CertificateSearchingException(e.what());
  }

  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  // No usages are listed with it, so the chain is not restricted to a purpose such as mail or
  // server authentication.
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  Chain chain;
  if (!CertGetCertificateChain(nullptr, context, nullptr, nullptr, &para, 0, nullptr, &built)) {
    // A chain that cannot be built is reported by status 999 and an empty list, not by an
    // exception.
    SetLastError(ERROR_SUCCESS);
    chain.status = kChainOtherFailure;
    return chain;
  }
  const platform::CertChainOwner owner(built);
  // The status is a set of bits compared as a whole, so the named cases apply only when that is
  // the single problem. A partial chain (0x10000) with an expired certificate (0x1) gives 0x10001
  // and thus 999.
  switch (built->TrustStatus.dwErrorStatus) {
    case CERT_TRUST_NO_ERROR:
      chain.status = kChainComplete;
      break;
    case CERT_TRUST_IS_NOT_TIME_VALID:
      chain.status = kChainNotTimeValid;
      break;
    case CERT_TRUST_IS_PARTIAL_CHAIN:
      chain.status = kChainPartial;
      break;
    default:
      chain.status = kChainOtherFailure;
      break;
  }
  if (built->cChain > 0) {
    // The first simple chain starts with the certificate itself and leads towards the root. It is
    // returned with the error statuses too, as far as it was built.
    const CERT_SIMPLE_CHAIN* simple = built->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
      chain.certificates.push_back(certificateOf(simple->rgpElement[i]->pCertContext));
    }
  }
  return chain;
}

bool SystemRepository::installCertificate(const Certificate& certificate) {
  try {
    const bool endEntity = !isCaLike(certificate);
    if (endEntity) {
      // Pending pairs come first, because installing one also removes it from the waiting list.
      if (impl_->installWithPendingKey(certificate)) return true;
      // A key pair made by an earlier run (or another repository).
      if (const auto added = impl_->installWithStoredKey(certificate)) {
        impl_->releaseLastFound(false);
        // The answer false, for a certificate already in "MY", also ends here; only an empty
        // result goes on to the other people's store.
        return *added;
      }
    }
    // An end entity reaches this point only when no key was found for it, so it is filed as
    // another person's. CAs are split into roots and others.
    const char* target = endEntity             ? kOtherPeopleStore
                         : isRoot(certificate) ? kRootStore
                                               : kCaStore;
    OpenStore store(target);
    const Bytes der = certificate.toDer();
    const bool added =
        checkCapiCall(CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                                       static_cast<DWORD>(der.size()),
                                                       CERT_STORE_ADD_NEWER, nullptr),
                      kAlreadyInStore, "CertAddEncodedCertificateToStore");
    store.close();
    // If nothing was added, the cached look-up is still right and stays open.
    if (added) impl_->releaseLastFound(false);
    return added;
  } catch (const CapiException& e) {
    throw CertificateAdditionException(e.what());
  }
}

void SystemRepository::enumerateCertificates(unsigned mask, const Callback& callback) {
  std::vector<const char*> stores;
  if (mask & STORE_PERSONAL) stores.push_back(kPersonalStore);
  if (mask & STORE_OTHER_PEOPLE) stores.push_back(kOtherPeopleStore);
  // STORE_CA_CERTIFICATES (0xF0) includes the root bit, so a mask of STORE_ROOT (0x40) opens "CA"
  // as well as "ROOT" and finds roots kept in either.
  if (mask & STORE_CA_CERTIFICATES) stores.push_back(kCaStore);
  if (mask & STORE_ROOT) stores.push_back(kRootStore);

  // Shared by the walks of one call, so a root that lies in two stores is reported once. Other
  // certificates are reported from each store that holds them.
  std::set<std::string> reportedRoots;
  const Callback filter = [&](const Certificate& certificate) {
    // A store may hold certificates of another class than its name suggests, so each one is tested
    // against the mask too.
    if (!matchesStoreMask(certificate, mask)) return Then::CONTINUE;
    if (isRoot(certificate) && !reportedRoots.insert(certificate.getFingerprint()).second)
      return Then::CONTINUE;
    return callback(certificate);
  };
  try {
    for (const char* name : stores) {
      OpenStore store(name);
      const bool stopped = impl_->enumerateStore(store.get(), filter);
      store.close();
      // STOP ends the whole enumeration, not just the current store.
      if (stopped) break;
    }
  } catch (const CapiException& e) {
    throw CertificateSearchingException(e.what());
  }
}

GeneratedKeyPair SystemRepository::generateKeyPair(const std::wstring& label, unsigned keyBits) {
  // The size must fit the 16 bits it is given in the flags, and 0 would let the provider choose a
  // default size.
  if (keyBits == 0 || keyBits > kLargestKeySizeField) {
    throw KeyPairGenerationException("Key size not supported: " + std::to_string(keyBits) +
                                     " bits");
  }
  const auto keyRef = std::make_shared<WindowsPrivateKeyRef>();
  HCRYPTKEY key = 0;
  const auto destroyKey = [&key] {
    // Resetting the handle makes a second call harmless. This drops the handle only; the key stays
    // in its container.
    if (key) CryptDestroyKey(std::exchange(key, 0));
  };
  try {
    const std::u16string container = utf16(label);
    // A container of that name that existed before is opened; a key in it is
    // never replaced (the generation then fails). Any other failure to make
    // the container fails the generation: a container it may have left
    // behind (a failed flush) is not one to keep a key in.
    if (!checkCapiCall(CryptAcquireContextW(&keyRef->provider, container.c_str(),
                                            MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET),
                       {NTE_EXISTS}, "CryptAcquireContext")) {
      // Reached only when the container already exists: other failures have thrown, and a success
      // skips this block.
      checkCapiCall(CryptAcquireContextW(&keyRef->provider, container.c_str(),
                                         MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0),
                    kNothing, "CryptAcquireContext");
    }
    // The provider was opened here, so the key reference is told to release it, as the acquire
    // call in getPrivateKey tells it.
    keyRef->callerMustFree = TRUE;
    // Kept for signData, which must name the same key of the container when signing.
    keyRef->keySpec = AT_KEYEXCHANGE;
    const DWORD protection =
        strongKeyProtection_ ? CRYPT_FORCE_KEY_PROTECTION_HIGH : CRYPT_USER_PROTECTED;
    // The upper 16 bits of the flags carry the size: 2048 is 0x800 and becomes 0x08000000. The key
    // must be exportable, or the export that follows would fail.
    checkCapiCall(CryptGenKey(keyRef->provider, AT_KEYEXCHANGE,
                              (keyBits << 16) | protection | CRYPT_EXPORTABLE, &key),
                  kNothing, "CryptGenKey");
    // The pending archive needs the key itself, to write it together with its certificate into a
    // PKCS#12 later.
    EvpPkeyPtr privateKey = exportKeyToEvp(key);
    if (!privateKey) throw std::runtime_error("Could not create EVP_PKEY structure");
    GeneratedKeyPair pair;
    // Fills only the base part; the private key handle is set separately below.
    static_cast<RsaPublicKeyParts&>(pair) = getRsaPublicKeyParts(privateKey.get());
    pair.privateKey = keyRef;
    // The key object moves to the archive, so the public parts had to be read from it before.
    impl_->addPendingKeyPair(ArchiveRepository(
        std::shared_ptr<EVP_PKEY>(privateKey.release(), EVP_PKEY_free), label, L""));
    destroyKey();
    return pair;
  } catch (const KeyPairGenerationException&) {
    // Caught separately so that the exception is not wrapped in its own class again.
    destroyKey();
    throw;
  } catch (const std::exception& e) {
    destroyKey();
    throw KeyPairGenerationException(e.what());
  }
}

KeyRef SystemRepository::getPrivateKey(const Certificate& certificate) {
  const PCCERT_CONTEXT context = impl_->lookUpByFingerprint(certificate.getFingerprint()).context;
  const auto key = std::make_shared<WindowsPrivateKeyRef>();
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
  // CNG is tried first. This flag makes the call fail for a key that only the legacy interface can
  // open, which leads to the second attempt.
  if (CryptAcquireCertificatePrivateKey(context, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr,
                                        &handle, &key->keySpec, &key->callerMustFree)) {
    // A key gets either ncryptKey or provider, never both; signData uses this to choose its path.
    key->ncryptKey = handle;
    return key;
  }
  SetLastError(ERROR_SUCCESS);
  // Cleared together with the flag below, so nothing from the failed attempt can be released or
  // used as a handle.
  handle = 0;
  key->callerMustFree = FALSE;
  // A failure of this second attempt is final and is thrown as it comes; the callers in Repository
  // wrap it.
  checkCapiCall(CryptAcquireCertificatePrivateKey(context, 0, nullptr, &handle, &key->keySpec,
                                                  &key->callerMustFree),
                kNothing, "CryptAcquireCertificatePrivateKey");
  key->provider = handle;
  return key;
}

Bytes SystemRepository::signData(const Bytes& data, const KeyRef& key,
                                 const std::string& digestName) {
  const auto windows = windowsKey(key);
  // For a CNG key the base class computes the digest and comes back through signHash. The rest of
  // this method serves legacy keys, where the provider does the hashing.
  if (windows->ncryptKey) return Repository::signData(data, key, digestName);

  HCRYPTHASH hash = 0;
  try {
    checkCapiCall(CryptCreateHash(windows->provider, legacyHashAlgorithm(digestName), 0, 0, &hash),
                  kNothing, "CryptCreateHash");
    // The call takes a 32-bit length, so larger data goes in pieces: 5368709120 bytes are hashed
    // as 4294967295 and then 1073741825.
    constexpr std::size_t kLargestPiece = std::numeric_limits<DWORD>::max();
    std::size_t offset = 0;
    // The test comes last so that empty data still makes one call, with length 0.
    do {
      const std::size_t piece = std::min(data.size() - offset, kLargestPiece);
      checkCapiCall(CryptHashData(hash, data.data() + offset, static_cast<DWORD>(piece), 0),
                    kNothing, "CryptHashData");
      offset += piece;
    } while (offset < data.size());
    DWORD length = 0;
    // Signing twice is not intended here: without a buffer the call only tells the size.
    checkCapiCall(CryptSignHashW(hash, windows->keySpec, nullptr, 0, nullptr, &length), kNothing,
                  "CryptSignHash");
    Bytes signature(length);
    checkCapiCall(CryptSignHashW(hash, windows->keySpec, nullptr, 0, signature.data(), &length),
                  kNothing, "CryptSignHash");
    // Unused bytes at the end must be cut before the reversal, which would otherwise move them to
    // the front.
    signature.resize(std::min<std::size_t>(length, signature.size()));
    // The legacy interface gives the signature least significant byte first.
    std::reverse(signature.begin(), signature.end());
    // The handle is set to 0 before it is destroyed, so if the check throws, the catch block does
    // not destroy it again.
    checkCapiCall(CryptDestroyHash(std::exchange(hash, 0)), kNothing, "CryptDestroyHash");
    return signature;
  } catch (...) {
    if (hash) CryptDestroyHash(hash);
    throw;
  }
}

// Expects the finished digest. A digest name makes CNG put that algorithm's DigestInfo before it;
// with an empty name the bytes are padded and signed as they are.
Bytes SystemRepository::signHash(const std::string& digestName, const Bytes& digest,
                                 const KeyRef& key) {
  try {
    const auto windows = windowsKey(key);
    // The padding structure keeps a pointer into this text, so it must live through both calls.
    const std::u16string algorithm = utf16(digestName);
    const BCRYPT_PKCS1_PADDING_INFO padding{digestName.empty() ? nullptr : algorithm.c_str()};
    DWORD size = 0;
    checkCapiStatus(
        NCryptSignHash(windows->ncryptKey, &padding, digest.data(),
                       static_cast<DWORD>(digest.size()), nullptr, 0, &size, BCRYPT_PAD_PKCS1),
        "NCryptSignHash");
    Bytes signature(size);
    checkCapiStatus(NCryptSignHash(windows->ncryptKey, &padding, digest.data(),
                                   static_cast<DWORD>(digest.size()), signature.data(), size, &size,
                                   BCRYPT_PAD_PKCS1),
                    "NCryptSignHash");
    // The second call reports the size really written, and the vector is fitted to it.
    signature.resize(std::min<std::size_t>(size, signature.size()));
    return signature;
  } catch (const CapiException& e) {
    // Turned into the class that Repository::sign and signDigest expect, so they pass it on
    // without a second prefix.
    throw SignatureException(e.what());
  }
}

Bytes SystemRepository::decryptWithKey(const Bytes& ciphertext, const KeyRef& key) {
  try {
    const auto windows = windowsKey(key);
    DWORD size = 0;
    // Asks for a size large enough for the result. The plaintext may be shorter once its padding
    // is removed.
    checkCapiStatus(
        NCryptDecrypt(windows->ncryptKey, ciphertext.data(), static_cast<DWORD>(ciphertext.size()),
                      nullptr, nullptr, 0, &size, NCRYPT_PAD_PKCS1_FLAG),
        "NCryptDecrypt");
    Bytes plain(size);
    checkCapiStatus(
        NCryptDecrypt(windows->ncryptKey, ciphertext.data(), static_cast<DWORD>(ciphertext.size()),
                      nullptr, plain.data(), size, &size, NCRYPT_PAD_PKCS1_FLAG),
        "NCryptDecrypt");
    // Cuts the spare room: with a 2048-bit key and a 32-byte message, the caller must get 32 bytes
    // and not the larger buffer.
    plain.resize(std::min<std::size_t>(size, plain.size()));
    return plain;
  } catch (const CapiException& e) {
    throw DecryptionException(e.what());
  }
}

void SystemRepository::importPkcs12(ArchiveRepository& archive, bool linkKeyContainer) {
  try {
    const TransportPassword password;
    // One password object serves both the writing and the reading of the archive, and it is wiped
    // when this method ends, by return or by exception.
    impl_->importPfx(pkcs12Of(archive, password), password.utf16(),
                     utf16(archive.getKeyContainerName()), linkKeyContainer);
  } catch (const CapiException& e) {
    throw CertificateAdditionException(e.what());
  }
}

SystemRepository::PersonalStoreLock::PersonalStoreLock() {
  const std::string folder = platform::StoreLocations::storeFolder(kPersonalStore);
  try {
    // The folder has to exist before it can be locked, so it is made first, on first use of the
    // store for example.
    PrivateFiles::ensureFolder(folder, platform::StoreLocations::userFolder());
  } catch (const std::system_error& e) {
    // The store by its name: the text may reach a page. A failed flush is
    // named a flush.
    const bool flush = dynamic_cast<const FlushError*>(&e) != nullptr;
    throw std::system_error(e.code(), std::string(flush ? "Cannot flush" : "Cannot create") +
                                          " the store " + kPersonalStore);
  }
  // Created last, so a constructor that throws earlier holds no lock. The lock lasts as long as
  // this object, or the one it is moved to.
  lock_ = std::make_unique<platform::FolderLock>(folder);
}

SystemRepository::PersonalStoreLock::~PersonalStoreLock() = default;
SystemRepository::PersonalStoreLock::PersonalStoreLock(PersonalStoreLock&&) noexcept = default;
SystemRepository::PersonalStoreLock& SystemRepository::PersonalStoreLock::operator=(
    PersonalStoreLock&&) noexcept = default;

// Creating the folder and taking the lock both report system errors; callers see them as a failed
// certificate addition.
SystemRepository::PersonalStoreLock SystemRepository::lockPersonalStore() {
  try {
    return PersonalStoreLock();
  } catch (const std::system_error& e) {
    throw CertificateAdditionException(e.what());
  }
}

// Tries the same two routes as getPrivateKey but keeps no handle. A certificate that is in none of
// the stores throws instead of giving false.
bool SystemRepository::hasPrivateKey(const Certificate& certificate) {
  const PCCERT_CONTEXT context = impl_->lookUpByFingerprint(certificate.getFingerprint()).context;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD keySpec = 0;
  BOOL callerFree = FALSE;
  // With the cache flag the handle may stay with the context; callerFree then is false and the
  // handle must not be freed here.
  const BOOL storageKey = CryptAcquireCertificatePrivateKey(
      context, CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &key,
      &keySpec, &callerFree);
  // A failure only means that this route has no key, so its error code is not left behind.
  SetLastError(ERROR_SUCCESS);
  if (storageKey) {
    if (callerFree) NCryptFreeObject(key);
    return true;
  }
  // Reset so that the second attempt starts without values from the first.
  key = 0;
  callerFree = FALSE;
  const BOOL containerKey = CryptAcquireCertificatePrivateKey(context, CRYPT_ACQUIRE_CACHE_FLAG,
                                                              nullptr, &key, &keySpec, &callerFree);
  SetLastError(ERROR_SUCCESS);
  // A legacy provider handle needs this call, whereas the CNG handle above needs NCryptFreeObject;
  // they cannot be exchanged.
  if (containerKey && callerFree) CryptReleaseContext(key, 0);
  return containerKey;
}

}  // namespace quori::signer
