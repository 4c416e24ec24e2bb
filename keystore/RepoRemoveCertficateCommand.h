#pragma once

#include "host/Command.h"

#include <string>

namespace QuorivaneLibrary {

// "repoRemoveCertificate": deletes the keystore certificate whose SHA-1
// "fingerprint" the request gives (any letter case, with or without blanks or
// colons), with its private key, once the user confirmed and typed the
// certificate's password. Answers {"result":true}, or {"error": {"id",
// "message"}}, or {"error":"error"}.
class RepoRemoveCertficateCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
