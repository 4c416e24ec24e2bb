#pragma once

#include "signer/Bytes.h"
#include "signer/Certificate.h"
#include "signer/DistinguishedName.h"
#include "signer/RsaPublicKeyParts.h"
#include "signer/StoreMask.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quori::signer {

// What a backend keeps for one of its private keys; each backend derives its
// own kind and accepts back only the kind it handed out.
class KeyObject {
 public:
  virtual ~KeyObject();
};

// A shared handle to a backend's private key.
using KeyRef = std::shared_ptr<KeyObject>;

// The public parts of a new key pair and the handle of its private key. The
// handle is released before the vectors.
struct GeneratedKeyPair : RsaPublicKeyParts {
  KeyRef privateKey;
};

// The one interface through which commands reach certificates and private
// keys, whatever store holds them. Backends keep their state in an
// implementation object shared by clones.
class Repository {
 public:
  // What an enumeration callback answers for each certificate.
  enum class Then { CONTINUE = 0, STOP = 1 };

  // The chain of a certificate, from the certificate towards its root.
  // Status 0: it ends at a root; 1: an issuer is missing (or the authorities
  // lead back to one already in the chain).
  struct Chain {
    std::int32_t status = 0;
    std::vector<Certificate> certificates;
  };

  using Visitor = std::function<void(const Certificate&)>;
  using Callback = std::function<Then(const Certificate&)>;
  using Predicate = std::function<bool(const Certificate&)>;

  Repository();
  virtual ~Repository();
  Repository(const Repository&) = default;
  Repository& operator=(const Repository&) = default;

  // A second repository over the same store, with the same login state.
  virtual std::unique_ptr<Repository> clone() const = 0;
  virtual void login(const std::wstring& pin);
  virtual void logout();
  virtual void forEachCertificate(unsigned mask, const Visitor& visitor);
  // The certificate whose fingerprint text equals the given one exactly;
  // callers pass normalizeFingerprint's form.
  virtual Certificate findByFingerprint(const std::string& fingerprint);
  virtual Certificate findByIssuerAndSerial(const DistinguishedName& issuer, const std::string& serial);
  // The first CA of the store named as the certificate's issuer whose RSA key
  // verifies the certificate's signature; other candidates are passed over.
  virtual Certificate findIssuer(const Certificate& certificate);
  virtual Chain getChain(const Certificate& certificate);
  virtual bool installCertificate(const Certificate& certificate) = 0;
  virtual Bytes sign(const Bytes& data, const Certificate& certificate, const std::string& digestName);
  virtual Bytes signDigest(const Bytes& digest, const Certificate& certificate, const std::string& digestName);
  virtual Bytes decrypt(const Bytes& ciphertext, const Certificate& certificate);
  // Calls the callback with each certificate that matches the store mask,
  // until it answers STOP.
  virtual void enumerateCertificates(unsigned mask, const Callback& callback) = 0;
  virtual Certificate find(const Predicate& predicate);
  virtual GeneratedKeyPair generateKeyPair(const std::wstring& label, unsigned keyBits) = 0;
  virtual KeyRef getPrivateKey(const Certificate& certificate) = 0;
  // Digests the data and signs the digest; with the empty digest name the data
  // itself goes to signHash.
  virtual Bytes signData(const Bytes& data, const KeyRef& key, const std::string& digestName);
  virtual Bytes signHash(const std::string& digestName, const Bytes& digest, const KeyRef& key) = 0;
  virtual Bytes decryptWithKey(const Bytes& ciphertext, const KeyRef& key) = 0;
};

}  // namespace quori::signer
