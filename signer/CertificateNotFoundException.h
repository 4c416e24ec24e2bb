#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer {

// No certificate matched a search.
// Message: "Certificate not found: " followed by the detail.
class CertificateNotFoundException : public BaseException {
 public:
  explicit CertificateNotFoundException(const std::string& detail = "");
};

}  // namespace quori::signer
