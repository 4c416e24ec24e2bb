#pragma once

#include <json/value.h>

namespace QuorivaneLibrary {

// A request parameter error. Not a standard exception: a Command that does not
// name it reaches it only through its catch-all.
class ParamException {
 public:
  explicit ParamException(const char* text) : text_(text) {}
  virtual ~ParamException() = default;
  virtual const char* what() const { return text_; }
  virtual Json::Value getJson() const { return Json::Value(""); }

 private:
  const char* text_;
};

}  // namespace QuorivaneLibrary
