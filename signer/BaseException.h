#pragma once

#include <exception>
#include <string>

namespace quori::signer {

// Root of the certificate backends' failures. Each subclass puts a fixed
// English context before the thrower's detail, so the one text that reaches
// the user says where and why. BaseException itself keeps its text as given.
class BaseException : public std::exception {
 public:
  explicit BaseException(std::string message = "");
  ~BaseException() override;
  const char* what() const noexcept override;

 private:
  std::string message_;
};

}  // namespace quori::signer
