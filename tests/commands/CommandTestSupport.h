// Running the small actions: through the built host with a home folder of the
// test's own, or in process through a Command's own bus.
#pragma once

#include "support/TestSupport.h"

#include <json/json.h>

#include <map>
#include <string>

namespace QuorivaneLibrary {
class Command;
}

namespace quori::test {

// The compact text of a JSON value (no line feed).
std::string compactJson(const Json::Value& value);
// A JSON text as a value; fails the test when it is not JSON.
Json::Value parseJson(const std::string& text);

// A request {"action": action} with the members given.
Json::Value actionRequest(const std::string& action, const Json::Value& members = Json::Value());

// A host run's world: HOME and XDG_CONFIG_HOME in a temporary folder.
class HostHome {
 public:
  HostHome();
  const std::string& path() const { return home_.path(); }
  std::string configFolder() const { return home_.file(".config"); }
  // Writes ~/.config/user-dirs.dirs.
  void writeUserDirs(const std::string& text) const;
  // Writes ~/.quori-signer/registry.reg.
  void writeRegistry(const std::string& text) const;
  // Switches the host's log on for the later runs: they go through a copy of
  // the host and its dialog library beside an INI with LogLevel=1. Answers
  // the path of the log.
  std::string logToFile();
  // The environment of a host run (HOME, XDG_CONFIG_HOME) with more added.
  std::map<std::string, std::string> environment(
      const std::map<std::string, std::string>& more = {}) const;
  // The answer of the built host to one framed request.
  Json::Value ask(const Json::Value& request,
                  const std::map<std::string, std::string>& moreEnvironment = {}) const;
  // ask() for a request given as its text.
  Json::Value askText(const std::string& requestText,
                      const std::map<std::string, std::string>& moreEnvironment = {}) const;

 private:
  TempDir home_;
  std::string host_;
};

// The answer of command to request, executed in this process.
Json::Value answerInProcess(QuorivaneLibrary::Command& command, const Json::Value& request);

// {"error": text} and {"result": value}.
Json::Value errorAnswer(const std::string& text);
Json::Value resultAnswer(const Json::Value& value);

}  // namespace quori::test
