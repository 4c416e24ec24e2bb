#pragma once

#include <exception>
#include <string>

namespace quori::signer {

// A failure of the crypto library under a PKCS#12 archive. Not part of the
// BaseException family. Message: the text, then " (" + call + ")" when the
// name of the failing call is given.
class ArchiveException : public std::exception {
 public:
  explicit ArchiveException(const std::string& text, const std::string& call = "");
  const char* what() const noexcept override;

 private:
  std::string message_;
};

}  // namespace quori::signer
