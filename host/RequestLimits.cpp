/*
 * Replaces an answer over the browser's message limit with a short JSON error that states its size
 * and the limit.
 */
#include "host/RequestLimits.h"

#include "QuoriLog.h"
#include "host/JsonWrapper.h"

#include <json/value.h>

namespace QuorivaneLibrary {

std::string answerTooLargeText(std::size_t answerBytes) {
  return "Resposta grande demais para o navegador: " + std::to_string(answerBytes) +
         " bytes (máximo " + std::to_string(kMaxBrowserMessageBytes) + ").";
}

Json::Value answerTooLarge(std::size_t answerBytes) {
  logInfo("Answer of %v bytes too large for the browser", static_cast<long long>(answerBytes));
  Json::Value error(Json::objectValue);
  error["error"] = answerTooLargeText(answerBytes);
  return error;
}

std::string answerForBrowser(std::string answer) {
  // An answer of exactly the limit still passes; one byte more and it is replaced whole, never
  // cut, so the result stays complete JSON.
  if (answer.size() <= kMaxBrowserMessageBytes) return answer;
  return JsonWrapper::toCompactText(answerTooLarge(answer.size()));
}

}  // namespace QuorivaneLibrary
