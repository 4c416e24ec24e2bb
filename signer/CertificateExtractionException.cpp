/*
 * Builds the extraction error's text, which ends after the prefix when no detail is given.
 */
#include "signer/CertificateExtractionException.h"

namespace quori::signer {

CertificateExtractionException::CertificateExtractionException(const std::string& detail)
    : BaseException("Error while extracting certificate: " + detail) {}

}  // namespace quori::signer
