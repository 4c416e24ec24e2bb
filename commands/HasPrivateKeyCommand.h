#pragma once

#include "host/Command.h"

#include <string>

namespace QuorivaneLibrary {

// "hasPrivateKey": whether the certificate of the certificate stores whose
// SHA-1 fingerprint is "fingerprint" (40 hexadecimal digits, any case, blanks
// and colons allowed) has a private key that can be acquired. Answers a
// boolean; failures answer a text ("error" for a missing fingerprint).
class HasPrivateKeyCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
