/*
 * Passes requests to the channel's servers and remembers the latest answer as a bare pointer.
 */
#include "host/ChannelAdapter.h"

#include "host/SimpleChannel.h"

namespace QuorivaneLibrary {

ChannelAdapter::ChannelAdapter(SimpleChannel* channel) : channel_(channel) {}

// Null empties the mailbox, so that no pointer to a freed answer stays behind.
bool ChannelAdapter::receive(Message* message) {
  mailbox_ = message;
  return true;
}

bool ChannelAdapter::send(Message* message) {
  lastSent_ = message;
  channel_->send(message, Channel::TO_SERVERS);
  return true;
}

Message* ChannelAdapter::lastMessage() { return mailbox_; }
int ChannelAdapter::direction() { return Channel::TO_SERVERS; }

}  // namespace QuorivaneLibrary
