/*
 * Answers with the download directory from the registry, or the personal folder when the registry
 * has none; execute itself returns an empty string.
 */
#include "commands/getDownloadDirectoryFromIECommand.h"

#include "host/CommandResponseGuard.h"
#include "host/QuoriOSUtility.h"
#include "platform/Registry.h"

namespace QuorivaneLibrary {

std::string getDownloadDirectoryFromIECommand::execute(Message*) {
  answerWithErrorText(*this, "getDownloadDirectoryFromIECommand", [](std::string& result) {
    const std::string fallback =
        QuoriOSUtility::getInstance()->getSpecialFolderPath("CSIDL_PERSONAL");
    // Set before the registry is read, so a missing value leaves this folder as the answer.
    result = fallback;
    const auto directory = platform::Registry::load().value(
        platform::Registry::kInternetExplorerMainKey, platform::Registry::kDownloadDirectoryValue);
    if (directory) result = *directory;
  });
  return "";
}

}  // namespace QuorivaneLibrary
