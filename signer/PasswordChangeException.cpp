/*
 * Joins the fixed prefix and the detail into the text BaseException receives.
 */
#include "signer/PasswordChangeException.h"

namespace quori::signer::ext {

PasswordChangeException::PasswordChangeException(const std::string& detail)
    : BaseException("Password change problem: " + detail) {}

}  // namespace quori::signer::ext
