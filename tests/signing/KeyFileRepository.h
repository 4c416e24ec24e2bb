// A repository of the tests' own: certificates read from files, each with its
// private key from a PKCS#8 file or without one. It signs as a real backend
// does (DigestInfo with NULL parameters, PKCS#1 v1.5) and can be told to fail.
#pragma once

#include "signer/Repository.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quori::test {

class KeyFileRepository : public signer::Repository {
 public:
  struct Entry {
    std::string certificateFile;  // PEM or DER
    std::string keyFile;          // PKCS#8 PEM; empty: no private key
  };

  explicit KeyFileRepository(std::vector<Entry> entries);

  // Like the certificate stores: the chain of a certificate the repository
  // does not hold cannot be built (CertificateNotFoundException).
  bool chainsOnlyForHeldCertificates = false;
  // Called before every signature; may throw to make the signature fail.
  std::function<void()> beforeSigning;
  // What the last sign() call was given.
  struct SignCall {
    signer::Bytes data;
    std::string digestName;
  };
  std::shared_ptr<std::vector<SignCall>> signCalls = std::make_shared<std::vector<SignCall>>();
  std::shared_ptr<std::vector<std::wstring>> logins = std::make_shared<std::vector<std::wstring>>();
  std::shared_ptr<int> logouts = std::make_shared<int>(0);

  std::unique_ptr<signer::Repository> clone() const override;
  void login(const std::wstring& pin) override;
  void logout() override;
  bool installCertificate(const signer::Certificate& certificate) override;
  Chain getChain(const signer::Certificate& certificate) override;
  void enumerateCertificates(unsigned mask, const Callback& callback) override;
  signer::GeneratedKeyPair generateKeyPair(const std::wstring& label, unsigned keyBits) override;
  signer::KeyRef getPrivateKey(const signer::Certificate& certificate) override;
  signer::Bytes sign(const signer::Bytes& data, const signer::Certificate& certificate,
                     const std::string& digestName) override;
  signer::Bytes signHash(const std::string& digestName, const signer::Bytes& digest,
                         const signer::KeyRef& key) override;
  signer::Bytes decryptWithKey(const signer::Bytes& ciphertext, const signer::KeyRef& key) override;

 private:
  struct Loaded;
  std::shared_ptr<std::vector<Loaded>> loaded_;
};

}  // namespace quori::test
