/*
 * Joins prefix and detail once, at construction, and hands BaseException the result.
 */
#include "signer/CertificateNotFoundException.h"

namespace quori::signer {

CertificateNotFoundException::CertificateNotFoundException(const std::string& detail)
    : BaseException("Certificate not found: " + detail) {}

}  // namespace quori::signer
