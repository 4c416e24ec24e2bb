#include "signer/ArchiveException.h"

namespace quori::signer {

ArchiveException::ArchiveException(const std::string& text, const std::string& call)
    : message_(call.empty() ? text : text + " (" + call + ")") {}

const char* ArchiveException::what() const noexcept { return message_.c_str(); }

}  // namespace quori::signer
