#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer {

// A repository or library could not be set up.
// Message: "Error during initialization: " followed by the detail.
class InitializationException : public BaseException {
 public:
  explicit InitializationException(const std::string& detail = "");
};

}  // namespace quori::signer
