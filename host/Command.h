#pragma once

#include <json/value.h>

#include <memory>
#include <string>

namespace QuorivaneLibrary {

class Message;
class QuoriSignerFactory;
class Receiver;

// Base of every action. execute() answers exactly once through a
// CommandResponseGuard, which sends the answer through the receiver.
class Command {
 public:
  Command();
  virtual ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  virtual std::string execute(Message* request) = 0;
  // Fills the response member with {"id": code as text, "message": text}.
  virtual Json::Value& makeError(int code, std::string text);
  // The answer as a message; the caller owns it.
  virtual Message* toMessage(Json::Value answer);
  // kind 0: decimal to binary, 1: binary to decimal, 2: decimal to
  // hexadecimal, 3: hexadecimal to decimal. Blanks are dropped first.
  virtual std::string convertBase(std::string number, int kind);

  void setReceiver(Receiver* receiver) { receiver_ = receiver; }
  Receiver* receiver() const { return receiver_; }
  Json::Value& response() { return response_; }
  QuoriSignerFactory* factory() const { return factory_.get(); }

  const std::string resultKey = "result";
  const std::string errorKey = "error";
  const std::string idKey = "id";
  const std::string messageKey = "message";

 protected:
  std::unique_ptr<QuoriSignerFactory> factory_;
  Json::Value response_;
  Receiver* receiver_ = nullptr;
};

}  // namespace QuorivaneLibrary
