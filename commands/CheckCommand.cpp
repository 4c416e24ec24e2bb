#include "commands/CheckCommand.h"

#include "host/CommandResponseGuard.h"

namespace QuorivaneLibrary {

std::string CheckCommand::execute(Message*) {
  bool failed = false;
  Json::Value answer;
  std::string errorText;
  Json::Value result(true);
  Message* out = nullptr;
  CommandResponseGuard guard(failed, answer, *this, errorText, result, out,
                             CommandResponseGuard::Form::Text);
  return "";
}

}  // namespace QuorivaneLibrary
