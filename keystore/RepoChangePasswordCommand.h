#pragma once

#include "host/Command.h"

#include <string>

namespace QuorivaneLibrary {

// "repoChangePassword": every keystore certificate that the request's
// "criteria" select gets a new password. The user types the current password
// and then the new one twice. All the selected certificates change, or none:
// when the current password does not open one of them, none changes. Answers
// {"result":true}, or {"error": {"id", "message"}}, or {"error":"error"} (also
// when no certificate matched).
class RepoChangePasswordCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
