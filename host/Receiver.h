#pragma once

#include "host/Endpoint.h"

#include <list>
#include <map>
#include <memory>
#include <string>

namespace QuorivaneLibrary {

class Command;
class SimpleChannel;

// The server endpoint: owns one Command per action name and hands each
// request to the Command registered under its "action".
class Receiver : public Endpoint {
 public:
  explicit Receiver(SimpleChannel* channel);
  ~Receiver() override;

  bool receive(Message* request) override;
  bool send(Message* answer) override;
  Message* lastMessage() override;
  int direction() override;

  // The registered Command for an action name, or null.
  Command* commandFor(const std::string& action) const;

 private:
  void registerCommand(const std::string& action, std::unique_ptr<Command> command);
  void answerUnknownAction(const std::string& action);

  SimpleChannel* channel_;
  Message* lastSent_ = nullptr;
  Message* current_ = nullptr;
  std::map<std::string, std::unique_ptr<Command>> commands_;
  std::list<Command*> unused_;  // nothing uses it; it owns nothing
};

}  // namespace QuorivaneLibrary
