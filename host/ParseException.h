#pragma once

#include <string>

namespace QuorivaneLibrary {

// Raised for a request or reply text that is not a JSON object. Deliberately
// not a standard exception: handlers that name only std::exception miss it.
class ParseException {
 public:
  explicit ParseException(std::string message = "");
  virtual ~ParseException();
  virtual const char* what() const;

 private:
  std::string message_;
};

}  // namespace QuorivaneLibrary
