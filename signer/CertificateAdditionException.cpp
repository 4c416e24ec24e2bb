/*
 * Prefixes the detail for BaseException; an empty one leaves the prefix alone.
 */
#include "signer/CertificateAdditionException.h"

namespace quori::signer {

CertificateAdditionException::CertificateAdditionException(const std::string& detail)
    : BaseException("Error at adding certificate: " + detail) {}

}  // namespace quori::signer
