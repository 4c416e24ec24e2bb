#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer::ext {

// A keystore password could not be changed.
// Message: "Password change problem: " followed by the detail.
class PasswordChangeException : public quori::signer::BaseException {
 public:
  explicit PasswordChangeException(const std::string& detail = "");
};

}  // namespace quori::signer::ext
