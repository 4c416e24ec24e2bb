#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer {

// A certificate could not be installed in a store.
// Message: "Error at adding certificate: " followed by the detail.
class CertificateAdditionException : public BaseException {
 public:
  explicit CertificateAdditionException(const std::string& detail = "");
};

}  // namespace quori::signer
