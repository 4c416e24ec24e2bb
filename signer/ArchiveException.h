#pragma once

#include <exception>
#include <string>

namespace quori::signer {

// A failure of the crypto library under a PKCS#12 archive or a key pair. Not
// part of the BaseException family. Message: the text, then " (" + call + ")"
// when the name of the failing call is given.
class ArchiveException : public std::exception {
 public:
  explicit ArchiveException(const std::string& text, const std::string& call = "");
  const char* what() const noexcept override;

  // The exception for a failed call: its text is the library's text of the
  // oldest error it queued, or the fallback when it queued none. The queue is
  // emptied, so nothing of it is left for a later operation.
  static ArchiveException fromLibraryError(const std::string& call, const std::string& fallback);

 private:
  std::string message_;
};

// Throws ArchiveException::fromLibraryError(call, fallback) when failed holds.
void raiseIfFailed(bool failed, const std::string& call, const std::string& fallback);

}  // namespace quori::signer
