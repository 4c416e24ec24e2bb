#pragma once

#include "host/QuoriApplication.h"
#include "host/TextConversion.h"
#include "host/WriteStrategy.h"

namespace QuorivaneLibrary {

// Takes the answer and writes nothing.
class WriteConsoleIE : public WriteStrategy {
 public:
  using WriteStrategy::WriteStrategy;
  std::string write() override {
    buffer_ = toUtf8(owner_->response());
    return buffer_;
  }
};

}  // namespace QuorivaneLibrary
