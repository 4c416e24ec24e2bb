#pragma once

#include "host/Command.h"

#include <string>

namespace QuorivaneLibrary {

// "repoGenarateCsr": a new RSA key pair of "keyLength" bits, labelled
// "alias", in the repository the request names, and the PKCS#10 request for
// it. "REPO": the key pair waits in the keystore's pending files for its
// certificate (repoInstallCertificate); "PKCS11": it is made on the token of
// the module "provider" after the user's PIN. Answers {"result": Base64 of the
// request's DER}, or {"error": {"id", "message"}}, or {"error":"error"}.
class RepoGenerateCSRCommand : public Command {
 public:
  std::string execute(Message* request) override;

  // "keyLength" read as the standard string-to-unsigned-long reading does
  // (blanks skipped, digits up to the first other character), in 32 bits:
  // std::invalid_argument "invalid stoul argument" without digits,
  // std::out_of_range "stoul argument out of range" above 4294967295.
  static unsigned long parseKeyLength(const std::string& text);
};

}  // namespace QuorivaneLibrary
