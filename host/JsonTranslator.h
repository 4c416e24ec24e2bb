#pragma once

#include "host/TranslatorMessage.h"

namespace QuorivaneLibrary {

// A JsonMessage when the text holds the quoted key action followed by a colon,
// else a ResponseJsonMessage.
class JsonTranslator : public TranslatorMessage {
 public:
  Message* translate(std::string text) override;
};

}  // namespace QuorivaneLibrary
