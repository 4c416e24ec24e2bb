#pragma once

#include "host/Channel.h"

#include <memory>
#include <string>

namespace QuorivaneLibrary {

// Delivers each message synchronously to every endpoint on one side, in the
// order they were attached. The endpoint lists do not own the endpoints.
class SimpleChannel : public Channel {
 public:
  explicit SimpleChannel(std::string name);
  ~SimpleChannel() override;

  bool attachClient(Endpoint* endpoint) override;
  bool detachClient(Endpoint* endpoint) override;
  bool attachServer(Endpoint* endpoint) override;
  bool detachServer(Endpoint* endpoint) override;
  void notify(Message* message, int direction) override;
  bool send(Message* message, int direction) override;
  bool publish(Message* message, int direction) override;
  virtual std::string getName();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace QuorivaneLibrary
