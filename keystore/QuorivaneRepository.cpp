/*
 * Keeps certificates and their private keys in an encrypted Java keystore file and signs or
 * decrypts with those keys. A new key pair starts as a pending file; once its certificate arrives,
 * loginCertificate remembers the password chosen for it and the install moves the key into the
 * keystore. Changing operations take the storage lock, reload the store from disk, alter it in
 * memory and write it back through save. Reading operations answer from the store in memory, which
 * a repository shares with its clones.
 */
#include "keystore/QuorivaneRepository.h"

#include "SecretWipe.h"
#include "keystore/CkJavaKeyStore.h"
#include "keystore/KeystoreErrors.h"
#include "keystore/KeystoreStorage.h"
#include "platform/CertStoreOwners.h"
#include "signer/BaseException.h"
#include "signer/CertificateAdditionException.h"
#include "signer/CertificateExtractionException.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/KeyPairFileNotFoundException.h"
#include "signer/PasswordChangeException.h"
#include "signer/PasswordText.h"
#include "signer/RepositoryAccessException.h"
#include "signer/SerializationException.h"
#include "signer/SignatureException.h"
#include "signer/StoreMask.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <map>
#include <random>

namespace quori::signer::ext {

namespace {

using QuorivaneLibrary::SecretText;

using QuorivaneLibrary::wipeSecret;

// Overwrites the contents but leaves the size as it was, which is why privateKeyDer also clears
// its vector to report a failure.
void wipe(std::vector<unsigned char>& bytes) { wipeSecret(bytes.data(), bytes.size()); }

// The keystore file as it is now, in a new store object. No file (or an
// empty one) is an empty keystore.
std::unique_ptr<CkJavaKeyStore> readKeystore(KeystoreStorage& storage) {
  const std::string path = storage.keystoreFilePath();
  std::vector<unsigned char> key = storage.keystoreKey();
  std::vector<unsigned char> bytes = decryptFromFile(path, key);
  wipe(key);
  auto store = std::make_unique<CkJavaKeyStore>();
  if (bytes.empty()) return store;
  const SecretText password(storage.keystorePassword());
  const bool loaded = store->LoadFile(password.c_str(), bytes);
  // Wiped before the result is checked, so that the throw below does not skip it.
  wipe(bytes);
  if (!loaded) throw BaseException(store->lastErrorText());
  return store;
}

// The entry's own certificate; none for an entry that carries no chain.
std::unique_ptr<CkCert> entryCertificate(CkJavaKeyStore& store, int index) {
  const std::unique_ptr<CkCertChain> chain = store.GetCertChain(index);
  return chain ? chain->GetCert(0) : nullptr;
}

// Index of the first private-key entry of the certificate, or -1.
int findEntry(CkJavaKeyStore& store, const Certificate& certificate) {
  // The index is a position in this store object and goes stale once the store is reloaded or an
  // entry removed; operations that change the keystore look it up after their reload.
  for (int i = 0; i < store.numPrivateKeys(); ++i) {
    const std::unique_ptr<CkCert> own = entryCertificate(store, i);
    if (own && QuorivaneRepository::entryMatchesCertificate(*own, certificate)) return i;
  }
  return -1;
}

// How a certificate is named in "not found" messages: its common name, else
// the subject's display name, else its fingerprint.
std::string nameOf(const Certificate& certificate) {
  try {
    return certificate.getCommonName();
  } catch (const BaseException&) {
    const std::string display = Certificate::getDisplayName(certificate.getSubject());
    return display.empty() ? certificate.getFingerprint() : display;
  }
}

// A random UUID (version 4, variant 1) in its 36-character text form.
std::string randomUuid() {
  std::random_device entropy;
  std::seed_seq seed{entropy(), entropy(), entropy(), entropy(),
                     entropy(), entropy(), entropy(), entropy()};
  std::mt19937 generator(seed);
  unsigned char bytes[16];
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(generator() & 0xFF);
  // The high half of byte 6 becomes the version and the top two bits of byte 8 the variant: 0xAB
  // turns into 0x4B here, and 0xFF into 0xBF on the next line.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string text = hexEncodeBytes(std::vector<unsigned char>(std::begin(bytes), std::end(bytes)));
  // Inserted from the back, so the positions still to come do not shift: 32 digits cut at 20, 16,
  // 12 and 8 give groups of 8-4-4-4-12.
  for (const size_t dash : {20, 16, 12, 8}) text.insert(dash, 1, '-');
  return text;
}

// A fresh alias that no entry of the store has yet: Java keystores tell
// entries apart by alias.
std::string newAlias(CkJavaKeyStore& store) {
  for (;;) {
    const std::string alias = randomUuid();
    bool taken = false;
    // Private keys and trusted certificates are both searched, because the two kinds share one set
    // of aliases in the file.
    for (const auto& entry : store.impl()->privateKeys()) taken = taken || entry.alias == alias;
    for (const auto& entry : store.impl()->trustedCerts()) taken = taken || entry.alias == alias;
    if (!taken) return alias;
  }
}

// Offers the certificates of the user's CA and ROOT stores to the store's
// chain building (the system's trusted roots it finds by itself). A store
// that cannot be opened offers nothing.
void offerStoreCertificates(CkJavaKeyStore& store) {
  for (const char16_t* name : {u"CA", u"ROOT"}) {
    const platform::CertStoreOwner handle(CertOpenSystemStoreW(0, name));
    if (!handle) continue;
    PCCERT_CONTEXT context = nullptr;
    // The enumeration frees the context it is given and ends with null, so nothing is left to free
    // when the loop runs out. The encoded bytes are copied because they go away with their context
    // on the next turn.
    while ((context = CertEnumCertificatesInStore(handle.get(), context)) != nullptr) {
      store.impl()->addSystemCert(std::vector<unsigned char>(
          context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded));
    }
  }
}

// The key in DER form, or an empty vector when it cannot be encoded. The caller owns the bytes and
// has to wipe them.
std::vector<unsigned char> privateKeyDer(EVP_PKEY* key) {
  std::vector<unsigned char> der;
  const int length = i2d_PrivateKey(key, nullptr);
  if (length <= 0) return der;
  der.resize(static_cast<size_t>(length));
  // i2d_PrivateKey moves the pointer it is given past the bytes written, so it gets a copy and not
  // the vector's own start.
  unsigned char* cursor = der.data();
  if (i2d_PrivateKey(key, &cursor) != length) {
    wipe(der);
    der.clear();
  }
  return der;
}

// Reads the keystore file back and checks that an entry of the certificate
// opens with the password and holds the archive's key.
void verifySavedEntry(KeystoreStorage& storage, const Certificate& certificate,
                      const ArchiveRepository& archive, const std::wstring& password) {
  // Read from disk into a separate store: the one in memory would show what was meant to be saved,
  // not what the file holds.
  const std::unique_ptr<CkJavaKeyStore> saved = readKeystore(storage);
  std::vector<unsigned char> expected = archive.getPrivateKeyDer();
  const SecretText pass = narrowedPassword(password);
  bool found = false;
  for (int i = 0; !found && i < saved->numPrivateKeys(); ++i) {
    const std::unique_ptr<CkCert> own = entryCertificate(*saved, i);
    if (!own || !QuorivaneRepository::entryMatchesCertificate(*own, certificate)) continue;
    const std::unique_ptr<CkPrivateKey> key = saved->GetPrivateKey(pass.c_str(), i);
    // An entry of the same certificate that does not open with this password is passed over, so a
    // later one can still match.
    if (!key) continue;
    std::vector<unsigned char> der = privateKeyDer(key->key());
    // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    found = !der.empty() && der.size() == expected.size() &&
            CRYPTO_memcmp(der.data(), expected.data(), der.size()) == 0;
    wipe(der);
  }
  wipe(expected);
  if (!found) {
    throw BaseException(
        "The installed certificate's entry could not be read back from the keystore; its "
        "pending key pair was kept");
  }
}

}  // namespace

// The state a repository shares with its clones through a shared_ptr: a key opened or a store
// reloaded through one is seen by the others. It refers to the storage without owning it, so the
// storage has to outlive it.
class QuorivaneRepository::QuorivaneRepositoryImpl {
 public:
  explicit QuorivaneRepositoryImpl(KeystoreStorage& keystoreStorage)
      : storage(keystoreStorage), store(std::make_unique<CkJavaKeyStore>()) {}
  ~QuorivaneRepositoryImpl() {
    store.reset();
    // Passwords whose certificate was not installed are still here; freeing the strings alone
    // would leave their text in memory.
    for (auto& remembered : pendingPasswords) wipeSecret(remembered.second);
  }
  QuorivaneRepositoryImpl(const QuorivaneRepositoryImpl&) = delete;
  QuorivaneRepositoryImpl& operator=(const QuorivaneRepositoryImpl&) = delete;

  // Replaces the store with the keystore file as it is now; the store stays
  // as it was when that fails.
  void reload() {
    std::unique_ptr<CkJavaKeyStore> fresh = readKeystore(storage);
    // The chain requirement belongs to the store object and not to the file, so it is carried over
    // by hand.
    fresh->setRequireCompleteChain(store->getRequireCompleteChain());
    // The earlier store is destroyed here, so references to it and indexes into it must not be
    // used after a reload.
    store = std::move(fresh);
  }

  KeystoreStorage& storage;
  // Keys opened in this run, by certificate fingerprint.
  std::map<std::string, ArchiveRepository> openKeys;
  // Passwords given for certificates still to be installed, by fingerprint.
  std::map<std::string, std::wstring> pendingPasswords;
  // The keystore as last read, plus changes on their way to save.
  std::unique_ptr<CkJavaKeyStore> store;
};

QuorivaneRepository::QuorivaneRepository()
    : impl_(std::make_shared<QuorivaneRepositoryImpl>(KeystoreStorage::instance())) {
  // A keystore file that exists but cannot be read makes the constructor throw, so it is not
  // mistaken for an empty keystore.
  impl_->store = readKeystore(impl_->storage);
}

QuorivaneRepository::QuorivaneRepository(std::shared_ptr<QuorivaneRepositoryImpl> impl)
    : impl_(std::move(impl)) {}

QuorivaneRepository::~QuorivaneRepository() = default;

std::unique_ptr<Repository> QuorivaneRepository::clone() const {
  return std::unique_ptr<Repository>(new QuorivaneRepository(impl_));
}

bool QuorivaneRepository::installCertificate(const Certificate& certificate) {
  return installCertificateRequireChain(certificate, true);
}

void QuorivaneRepository::enumerateCertificates(unsigned mask, const Callback& callback) {
  // Checked up front, so that an empty callback also fails when the keystore has no entries and
  // the loop would not call it.
  if (!callback) throw std::bad_function_call();
  // The store is looked up on every turn: a callback may change the keystore.
  for (int i = 0; i < impl_->store->numPrivateKeys(); ++i) {
    const std::unique_ptr<CkCert> own = entryCertificate(*impl_->store, i);
    if (!own) continue;
    const Certificate certificate(own->x509());
    if (!matchesStoreMask(certificate, mask)) continue;
    if (callback(certificate) == Then::STOP) return;
  }
}

GeneratedKeyPair QuorivaneRepository::generateKeyPair(const std::wstring& label, unsigned keyBits) {
  ArchiveRepository software(L"");
  GeneratedKeyPair pair = software.generateKeyPair(label, keyBits);
  // Saved before the pair is handed out: a caller who gets a public key to have certified knows
  // its private key is on disk, and a failed save throws instead.
  impl_->storage.saveKeyPairFile(software);
  return pair;
}

// Looks first among the keys opened by loginCertificate or added in this run, then among the
// pending key pairs. An installed certificate therefore needs a login first; without one, and with
// no pending file, the result is a SignatureException.
KeyRef QuorivaneRepository::getPrivateKey(const Certificate& certificate) {
  const auto opened = impl_->openKeys.find(certificate.getFingerprint());
  if (opened != impl_->openKeys.end()) return opened->second.getPrivateKey(certificate);
  try {
    ArchiveRepository pending = impl_->storage.loadKeyPairFile(certificate.getPublicKey());
    return pending.getPrivateKey(certificate);
  } catch (const KeyPairFileNotFoundException& e) {
    throw SignatureException(e.what());
  }
}

Bytes QuorivaneRepository::signHash(const std::string& digestName, const Bytes& digest,
                                    const KeyRef& key) {
  // An empty archive is enough as the engine, since the key to use comes in through the KeyRef.
  ArchiveRepository software(L"");
  return software.signHash(digestName, digest, key);
}

Bytes QuorivaneRepository::decryptWithKey(const Bytes& ciphertext, const KeyRef& key) {
  ArchiveRepository software(L"");
  return software.decryptWithKey(ciphertext, key);
}

// Needs two earlier steps: generateKeyPair, which left the pending file, and loginCertificate,
// which remembered the password for this fingerprint. Answers false when no pending key pair
// belongs to the certificate; other failures are thrown and leave the pending file in place.
bool QuorivaneRepository::installCertificateRequireChain(const Certificate& certificate,
                                                         bool requireCompleteChain) {
  try {
    const RsaPublicKeyParts parts = certificate.getPublicKey();
    // The pending file and the keystore change together, under the lock.
    KeystoreLock held = impl_->storage.lock();
    ArchiveRepository archive = impl_->storage.loadKeyPairFile(parts);
    archive.installCertificate(certificate);
    const std::string fingerprint = certificate.getFingerprint();
    const auto remembered = impl_->pendingPasswords.find(fingerprint);
    if (remembered == impl_->pendingPasswords.end()) {
      throw RepositoryAccessException("Senha não digitada");
    }
    addPrivateKeyEntry(archive, remembered->second, requireCompleteChain);
    // The key leaves its pending file only once the keystore file holds it.
    verifySavedEntry(impl_->storage, certificate, archive, remembered->second);
    // Wiped before the erase, which would free the text without clearing it. When an earlier step
    // throws, the password stays remembered and the install can be tried again.
    wipeSecret(remembered->second);
    impl_->pendingPasswords.erase(remembered);
    // A run stopped just before this step leaves the key in both places rather than in neither.
    impl_->storage.removeKeyPairFile(parts);
    return true;
  } catch (const KeyPairFileNotFoundException&) {
    return false;
  }
}

void QuorivaneRepository::loginCertificate(const Certificate& certificate,
                                           const std::wstring& password) {
  const std::string fingerprint = certificate.getFingerprint();
  try {
    // exportArchive runs before emplace, so the password is checked even when the key is already
    // open; the archive opened first is then kept.
    impl_->openKeys.emplace(fingerprint, exportArchive(certificate, password));
  } catch (const CertificateNotFoundException&) {
    // No entry exists yet to check the password against, so it is kept unchecked for
    // installCertificateRequireChain.
    impl_->pendingPasswords.emplace(fingerprint, password);
  }
}

void QuorivaneRepository::addPrivateKeyEntry(const ArchiveRepository& archive,
                                             const std::wstring& password,
                                             bool requireCompleteChain,
                                             const std::vector<Certificate>& moreIssuers) {
  // The lock comes before the reload because save rewrites the whole file: an entry saved by
  // another process between our reading and writing would be lost.
  KeystoreLock held = impl_->storage.lock();
  impl_->reload();
  // Bound after the reload, which replaces the store object; save does not replace it, so this
  // reference and the restorer's stay valid to the end.
  CkJavaKeyStore& store = *impl_->store;

  // The store's chain requirement is restored on every way out.
  struct RestoreRequirement {
    CkJavaKeyStore& store;
    bool require;
    ~RestoreRequirement() { store.setRequireCompleteChain(require); }
  } restore{store, store.getRequireCompleteChain()};

  const SecretText keyPem(archive.getPrivateKeyPem());
  const Certificate certificate = archive.getCertificate();
  CkCert entry;
  if (!entry.LoadFromBase64(certificate.toPem().c_str())) {
    throw CertificateAdditionException("Impossível carregar certificado");
  }
  if (!entry.SetPrivateKeyPem(keyPem.c_str())) {
    throw CertificateAdditionException("Impossível carregar chave privada");
  }
  const std::string alias = newAlias(store);
  // Issuers are offered before AddPrivateKey so that they are at hand when the entry's chain is
  // built.
  offerStoreCertificates(store);
  for (const Certificate& issuer : moreIssuers) {
    store.impl()->addSystemCert(issuer.toDer());
  }
  store.setRequireCompleteChain(requireCompleteChain);
  if (!store.AddPrivateKey(entry, alias.c_str(), narrowedPassword(password).c_str())) {
    throw CertificateAdditionException("Impossível adicionar certificado no JKS");
  }
  save();
  // Remembered as open once the save has succeeded, so getPrivateKey finds the new key without
  // another login.
  impl_->openKeys.emplace(certificate.getFingerprint(), archive);
}

ArchiveRepository QuorivaneRepository::exportArchive(const Certificate& certificate,
                                                     const std::wstring& password) {
  // Works on the store in memory and does not reload; changePassword reloads before calling it.
  CkJavaKeyStore& store = *impl_->store;
  const int index = findEntry(store, certificate);
  // This exception type is the signal on which loginCertificate remembers the password, so
  // failures to open an existing entry must use other types.
  if (index < 0) throw CertificateNotFoundException(nameOf(certificate));
  const std::unique_ptr<CkPrivateKey> key =
      store.GetPrivateKey(narrowedPassword(password).c_str(), index);
  if (!key) throw SerializationException("Erro pegando PrivateKey");
  const std::unique_ptr<CkCert> own = entryCertificate(store, index);
  SecretText keyPem;
  if (!own || !key->GetPkcs8Pem(keyPem.get())) {
    throw CertificateExtractionException("Impossível converter chave privada");
  }
  std::string certificatePem;
  own->ExportCertPEM(certificatePem);
  try {
    ArchiveRepository archive = ArchiveRepository::fromKeyText(L"", "", keyPem.get(), L"");
    if (!archive.installCertificate(Certificate(certificatePem))) {
      // Caught just below, so the caller sees a RepositoryAccessException.
      throw SerializationException("The entry's key is not its certificate's");
    }
    return archive;
  } catch (const SerializationException&) {
    throw RepositoryAccessException("Senha para certificado inválida");
  }
}

void QuorivaneRepository::changePassword(const Certificate& certificate,
                                         const std::wstring& oldPassword,
                                         const std::wstring& newPassword) {
  changePassword(std::vector<Certificate>{certificate}, oldPassword, newPassword);
}

void QuorivaneRepository::changePassword(const std::vector<Certificate>& certificates,
                                         const std::wstring& oldPassword,
                                         const std::wstring& newPassword) {
  KeystoreLock held = impl_->storage.lock();
  impl_->reload();
  CkJavaKeyStore& store = *impl_->store;
  // Every entry opens with the old password, or nothing changes.
  std::vector<int> entries;
  for (const Certificate& certificate : certificates) {
    // The archive is dropped; the call is made for its exceptions, which stop a missing
    // certificate or a wrong password before the first change.
    exportArchive(certificate, oldPassword);
    const int index = findEntry(store, certificate);
    // A certificate listed twice is changed once, as its entry no longer opens with the old
    // password after the first change. Certificates A, B, A at indexes 0, 1, 0 give the entries 0
    // and 1.
    if (std::find(entries.begin(), entries.end(), index) == entries.end()) entries.push_back(index);
  }
  try {
    for (const int index : entries) {
      if (!store.ChangePassword(index, narrowedPassword(oldPassword).c_str(),
                                narrowedPassword(newPassword).c_str())) {
        throw PasswordChangeException(store.lastErrorText());
      }
    }
    save();
  } catch (...) {
    // Back to the keystore as saved, without the changes made in memory.
    try {
      impl_->reload();
    } catch (const std::exception&) {
      // When the file cannot be read back either, an empty store takes the place of the
      // half-changed one.
      impl_->store = std::make_unique<CkJavaKeyStore>();
    }
    // The inner handler has ended by now, so this passes on the original failure and not the one
    // from the reload.
    throw;
  }
}

bool QuorivaneRepository::removeCertificate(const Certificate& certificate) {
  KeystoreLock held = impl_->storage.lock();
  impl_->reload();
  const int index = findEntry(*impl_->store, certificate);
  if (index < 0) return false;
  // findEntry counts among the private-key entries, so the index is valid for this entry type and
  // no other.
  const bool removed = impl_->store->RemoveEntry(ClsJavaKeyStore::PRIVATE_KEY_ENTRY, index);
  save();
  return removed;
}

void QuorivaneRepository::save() {
  KeystoreStorage& storage = impl_->storage;
  // The changing methods above already hold the lock when they get here, so it has to allow being
  // taken again by its holder.
  KeystoreLock held = storage.lock();
  storage.removeTemporaryFiles(held);
  std::vector<unsigned char> bytes;
  const SecretText password(storage.keystorePassword());
  // The store is turned into bytes before the file is touched, so a failure here leaves the saved
  // keystore as it was. The password protects this inner form, the key below the envelope around
  // it.
  if (!impl_->store->ToBinary(password.c_str(), bytes)) {
    throw SerializationException(impl_->store->lastErrorText());
  }
  std::vector<unsigned char> key = storage.keystoreKey();
  try {
    encryptToFile(key, storage.keystoreFilePath(), bytes);
  } catch (...) {
    wipe(key);
    throw;
  }
  wipe(key);
}

// The caller has to keep the returned lock until its change is saved; letting it go earlier allows
// another writer in between.
KeystoreLock QuorivaneRepository::lockAndReload() {
  KeystoreLock held = impl_->storage.lock();
  impl_->reload();
  return held;
}

bool QuorivaneRepository::entryMatchesCertificate(const CkCert& entryCertificate,
                                                  const Certificate& certificate) {
  // Brings serial numbers to one form, without spaces, case differences or leading zeros: "00 a1
  // 0b" becomes "A10B". A serial of zeros becomes empty on both sides and still compares equal.
  const auto significant = [](const std::string& serial) {
    std::string text;
    for (char c : serial) {
      if (c != ' ') text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const size_t first = text.find_first_not_of("0 ");
    return first == std::string::npos ? std::string() : text.substr(first);
  };
  std::string entrySerial;
  if (!entryCertificate.SerialNumber(entrySerial)) return false;
  if (significant(entrySerial) != significant(certificate.getSerialNumber())) return false;
  std::string pem;
  if (!entryCertificate.ExportCertPEM(pem)) return false;
  // Equal serials are not enough, since a serial is unique just within its issuer; the
  // certificates themselves decide.
  return Certificate(pem) == certificate;
}

}  // namespace quori::signer::ext
