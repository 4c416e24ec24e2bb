/*
 * Holds an in-memory key with its certificates, behind a state number and pointers that together
 * decide what may be handed out or saved. A PKCS#12 stream is only decoded on construction and
 * needs login before its key can be used; a key pair starts usable and needs installCertificate
 * before savePkcs12 accepts it. An ArchiveException raised inside translate becomes the exception
 * type of the operation. It reports the oldest queued library error, so the queue is cleared
 * before calls whose failure is reported that way. Copies of an archive share one state object.
 */
#include "signer/ArchiveRepository.h"

#include "OpenSslProviders.h"
#include "OpenSslPtr.h"
#include "signer/ArchiveException.h"
#include "signer/ArchivePrivateKeyRef.h"
#include "signer/Base64Text.h"
#include "signer/BaseException.h"
#include "signer/CertificateAdditionException.h"
#include "signer/CertificateSearchingException.h"
#include "signer/CryptoLibrary.h"
#include "signer/DecryptionException.h"
#include "signer/InitializationException.h"
#include "signer/KeyPairGenerationException.h"
#include "signer/PasswordText.h"
#include "signer/RepositoryAccessException.h"
#include "signer/SerializationException.h"
#include "signer/SignatureException.h"
#include "signer/StoreMask.h"
#include "signer/StreamAdapters.h"

#include "SecretWipe.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

namespace quori::signer {

namespace {

// A generated key leads from any state to kKeyPair, its certificate to kCertified, and savePkcs12
// to kOpened; login moves kLoaded to kOpened. kOpened does not promise a key or a certificate,
// since a PKCS#12 may lack them, so methods test the pointers as well.
enum State {
  kLoaded = 0,     // PKCS#12 read, not yet opened with its password
  kOpened = 1,     // PKCS#12 opened (or written by savePkcs12)
  kEmpty = 2,      // nothing at all
  kKeyPair = 3,    // a key pair without certificate
  kCertified = 4,  // a key pair with its certificate
};

using Pkcs12Ptr = OpenSslPtr<PKCS12, PKCS12_free>;
using AlgorithmPtr = OpenSslPtr<X509_ALGOR, X509_ALGOR_free>;
using quori::sharePkey;

// Algorithms of the files this archive writes; readers of those files rely on them.
constexpr int kPkcs12KeyCipher = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
constexpr int kPkcs12CertificateCipher = NID_pbe_WithSHA1And40BitRC2_CBC;
constexpr int kPkcs12Iterations = 2048;
// Counts rounds for the MAC alone; the encryption of key and certificates uses kPkcs12Iterations.
constexpr int kPkcs12MacIterations = 1;
constexpr int kPemKeyIterations = 2048;
constexpr int kPemKeySaltLength = 8;

// missingKey returns this text or the next; some callers throw it as it stands, others put their
// own message in its place.
const char* const kNotLogged = "Not logged";
const char* const kNoPrivateKey = "There isn't any private key";
const char* const kNoCertificate = "Certificate not present";

using QuorivaneLibrary::SecretText;

// The length of a narrowed password as the library takes it.
int lengthOf(const SecretText& password) { return static_cast<int>(password.size()); }

// Hands the password to the library; it never asks the terminal.
int passwordCallback(char* buffer, int size, int, void* user) {
  // The bytes go in without a terminator, since the library relies on the returned length. A
  // password longer than size is refused rather than cut: 9 bytes against a size of 8 give -1,
  // which the library takes as a failure.
  const auto* password = static_cast<const SecretText*>(user);
  if (password == nullptr || buffer == nullptr || size < 0 || lengthOf(*password) > size) return -1;
  std::memcpy(buffer, password->c_str(), password->size());
  return lengthOf(*password);
}

// Used for public keys because with a null callback the library would fall back to its own, which
// prompts on the terminal.
int noPasswordCallback(char*, int, int, void*) { return -1; }

// Accepts a handle from any archive, but refuses a null one, another kind of KeyObject or one with
// an empty key. It throws ArchiveException, so calls belong inside translate. The returned pointer
// is borrowed and stays valid while the handle holds the key.
EVP_PKEY* keyOf(const KeyRef& key) {
  const auto archiveKey = std::dynamic_pointer_cast<ArchivePrivateKeyRef>(key);
  if (!archiveKey || !archiveKey->key()) throw ArchiveException("Invalid private key handle");
  return archiveKey->key().get();
}

// Runs work; an ArchiveException becomes Wrapped with its text.
template <typename Wrapped, typename Work>
auto translate(Work work) -> decltype(work()) {
  // Other exception types pass through untouched, so the work can throw a final exception of its
  // own, as signHash does for an unknown digest.
  try {
    return work();
  } catch (const ArchiveException& e) {
    throw Wrapped(e.what());
  }
}

// One PEM block of the stream: lines before the first begin line are
// skipped; the end line (or the end of the stream) closes the block.
std::string extractPemBlock(std::istream& input) {
  // Reading stops right after the end line, so a second call on the same stream finds the next
  // block. The lines "note", "-----BEGIN A", "xx", "-----END A" give the last three joined by
  // newlines. Without a begin line the result is empty, which the PEM readers then reject.
  std::string block;
  std::string line;
  bool inside = false;
  while (std::getline(input, line)) {
    if (!inside) {
      if (line.rfind("-----BEGIN", 0) != 0) continue;
      inside = true;
    }
    if (line.rfind("-----END", 0) == 0) {
      block += line;
      break;
    }
    block += line;
    block += '\n';
  }
  // This buffer has carried key text when the block was a private key.
  QuorivaneLibrary::wipeSecret(line);
  return block;
}

// The BIO reads straight from text without copying it, so text must outlive the BIO. A size beyond
// INT_MAX does not fit the call's parameter and is rejected even if a BIO was created.
BioPtr memoryBio(const std::string& text) {
  ERR_clear_error();
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  raiseIfFailed(!bio || text.size() > static_cast<std::size_t>(INT_MAX), "BIO_new",
                "Memory allocation failure");
  return bio;
}

// Empty or non-PEM text fails here, because the library finds no begin line.
EvpPkeyPtr readPemPublicKey(const std::string& text) {
  BioPtr bio = memoryBio(text);
  EvpPkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, noPasswordCallback, nullptr));
  raiseIfFailed(!key, "PEM_read_bio_PUBKEY", "Cannot read public key");
  return key;
}

std::shared_ptr<EVP_PKEY> readPemPrivateKey(const std::string& text, const SecretText& password) {
  BioPtr bio = memoryBio(text);
  // The cast only suits the void pointer of the C interface; passwordCallback reads the password
  // without changing it. For an unencrypted key the callback is not called, so the password is
  // ignored.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback,
                                          const_cast<SecretText*>(&password));
  raiseIfFailed(key == nullptr, "PEM_read_bio_PrivateKey", "Cannot read private key");
  return quori::sharePkey(key);
}

// The explicit flush is checked because freeing the BIO alone would report no failure. The write
// function borrows the BIO and must not free it.
void writeThrough(std::ostream& output, const std::function<void(BIO*)>& write) {
  ERR_clear_error();
  BioPtr bio = newStreamAdapter(nullptr, &output);
  raiseIfFailed(!bio, "BIO_new", "Memory allocation failure");
  write(bio.get());
  raiseIfFailed(BIO_flush(bio.get()) <= 0, "BIO_flush", "Cannot write to the output stream");
}

}  // namespace

// The state shared by all copies of an archive. kKeyPair implies a private key, and kCertified a
// key with its certificate; methods set the state after the pointers it vouches for.
class ArchiveRepository::ArchiveRepositoryImpl {
 public:
  explicit ArchiveRepositoryImpl(std::wstring source) : sourceName(std::move(source)) {}

  // Drops key, certificates and PKCS#12.
  void clear() {
    // keyContainerName and sourceName are left alone; generateKeyPair overwrites the first itself
    // right afterwards.
    pkcs12.reset();
    privateKey.reset();
    certificate.reset();
    caCertificates.reset();
    state = kEmpty;
  }

  // Why there is no key to use, or null when there is one.
  const char* missingKey() const {
    // Tested first because an unopened PKCS#12 has a null privateKey too, and the message should
    // point to the missing login.
    if (state == kLoaded) return kNotLogged;
    if (state == kEmpty || !privateKey) return kNoPrivateKey;
    return nullptr;
  }

  // Input for login; savePkcs12 replaces it with the structure it builds.
  Pkcs12Ptr pkcs12;
  int state = kEmpty;
  // Filled by the key pair constructor and generateKeyPair. savePkcs12 does not write it: the file
  // gets the certificate's common name instead.
  std::wstring keyContainerName;
  std::shared_ptr<EVP_PKEY> privateKey;
  X509Ptr certificate;
  // May be null, meaning no CA certificates; installCertificate creates the stack on demand.
  X509StackPtr caCertificates;
  std::wstring sourceName;
};

ArchiveRepository::ArchiveRepository(std::shared_ptr<ArchiveRepositoryImpl> impl)
    : impl_(std::move(impl)) {}

ArchiveRepository::ArchiveRepository(std::istream& input, const std::wstring& sourceName)
    : impl_(std::make_shared<ArchiveRepositoryImpl>(sourceName)) {
  initializeCryptoLibrary();
  quori::OpenSslProviders::loadLegacy();  // RC2 and 3DES archives
  // Only the outer structure is decoded here, without a password, so a wrong password shows up at
  // login. The state changes only after a successful decode.
  translate<InitializationException>([&] {
    ERR_clear_error();
    BioPtr bio = newStreamAdapter(&input, nullptr);
    raiseIfFailed(!bio, "BIO_new", "Cannot allocate BIO");
    Pkcs12Ptr pkcs12(d2i_PKCS12_bio(bio.get(), nullptr));
    raiseIfFailed(!pkcs12, "d2i_PKCS12_bio", "");
    impl_->pkcs12 = std::move(pkcs12);
    impl_->state = kLoaded;
  });
}

ArchiveRepository::ArchiveRepository(const std::wstring& sourceName)
    : impl_(std::make_shared<ArchiveRepositoryImpl>(sourceName)) {
  initializeCryptoLibrary();
}

ArchiveRepository::ArchiveRepository(std::shared_ptr<EVP_PKEY> privateKey,
                                     const std::wstring& keyContainerName,
                                     const std::wstring& sourceName)
    : impl_(std::make_shared<ArchiveRepositoryImpl>(sourceName)) {
  initializeCryptoLibrary();
  // A null key would break what kKeyPair promises. This check stands outside translate, so the
  // caller gets a plain std::invalid_argument.
  if (!privateKey) throw std::invalid_argument("A key pair archive needs a private key");
  impl_->privateKey = std::move(privateKey);
  impl_->keyContainerName = keyContainerName;
  impl_->state = kKeyPair;
}

ArchiveRepository::~ArchiveRepository() = default;

ArchiveRepository ArchiveRepository::loadKeyPairPem(const std::wstring& password,
                                                    std::istream& input,
                                                    const std::wstring& sourceName) {
  initializeCryptoLibrary();
  return translate<SerializationException>([&] {
    // Both calls consume the same stream, so the public block has to come first, as saveKeyPairPem
    // writes it.
    const std::string publicBlock = extractPemBlock(input);
    std::string privateBlock = extractPemBlock(input);
    const SecretText pass = narrowedPassword(password);
    // Parsed only to reject a malformed block; the result is dropped and not compared with the
    // private key.
    readPemPublicKey(publicBlock);
    // The private key carries the public parts as well.
    std::shared_ptr<EVP_PKEY> key = readPemPrivateKey(privateBlock, pass);
    QuorivaneLibrary::wipeSecret(privateBlock);
    return ArchiveRepository(std::move(key), L"", sourceName);
  });
}

ArchiveRepository ArchiveRepository::fromKeyText(const std::wstring& password,
                                                 const std::string& publicKeyText,
                                                 const std::string& privateKeyText,
                                                 const std::wstring& sourceName) {
  initializeCryptoLibrary();
  try {
    return translate<SerializationException>([&] {
      const SecretText pass = narrowedPassword(password);
      if (!publicKeyText.empty()) {
        // The first character picks the format: PEM starts with a dash, which the standard Base64
        // alphabet lacks. Text beginning with "MII" goes to fromBase64, and so does text with a
        // leading space.
        if (publicKeyText[0] == '-') {
          readPemPublicKey(publicKeyText);
        } else {
          const Bytes der = fromBase64(publicKeyText);
          const unsigned char* cursor = der.data();
          ERR_clear_error();
          EvpPkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
          raiseIfFailed(!key, "d2i_PUBKEY", "Cannot read public key");
        }
      }
      std::shared_ptr<EVP_PKEY> key;
      // The password serves only this PEM form; the DER form is read without one.
      if (!privateKeyText.empty() && privateKeyText[0] == '-') {
        key = readPemPrivateKey(privateKeyText, pass);
      } else {
        Bytes der = fromBase64(privateKeyText);
        const unsigned char* cursor = der.data();
        ERR_clear_error();
        EVP_PKEY* read = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size()));
        // The key object holds its own copy of the numbers, so the decoded bytes can be wiped at
        // once. Doing it before the check covers a failed read too.
        OPENSSL_cleanse(der.data(), der.size());
        raiseIfFailed(read == nullptr, "d2i_AutoPrivateKey", "Cannot read private key");
        key = quori::sharePkey(read);
      }
      return ArchiveRepository(std::move(key), L"", sourceName);
    });
  } catch (const SerializationException&) {
    // Rethrown as it is, so that the broader handler below does not wrap it a second time.
    throw;
  } catch (const std::exception& e) {
    // Base64 that does not decode.
    throw SerializationException(e.what());
  }
}

std::unique_ptr<Repository> ArchiveRepository::clone() const {
  // The copy shares impl_, so it is a second handle to the same archive and not a snapshot: a
  // login or a generated key through one shows in the other.
  return std::make_unique<ArchiveRepository>(*this);
}

void ArchiveRepository::login(const std::wstring& password) {
  // Once the file is open, a further login is ignored, even with a different password.
  if (impl_->state != kLoaded) return;
  translate<RepositoryAccessException>([&] {
    const SecretText pass = narrowedPassword(password);
    // All three start as null; for ca this matters, because PKCS12_parse allocates a stack when it
    // is null and otherwise appends to what it points at.
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* ca = nullptr;
    ERR_clear_error();
    const int parsed = PKCS12_parse(impl_->pkcs12.get(), pass.c_str(), &key, &certificate, &ca);
    // A wrong password throws here while the state is still kLoaded, so login can be tried again.
    raiseIfFailed(parsed != 1, "PKCS12_parse", "");
    // A file without a key is accepted; missingKey reports the absence later, when a key is asked
    // for.
    impl_->privateKey = key != nullptr ? quori::sharePkey(key) : nullptr;
    impl_->certificate.reset(certificate);
    impl_->caCertificates.reset(ca);
    impl_->state = kOpened;
  });
}

bool ArchiveRepository::installCertificate(const Certificate& certificate) {
  try {
    return translate<CertificateAdditionException>([&] {
      ArchiveRepositoryImpl& impl = *impl_;
      if (impl.missingKey() != nullptr)
        throw BaseException("Cannot extract public key. It lacks a public key.");
      // Keys of any type are compared; a certificate whose key the library
      // cannot read belongs to no key.
      const EVP_PKEY* certificateKey = X509_get0_pubkey(certificate.getX509());
      // EVP_PKEY_eq returns negative values for differing or unsupported key types, so only 1
      // counts as a match.
      const bool sameKey =
          certificateKey != nullptr && EVP_PKEY_eq(certificateKey, impl.privateKey.get()) == 1;
      // Reading or comparing the keys may have queued errors that are no failure here; left in
      // place, they would be reported for a later call.
      ERR_clear_error();
      if (sameKey) {
        // The archive keeps its own duplicate, independent of the caller's certificate. It
        // replaces an earlier one, and moves even an opened PKCS#12 to kCertified.
        X509Ptr copy(X509_dup(certificate.getX509()));
        raiseIfFailed(!copy, "X509_dup", "Memory allocation failure");
        impl.certificate = std::move(copy);
        impl.state = kCertified;
        return true;
      }
      // With another key, isCaLike decides, and a refusal leaves the archive unchanged. Adding a
      // CA certificate does not alter the state, and one added twice is listed twice.
      if (!isCaLike(certificate)) return false;
      if (!impl.caCertificates) {
        impl.caCertificates.reset(sk_X509_new_null());
        raiseIfFailed(!impl.caCertificates, "sk_X509_new_null", "Memory allocation failure");
      }
      X509Ptr copy(X509_dup(certificate.getX509()));
      raiseIfFailed(!copy, "X509_dup", "Memory allocation failure");
      // The smart pointer still owns the duplicate during the push, so a failed push frees it;
      // releasing it earlier would leak it.
      raiseIfFailed(sk_X509_push(impl.caCertificates.get(), copy.get()) <= 0, "sk_X509_push",
                    "Memory allocation failure");
      copy.release();  // the stack owns it now
      return true;
    });
  } catch (const CertificateAdditionException&) {
    throw;
  } catch (const std::exception& e) {
    throw CertificateAdditionException(e.what());
  }
}

void ArchiveRepository::enumerateCertificates(unsigned mask, const Callback& callback) {
  try {
    const ArchiveRepositoryImpl& impl = *impl_;
    if (impl.state == kEmpty) return;  // nothing to visit
    // Unlike an empty archive, an unopened one may hold certificates that cannot be read yet, so
    // it raises an error instead of appearing to have none.
    if (impl.state == kLoaded)
      throw BaseException("PKCS#12's Content is empty or user was not logged in");
    // For the archive's own certificate this mask bit alone decides; matchesStoreMask is asked
    // only about the CA list.
    if ((mask & STORE_PERSONAL) != 0 && impl.certificate) {
      if (callback(Certificate(impl.certificate.get())) == Then::STOP) return;
    }
    // Indexes are read again on every turn: a callback may add certificates.
    for (int i = 0; impl.caCertificates && i < sk_X509_num(impl.caCertificates.get()); ++i) {
      const Certificate candidate(sk_X509_value(impl.caCertificates.get(), i));
      if (!matchesStoreMask(candidate, mask)) continue;
      if (callback(candidate) == Then::STOP) return;
    }
  } catch (const CertificateSearchingException&) {
    // Exceptions from the callback arrive here too: this type passes through, other standard
    // exceptions are wrapped below.
    throw;
  } catch (const std::exception& e) {
    throw CertificateSearchingException(e.what());
  }
}

GeneratedKeyPair ArchiveRepository::generateKeyPair(const std::wstring& label, unsigned keyBits) {
  try {
    return translate<KeyPairGenerationException>([&] {
      // Refusing early avoids a long, useless computation and keeps the later cast of keyBits to
      // int in range.
      if (keyBits > OPENSSL_RSA_MAX_MODULUS_BITS) {
        throw ArchiveException("Key size of " + std::to_string(keyBits) +
                               " bits not supported (at most " +
                               std::to_string(OPENSSL_RSA_MAX_MODULUS_BITS) + ")");
      }
      ERR_clear_error();
      EVP_PKEY* generated =
          EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(keyBits));
      raiseIfFailed(generated == nullptr, "EVP_PKEY_Q_keygen", "Cannot generate RSA key pair");
      std::shared_ptr<EVP_PKEY> key = quori::sharePkey(generated);
      // The caller is promised the exact size, so a key of adjusted size counts as a failure,
      // before the archive is touched.
      if (EVP_PKEY_get_bits(generated) != static_cast<int>(keyBits)) {
        throw ArchiveException("The key has " + std::to_string(EVP_PKEY_get_bits(generated)) +
                               " bits, not " + std::to_string(keyBits));
      }
      GeneratedKeyPair pair;
      // Fills the inherited public parts of pair; the private key handle is set separately.
      static_cast<RsaPublicKeyParts&>(pair) = getRsaPublicKeyParts(generated);
      // The handle shares the key, so it keeps working after this archive generates another key or
      // is destroyed.
      pair.privateKey = std::make_shared<ArchivePrivateKeyRef>(key);

      // The archive changes only once the new key exists.
      impl_->clear();
      impl_->privateKey = std::move(key);
      impl_->keyContainerName = label;
      impl_->state = kKeyPair;
      return pair;
    });
  } catch (const KeyPairGenerationException&) {
    throw;
  } catch (const std::exception& e) {
    throw KeyPairGenerationException(e.what());
  }
}

KeyRef ArchiveRepository::getPrivateKey(const Certificate& certificate) {
  const ArchiveRepositoryImpl& impl = *impl_;
  if (const char* missing = impl.missingKey()) throw SignatureException(missing);
  // Without a certificate of its own the archive has nothing to compare the argument with, even
  // though the key is there.
  if (impl.state == kKeyPair || !impl.certificate) throw SignatureException(kNoCertificate);
  const std::string own = Certificate(impl.certificate.get()).getFingerprint();
  // Fingerprints decide, not keys: another certificate for the same key is refused until it is
  // installed. An empty fingerprint matches nothing, not even a second empty one.
  if (own.empty() || own != certificate.getFingerprint()) {
    throw SignatureException("Certificate not match in this archive");
  }
  return std::make_shared<ArchivePrivateKeyRef>(impl.privateKey);
}

// Works with the handle passed in and does not look at this archive's own key or state, so the
// archive may be empty or unopened.
Bytes ArchiveRepository::signHash(const std::string& digestName, const Bytes& digest,
                                  const KeyRef& key) {
  return translate<SignatureException>([&] {
    EVP_PKEY* privateKey = keyOf(key);
    // RSA-PSS keys have a different type name and are refused as well; PKCS#1 v1.5 padding does
    // not apply to them.
    if (!EVP_PKEY_is_a(privateKey, "RSA"))
      throw ArchiveException("Cannot get RSA key from private key");
    const EVP_MD* md = nullptr;
    if (!digestName.empty()) {
      // Takes the library's short and long names as well as dotted identifiers: "SHA256" and
      // "2.16.840.1.101.3.4.2.1" lead to the same digest.
      const int nid = OBJ_txt2nid(digestName.c_str());
      md = nid != NID_undef ? EVP_get_digestbynid(nid) : nullptr;
      ERR_clear_error();
      if (md == nullptr) throw SignatureException("Hash algorithm not found");
    }
    ERR_clear_error();
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(privateKey, nullptr));
    raiseIfFailed(!context, "EVP_PKEY_CTX_new", "Memory allocation failure");
    raiseIfFailed(EVP_PKEY_sign_init(context.get()) <= 0, "EVP_PKEY_sign_init",
                  "Cannot start signing");
    raiseIfFailed(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0,
                  "EVP_PKEY_CTX_set_rsa_padding", "Cannot select PKCS#1 padding");
    // With a digest the block is its DigestInfo (NULL parameters); without
    // one the bytes are signed as they are.
    if (md != nullptr) {
      raiseIfFailed(EVP_PKEY_CTX_set_signature_md(context.get(), md) <= 0,
                    "EVP_PKEY_CTX_set_signature_md", "Cannot select the digest");
    }
    std::size_t length = 0;
    // With a null buffer the call only reports the room needed, 256 bytes for a 2048-bit key; the
    // second call signs. Once a digest is selected, the input must have its size, 32 bytes for
    // SHA-256, or the library refuses it.
    raiseIfFailed(EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) <= 0,
                  "EVP_PKEY_sign", "Cannot sign");
    Bytes signature(length);
    raiseIfFailed(
        EVP_PKEY_sign(context.get(), signature.data(), &length, digest.data(), digest.size()) <= 0,
        "EVP_PKEY_sign", "Cannot sign");
    signature.resize(length);
    return signature;
  });
}

// Like signHash, depends on the handle alone. No padding is selected, so the library's default for
// RSA applies, which is PKCS#1 v1.5.
Bytes ArchiveRepository::decryptWithKey(const Bytes& ciphertext, const KeyRef& key) {
  return translate<DecryptionException>([&] {
    EVP_PKEY* privateKey = keyOf(key);
    ERR_clear_error();
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(privateKey, nullptr));
    raiseIfFailed(!context, "EVP_PKEY_CTX_new", "Memory allocation failure");
    raiseIfFailed(EVP_PKEY_decrypt_init(context.get()) <= 0, "EVP_PKEY_decrypt_init",
                  "Cannot start decryption");
    std::size_t length = 0;
    raiseIfFailed(EVP_PKEY_decrypt(context.get(), nullptr, &length, ciphertext.data(),
                                   ciphertext.size()) <= 0,
                  "EVP_PKEY_decrypt", "Cannot decrypt");
    Bytes plaintext(length);
    raiseIfFailed(EVP_PKEY_decrypt(context.get(), plaintext.data(), &length, ciphertext.data(),
                                   ciphertext.size()) <= 0,
                  "EVP_PKEY_decrypt", "Cannot decrypt");
    // The first length was only an upper bound: a 2048-bit key asks for 256 bytes, and a 32-byte
    // message then shrinks the result to 32.
    plaintext.resize(length);
    return plaintext;
  });
}

void ArchiveRepository::savePkcs12(const std::wstring& password, std::ostream& output) {
  ArchiveRepositoryImpl& impl = *impl_;
  // An opened file may hold no key or no certificate, hence the pointer tests beside the state. A
  // fresh key pair is refused until installCertificate has supplied its certificate.
  if ((impl.state != kOpened && impl.state != kCertified) || !impl.privateKey ||
      !impl.certificate) {
    throw SerializationException("Cannot save. It lacks either certificate, private key or CA.");
  }
  initializeCryptoLibrary();
  quori::OpenSslProviders::loadLegacy();  // RC2 and 3DES archives
  const SecretText pass = narrowedPassword(password);
  // A certificate without common name cannot be saved (BaseException as it is).
  const std::string friendlyName = Certificate(impl.certificate.get()).getCommonName();
  translate<SerializationException>([&] {
    ERR_clear_error();
    // The MAC is added below: the library would otherwise choose SHA-256.
    Pkcs12Ptr pkcs12(PKCS12_create(pass.c_str(), friendlyName.c_str(), impl.privateKey.get(),
                                   impl.certificate.get(), impl.caCertificates.get(),
                                   kPkcs12KeyCipher, kPkcs12CertificateCipher, kPkcs12Iterations,
                                   -1, 0));
    raiseIfFailed(!pkcs12, "PKCS12_create", "Cannot create PKCS#12");
    // A null salt of length 0 lets the library draw a random one. The MAC covers the finished
    // content, so it has to follow PKCS12_create.
    raiseIfFailed(PKCS12_set_mac(pkcs12.get(), pass.c_str(), lengthOf(pass), nullptr, 0,
                                 kPkcs12MacIterations, EVP_sha1()) != 1,
                  "PKCS12_set_mac", "Cannot create PKCS#12");
    // Recorded before writing: if the stream fails, the archive is already kOpened with the new
    // PKCS#12, and saving can be repeated.
    impl.pkcs12 = std::move(pkcs12);
    impl.state = kOpened;
    writeThrough(output, [&](BIO* bio) {
      raiseIfFailed(i2d_PKCS12_bio(bio, impl.pkcs12.get()) != 1, "i2d_PKCS12_bio",
                    "Cannot write PKCS#12");
    });
  });
}

void ArchiveRepository::saveKeyPairPem(const std::wstring& password, std::ostream& output) const {
  const ArchiveRepositoryImpl& impl = *impl_;
  if (impl.missingKey() != nullptr)
    throw SerializationException("Cannot save. It lacks public and private key.");
  initializeCryptoLibrary();
  const SecretText pass = narrowedPassword(password);
  translate<SerializationException>([&] {
    ERR_clear_error();
    // Null salt and IV make the library draw random ones, so saving the same key twice gives
    // different text.
    AlgorithmPtr algorithm(PKCS5_pbe2_set_iv(EVP_aes_128_cbc(), kPemKeyIterations, nullptr,
                                             kPemKeySaltLength, nullptr, NID_hmacWithSHA1));
    raiseIfFailed(!algorithm, "PKCS5_pbe2_set_iv", "Cannot set up key encryption");
    Pkcs8InfoPtr keyInfo(EVP_PKEY2PKCS8(impl.privateKey.get()));
    raiseIfFailed(!keyInfo, "EVP_PKEY2PKCS8", "Cannot encode private key");
    // PKCS8_set0_pbe adopts the algorithm only on success, so the release comes after the check;
    // without it both owners would free the same object.
    X509SigPtr encrypted(
        PKCS8_set0_pbe(pass.c_str(), lengthOf(pass), keyInfo.get(), algorithm.get()));
    raiseIfFailed(!encrypted, "PKCS8_set0_pbe", "Cannot encrypt private key");
    algorithm.release();  // the encrypted key owns it now
    writeThrough(output, [&](BIO* bio) {
      // The public block goes first because loadKeyPairPem reads in that order. Encryption is
      // finished by now, so a failure there leaves the stream untouched.
      raiseIfFailed(PEM_write_bio_PUBKEY(bio, impl.privateKey.get()) != 1, "PEM_write_bio_PUBKEY",
                    "Cannot write public key");
      raiseIfFailed(PEM_write_bio_PKCS8(bio, encrypted.get()) != 1, "PEM_write_bio_PKCS8",
                    "Cannot write private key");
    });
  });
}

std::string ArchiveRepository::getPrivateKeyPem() const {
  const ArchiveRepositoryImpl& impl = *impl_;
  if (const char* missing = impl.missingKey()) throw SerializationException(missing);
  return translate<SerializationException>([&] {
    ERR_clear_error();
    // Secure memory: the buffer is wiped when the BIO goes.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    raiseIfFailed(!bio, "BIO_new", "Memory allocation failure");
    raiseIfFailed(PEM_write_bio_PrivateKey_traditional(bio.get(), impl.privateKey.get(), nullptr,
                                                       nullptr, 0, nullptr, nullptr) != 1,
                  "PEM_write_bio_PrivateKey", "Cannot write private key");
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied out before the BIO is
    // freed on return.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, data + length);
  });
}

Bytes ArchiveRepository::getPrivateKeyDer() const {
  const ArchiveRepositoryImpl& impl = *impl_;
  if (const char* missing = impl.missingKey()) throw BaseException(missing);
  // The first call measures, the second writes and moves cursor past the end, which is why a
  // separate pointer is used. A different second length counts as failure, and whatever was
  // written is wiped.
  const int length = i2d_PrivateKey(impl.privateKey.get(), nullptr);
  Bytes der(length > 0 ? static_cast<std::size_t>(length) : 0);
  unsigned char* cursor = der.data();
  if (length <= 0 || i2d_PrivateKey(impl.privateKey.get(), &cursor) != length) {
    ERR_clear_error();
    OPENSSL_cleanse(der.data(), der.size());
    throw BaseException("Erro na conversao de EVP_PKEY para DER");
  }
  return der;
}

RsaPublicKeyParts ArchiveRepository::getPublicKeyParts() const {
  // The public parts come out of the private key, so no certificate is needed.
  if (impl_->missingKey() != nullptr)
    throw BaseException("Cannot extract public key. It lacks a public key.");
  return getRsaPublicKeyParts(impl_->privateKey.get());
}

Certificate ArchiveRepository::getCertificate() const {
  const ArchiveRepositoryImpl& impl = *impl_;
  // A key pair archive that has only gathered CA certificates has none of its own and is refused.
  if ((impl.state != kOpened && impl.state != kCertified) || !impl.certificate) {
    throw BaseException("Cannot extract certificate. It lacks certificate.");
  }
  return Certificate(impl.certificate.get());
}

// Empty after loading from PEM, key text or PKCS#12, since those paths set no label.
std::wstring ArchiveRepository::getKeyContainerName() const { return impl_->keyContainerName; }

}  // namespace quori::signer
