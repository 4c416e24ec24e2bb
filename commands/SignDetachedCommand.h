#pragma once

#include "host/Command.h"

#include <string>

namespace QuorivaneLibrary {

// "signDetached": a detached CMS SignedData with SHA-1 over "content" ("text":
// its bytes as given; "base64": the bytes it decodes to), made with the key of
// the one certificate of the personal store whose serial number, in decimal,
// is "serialNumber". Answers the signature's Base64 as a text; failures
// answer a text ("error" for missing parameters and an unknown serial number).
class SignDetachedCommand : public Command {
 public:
  std::string execute(Message* request) override;

 private:
  std::string serialNumber_;
  // The text of the last "no such certificate" parameter error; the error
  // points into it.
  std::string notFoundText_;
};

}  // namespace QuorivaneLibrary
