/*
 * Puts a fixed prefix before the detail, which may be empty.
 */
#include "signer/EncryptionException.h"

namespace quori::signer {

EncryptionException::EncryptionException(const std::string& detail)
    : BaseException("Error at encrypting: " + detail) {}

}  // namespace quori::signer
