#pragma once

#include "host/Command.h"

#include <json/value.h>

#include <memory>
#include <string>

namespace quori::signer {
class Certificate;
class Repository;
}  // namespace quori::signer

namespace QuorivaneLibrary {

// "listCertificates": one object per personal certificate of the repository
// of kind "repository" (with "provider" for tokens): names, validity, serial
// number in decimal, fingerprint, key usage, e-mail, ICP-Brasil holder data
// and policy type, and the names of the chain's issuers from the certificate
// stores (not for the software keystore "REPO"). Answers {"result": [...]},
// {"result": null} when there is no certificate, or {"error": text}.
class ListCertificatesCommand : public Command {
 public:
  std::string execute(Message* request) override;

  // The object of one certificate; "Chain" holds chain (the issuers' names)
  // unless it is null.
  Json::Value certificateToJson(const quori::signer::Certificate& certificate, Json::Value chain);

 protected:
  // The repository the request names, made by the command's own factory.
  virtual std::unique_ptr<quori::signer::Repository> openRepository(const std::string& kind,
                                                                    const std::string& provider);
  // The certificate stores, where chains are built.
  virtual std::unique_ptr<quori::signer::Repository> openChainRepository();

 private:
  // Where the chains of the listed certificates are built: for the system
  // stores, a clone of the listing repository (it knows the store each listed
  // certificate came from, so no store is read again); else openChainRepository.
  std::unique_ptr<quori::signer::Repository> chainRepositoryFor(
      const quori::signer::Repository& listing);
};

}  // namespace QuorivaneLibrary
