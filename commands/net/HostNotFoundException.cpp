/*
 * Keeps the complete text, suffix included, so the pointer from what() lasts as long as the
 * exception.
 */
#include "commands/net/HostNotFoundException.h"

namespace QuorivaneLibrary::net {

HostNotFoundException::HostNotFoundException(const std::string& text)
    : text_(text + ": Http Error") {}

const char* HostNotFoundException::what() const noexcept { return text_.c_str(); }

}  // namespace QuorivaneLibrary::net
