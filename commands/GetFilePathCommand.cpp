#include "commands/GetFilePathCommand.h"

#include "QuoriLog.h"
#include "QuoriSignerHostUI/QuoriSignerHostUI.h"
#include "RequestVocabulary.h"
#include "host/CommandResponseGuard.h"
#include "host/Message.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/QuoriApplication.h"
#include "host/QuoriSignerFactory.h"
#include "platform/ShortPath.h"

#include <cstring>
#include <exception>

namespace QuorivaneLibrary {

namespace {

const char* const kCancelled = "Operação cancelada.";

// A chosen path as its folder (no trailing "/" but for the root; "" for a
// bare name) and its last element.
struct ChosenFile {
  std::string folder;
  std::string name;
};

ChosenFile splitChosen(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  const std::size_t folderEnd = path.find_last_not_of('/', slash);
  return {folderEnd == std::string::npos ? "/" : path.substr(0, folderEnd + 1),
          path.substr(slash + 1)};
}

// The folder as the answer shows it: ending in exactly one "/".
std::string folderText(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

// The short form of a folder followed by a name: no separator added after a
// folder that ends in one, none before a name whose folder is gone.
std::string joined(const std::string& shortFolder, const std::string& name) {
  return folderText(shortFolder) + name;
}

// A chosen file as answered: a bare name under the short form of the dialog's
// folder, a path under the short form of its own folder.
std::string answeredFile(const std::string& shortFolder, const std::string& chosen) {
  const ChosenFile file = splitChosen(chosen);
  if (file.folder.empty()) return joined(shortFolder, file.name);
  return joined(platform::shortPathName(folderText(file.folder)), file.name);
}

Json::Value cancelled() {
  Json::Value detail(Json::objectValue);
  detail["message"] = kCancelled;
  return detail;
}

}  // namespace

std::string GetFilePathCommand::execute(Message* request) {
  QuoriSignerFactory dialogs;  // loads the dialog library for this request
  CommandAnswer<Json::Value> answer(*this, CommandResponseGuard::Form::Text);
  try {
    const bool multiple = request->get(DictionaryFields::MULTIPLE_FIELD) == "true";
    QuoriApplication* application = QuoriApplication::getInstance();
    std::string shortFolder;
    Json::Value files;
    if (!multiple) {
      const std::string chosen = application->getFilePath("");
      if (chosen.empty()) throw ParamExceptionJsonFormat(cancelled());
      const ChosenFile file = splitChosen(chosen);
      shortFolder = platform::shortPathName(folderText(file.folder));
      files.append(joined(shortFolder, file.name));
    } else {
      char folder[quori::ui::kDialogBufferSize] = {};
      char* list = nullptr;
      application->getMultipleFilePaths(folder, &list);
      if (!list) throw ParamExceptionJsonFormat(cancelled());
      const std::string listText = list;
      shortFolder =
          platform::shortPathName(std::string(folder, strnlen(folder, sizeof folder - 1)));
      std::size_t start = 0;
      while (start <= listText.size()) {
        std::size_t end = listText.find('|', start);
        if (end == std::string::npos) end = listText.size();
        if (end > start)
          files.append(answeredFile(shortFolder, listText.substr(start, end - start)));
        start = end + 1;
      }
    }
    answer.result["path"] = shortFolder;
    answer.result["files"] = files;
  } catch (const ParamExceptionJsonFormat&) {
    answer.errorText = kCancelled;
    logInfo("Exception in GetFilePathCommand::execute - %v", answer.errorText);
    answer.failed = true;
  } catch (const std::exception& e) {
    answer.errorText = e.what();
    logInfo("Exception in GetFilePathCommand::execute - %v", answer.errorText);
    answer.failed = true;
  } catch (...) {
    logInfoText("Exception in GetFilePathCommand::execute");
    answer.failed = true;
  }
  return "";
}

}  // namespace QuorivaneLibrary
