/*
 * Answers a request with the provider names found in the registry, each in its own JSON object.
 * The filter is stored in a member first, because listProviders takes no argument and reads it
 * there. An empty selection ends in an exception, not an empty list.
 */
#include "commands/ListCspCommand.h"

#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "host/CommandResponseGuard.h"
#include "host/Message.h"
#include "host/ParamException.h"
#include "platform/Registry.h"

#include <exception>

namespace QuorivaneLibrary {

namespace {

// The pieces of text between ";" separators, empty ones dropped.
std::vector<std::string> filterPieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // For "A;;B" start goes 0, 2, 3, 5; passing the size, 4, ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

std::string ListCspCommand::execute(Message* request) {
  answerWithErrorText(*this, "ListCspCommand", [&](Json::Value& result) {
    providerFilter = request->get(DictionaryFields::CSPS_FIELD);
    logInfo("List Provider - String to find out : %v", providerFilter);
    for (const std::string& name : listProviders()) {
      Json::Value provider(Json::objectValue);
      provider["provider"] = name;
      result.append(provider);
    }
    if (result.empty()) throw ParamException("Nehuma CSP encontrada");
  });
  return "";
}

std::vector<std::string> ListCspCommand::listProviders() {
  const auto names = platform::Registry::load().subkeyNames(platform::Registry::kProvidersKey);
  if (!names) return {};
  if (providerFilter.empty()) return *names;
  // A filter of separators only, such as ";", gives no pieces and selects nothing, unlike the
  // empty filter above.
  const std::vector<std::string> pieces = filterPieces(providerFilter);
  std::vector<std::string> selected;
  for (const std::string& name : *names) {
    for (const std::string& piece : pieces) {
      // The name is sought in the piece, not the reverse: "Foo" does not select "Foo CSP".
      if (piece.find(name) != std::string::npos) {
        selected.push_back(name);
        break;
      }
    }
  }
  return selected;
}

}  // namespace QuorivaneLibrary
