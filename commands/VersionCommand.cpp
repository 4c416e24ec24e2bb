/*
 * Fills the result text handed over by answerWithErrorText with the utility's version; the request
 * is ignored and execute returns an empty string.
 */
#include "commands/VersionCommand.h"

#include "host/CommandResponseGuard.h"
#include "host/QuoriOSUtility.h"

namespace QuorivaneLibrary {

std::string VersionCommand::execute(Message*) {
  answerWithErrorText(*this, "VersionCommand", [](std::string& result) {
    result = QuoriOSUtility::getInstance()->getVersion();
  });
  return "";
}

}  // namespace QuorivaneLibrary
