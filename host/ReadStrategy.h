#pragma once

#include <string>

namespace QuorivaneLibrary {

class QuoriApplication;

// Returns the request text of one run, or "" when there is none.
class ReadStrategy {
 public:
  ReadStrategy(char** argv, int argc, QuoriApplication* owner)
      : argv_(argv), argc_(argc), owner_(owner) {}
  virtual ~ReadStrategy() = default;
  virtual std::string read() = 0;

 protected:
  char** argv_;
  int argc_;
  std::string buffer_;
  QuoriApplication* owner_;
};

}  // namespace QuorivaneLibrary
