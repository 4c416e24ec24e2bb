#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer::ext {

// The key-pair file a certificate installation needs is missing.
// Message: "Key Pair file not found: " followed by the detail.
class KeyPairFileNotFoundException : public quori::signer::BaseException {
 public:
  explicit KeyPairFileNotFoundException(const std::string& detail = "");
};

}  // namespace quori::signer::ext
