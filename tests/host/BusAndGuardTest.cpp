/*
 * Runs commands and requests over an in-memory bus and compares the JSON text that comes back. Bus
 * joins a channel, an adapter attached as its client, and a receiver. A test either sends a
 * request through the adapter or executes a command whose receiver was set beforehand, then reads
 * the answer from the adapter. ScriptedCommand and AnswerCommand supply the outcome, and the
 * answer leaves when their guard or answer object is destroyed. The channel, the parameter
 * exceptions and convertBase are tested directly, without the bus.
 */
#include "host/ChannelAdapter.h"
#include "host/Command.h"
#include "host/CommandResponseGuard.h"
#include "host/JsonMessage.h"
#include "host/JsonWrapper.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/Receiver.h"
#include "host/SimpleChannel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace QuorivaneLibrary;
using Form = CommandResponseGuard::Form;

namespace {

// The application's side of the bus, as the factory wires it.
struct Bus {
  // Members are built in the order declared, so the channel must stay first: the adapter and the
  // receiver take its address, and it is destroyed after them.
  SimpleChannel channel{"SimpleChannel-01"};
  ChannelAdapter adapter{&channel};
  Receiver receiver{&channel};
  Bus() { channel.attachClient(&adapter); }
  std::string answer() {
    std::unique_ptr<Message> message(adapter.lastMessage());
    return message ? message->toString() : "<none>";
  }
};

// The case tables fill this by position, and members left out keep their defaults. {true, ""} is
// thus a failure without text, with a prepare that does nothing and a text result. Reordering the
// members would change the cases.
struct Outcome {
  bool failed = false;
  std::string errorText;
  std::function<void(Command&)> prepare = [](Command&) {};
  bool jsonResult = false;
};

// A Command whose execute ends as the outcome says, answering in one form.
class ScriptedCommand : public Command {
 public:
  ScriptedCommand(Form form, Outcome outcome) : form_(form), outcome_(std::move(outcome)) {}
  std::string execute(Message*) override {
    // The guard is built before the outcome is known, yet answers with what failed and errorText
    // hold later, so it works on these very variables. They must be declared before it: locals are
    // destroyed in reverse order, and the guard has to go first, while they still exist.
    bool failed = false;
    Json::Value answer;
    std::string errorText;
    std::string textResult = "done";
    Json::Value valueResult(true);
    Message* out = nullptr;
    // The type of the result picks the constructor: the text gives {"result":"done"}, the Json
    // value gives {"result":true}.
    auto guard = outcome_.jsonResult
                     ? std::make_unique<CommandResponseGuard>(failed, answer, *this, errorText,
                                                              valueResult, out, form_)
                     : std::make_unique<CommandResponseGuard>(failed, answer, *this, errorText,
                                                              textResult, out, form_);
    // Everything the answer depends on must be set between the guard's construction and the
    // return, because the guard answers on destruction. The returned string is empty, as the
    // answer travels through the receiver.
    outcome_.prepare(*this);
    failed = outcome_.failed;
    errorText = outcome_.errorText;
    return "";
  }

 private:
  Form form_;
  Outcome outcome_;
};

struct GuardCase {
  const char* name;
  Form form;
  Outcome outcome;
  const char* expected;
};

TEST(CommandResponseGuardTest, AnswersInEachOfTheFourForms) {
  // makeError stores the number as text, so 1 comes out as "id":"1".
  const auto withError = [](Command& c) { c.makeError(1, "falhou"); };
  // The failures show how the forms differ. With nothing filled, ErrorObject answers null, while
  // ErrorObjectUnlessEmpty falls back to the text "error". ErrorObjectWhenTextSet goes by
  // errorText: with "x" it sends the object and not "x", and with no text it sends "error" even
  // though the object was filled.
  const GuardCase cases[] = {
      {"text, success", Form::Text, {}, "{\"result\":\"done\"}\n"},
      {"text, failed without text", Form::Text, {true, ""}, "{\"error\":\"error\"}\n"},
      {"text, failed with text", Form::Text, {true, "broken"}, "{\"error\":\"broken\"}\n"},
      {"object",
       Form::ErrorObject,
       {true, "", withError},
       "{\"error\":{\"id\":\"1\",\"message\":\"falhou\"}}\n"},
      {"object, nothing filled", Form::ErrorObject, {true, ""}, "{\"error\":null}\n"},
      {"object unless empty, filled",
       Form::ErrorObjectUnlessEmpty,
       {true, "", withError},
       "{\"error\":{\"id\":\"1\",\"message\":\"falhou\"}}\n"},
      {"object unless empty, empty",
       Form::ErrorObjectUnlessEmpty,
       {true, ""},
       "{\"error\":\"error\"}\n"},
      {"object unless empty, boolean result",
       Form::ErrorObjectUnlessEmpty,
       {false, "", [](Command&) {}, true},
       "{\"result\":true}\n"},
      {"object when text set, text set",
       Form::ErrorObjectWhenTextSet,
       {true, "x", withError},
       "{\"error\":{\"id\":\"1\",\"message\":\"falhou\"}}\n"},
      {"object when text set, no text",
       Form::ErrorObjectWhenTextSet,
       {true, "", withError},
       "{\"error\":\"error\"}\n"},
  };
  for (const auto& c : cases) {
    // A new bus for each case keeps an earlier answer from being taken for this one.
    Bus bus;
    ScriptedCommand command(c.form, c.outcome);
    // Needed before execute, since the guard's answer reaches the adapter by way of this receiver.
    command.setReceiver(&bus.receiver);
    JsonMessage request("{\"action\":\"test\"}");
    command.execute(&request);
    EXPECT_EQ(bus.answer(), c.expected) << c.name;
  }
}

// A Command that answers through a CommandAnswer made as run says, its work
// adding nothing.
class AnswerCommand : public Command {
 public:
  explicit AnswerCommand(std::function<void(Command&)> run) : run_(std::move(run)) {}
  std::string execute(Message*) override {
    // The CommandAnswer lives inside run, so its answer has been sent by the time run returns.
    run_(*this);
    return "";
  }

 private:
  std::function<void(Command&)> run_;
};

TEST(CommandAnswerTest, AnswersTheInitialResultAndStartsWithAnEmptyResponse) {
  struct Case {
    const char* name;
    std::function<void(Command&)> run;
    const char* expected;
  };
  const Case cases[] = {
      {"value by default", [](Command& c) { CommandAnswer<Json::Value> answer(c, Form::Text); },
       "{\"result\":null}\n"},
      {"text by default", [](Command& c) { CommandAnswer<std::string> answer(c, Form::Text); },
       "{\"result\":\"\"}\n"},
      {"an empty list",
       [](Command& c) {
         CommandAnswer<Json::Value> answer(c, Form::Text, Json::Value(Json::arrayValue));
       },
       "{\"result\":[]}\n"},
      {"false",
       [](Command& c) { CommandAnswer<Json::Value> answer(c, Form::Text, Json::Value(false)); },
       "{\"result\":false}\n"},
      {"a failure answers no earlier run's response",
       [](Command& c) {
         // This leaves an error in the command before the CommandAnswer exists. The expected null
         // shows that constructing the CommandAnswer drops it; otherwise id 1 and "earlier" would
         // be sent.
         c.makeError(1, "earlier");
         CommandAnswer<Json::Value> answer(c, Form::ErrorObject);
         // Setting the flag after construction is enough, because it is read when the answer
         // object goes out of scope.
         answer.failed = true;
       },
       "{\"error\":null}\n"},
  };
  for (const auto& c : cases) {
    Bus bus;
    AnswerCommand command(c.run);
    command.setReceiver(&bus.receiver);
    JsonMessage request("{\"action\":\"test\"}");
    command.execute(&request);
    EXPECT_EQ(bus.answer(), c.expected) << c.name;
  }
}

TEST(ReceiverTest, DispatchesByExactActionName) {
  Bus bus;
  JsonMessage version("{\"action\":\"getVersion\"}");
  // The answer is there as soon as send returns, so the test needs no waiting.
  bus.adapter.send(&version);
  EXPECT_EQ(bus.answer(), "{\"result\":\"1.0.6.1\"}\n");

  for (const char* unknown : {"GetVersion", "getversion", "repoGenerateCsr", ""}) {
    JsonMessage request(std::string("{\"action\":\"") + unknown + "\"}");
    bus.adapter.send(&request);
    EXPECT_EQ(bus.answer(),
              std::string("{\"error\":\"A\\u00e7\\u00e3o desconhecida: ") + unknown + "\"}\n");
    EXPECT_EQ(bus.receiver.commandFor(unknown), nullptr);
  }
}

TEST(ReceiverTest, AnUnknownActionIsNotEchoedAtLength) {
  Bus bus;
  JsonMessage request("{\"action\":\"" + std::string(100000, 'x') + "\"}");
  bus.adapter.send(&request);
  // The fixed text with its escapes, 64 echoed bytes and the dots come to about 110 bytes, well
  // below the limit.
  EXPECT_LT(bus.answer().size(), 200u);
}

// A long name is echoed up to 64 bytes, never ending inside a character.
TEST(ReceiverTest, AnUnknownActionsLongNameIsCutAtACharacter) {
  const std::string eAcute = "\xC3\xA9", grinning = "\xF0\x9F\x98\x80";
  const auto repeated = [](const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // The limit counts bytes of the name alone, without the dots. "a" and 31 two-byte characters
  // make 63 bytes, and one more would end at 65, so it is left out whole. "ab" and 15 four-byte
  // characters make 62, and the next would end at 66. Thirty-two two-byte characters fill the 64
  // exactly.
  struct Case {
    std::string name, action, shown;
  } cases[] = {
      {"64 bytes whole", std::string(64, 'x'), std::string(64, 'x')},
      {"65 bytes", std::string(65, 'x'), std::string(64, 'x') + "..."},
      {"two-byte character across the cut", "a" + repeated(eAcute, 100),
       "a" + repeated(eAcute, 31) + "..."},
      {"two-byte characters ending at the cut", repeated(eAcute, 100),
       repeated(eAcute, 32) + "..."},
      {"four-byte character across the cut", "ab" + repeated(grinning, 20),
       "ab" + repeated(grinning, 15) + "..."},
  };
  for (const Case& c : cases) {
    Bus bus;
    JsonMessage request("{\"action\":\"" + c.action + "\"}");
    bus.adapter.send(&request);
    const Json::Value answer = JsonWrapper::parseText(bus.answer());
    EXPECT_EQ(answer["error"].asString(), "A\xC3\xA7\xC3\xA3o desconhecida: " + c.shown) << c.name;
  }
}

// Counts deliveries and keeps the last message without owning it; the message belongs to the test
// and must outlive the endpoint's use of it.
class CountingEndpoint : public Endpoint {
 public:
  bool receive(Message* m) override {
    ++received;
    last = m;
    return true;
  }
  bool send(Message*) override { return true; }
  Message* lastMessage() override { return last; }
  int direction() override { return 0; }
  int received = 0;
  Message* last = nullptr;
};

TEST(SimpleChannelTest, DeliversByDirectionAndNeverDetaches) {
  SimpleChannel channel("c");
  CountingEndpoint client, server;
  channel.attachClient(&client);
  channel.attachServer(&server);
  JsonMessage m("{\"action\":\"x\"}");
  // Direction 0 delivers to the server and 1 to the client, whether by send, publish or notify.
  // Direction 2 reaches neither, so the total below stays at 2.
  channel.send(&m, 0);
  EXPECT_EQ(server.received, 1);
  EXPECT_EQ(client.received, 0);
  channel.publish(&m, 1);
  EXPECT_EQ(client.received, 1);
  channel.notify(&m, 2);
  EXPECT_EQ(client.received + server.received, 2);
  // Detaching is refused with false, and the client goes on receiving, as the next send shows.
  EXPECT_FALSE(channel.detachClient(&client));
  channel.send(&m, 1);
  EXPECT_EQ(client.received, 2);
  EXPECT_EQ(channel.getName(), "c");
}

TEST(ParamExceptionTest, TextsAndDetails) {
  ParamException plain("Parametro invalido");
  EXPECT_STREQ(plain.what(), "Parametro invalido");
  EXPECT_EQ(plain.getJson(), Json::Value(""));

  // what() gives the detail as compact JSON with a line end, so even an empty object yields text.
  ParamExceptionJsonFormat empty{Json::Value(Json::objectValue)};
  EXPECT_STREQ(empty.what(), "{}\n");
  Json::Value detail;
  detail["id"] = "3";
  detail["message"] = "m";
  ParamExceptionJsonFormat filled(detail);
  EXPECT_STREQ(filled.what(), "{\"id\":\"3\",\"message\":\"m\"}\n");
  EXPECT_EQ(filled.getJson(), detail);
}

class NoopCommand : public Command {
 public:
  std::string execute(Message*) override { return ""; }
};

TEST(CommandTest, ConvertBaseIgnoresBlanksAndLetterCase) {
  NoopCommand command;
  // The second argument picks the conversion: 0 is decimal to binary, 1 binary to decimal, 2
  // decimal to hexadecimal, 3 hexadecimal to decimal, and 4 throws. Here 0A FF is 10 * 256 + 255 =
  // 2815.
  EXPECT_EQ(command.convertBase("0a ff", 3), "2815");
  EXPECT_EQ(command.convertBase("0AFF", 3), "2815");
  EXPECT_EQ(command.convertBase("255", 2), "FF");
  EXPECT_EQ(command.convertBase("5", 0), "101");
  EXPECT_EQ(command.convertBase("101", 1), "5");
  EXPECT_THROW(command.convertBase("1", 4), std::invalid_argument);
  // The returned reference gives the filled error object, with the id as the string "7".
  Json::Value& error = command.makeError(7, "sete");
  EXPECT_EQ(error["id"], Json::Value("7"));
  EXPECT_EQ(error["message"], Json::Value("sete"));
}

}  // namespace
