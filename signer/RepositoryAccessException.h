#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer {

// Logging in to a store failed.
// Message: "Error while doing login at repository: " followed by the detail.
class RepositoryAccessException : public BaseException {
 public:
  explicit RepositoryAccessException(const std::string& detail = "");
};

}  // namespace quori::signer
