#pragma once

#include "signer/Repository.h"

#include <memory>
#include <string>

namespace quori::signer {

// Whether token signatures let the token hash the data as well (the token's
// hash-and-sign mechanisms) instead of signing a DigestInfo built here. False
// when the process starts; the request action that makes a key pair on a
// token switches it on, and nothing switches it off.
extern bool tokenHashing;

// The repository over a smart card or token reached through its vendor's
// PKCS#11 module. Construction loads the module, initialises it (counted per
// module, so several repositories may use it at once) and opens a session on
// the first slot that holds a token: read-write, or read-only on a
// write-protected token. Copies and clones share that session and its login
// state; the last one to go closes the session.
class HardwareRepository : public Repository {
 public:
  class HardwareRepositoryImpl;

  // The module at that absolute path. A module that cannot be loaded throws
  // std::runtime_error("Module not loaded"); no slot with a token, or a failed
  // Cryptoki call, throws InitializationException.
  explicit HardwareRepository(const std::string& modulePath);
  // The same, with the path as the commands hold it (see login for how wide
  // texts reach the token).
  explicit HardwareRepository(const std::wstring& modulePath);
  ~HardwareRepository() override;
  HardwareRepository(const HardwareRepository&) = default;
  HardwareRepository& operator=(const HardwareRepository&) = default;

  std::unique_ptr<Repository> clone() const override;

  // Logs the user in; a token that says the user is logged in already counts
  // as success. Failures throw RepositoryAccessException with the CKR_ name.
  // Wide texts (PIN, key label, module path) carry the bytes the user typed,
  // one to a character, and reach the token as those bytes; a text with
  // characters beyond one byte goes as UTF-8. The narrow PIN is wiped after use.
  void login(const std::wstring& pin) override;
  // Logs out, then closes the session and gives up this repository's share of
  // the module, whatever the logout answered; nothing works afterwards (calls
  // fail with CKR_SESSION_CLOSED). A failed logout throws RepositoryAccessException.
  void logout() override;

  // Writes the certificate to the token next to its key: the certificate
  // object gets the key's CKA_ID, and the private key the certificate's label.
  // A CA certificate is written without CKA_ID. False, creating nothing, when
  // the token holds the certificate already; an end-entity certificate whose
  // private key is not on the token throws CertificateAdditionException
  // ("No Private Key found for this certificate"), creating nothing.
  bool installCertificate(const Certificate& certificate) override;
  void enumerateCertificates(unsigned mask, const Callback& callback) override;
  // An RSA key pair on the token, both objects with the label and with CKA_ID
  // the SHA-1 of the modulus.
  GeneratedKeyPair generateKeyPair(const std::wstring& label, unsigned keyBits) override;
  // The private key object whose public parts are those of the certificate
  // (which must be on the token); found by its attributes, else by a test
  // signature checked with the certificate's key.
  KeyRef getPrivateKey(const Certificate& certificate) override;
  // With tokenHashing set, the token hashes and signs; otherwise the digest is
  // made here and signed by signHash.
  Bytes signData(const Bytes& data, const KeyRef& key, const std::string& digestName) override;
  // PKCS#1 v1.5 on the token over the DigestInfo of the digest (parameters
  // NULL, RFC 8017); with the empty digest name, over the bytes as given.
  Bytes signHash(const std::string& digestName, const Bytes& digest, const KeyRef& key) override;
  // PKCS#1 v1.5 decryption on the token.
  Bytes decryptWithKey(const Bytes& ciphertext, const KeyRef& key) override;

  // 2 when the token's RSA mechanism takes keys of 2048 bits or more, 1 for a
  // largest key of 1024 to 2047 bits, 0 below. A failure throws
  // HardwareException naming "getMechanismInfo".
  int getRsaKeySizeClass();

 private:
  std::shared_ptr<HardwareRepositoryImpl> impl_;
};

}  // namespace quori::signer
