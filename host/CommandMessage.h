/*
 * Keeps a message's text as it was given and returns a copy on request.
 */
#pragma once

#include "host/Message.h"

namespace QuorivaneLibrary {

class CommandMessage : public Message {
 public:
  explicit CommandMessage(std::string text) : text_(std::move(text)) {}
  std::string getText() override { return text_; }

 protected:
  std::string text_;
};

}  // namespace QuorivaneLibrary
