#include "commands/ConfigurationLogCommand.h"

#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "host/CommandResponseGuard.h"
#include "host/Message.h"
#include "host/ParamException.h"

#include <cerrno>
#include <cstdlib>
#include <exception>

namespace QuorivaneLibrary {

std::int32_t logLevelSetting = 3;

namespace {

constexpr long kHighestLevel = 3;

}  // namespace

std::string ConfigurationLogCommand::execute(Message* request) {
  answerWithErrorText(*this, "ConfigurationLogCommand", [&](Json::Value& result) {
    const std::string level = request->get(DictionaryFields::LEVEL_FIELD);
    if (level.empty())
      throw ParamException(" Trasação setloglevel - Parâmetro(level) é obrigatório");
    // Blanks, a sign and the digits up to the first other character; no digits
    // read as 0. A number out of range (of long, and so of int) keeps the
    // setting rather than wrapping around.
    errno = 0;
    const long value = std::strtol(level.c_str(), nullptr, 10);
    if (errno != ERANGE && value >= 0 && value <= kHighestLevel) {
      logLevelSetting = static_cast<std::int32_t>(value);
    }
    result = true;
  });
  return "";
}

}  // namespace QuorivaneLibrary
