#include "commands/VersionCommand.h"

#include "QuoriLog.h"
#include "host/CommandResponseGuard.h"
#include "host/QuoriOSUtility.h"

#include <exception>

namespace QuorivaneLibrary {

std::string VersionCommand::execute(Message*) {
  bool failed = false;
  Json::Value answer;
  std::string errorText;
  std::string result;
  Message* out = nullptr;
  CommandResponseGuard guard(failed, answer, *this, errorText, result, out);
  try {
    result = QuoriOSUtility::getInstance()->getVersion();
  } catch (const std::exception& e) {
    errorText = e.what();
    logInfo("Exception in VersionCommand::execute - %v", errorText);
    failed = true;
  } catch (...) {
    logInfoText("Exception in VersionCommand::execute");
    failed = true;
  }
  return "";
}

}  // namespace QuorivaneLibrary
