// The parts the keystore actions share, in process: the Base64 form, the
// reading of dialog replies and the proposed export path.
#include "host/DialogPrompts.h"
#include "host/ParamExceptionJsonFormat.h"
#include "keystore/KeystoreActions.h"
#include "keystore/RepoExportCertiCommand.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace QuorivaneLibrary;

TEST(Base64FormTest, WholeGroupsOfTheAlphabetWithPaddingOnlyAtTheEnd) {
  // The form needs a length above zero that is a multiple of four, the letters of the standard
  // alphabet (+ and /, not - and _) and at most two = signs at the very end. The limit is
  // inclusive: kMaxBase64FormLength passes, and the next whole group, four characters more, does
  // not.
  const struct {
    std::string text;
    bool form;
  } cases[] = {
      {"", false},
      {"QUJD", true},
      {"QUI=", true},
      {"QQ==", true},
      {"Q===", false},
      {"====", false},
      {"QUJ", false},
      {"QU=D", false},
      {"QUJD\r\n", false},
      {"QUJD QUJD", false},
      {"QU-_", false},
      {"ab+/09AZ", true},
      {"QQ==QUJD", false},
      {std::string(kMaxBase64FormLength, 'A'), true},
      {std::string(kMaxBase64FormLength + 4, 'A'), false},
  };
  for (const auto& c : cases) {
    // The rows at the limit are long, so a failure prints the first 40 characters and the size.
    EXPECT_EQ(hasBase64Form(c.text), c.form)
        << c.text.substr(0, 40) << " (" << c.text.size() << ")";
  }
}

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// The error object a reply ends in, or {"pin": the widened PIN's bytes}.
Json::Value readReply(const std::string& text, EmptyEntry empty) {
  // An empty text stands for a dialog that gave no reply: the null value goes to pinOfReply
  // without being parsed.
  Json::Value reply = text.empty() ? Json::Value() : parse(text);
  Json::Value outcome(Json::objectValue);
  try {
    const std::wstring pin = pinOfReply(reply, empty);
    std::string bytes;
    // The PIN is widened byte by byte, so é arrives as two characters, C3 and A9; narrowing them
    // one by one gives back the UTF-8 text for the JSON comparison.
    for (const wchar_t c : pin) bytes += static_cast<char>(c);
    outcome["pin"] = bytes;
  } catch (const ParamExceptionJsonFormat& e) {
    // A refusal becomes its own JSON object, so one comparison covers PINs and errors alike.
    outcome = e.getJson();
  }
  return outcome;
}

TEST(DialogReplyTest, CancelsErrorsAndPins) {
  const std::string cancel = R"({"id":"10","message":"Operação Cancelada."})";
  // One character more than this counts as a cancel, the same outcome as a missing PIN.
  const std::string longest(kMaxSecretLength, 'x');
  const struct {
    const char* name;
    std::string reply;
    EmptyEntry empty;
    std::string outcome;
  } cases[] = {
      {"no reply", "", EmptyEntry::GoesAsTyped, cancel},
      {"cancel button", R"({"result":{"pressButton":"IDCANCEL","pin":"1234"}})",
       EmptyEntry::GoesAsTyped, cancel},
      {"no PIN", R"({"result":{}})", EmptyEntry::GoesAsTyped, cancel},
      {"PIN not a text", R"({"result":{"pin":1234}})", EmptyEntry::GoesAsTyped, cancel},
      {"result not an object", R"({"result":"1234"})", EmptyEntry::GoesAsTyped, cancel},
      {"a cancel button that is no text", R"({"result":{"pressButton":["IDCANCEL"],"pin":"ab"}})",
       EmptyEntry::Cancels, R"({"pin":"ab"})"},
      {"dialog error", R"({"error":{"id":"3","message":"falhou"}})", EmptyEntry::Cancels,
       R"({"id":"3","message":"falhou"})"},
      {"empty error id", R"({"error":{"id":"","message":"x"},"result":{"pin":"ab"}})",
       EmptyEntry::Cancels, R"({"pin":"ab"})"},
      {"empty password", R"({"result":{"pin":""}})", EmptyEntry::Cancels, cancel},
      {"empty token PIN", R"({"result":{"pin":""}})", EmptyEntry::GoesAsTyped, R"({"pin":""})"},
      {"UTF-8 bytes", R"({"result":{"pin":"s\u00e9nha"}})", EmptyEntry::Cancels,
       "{\"pin\":\"s\xC3\xA9nha\"}"},
      {"longest", "{\"result\":{\"pin\":\"" + longest + "\"}}", EmptyEntry::Cancels,
       "{\"pin\":\"" + longest + "\"}"},
      {"too long", "{\"result\":{\"pin\":\"" + longest + "x\"}}", EmptyEntry::Cancels, cancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed values are compared, so spacing and member order in the expected texts do not matter.
    EXPECT_EQ(readReply(c.reply, c.empty), parse(c.outcome));
  }
  // An id without leading digits fails with the conversion's own text, as a
  // failure that no handler of a refused parameter takes.
  Json::Value notNumeric = parse(R"({"error":{"id":"x1","message":"m"}})");
  try {
    pinOfReply(notNumeric, EmptyEntry::Cancels);
    ADD_FAILURE() << "no failure";
  } catch (const std::invalid_argument&) {
    // std::invalid_argument is what std::stoi itself would throw; it derives from
    // std::logic_error, so the handler below would not take it and the two outcomes stay apart.
    ADD_FAILURE() << "std::invalid_argument";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "stoi");
  }
}

TEST(DialogReplyTest, TheRepliesCopyOfThePinIsWiped) {
  Json::Value reply = parse(R"({"result":{"pin":"segredo"}})");
  pinOfReply(reply, EmptyEntry::Cancels);
  // The comparison checks length as well as content: the seven letters of segredo become seven NUL
  // bytes in the caller's own reply object.
  EXPECT_EQ(reply["result"]["pin"].asString(), std::string(7, '\0'));
}

TEST(ExportProposalTest, NamesStayInTheirFolderAndFitTheDialog) {
  const std::string e_acute = "\xC3\xA9";
  const std::string folder(1900, 'f');
  // A file name has at most 255 bytes: 251 + ".pfx", or 246 + " (12).pfx". The whole path stays
  // below 2048: a folder of 1901 bytes and its slash leave 2047 - 1902 - 4 = 141 for the name.
  // With 2039 bytes of folder, "/abc.pfx" ends at 2047 and fits, but " (1)" would make it 2051, so
  // the name goes out without a folder. A two-byte é that the limit would split is dropped whole.
  const struct {
    const char* name;
    std::string folder;
    std::string commonName;
    std::string proposal;
    // Zero adds no number to the name, so rows without a value test the first proposal.
    unsigned number = 0;
  } cases[] = {
      {"plain", "/home/u/Desktop", "FULANO DE TAL:123", "/home/u/Desktop/FULANO DE TAL:123.pfx"},
      {"slashes", "/d/", "a/../b", "/d/a_.._b.pfx"},
      {"leading dot", "/d", "..x", "/d/_.x.pfx"},
      {"control characters", "/d", "a\nb\tc\x7f", "/d/a_b_c_.pfx"},
      {"long name", "/d", std::string(300, 'n'), "/d/" + std::string(251, 'n') + ".pfx"},
      {"long name cut before a character", "/d", std::string(250, 'n') + e_acute + "z",
       "/d/" + std::string(250, 'n') + ".pfx"},
      {"long folder", "/" + folder, std::string(300, 'n'),
       "/" + folder + "/" + std::string(2047 - 1902 - 4, 'n') + ".pfx"},
      {"folder without room", "/" + std::string(2045, 'f'), "abc", "abc.pfx"},
      // The next files of a shared common name: the number fits the same bounds.
      {"numbered", "/home/u/Desktop", "FULANO DE TAL:123",
       "/home/u/Desktop/FULANO DE TAL:123 (1).pfx", 1},
      {"numbered after the checks", "/d", ".a/b", "/d/_a_b (27).pfx", 27},
      {"long name numbered", "/d", std::string(300, 'n'),
       "/d/" + std::string(255 - 9, 'n') + " (12).pfx", 12},
      {"long name numbered cut before a character", "/d", std::string(246, 'n') + e_acute + "z",
       "/d/" + std::string(246, 'n') + " (1).pfx", 1},
      {"long folder numbered", "/" + folder, std::string(300, 'n'),
       "/" + folder + "/" + std::string(2047 - 1902 - 4 - 6, 'n') + " (100).pfx", 100},
      {"folder with room for the name but not the number", "/" + std::string(2038, 'f'), "abc",
       "/" + std::string(2038, 'f') + "/abc.pfx"},
      {"folder without room for the number", "/" + std::string(2038, 'f'), "abc", "abc (1).pfx", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string proposal =
        RepoExportCertiCommand::proposedPath(c.folder, c.commonName, c.number);
    EXPECT_EQ(proposal, c.proposal);
    EXPECT_LT(proposal.size(), 2048u);
  }
}

}  // namespace
