/*
 * Turns the crypto library's per-thread error queue into one exception, so a failure must be
 * checked before another library call changes that queue.
 */
#include "signer/ArchiveException.h"

#include <openssl/err.h>

namespace quori::signer {

ArchiveException::ArchiveException(const std::string& text, const std::string& call)
    : message_(call.empty() ? text : text + " (" + call + ")") {}

const char* ArchiveException::what() const noexcept { return message_.c_str(); }

ArchiveException ArchiveException::fromLibraryError(const std::string& call,
                                                    const std::string& fallback) {
  const unsigned long code = ERR_get_error();
  std::string text = fallback;
  if (code != 0) {
    // ERR_error_string_n cuts a longer text to the buffer's size and still terminates it with a
    // null.
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  }
  ERR_clear_error();
  return ArchiveException(text, call);
}

void raiseIfFailed(bool failed, const std::string& call, const std::string& fallback) {
  if (failed) throw ArchiveException::fromLibraryError(call, fallback);
}

}  // namespace quori::signer
