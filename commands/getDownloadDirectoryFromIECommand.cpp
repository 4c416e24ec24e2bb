#include "commands/getDownloadDirectoryFromIECommand.h"

#include "QuoriLog.h"
#include "host/CommandResponseGuard.h"
#include "host/QuoriOSUtility.h"
#include "platform/Registry.h"

#include <exception>

namespace QuorivaneLibrary {

std::string getDownloadDirectoryFromIECommand::execute(Message*) {
  bool failed = false;
  Json::Value answer;
  std::string errorText;
  std::string result;
  Message* out = nullptr;
  CommandResponseGuard guard(failed, answer, *this, errorText, result, out);
  try {
    const std::string fallback =
        QuoriOSUtility::getInstance()->getSpecialFolderPath("CSIDL_PERSONAL");
    result = fallback;
    const auto directory = platform::Registry::load().value(
        platform::Registry::kInternetExplorerMainKey, platform::Registry::kDownloadDirectoryValue);
    if (directory) result = *directory;
  } catch (const std::exception& e) {
    errorText = e.what();
    logInfo("Exception in getDownloadDirectoryFromIECommand::execute - %v", errorText);
    failed = true;
  } catch (...) {
    logInfoText("Exception in getDownloadDirectoryFromIECommand::execute");
    failed = true;
  }
  return "";
}

}  // namespace QuorivaneLibrary
