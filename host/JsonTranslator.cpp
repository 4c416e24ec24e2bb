#include "host/JsonTranslator.h"

#include "host/JsonMessage.h"
#include "host/ResponseJsonMessage.h"

namespace QuorivaneLibrary {

Message* JsonTranslator::translate(std::string text) {
  if (text.find("\"action\":") != std::string::npos) return new JsonMessage(text);
  return new ResponseJsonMessage(text);
}

}  // namespace QuorivaneLibrary
