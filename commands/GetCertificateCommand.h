#pragma once

#include "host/Command.h"

#include <string>

namespace QuorivaneLibrary {

// "getCertificate": the DER, in Base64, of the one certificate of the
// repository of kind "repository" ("provider": the PKCS#11 module of the token
// kinds) whose serial number, in decimal, is "serialNumber". No PIN or
// password is asked. Failures answer {"error": {"id", "message"}}: id 2 when
// no certificate, or certificates of different issuers, carry the number;
// id 1 otherwise.
class GetCertificateCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
