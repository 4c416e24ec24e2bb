// The application's dialog operations, answered by the real dialog library
// (loaded from the test program's folder) in scripted mode.
#include "LogValueText.h"
#include "ScriptedDialogFixture.h"
#include "host/ParseException.h"
#include "host/QuoriApplication.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using QuorivaneLibrary::ParseException;
using QuorivaneLibrary::PinConfirmationPromptParams;
using QuorivaneLibrary::PinPromptParams;
using QuorivaneLibrary::QuoriApplication;

namespace quori::test {
namespace {

// Feeds scripted answers to the dialogs, calls the application's dialog operations, and checks
// both what the caller gets back and which library calls were recorded. A test gives script() the
// lines that the dialogs take in order, and takeRecords() hands over and empties the record, so an
// early call to it discards what came before. Text answers travel through buffers of kBuffer bytes
// including the terminator, so 2047 bytes is the longest that fits. JSON commands instead send one
// request text and parse one reply text. Request members stay in the application between commands,
// so call order matters.
constexpr size_t kBuffer = 2048;

// Makes a JSON string literal by adding quotes only. Nothing is escaped, so the text must hold no
// quote, backslash or control character; the callers pass plain letters and slashes.
std::string shellWord(const std::string& text) { return "\"" + text + "\""; }

class DialogBridgeTest : public ScriptedDialogFixture {
 protected:
  // Bound while the fixture object is constructed, before SetUp runs, so getInstance() must
  // already return a usable pointer at that point.
  QuoriApplication& app = *QuoriApplication::getInstance();
};

TEST_F(DialogBridgeTest, UserPinComesFromTheScriptLine) {
  // 2047 bytes plus the terminator fill the buffer exactly; the text of 2048 bytes leaves no room
  // for the terminator and must come back as an empty PIN.
  const std::string longest(kBuffer - 1, 'p');
  const std::string tooLong(kBuffer, 'p');
  // Each line is what the script holds, not what the user typed: JSON text is decoded, null means
  // cancel, and a line that does not parse is used unchanged. An empty PIN, a cancelled dialog and
  // an exhausted script give the same empty string, so a caller of getUserPin cannot tell them
  // apart.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string expected;
  } cases[] = {
      {"text", {"\"1234\""}, "1234"},
      {"escapes", {R"("p\u00e1ss \"q\" \\ \/")"}, "p\xC3\xA1ss \"q\" \\ /"},
      {"surrogate pair", {R"("\ud83d\ude00")"}, "\xF0\x9F\x98\x80"},
      {"raw utf-8", {"\"senh\xC3\xA3\""}, "senh\xC3\xA3"},
      {"empty text", {"\"\""}, ""},
      {"cancel", {"null"}, ""},
      {"no line left", {}, ""},
      {"not json: as it stands", {"abc def"}, "abc def"},
      {"broken string: as it stands", {"\"abc"}, "\"abc"},
      {"pair: its first text", {R"(["first","second"])"}, "first"},
      {"carriage return ending", {"\"crlf\"\r"}, "crlf"},
      {"2047 bytes fit", {shellWord(longest)}, longest},
      {"2048 bytes do not fit: nothing, never cut", {shellWord(tooLong)}, ""},
  };
  for (const auto& c : cases) {
    script(c.lines);
    // The case name is streamed into the failure message because the loop would otherwise report
    // the same source position for each row.
    EXPECT_EQ(app.getUserPin(false, "Prompt", "Label", 0), c.expected) << c.name;
  }
}

TEST_F(DialogBridgeTest, UserPinSetsThePolicyThenAsksTheRightEntry) {
  script({"\"one\"", "\"two\""});
  // Discards earlier records, since the comparison below is for the exact list of calls.
  takeRecords();
  EXPECT_EQ(app.getUserPin(false, "Entre com o PIN", "Token A", 0), "one");
  // The first argument selects the entry point: false reaches GetUserPin, true reaches
  // GetUserPinConf. The last one is sent separately, through SetPasswordPolicy.
  EXPECT_EQ(app.getUserPin(true, "Defina a senha", "Confirme a senha", 1), "two");
  // The policy call has to precede its prompt. Both prompts send one, even when the policy is 0,
  // so a policy set for an earlier prompt does not carry over.
  const std::vector<Json::Value> expected = {
      call("SetPasswordPolicy", args({0})),
      call("GetUserPin", args({"Entre com o PIN", "Token A"})),
      call("SetPasswordPolicy", args({1})),
      call("GetUserPinConf", args({"Defina a senha", "Confirme a senha"})),
  };
  EXPECT_EQ(takeRecords(), expected);
  // Null texts from a caller reach the library as empty texts.
  script({"\"three\""});
  // The record was emptied by the comparison above, so this call adds two entries: the policy at
  // the front and the prompt at the back. Only the prompt is of interest here.
  EXPECT_EQ(app.getUserPin(false, nullptr, nullptr, 0), "three");
  EXPECT_EQ(takeRecords().back(), call("GetUserPin", args({"", ""})));
}

TEST_F(DialogBridgeTest, AnswersNeverReachTheRecord) {
  // One line for each of the three calls below, in the same order. The answers share the marker
  // "s3cr3t", so a single search covers the PIN, the file password and the JSON reply.
  script({"\"pin-s3cr3t\"", R"(["/k/a.p12","file-s3cr3t"])", "\"json-s3cr3t\""});
  Json::Value reply;
  std::string path, password;
  app.getUserPin(false, "PIN", "", 0);
  app.getFileWithPassword(path, password, 0);
  app.executeCommand(PinPromptParams(), Json::Value(Json::objectValue), reply);
  // These two checks show that the secrets really passed through the library; without them, a
  // dialog that answered nothing would also leave a record free of the marker.
  EXPECT_EQ(password, "file-s3cr3t");
  EXPECT_EQ(reply["result"]["pin"], "json-s3cr3t");
  // Reads the raw file rather than takeRecords(), so the search covers its whole text and not just
  // the function names and arguments.
  const std::string record = readFile(recordPath());
  // An empty record would satisfy the search below without proving anything.
  EXPECT_FALSE(record.empty());
  EXPECT_EQ(record.find("s3cr3t"), std::string::npos) << record;
}

TEST_F(DialogBridgeTest, FilePathIsBoundedAndAlwaysTerminated) {
  // The leading slash counts towards the length: 1 + 2046 gives 2047 bytes, the longest path that
  // fits, and the next line gives 2048.
  const std::string path2047 = "/" + std::string(kBuffer - 2, 'd');
  const std::string path2048 = "/" + std::string(kBuffer - 1, 'd');
  const std::string path5000 = "/" + std::string(4999, 'd');
  // The limit applies in both directions. An answer that is too long becomes an empty path, and a
  // proposal that is too long is replaced by an empty one before the library sees it; neither is
  // shortened, since a cut path could name a different file.
  struct Case {
    const char* name;
    std::string initial;
    std::string line;
    std::string expected;
    std::string proposed;  // what the library was shown
  } cases[] = {
      {"chosen", "/home/u/a.txt", "\"/tmp/chosen.pdf\"", "/tmp/chosen.pdf", "/home/u/a.txt"},
      {"no proposal", "", "\"/tmp/b.pdf\"", "/tmp/b.pdf", ""},
      {"cancelled", "/home/u/a.txt", "null", "", "/home/u/a.txt"},
      {"chosen path of 2047 bytes", "", shellWord(path2047), path2047, ""},
      {"chosen path of 2048 bytes", "", shellWord(path2048), "", ""},
      {"chosen path of 5000 bytes", "", shellWord(path5000), "", ""},
      {"proposal of 2047 bytes", path2047, "null", "", path2047},
      {"proposal of 2048 bytes is not proposed", path2048, "null", "", ""},
      {"proposal of 5000 bytes is not proposed", path5000, "\"/x\"", "/x", ""},
  };
  for (const auto& c : cases) {
    script({c.line});
    takeRecords();
    // As with the PIN, an empty result stands for a cancelled dialog and also for a path that did
    // not fit.
    EXPECT_EQ(app.getFilePath(c.initial), c.expected) << c.name;
    // Checks what was proposed apart from what was chosen. With a proposal of 5000 bytes and the
    // answer "/x", the call still succeeds, but the library is shown an empty text.
    const std::vector<Json::Value> expected = {call("GetFilePath", args({c.proposed}))};
    EXPECT_EQ(takeRecords(), expected) << c.name;
  }
}

TEST_F(DialogBridgeTest, SeveralFilesGiveTheFolderAndTheList) {
  // Slash, 2048 letters and slash make a folder of 2050 bytes, too long for the folder buffer even
  // though the list itself is returned through a pointer.
  const std::string longFolder = "/" + std::string(kBuffer, 'f') + "/";
  struct Case {
    const char* name;
    std::string line;
    // The number of non-empty pieces between separators. "|a.txt||b.txt|" splits into five pieces,
    // three of them empty, so the result is 2, while the list keeps the text unchanged.
    int result;
    // The folder keeps its trailing slash: "/d/e/a.txt" gives "/d/e/" and "/a.txt" gives "/". Bare
    // names have no folder, so it is empty.
    std::string folder;
    const char* list;  // null: the pointer stays null
  } cases[] = {
      {"full paths", "\"/d/e/a.txt|/d/e/b.txt\"", 2, "/d/e/", "/d/e/a.txt|/d/e/b.txt"},
      {"bare names, empty pieces", "\"|a.txt||b.txt|\"", 2, "", "|a.txt||b.txt|"},
      {"only a separator", "\"|\"", 0, "", "|"},
      {"one file in the root", "\"/a.txt\"", 1, "/", "/a.txt"},
      {"cancelled", "null", 0, "", nullptr},
      {"no line left", "", 0, "", nullptr},
      {"folder does not fit", shellWord(longFolder + "a.txt"), 0, "", nullptr},
  };
  for (const auto& c : cases) {
    // In this table an empty line means that the script has no lines. A script with one empty line
    // is a different input and cannot be expressed here.
    script(c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    takeRecords();
    char folder[kBuffer];
    std::memset(folder, 0, sizeof folder);
    // Starts as null so that the cancelled and oversized cases can show that the pointer was left
    // unset. A list of "|" also gives a result of 0 but does set it, so the result alone does not
    // tell whether there is a list.
    char* list = nullptr;
    EXPECT_EQ(app.getMultipleFilePaths(folder, &list), c.result) << c.name;
    // Must come before the std::string below, which would read beyond the array if no terminator
    // were present. ASSERT ends the test here instead.
    ASSERT_NE(std::memchr(folder, '\0', sizeof folder), nullptr) << c.name;
    EXPECT_EQ(std::string(folder), c.folder) << c.name;
    if (c.list) {
      ASSERT_NE(list, nullptr) << c.name;
      EXPECT_EQ(std::string(list), c.list) << c.name;
    } else {
      EXPECT_EQ(list, nullptr) << c.name;
    }
    // The folder and list are outputs, so the recorded call has an empty argument array.
    const std::vector<Json::Value> expected = {
        call("GetMutipleFilePaths", Json::Value(Json::arrayValue))};
    EXPECT_EQ(takeRecords(), expected) << c.name;
  }
}

TEST_F(DialogBridgeTest, FileWithPassword) {
  // 2048 bytes, one too many with the terminator. When the password does not fit, the path is
  // withheld as well, so the caller does not receive half an answer.
  const std::string tooLong(kBuffer, 'w');
  struct Case {
    const char* name;
    std::string line;
    std::string path;
    std::string password;
  } cases[] = {
      {"path and password", R"(["/k/cert.p12","s3nh@"])", "/k/cert.p12", "s3nh@"},
      {"cancelled", "null", "", ""},
      {"path only", "\"/only/path.p12\"", "/only/path.p12", ""},
      {"password does not fit", R"(["/k/cert.p12",")" + tooLong + "\"]", "", ""},
  };
  for (const auto& c : cases) {
    script({c.line});
    takeRecords();
    // Non-empty starting values show that both outputs are overwritten, even when the dialog is
    // cancelled.
    std::string path = "stale path";
    std::string password = "stale password";
    // The result is true for the cancelled and oversized cases too; an empty path is what shows
    // that nothing was chosen.
    EXPECT_TRUE(app.getFileWithPassword(path, password, 1)) << c.name;
    EXPECT_EQ(path, c.path) << c.name;
    EXPECT_EQ(password, c.password) << c.name;
    // The integer argument goes to SetPasswordPolicy before the dialog opens. The dialog's own
    // record has no arguments, so neither output appears in it.
    const std::vector<Json::Value> expected = {
        call("SetPasswordPolicy", args({1})),
        call("GetFileWithPassword", Json::Value(Json::arrayValue))};
    EXPECT_EQ(takeRecords(), expected) << c.name;
  }
}

TEST_F(DialogBridgeTest, IntegerCallsReachTheLibrary) {
  // Puts a known policy in place, so that the next call has a definite previous value to return.
  app.setPasswordPolicy(5);
  EXPECT_EQ(app.setPasswordPolicy(9), 5);  // the library answers the previous policy
  EXPECT_EQ(app.setFingerPrintAndSerial(7, -1), 1);
  // Answers with an empty text without calling the library: the expected list below has three
  // entries, none of them for this call.
  EXPECT_EQ(app.reservedDialog("a", "b"), "");
  const std::vector<Json::Value> expected = {call("SetPasswordPolicy", args({5})),
                                             call("SetPasswordPolicy", args({9})),
                                             call("SetFingerPrintAndSerial", args({7, -1}))};
  EXPECT_EQ(takeRecords(), expected);
}

TEST_F(DialogBridgeTest, JsonCommandReplies) {
  Json::Value pin, cancel, error, pair;
  pin["result"]["pin"] = "4321";
  cancel["result"]["pressButton"] = "IDCANCEL";
  error["error"]["id"] = "42";
  error["error"]["message"] = "Falha no token";
  pair["result"]["path"] = "/f.p12";
  pair["result"]["pin"] = "pw";
  // A marker value placed in the reply before each command. It shows whether executeCommand wrote
  // to the reply or left it alone.
  Json::Value untouched;
  untouched["untouched"] = true;
  // A text line becomes a "pin" result, null becomes IDCANCEL, and a pair of texts becomes "path"
  // and "pin". An object is handed over unchanged, so one with a missing brace reaches the parser
  // as malformed. Numbers and arrays such as [1,2] are valid JSON, but are refused because a reply
  // has to be an object.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    Json::Value expected;  // null: ParseException
  } cases[] = {
      {"pin", {"\"4321\""}, pin},
      {"cancel", {"null"}, cancel},
      {"error object as it stands", {R"({"error":{"id":"42","message":"Falha no token"}})"}, error},
      {"path with password", {R"(["/f.p12","pw"])"}, pair},
      {"no reply: untouched", {}, untouched},
      {"malformed reply", {R"({"result":{"pin":"9999")"}, Json::Value()},
      {"reply not json at all", {"garbage 9999"}, Json::Value()},
      {"reply is an array", {"[1,2]"}, Json::Value()},
      {"reply is a number", {"42"}, Json::Value()},
  };
  for (const auto& c : cases) {
    script(c.lines);
    // Reset for each case, since a successful command replaces the whole value.
    Json::Value reply = untouched;
    // A null expectation selects the failing path. The case without any reply is not one of these:
    // it expects a normal return and the marker still in place.
    if (c.expected.isNull()) {
      try {
        app.executeCommand(PinPromptParams(), Json::Value(Json::objectValue), reply);
        // Reached only when the command returns normally. ADD_FAILURE does not throw or return, so
        // the remaining cases still run.
        ADD_FAILURE() << c.name << ": no ParseException";
      } catch (const ParseException& e) {
        const std::string text = e.what();
        // rfind with position 0 can match only at the start of the text, which makes this a prefix
        // check.
        EXPECT_EQ(text.rfind("Error while parsing request: ", 0), 0u) << c.name << ": " << text;
        // The reply may hold a PIN: it never reaches the exception's text.
        EXPECT_EQ(text.find("9999"), std::string::npos) << c.name << ": " << text;
      }
      // A reply that cannot be used must not change the caller's value, not even partly.
      EXPECT_EQ(reply, untouched) << c.name;
    } else {
      app.executeCommand(PinPromptParams(), Json::Value(Json::objectValue), reply);
      EXPECT_EQ(reply, c.expected) << c.name;
    }
  }
}

TEST_F(DialogBridgeTest, JsonCommandRequestCarriesEveryParameterUnderItsName) {
  PinPromptParams pin;
  // The values are numbered so that two swapped parameters show up as a mismatch; equal values
  // would hide the exchange.
  pin.applyPasswordPolicy = "v1";
  pin.passwordPolicy = "v2";
  pin.validatePassword = "v3";
  pin.messageValidate = "v4";
  pin.hideCancel = "v5";
  pin.repository = "v6";
  pin.provider = "v7";
  pin.showConfirmation = "v8";
  pin.messageShowConfirmation = "v9";
  pin.messageLabel = "v10";
  pin.pfxFile = "v11";
  Json::Value original;
  original["action"] = "repoRemoveCertificate";
  original["fingerprint"] = "ab cd";
  script({"null"});
  takeRecords();
  Json::Value reply;
  app.executeCommand(pin, original, reply);

  const auto records = takeRecords();
  // ASSERT is needed because records[0] is read next. It also shows that a JSON command sends no
  // separate SetPasswordPolicy call.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["function"], "executeCommand");
  const std::string text = records[0]["arguments"][0].asString();
  EXPECT_EQ(text.back(), '\n') << "the compact text ends with a line feed";
  Json::Value request;
  ASSERT_TRUE(Json::Reader().parse(text, request)) << text;
  // The action was not set above, so it comes from the type of the parameters.
  EXPECT_EQ(request["messageParams"]["action"], "getPin");
  // Must keep the order of the assignments above, because the expected value is computed from the
  // index: names[0] pairs with "v1" and names[10] with "v11".
  const char* names[] = {"applyPasswordPolicy",
                         "passwordPolicy",
                         "validatePassword",
                         "messageValidate",
                         "hideCancel",
                         "repository",
                         "provider",
                         "showConfirmation",
                         "messageShowConfirmation",
                         "messageLabel",
                         "pfxFile"};
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(request["messageParams"]["commandParams"][names[i]], "v" + std::to_string(i + 1))
        << names[i];
  }
  EXPECT_EQ(request["originalMessage"], original);
}

// A document to sign reaches the library only as its length and digest, as
// the log shows it: every text and member name over 256 bytes, wherever it
// lies, the prompt's parameters included; everything else as the caller gave
// it.
TEST_F(DialogBridgeTest, JsonCommandRequestCarriesLongValuesAsTheirLengthAndDigest) {
  const std::string atLimit(256, 'a');
  // 8 << 20 is 8,388,608 bytes, so even one copy left in the request would far exceed the size
  // limit checked below.
  const std::string document(8 << 20, 'Q');
  // JSON writes such a byte as a six-character escape. The expected replacement is computed from
  // the 300 raw bytes, not from the escaped form.
  const std::string controlBytes(300, '\x02');
  // 200 characters but 400 bytes. It is expected to be replaced, which shows that the limit counts
  // bytes: 200 characters alone would stay under 256.
  const std::string accents = [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "\xC3\xA9";  // é: 400 bytes
    return text;
  }();
  const std::string longName(300, 'k');
  Json::Value original(Json::objectValue);
  original["action"] = "sign";
  original["atLimit"] = atLimit;
  original["controlBytes"] = controlBytes;
  original["accents"] = accents;
  original["number"] = 12345;
  original["flag"] = true;
  original["nothing"] = Json::Value();
  // The document is placed in an object within an array, directly in an array and in nested
  // objects, so the replacement has to descend through both kinds of container.
  original["content"][0]["id"] = "1";
  original["content"][0]["value"] = document;
  original["content"][1] = document;
  original["nested"]["deeper"]["text"] = document;
  original[longName] = "short";

  // Starting from a copy means that the members not changed below, including the number, the
  // boolean, the null and the text of exactly 256 bytes, must arrive with their type and value
  // intact.
  Json::Value expected = original;
  expected["controlBytes"] = logValueText(controlBytes);
  expected["accents"] = logValueText(accents);
  expected["content"][0]["value"] = logValueText(document);
  expected["content"][1] = logValueText(document);
  expected["nested"]["deeper"]["text"] = logValueText(document);
  // A long name is replaced while its value stays, so the old member has to go before the new one
  // is added.
  expected.removeMember(longName);
  expected[logValueText(longName)] = "short";

  // The prompt's own parameters come from the page too (a module path, the
  // message after a wrong PIN).
  PinPromptParams pin;
  pin.provider = document;
  pin.messageValidate = atLimit;

  script({"null"});
  takeRecords();
  Json::Value reply;
  app.executeCommand(pin, original, reply);
  EXPECT_EQ(reply["result"]["pressButton"], "IDCANCEL");
  const auto records = takeRecords();
  ASSERT_EQ(records.size(), 1u);
  const std::string text = records[0]["arguments"][0].asString();
  // Bounds the whole request, which also catches a copy of the document under a member that the
  // comparisons below do not look at.
  EXPECT_LT(text.size(), 4096u);
  Json::Value request;
  ASSERT_TRUE(Json::Reader().parse(text, request)) << text;
  EXPECT_EQ(request["originalMessage"], expected);
  EXPECT_EQ(request["messageParams"]["commandParams"]["provider"], logValueText(document));
  EXPECT_EQ(request["messageParams"]["commandParams"]["messageValidate"], atLimit);
  // A short request comes through as it is.
  Json::Value small(Json::objectValue);
  small["action"] = "repoChangePassword";
  small["criteria"]["fingerprint"] = "ab cd";
  script({"null"});
  // Uses fresh parameters, so the long provider of the previous command is not passed again.
  app.executeCommand(PinPromptParams(), small, reply);
  const auto again = takeRecords();
  ASSERT_EQ(again.size(), 1u);
  ASSERT_TRUE(Json::Reader().parse(again[0]["arguments"][0].asString(), request));
  EXPECT_EQ(request["originalMessage"], small);
}

TEST_F(DialogBridgeTest, JsonCommandRequestKeepsMembersOfEarlierDialogs) {
  PinPromptParams pin;
  pin.applyPasswordPolicy = "false";
  pin.passwordPolicy = "";
  pin.validatePassword = "true";
  pin.messageValidate = "Senha incorreta";
  pin.hideCancel = "false";
  pin.repository = "PKCS11";
  pin.provider = "/usr/lib/token.so";
  pin.showConfirmation = "false";
  pin.messageShowConfirmation = "Deseja realmente executar esta operação";
  pin.messageLabel = "Entre com o Senha:";
  pin.pfxFile = "/k/a.pfx";
  PinConfirmationPromptParams confirmation;
  confirmation.applyPasswordPolicy = "true";
  confirmation.msgApplyPasswordPolicy = "Política";
  confirmation.passwordPolicy = "(?=.*[[:digit:]]).{8,12}";
  confirmation.hideCancel = "true";
  confirmation.messageLabel = "Cadastre a senha de seu certificado:";
  confirmation.messageLabel2 = "Confirme o Senha:";

  // Uses EXPECT because gtest's ASSERT macros return without a value, which does not compile in a
  // lambda that returns one.
  auto requestOf = [this](const Json::Value& record) {
    Json::Value request;
    EXPECT_TRUE(Json::Reader().parse(record["arguments"][0].asString(), request));
    return request;
  };
  Json::Value first, second, third, fourth;
  // A different number in each message shows that originalMessage is replaced by every one of
  // these commands, unlike the parameters, which accumulate.
  first["n"] = 1;
  second["n"] = 2;
  third["n"] = 3;
  fourth["n"] = 4;
  script({"null", "null", "null", "null"});
  Json::Value reply;
  // The order of these four commands is the substance of the test: each request is compared with
  // what the ones before it left behind.
  app.executeCommand(pin, first, reply);
  app.executeCommand(confirmation, second, reply);
  // In this array form the first element is the dialog name.
  const std::string fileWithPassword[] = {"GetFileWithPassword"};
  app.executeCommand(fileWithPassword, third, reply);
  const std::string other[] = {"somethingElse", "x", "y"};
  app.executeCommand(other, fourth, reply);

  const auto records = takeRecords();
  ASSERT_EQ(records.size(), 4u);
  const Json::Value afterPin = requestOf(records[0]);
  const Json::Value afterConfirmation = requestOf(records[1]);
  // Refers into afterConfirmation, which lives until the end of the test, so it can still be
  // compared with the later requests.
  const Json::Value& params = afterConfirmation["messageParams"]["commandParams"];
  EXPECT_EQ(afterConfirmation["messageParams"]["action"], "getPinWithConfirmation");
  // Members only the earlier "getPin" set are still there.
  for (const char* stale : {"validatePassword", "messageValidate", "repository", "provider",
                            "showConfirmation", "messageShowConfirmation", "pfxFile"}) {
    // Compared with the first request rather than with literals, so this checks that the value was
    // carried over unchanged.
    EXPECT_EQ(params[stale], afterPin["messageParams"]["commandParams"][stale]) << stale;
  }
  // Members both dialogs name are overwritten, the new ones added.
  EXPECT_EQ(params["applyPasswordPolicy"], "true");
  EXPECT_EQ(params["passwordPolicy"], "(?=.*[[:digit:]]).{8,12}");
  EXPECT_EQ(params["hideCancel"], "true");
  EXPECT_EQ(params["messageLabel"], "Cadastre a senha de seu certificado:");
  EXPECT_EQ(params["msgApplyPasswordPolicy"], "Política");
  EXPECT_EQ(params["messageLabel2"], "Confirme o Senha:");
  EXPECT_EQ(afterConfirmation["originalMessage"], second);

  // "GetFileWithPassword" sets only the dialog name and the original message.
  const Json::Value afterFile = requestOf(records[2]);
  EXPECT_EQ(afterFile["messageParams"]["action"], "GetFileWithPassword");
  // The parameters of the confirmation dialog are still sent, although this dialog did not set
  // them.
  EXPECT_EQ(afterFile["messageParams"]["commandParams"], params);
  EXPECT_EQ(afterFile["originalMessage"], third);

  // Any other name changes only the original message.
  const Json::Value afterOther = requestOf(records[3]);
  // The action also stays "GetFileWithPassword": neither "somethingElse" nor the extra elements
  // "x" and "y" reach the request.
  EXPECT_EQ(afterOther["messageParams"], afterFile["messageParams"]);
  EXPECT_EQ(afterOther["originalMessage"], fourth);
}

}  // namespace
}  // namespace quori::test
