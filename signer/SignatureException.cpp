/*
 * Puts the signing failure prefix before the detail for BaseException.
 */
#include "signer/SignatureException.h"

namespace quori::signer {

SignatureException::SignatureException(const std::string& detail)
    : BaseException("Error at signing: " + detail) {}

}  // namespace quori::signer
