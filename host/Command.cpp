#include "host/Command.h"

#include "host/BaseConverter.h"
#include "host/JsonWrapper.h"
#include "host/QuoriApplication.h"
#include "host/QuoriSignerFactory.h"
#include "host/RequestLimits.h"
#include "host/ResponseJsonMessage.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <stdexcept>

namespace QuorivaneLibrary {

Command::Command() : factory_(std::make_unique<QuoriSignerFactory>()) {}

Command::~Command() = default;

Json::Value& Command::makeError(int code, std::string text) {
  response_[idKey] = std::to_string(code);
  response_[messageKey] = std::move(text);
  return response_;
}

Message* Command::toMessage(Json::Value answer) {
  // The answer is already a parsed object: it becomes the message as it is,
  // with its compact text, instead of being written out and read back. One
  // the browser would drop is written no further than needed to tell: its
  // size is then counted, and the error the browser gets instead (see
  // answerForBrowser) takes its place.
  const std::size_t largest = QuoriApplication::getInstance()->largestAnswer();
  std::string text = largest == std::numeric_limits<std::size_t>::max()
                         ? JsonWrapper::toCompactText(answer)
                         : JsonWrapper::toCompactTextPrefix(answer, largest + 1);
  if (text.size() > largest) {
    answer = answerTooLarge(JsonWrapper::compactTextSize(answer));
    text = JsonWrapper::toCompactText(answer);
  }
  return new ResponseJsonMessage(std::move(text), std::move(answer));
}

std::string Command::convertBase(std::string number, int kind) {
  number.erase(std::remove(number.begin(), number.end(), ' '), number.end());
  std::transform(number.begin(), number.end(), number.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  BaseConverter* converter = factory_->getBaseConverter(kind);
  if (!converter) throw std::invalid_argument("Invalid base conversion");
  return converter->convert(number);
}

}  // namespace QuorivaneLibrary
