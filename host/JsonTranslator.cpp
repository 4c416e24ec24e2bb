/*
 * Picks the message class by a plain substring search, before any parsing, and returns a new heap
 * object.
 */
#include "host/JsonTranslator.h"

#include "host/JsonMessage.h"
#include "host/ResponseJsonMessage.h"

namespace QuorivaneLibrary {

Message* JsonTranslator::translate(std::string text) {
  // A blank before the colon, as in {"action" : 1}, does not match, while a nested key does.
  if (text.find("\"action\":") != std::string::npos) return new JsonMessage(std::move(text));
  return new ResponseJsonMessage(std::move(text));
}

}  // namespace QuorivaneLibrary
