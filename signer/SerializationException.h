#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer {

// Keys or certificates could not be written out.
// Message: "Error while serializing: " followed by the detail.
class SerializationException : public BaseException {
 public:
  explicit SerializationException(const std::string& detail = "");
};

}  // namespace quori::signer
