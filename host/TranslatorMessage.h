#pragma once

#include "host/Message.h"

namespace QuorivaneLibrary {

class TranslatorMessage {
 public:
  virtual ~TranslatorMessage() = default;
  // A new message built from text; the caller owns it.
  virtual Message* translate(std::string text) = 0;
};

}  // namespace QuorivaneLibrary
