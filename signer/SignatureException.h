#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer {

// A signature or a digest could not be made.
// Message: "Error at signing: " followed by the detail.
class SignatureException : public BaseException {
 public:
  explicit SignatureException(const std::string& detail = "");
};

}  // namespace quori::signer
