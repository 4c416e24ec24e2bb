#pragma once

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

 protected:
  char** argv_;
  int argc_;
  std::string buffer_;
  QuoriApplication* owner_;
};

}  // namespace QuorivaneLibrary
