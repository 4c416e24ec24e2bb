#pragma once

#include "host/Command.h"

#include <string>

namespace QuorivaneLibrary {

// "repoInstallCertificate": joins an issued certificate ("certificatePem",
// Base64 of its DER) to the key pair its request was made with: in the
// software keystore ("repository" "REPO"), where the pending key pair becomes
// an entry under a password the user defines now, or on a token ("PKCS11",
// module "provider"), after the user's PIN. Answers {"result":true}, or
// {"error": {"id", "message"}}, or {"error":"error"}.
class RepoInstallCertificateCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
