#pragma once

#include "host/Command.h"

#include <string>

namespace QuorivaneLibrary {

// "createCsr": a new RSA key pair of "keyLength" bits on the token of
// "provider" ("issuingType" "HARDWARE", asking for its PIN) or in software
// ("SOFTWARE", saved in $HOME/<alias>.pfxk under a password the user chooses),
// answered with a PKCS#10 request for it under the default subject, in Base64.
class CreateCSRCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
