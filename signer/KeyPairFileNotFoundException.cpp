/*
 * Prepends the fixed prefix to the detail and leaves everything else to BaseException.
 */
#include "signer/KeyPairFileNotFoundException.h"

namespace quori::signer::ext {

KeyPairFileNotFoundException::KeyPairFileNotFoundException(const std::string& detail)
    : BaseException("Key Pair file not found: " + detail) {}

}  // namespace quori::signer::ext
