#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer {

// Content could not be encrypted.
// Message: "Error at encrypting: " followed by the detail.
class EncryptionException : public BaseException {
 public:
  explicit EncryptionException(const std::string& detail = "");
};

}  // namespace quori::signer
