/*
 * Passes messages between two groups of endpoints, clients and servers, held as plain pointers in
 * attachment order. Both send and publish go through notify, which picks the list by direction and
 * calls receive on each endpoint before returning.
 */
#include "host/SimpleChannel.h"

#include "host/Endpoint.h"

#include <list>

namespace QuorivaneLibrary {

class SimpleChannel::Impl {
 public:
  Impl(std::string name, SimpleChannel* owner) : name(std::move(name)), owner(owner) {}
  std::string name;
  SimpleChannel* owner;
  std::list<Endpoint*> clients;
  std::list<Endpoint*> servers;
};

SimpleChannel::SimpleChannel(std::string name) : impl_(new Impl(std::move(name), this)) {}
SimpleChannel::~SimpleChannel() = default;

// Nothing checks for duplicates: an endpoint attached twice receives each message twice. It must
// outlive its use by the channel, which keeps only the pointer.
bool SimpleChannel::attachClient(Endpoint* endpoint) {
  impl_->clients.push_back(endpoint);
  return true;
}

bool SimpleChannel::attachServer(Endpoint* endpoint) {
  impl_->servers.push_back(endpoint);
  return true;
}

// Endpoints stay attached for the life of the channel.
bool SimpleChannel::detachClient(Endpoint*) { return false; }
bool SimpleChannel::detachServer(Endpoint*) { return false; }

void SimpleChannel::notify(Message* message, int direction) {
  const std::list<Endpoint*>* targets = nullptr;
  if (direction == TO_SERVERS) targets = &impl_->servers;
  if (direction == TO_CLIENTS) targets = &impl_->clients;
  // A direction that is neither constant reaches nobody.
  if (!targets) return;
  // An endpoint attached to this list during delivery also gets the message, since a std::list
  // iterator stays valid when elements are appended.
  for (Endpoint* endpoint : *targets) endpoint->receive(message);
}

// True says nothing about delivery: it is returned even when the chosen side has no endpoints.
bool SimpleChannel::send(Message* message, int direction) {
  notify(message, direction);
  return true;
}

bool SimpleChannel::publish(Message* message, int direction) {
  notify(message, direction);
  return true;
}

std::string SimpleChannel::getName() { return impl_->name; }

}  // namespace QuorivaneLibrary
