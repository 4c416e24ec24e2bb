#pragma once

#include <exception>
#include <string>

namespace QuorivaneLibrary::net {

// Every failure of an HTTP download: the text names the request and the
// reason, followed by ": Http Error".
class HostNotFoundException : public std::exception {
 public:
  explicit HostNotFoundException(const std::string& text);
  const char* what() const noexcept override;

 private:
  std::string text_;
};

}  // namespace QuorivaneLibrary::net
