// A Command's answer becomes a message without being written out and read
// back: what the message says must be exactly what the round trip gave.
#include "host/Command.h"
#include "host/JsonWrapper.h"
#include "host/Message.h"
#include "host/ResponseJsonMessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace QuorivaneLibrary;

namespace {

class AnyCommand : public Command {
 public:
  std::string execute(Message*) override { return ""; }
};

// The sample answers hold a plain string, null, an error object with accented text, members out of
// alphabetical order, and escapes down to a surrogate pair, since these are where writing and
// parsing could change a value.
TEST(AnswerMessageTest, SaysWhatTheTextReadBackWouldSay) {
  const char* const answers[] = {
      R"({"result":"1.0.6.1"})",
      R"({"result":null})",
      R"({"error":{"id":"2","message":"Certificado não encontrado"}})",
      R"({"result":[{"value":"MIIB","id":"7"},{"id":"8","value":"=="}],"z":1.5,"a":-3,"b":true})",
      R"({"result":{"nested":{"deep":[[[]],{}],"text":"aspas \" barra \\ controle \u0001 e \u00e9 \ud83d\ude00"}}})",
  };
  for (const char* text : answers) {
    SCOPED_TRACE(text);
    const Json::Value answer = JsonWrapper().parse(text);
    AnyCommand command;
    std::unique_ptr<Message> message(command.toMessage(answer));
    ResponseJsonMessage readBack(JsonWrapper::toCompactText(answer));
    EXPECT_EQ(message->toString(), readBack.toString());
    // Comparing with the compact text as well catches a change that both messages would share.
    EXPECT_EQ(message->toString(), JsonWrapper::toCompactText(answer));
    EXPECT_EQ(message->getText(), readBack.getText());
    EXPECT_EQ(message->getJson(), readBack.getJson());
    // "z" is only in the fourth answer and "missing" in none, so get is also compared for members
    // that are absent.
    for (const char* key : {"result", "error", "z", "missing"}) {
      std::string viaMessage, viaReadBack;
      try {
        viaMessage = message->get(key);
      } catch (const std::exception& e) {
        // The exception's text joins the compared string, so the test fails if one message throws
        // and the other does not, or if their texts differ.
        viaMessage = std::string("throws ") + e.what();
      }
      try {
        viaReadBack = readBack.get(key);
      } catch (const std::exception& e) {
        viaReadBack = std::string("throws ") + e.what();
      }
      EXPECT_EQ(viaMessage, viaReadBack) << key;
    }
  }
}

}  // namespace
