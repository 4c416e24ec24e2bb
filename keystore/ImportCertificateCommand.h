#pragma once

#include "host/Command.h"

#include <string>

namespace QuorivaneLibrary {

// "importCertificate": a PKCS#12 file that the user chooses (with its
// password, in one dialog) goes into the software keystore ("repository"
// "REPO", or empty) under a new password the user defines, or into the
// certificate stores ("CAPI"). An archive whose certificate the target holds
// already is refused before the new password is asked. Answers
// {"result":"true"} or {"error": {"id", "message"}}.
class ImportCertificateCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
