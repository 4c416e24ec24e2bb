/*
 * Hands BaseException the finished message; an empty detail leaves only the prefix.
 */
#include "signer/InitializationException.h"

namespace quori::signer {

InitializationException::InitializationException(const std::string& detail)
    : BaseException("Error during initialization: " + detail) {}

}  // namespace quori::signer
