#pragma once

#include "host/Command.h"

#include <json/value.h>

#include <functional>
#include <string>
#include <utility>

namespace QuorivaneLibrary {

class Command;
class Message;

// Puts {"result": …} or {"error": …} together when execute() ends and sends it
// through the Command's receiver. Owns nothing; the result and the answer are
// moved into the message sent (they are left empty).
class CommandResponseGuard {
 public:
  // What "error" holds when failed.
  enum class Form {
    Text,                    // the error text, or "error" when it is empty
    ErrorObject,             // the Command's response member, whatever it holds
    ErrorObjectUnlessEmpty,  // the response member when not empty, else "error"
    ErrorObjectWhenTextSet,  // the response member when the error text is set, else "error"
  };

  CommandResponseGuard(bool& failed, Json::Value& answer, Command& command, std::string& errorText,
                       std::string& result, Message*& out, Form form = Form::Text);
  CommandResponseGuard(bool& failed, Json::Value& answer, Command& command, std::string& errorText,
                       Json::Value& result, Message*& out, Form form);
  ~CommandResponseGuard();
  CommandResponseGuard(const CommandResponseGuard&) = delete;
  CommandResponseGuard& operator=(const CommandResponseGuard&) = delete;

 private:
  Json::Value errorValue() const;

  bool& failed_;
  Json::Value& answer_;
  Command& command_;
  std::string& errorText_;
  std::string* textResult_;
  Json::Value* valueResult_;
  Message*& out_;
  Form form_;
};

// The state one execute() answers from (failed, error text, result) and the
// guard over it, declared last so that it sends the answer before the rest
// goes. Made in execute() after what must outlive the answer (the repository
// of the run, a secret to wipe), it sends the answer when it goes: what is
// declared after it goes before the answer is sent. The Command's response
// member starts the run empty; the result starts as initialResult (an empty
// list, false, ...), which is what a success answers when the work puts
// nothing in it.
template <typename Result>
class CommandAnswer {
 public:
  CommandAnswer(Command& command, CommandResponseGuard::Form form, Result initialResult = Result())
      : result(std::move(initialResult)),
        guard_(failed, answer_, command, errorText, result, out_, form) {
    command.response() = Json::Value();
  }
  CommandAnswer(const CommandAnswer&) = delete;
  CommandAnswer& operator=(const CommandAnswer&) = delete;

  bool failed = false;
  std::string errorText;
  Result result{};

 private:
  Json::Value answer_;
  Message* out_ = nullptr;
  CommandResponseGuard guard_;  // last: it sends before the rest goes
};

// The whole execute() of a Command whose failure is answered by its text
// (Form::Text): work fills result; a std::exception ends it with its text as
// the error, anything else with "error". Either is logged as
// "Exception in <commandName>::execute[ - text]". The answer is sent when it
// returns.
void answerWithErrorText(Command& command, const char* commandName,
                         const std::function<void(Json::Value& result)>& work);
void answerWithErrorText(Command& command, const char* commandName,
                         const std::function<void(std::string& result)>& work);

}  // namespace QuorivaneLibrary
