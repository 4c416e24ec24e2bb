#pragma once

#include <exception>
#include <string>

namespace quori::signer {

// A failure of the certificate-store interface. Not part of the BaseException
// family. Message: the system's error text as UTF-8 without white space at
// either end, then " (" + function + ")" when the failing function is named.
class CapiException : public std::exception {
 public:
  explicit CapiException(const std::wstring& systemText, const std::string& function = "");
  const char* what() const noexcept override;

 private:
  std::string message_;
};

}  // namespace quori::signer
