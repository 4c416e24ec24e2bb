#pragma once

#include "host/Command.h"

#include <string>

namespace QuorivaneLibrary {

// "createCsrWithVaultCertificateAndSubjectAndSan": as
// "createCsrWithVaultCertificate", with the subject and subject alternative
// names of the request as in "createCsrWithSubjectAndSan".
class CreateCSRWithVaultCertificateAndSubjectAndSanCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
