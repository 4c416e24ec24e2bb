/*
 * Puts a fixed prefix before the detail, which may be empty.
 */
#include "signer/DecryptionException.h"

namespace quori::signer {

DecryptionException::DecryptionException(const std::string& detail)
    : BaseException("Error at decrypting: " + detail) {}

}  // namespace quori::signer
