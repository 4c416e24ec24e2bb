/*
 * Composes the message once, at construction, and passes it on to BaseException.
 */
#include "signer/KeyPairGenerationException.h"

namespace quori::signer {

KeyPairGenerationException::KeyPairGenerationException(const std::string& detail)
    : BaseException("Error during key pair generation: " + detail) {}

}  // namespace quori::signer
