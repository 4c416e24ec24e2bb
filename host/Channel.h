#pragma once

#include "host/Message.h"

namespace QuorivaneLibrary {

class Endpoint;

class SubjectChannel {
 public:
  virtual ~SubjectChannel() = default;
};

// A named link between client endpoints (the application) and server
// endpoints (the receiver). Direction 0 goes to the servers, 1 to the clients.
class Channel : public SubjectChannel {
 public:
  static constexpr int TO_SERVERS = 0;
  static constexpr int TO_CLIENTS = 1;

  virtual bool attachClient(Endpoint* endpoint) = 0;
  virtual bool detachClient(Endpoint* endpoint) = 0;
  virtual bool attachServer(Endpoint* endpoint) = 0;
  virtual bool detachServer(Endpoint* endpoint) = 0;
  virtual void notify(Message* message, int direction) = 0;
  ~Channel() override = default;
  virtual bool send(Message* message, int direction) = 0;
  virtual bool publish(Message* message, int direction) = 0;
};

}  // namespace QuorivaneLibrary
