#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer {

// Listing or looking up certificates in a store failed.
// Message: "Error while searching certificates at repository: " followed by the detail.
class CertificateSearchingException : public BaseException {
 public:
  explicit CertificateSearchingException(const std::string& detail = "");
};

}  // namespace quori::signer
