// The repository over the user's certificate stores "MY", "AddressBook", "CA"
// and "ROOT" and their key containers.
#pragma once

#include "signer/Bytes.h"
#include "signer/Certificate.h"
#include "signer/Repository.h"

#include <memory>
#include <string>

namespace quori::signer {

// Certificates are found by SHA-1 fingerprint in the four stores, enumerated
// by store mask and given chains by the system's chain building; private keys
// are a certificate's key-storage key (else its key container's); key pairs
// are generated in a key container named by the key label and meet their
// certificate when it is installed. Store and key failures are CapiException
// (the system text, then the function's name), wrapped into the signer
// exception of each operation. Copies and clones share one implementation
// object.
class SystemRepository : public Repository {
 public:
  class SystemRepositoryImpl;

  SystemRepository();
  SystemRepository(const SystemRepository&) = default;
  SystemRepository& operator=(const SystemRepository&) = default;
  ~SystemRepository() override;

  std::unique_ptr<Repository> clone() const override;
  // Looks in "MY", "AddressBook", "CA", "ROOT" in this order; the store and
  // certificate found last stay open for the next look-up.
  Certificate findByFingerprint(const std::string& fingerprint) override;
  // Status 0: the chain ends at a trusted root; 1: an issuer is missing; 2: a
  // certificate is out of its validity; 999: anything else, or no chain could
  // be built (no certificates then). A certificate of no store (a token's)
  // gets the chain of its own bytes.
  Chain getChain(const Certificate& certificate) override;
  // An end-entity certificate for a key pair generated here, or for a key in
  // one of the key containers, goes to "MY" joined to its key; other
  // certificates go to "AddressBook", "CA" or "ROOT" by kind. False when the
  // store held the certificate already.
  bool installCertificate(const Certificate& certificate) override;
  // Opens "MY" (mask bit 0x01), "AddressBook" (0x02), "CA" (any of 0xF0) and
  // "ROOT" (0x40); a root found in more than one of them is reported once.
  void enumerateCertificates(unsigned mask, const Callback& callback) override;
  // A new RSA key of keyBits bits in the key container named label. A
  // container that holds a key already is never changed: that fails, as does a
  // size the provider does not make.
  GeneratedKeyPair generateKeyPair(const std::wstring& label, unsigned keyBits) override;
  // A WindowsPrivateKeyRef: the key-storage key when the certificate has one,
  // else its key container.
  KeyRef getPrivateKey(const Certificate& certificate) override;
  // Keys of a key container sign here (digest names "SHA1", "SHA256",
  // "SHA384", "SHA512"); key-storage keys digest with the library and sign
  // with signHash.
  Bytes signData(const Bytes& data, const KeyRef& key, const std::string& digestName) override;
  // PKCS#1 v1.5 with a key-storage key, over the DigestInfo of the named
  // digest, or over the bytes as given when the name is empty.
  Bytes signHash(const std::string& digestName, const Bytes& digest, const KeyRef& key) override;
  // PKCS#1 v1.5 decryption with a key-storage key.
  Bytes decryptWithKey(const Bytes& ciphertext, const KeyRef& key) override;

  // Whether the certificate's private key can be acquired. Failures of the
  // look-up pass; failures of the key do not.
  bool hasPrivateKey(const Certificate& certificate);

  // Keys generated while set ask for the provider's strongest protection.
  // Copied by clone; off unless set.
  void setStrongKeyProtection(bool strong) { strongKeyProtection_ = strong; }
  bool strongKeyProtection() const { return strongKeyProtection_; }

 private:
  std::shared_ptr<SystemRepositoryImpl> impl_;
  bool strongKeyProtection_ = false;
};

}  // namespace quori::signer
