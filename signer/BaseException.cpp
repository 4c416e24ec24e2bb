/*
 * Keeps the text inside the exception, so what() can return a pointer without allocating.
 */
#include "signer/BaseException.h"

namespace quori::signer {

BaseException::BaseException(std::string message) : message_(std::move(message)) {}

BaseException::~BaseException() = default;

const char* BaseException::what() const noexcept { return message_.c_str(); }

}  // namespace quori::signer
