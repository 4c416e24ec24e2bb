#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace QuorivaneLibrary {

class QuoriApplication;

// Puts the answer of the application on standard output; returns the text written.
class WriteStrategy {
 public:
  WriteStrategy(char** argv, int argc, QuoriApplication* owner)
      : argv_(argv), argc_(argc), owner_(owner) {}
  virtual ~WriteStrategy() = default;
  virtual std::string write() = 0;
  // The largest answer, in bytes, that reaches the caller whole; write()
  // replaces a larger one by an error. No bound unless a framing has one.
  virtual std::size_t largestAnswer() const { return std::numeric_limits<std::size_t>::max(); }

 protected:
  char** argv_;
  int argc_;
  std::string buffer_;
  QuoriApplication* owner_;
};

}  // namespace QuorivaneLibrary
