#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer {

// A ciphertext could not be decrypted.
// Message: "Error at decrypting: " followed by the detail.
class DecryptionException : public BaseException {
 public:
  explicit DecryptionException(const std::string& detail = "");
};

}  // namespace quori::signer
