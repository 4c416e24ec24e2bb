#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer {

// A key pair or a certificate request could not be made.
// Message: "Error during key pair generation: " followed by the detail.
class KeyPairGenerationException : public BaseException {
 public:
  explicit KeyPairGenerationException(const std::string& detail = "");
};

}  // namespace quori::signer
