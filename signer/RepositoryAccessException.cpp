/*
 * Puts the login failure prefix before the detail and passes it to BaseException.
 */
#include "signer/RepositoryAccessException.h"

namespace quori::signer {

RepositoryAccessException::RepositoryAccessException(const std::string& detail)
    : BaseException("Error while doing login at repository: " + detail) {}

}  // namespace quori::signer
