#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer {

// The device has no room for a new key pair; same text as a generation
// failure, told apart by its class.
// Message: "Error during key pair generation: " followed by the detail.
class MemoryDeviceFullException : public BaseException {
 public:
  explicit MemoryDeviceFullException(const std::string& detail = "");
};

}  // namespace quori::signer
