/*
 * Abstract two-way exchange of messages passed by raw pointer, holding no state itself.
 */
#pragma once

#include "host/Message.h"

namespace QuorivaneLibrary {

class ObserverChannel {
 public:
  // Virtual, so deleting through this base runs the derived destructor.
  virtual ~ObserverChannel() = default;
};

class Endpoint : public ObserverChannel {
 public:
  virtual bool receive(Message* message) = 0;
  ~Endpoint() override = default;
  virtual bool send(Message* message) = 0;
  virtual Message* lastMessage() = 0;
  virtual int direction() = 0;
};

}  // namespace QuorivaneLibrary
