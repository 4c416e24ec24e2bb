#pragma once

#include "host/Endpoint.h"

namespace QuorivaneLibrary {

class SimpleChannel;

// The application's endpoint: sends requests towards the receiver and keeps
// the last answer it received in its mailbox. Owns no message.
class ChannelAdapter : public Endpoint {
 public:
  explicit ChannelAdapter(SimpleChannel* channel);
  bool receive(Message* message) override;
  bool send(Message* message) override;
  Message* lastMessage() override;
  int direction() override;

 private:
  SimpleChannel* channel_;
  Message* mailbox_ = nullptr;
  Message* lastSent_ = nullptr;
};

}  // namespace QuorivaneLibrary
