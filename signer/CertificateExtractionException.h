#pragma once

#include "signer/BaseException.h"

#include <string>

namespace quori::signer {

// A certificate could not be read out of its container.
// Message: "Error while extracting certificate: " followed by the detail.
class CertificateExtractionException : public BaseException {
 public:
  explicit CertificateExtractionException(const std::string& detail = "");
};

}  // namespace quori::signer
