/*
 * Answers true through a CommandAnswer without looking at the request, so no input changes it.
 */
#include "commands/CheckCommand.h"

#include "host/CommandResponseGuard.h"

namespace QuorivaneLibrary {

std::string CheckCommand::execute(Message*) {
  CommandAnswer<Json::Value> answer(*this, CommandResponseGuard::Form::Text);
  answer.result = true;
  return "";
}

}  // namespace QuorivaneLibrary
