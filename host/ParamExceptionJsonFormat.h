#pragma once

#include "host/ParamException.h"

namespace QuorivaneLibrary {

// A parameter error that carries an error object ({"id", "message"}).
class ParamExceptionJsonFormat : public ParamException {
 public:
  explicit ParamExceptionJsonFormat(Json::Value detail);
  // The compact text of the detail; valid until the next call.
  const char* what() const override;
  Json::Value getJson() const override;

 private:
  Json::Value detail_;
};

}  // namespace QuorivaneLibrary
