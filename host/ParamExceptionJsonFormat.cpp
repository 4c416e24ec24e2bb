/*
 * Carries a JSON error object and renders it as compact text on demand.
 */
#include "host/ParamExceptionJsonFormat.h"

#include "host/JsonWrapper.h"

#include <string>

namespace QuorivaneLibrary {

ParamExceptionJsonFormat::ParamExceptionJsonFormat(Json::Value detail)
    : ParamException(""), detail_(std::move(detail)) {}

const char* ParamExceptionJsonFormat::what() const {
  // One buffer serves all instances, so what() on another exception overwrites this text too.
  static std::string text;
  text = JsonWrapper::toCompactText(detail_);
  return text.c_str();
}

Json::Value ParamExceptionJsonFormat::getJson() const { return detail_; }

}  // namespace QuorivaneLibrary
