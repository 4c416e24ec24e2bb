// A repository over one private key with at most one certificate and a list
// of CA certificates, held in memory: a PKCS#12 file opened with its password,
// the in-memory software repository in which request actions generate keys,
// a generated key pair waiting for its certificate, and the key pairs that
// travel through PEM files.
//
// States: 0 a PKCS#12 read but not opened; 1 opened (or just saved as
// PKCS#12); 2 empty; 3 a key pair without certificate; 4 a key pair with its
// certificate installed.
#pragma once

#include "signer/Bytes.h"
#include "signer/Certificate.h"
#include "signer/Repository.h"
#include "signer/RsaPublicKeyParts.h"

#include <openssl/evp.h>

#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace quori::signer {

class ArchiveRepository : public Repository {
 public:
  class ArchiveRepositoryImpl;

  // A DER PKCS#12 read from the stream, to be opened with login (state 0).
  // InitializationException when the stream holds no PKCS#12.
  ArchiveRepository(std::istream& input, const std::wstring& sourceName);
  // An empty archive (state 2); the software repository has an empty name.
  explicit ArchiveRepository(const std::wstring& sourceName);
  // A key pair without certificate (state 3), such as a key generated under
  // the label keyContainerName. The key must not be null.
  ArchiveRepository(std::shared_ptr<EVP_PKEY> privateKey, const std::wstring& keyContainerName,
                    const std::wstring& sourceName);
  ArchiveRepository(const ArchiveRepository&) = default;
  ArchiveRepository& operator=(const ArchiveRepository&) = default;
  ~ArchiveRepository() override;

  // A key pair as saveKeyPairPem writes it: a "PUBLIC KEY" block, then the
  // private key (encrypted under the password). State 3.
  static ArchiveRepository loadKeyPairPem(const std::wstring& password, std::istream& input,
                                          const std::wstring& sourceName);
  // A key pair from texts: each key as PEM (text starting with "-") or as
  // Base64 of DER. The public key text may be empty; the private key governs.
  static ArchiveRepository fromKeyText(const std::wstring& password,
                                       const std::string& publicKeyText,
                                       const std::string& privateKeyText,
                                       const std::wstring& sourceName);

  std::unique_ptr<Repository> clone() const override;
  // Opens a PKCS#12 read from a stream; in every other state nothing happens.
  void login(const std::wstring& password) override;
  // Joins the certificate of this archive's key (state 4), or adds a CA
  // certificate to the list; false for an end-entity certificate of another key.
  bool installCertificate(const Certificate& certificate) override;
  // The archive's own certificate first (mask bit 0x01), then the CA
  // certificates the mask selects. An empty archive visits nothing.
  void enumerateCertificates(unsigned mask, const Callback& callback) override;
  // A new RSA key of exactly keyBits bits (65537 as exponent) replaces the
  // archive's content (state 3); sizes the library cannot honour are refused.
  GeneratedKeyPair generateKeyPair(const std::wstring& label, unsigned keyBits) override;
  KeyRef getPrivateKey(const Certificate& certificate) override;
  // PKCS#1 v1.5: over the DigestInfo of the named digest, or over the bytes as
  // given when the name is empty.
  Bytes signHash(const std::string& digestName, const Bytes& digest, const KeyRef& key) override;
  // PKCS#1 v1.5 decryption.
  Bytes decryptWithKey(const Bytes& ciphertext, const KeyRef& key) override;

  // The key, certificate and CA certificates as DER PKCS#12: the key under
  // pbeWithSHA1And3-KeyTripleDES-CBC, the certificates under
  // pbeWithSHA1And40BitRC2-CBC, 2048 iterations, a SHA-1 MAC; friendly name
  // the certificate's common name. States 1 and 4; the archive is then in state 1.
  void savePkcs12(const std::wstring& password, std::ostream& output);
  // The public key ("PUBLIC KEY") and the private key as encrypted PKCS#8
  // (PBES2: AES-128-CBC, PBKDF2 with HMAC-SHA1, 2048 iterations, 8-byte salt).
  void saveKeyPairPem(const std::wstring& password, std::ostream& output) const;
  // The private key unencrypted in the traditional form ("RSA PRIVATE KEY").
  std::string getPrivateKeyPem() const;
  // The private key as DER (PKCS#1 for RSA).
  Bytes getPrivateKeyDer() const;
  RsaPublicKeyParts getPublicKeyParts() const;
  Certificate getCertificate() const;
  std::wstring getKeyContainerName() const;

 private:
  explicit ArchiveRepository(std::shared_ptr<ArchiveRepositoryImpl> impl);

  std::shared_ptr<ArchiveRepositoryImpl> impl_;
};

}  // namespace quori::signer
