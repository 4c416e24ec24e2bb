// createCsr, createCsrWithSubjectAndSan and the two escrow actions through the
// built host, with HOME a temporary folder, the dialogs scripted and recorded,
// and openssl, pkcs11-tool and the mock token's journal as judges.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../dialog/ScriptedDialogFixture.h"
#include "../hardware/HardwareTestSupport.h"
#include "LogValueText.h"
#include "RequestOracle.h"
#include "support/MockPkcs11Token.h"
#include "support/ShellOracle.h"
#include "support/SoftHsmToken.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

namespace {

using quori::test::MockPkcs11Token;
using quori::test::RequestOracle;
using quori::test::shellWord;
using quori::test::SoftHsmToken;
using quori::test::TempDir;
namespace pki = quori::test::pki;

// The host gives this text for more than a cancel: an unsupported key kind, a malformed dialog
// reply and a failed dialog share it. kInvalidKeyLength is shared in the same way, by a missing
// subject and an unreadable or missing escrow certificate, so the text alone does not tell which
// check answered.
const char* const kCancelled = "Operação cancelada.";
const char* const kInvalidKeyLength = "Invalid Key Length";
// Meets the policy the dialog is sent (lower case, upper case, digit, 8 to 12 characters) and
// holds two non-ASCII letters: 9 characters but 11 bytes in UTF-8. A change of encoding between
// the dialog's reply and the key file would make openssl fail to open the file.
const std::string kPassword = "Señá123Aa";

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A text that does not
// parse marks the test as failed, yet the caller goes on with whatever value the reader left.
Json::Value parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
  return value;
}

// Tests compare the whole object with this one, so a stray "result" beside the error fails them
// too.
Json::Value errorAnswer(const std::string& text) {
  Json::Value answer(Json::objectValue);
  answer["error"] = text;
  return answer;
}

// Each field becomes a JSON string, numbers included: a key length is sent as "2048", not 2048.
// Nested parts such as the subject are added by the caller afterwards.
Json::Value request(const std::string& action, const std::map<std::string, std::string>& fields) {
  Json::Value value(Json::objectValue);
  value["action"] = action;
  for (const auto& [key, text] : fields) value[key] = text;
  return value;
}

// The type is the number of the GeneralName choice, as text: "0" other name, "1" e-mail, "2" DNS,
// "6" URI, "7" IP address. The OID matters for "0", which carries its own type identifier; the
// other entries leave it empty.
Json::Value san(const std::string& type, const std::string& content, const std::string& oid = "") {
  Json::Value entry(Json::objectValue);
  entry["field"] = "subjectAltName";
  entry["type"] = type;
  entry["OIDContent"] = oid;
  entry["content"] = content;
  return entry;
}

// The subject is a list of name parts. Tests that need a bad one overwrite the members of entry 0.
Json::Value subjectOf(const std::string& commonName) {
  Json::Value subject(Json::arrayValue);
  Json::Value entry(Json::objectValue);
  entry["field"] = "CN";
  entry["type"] = "";
  entry["content"] = commonName;
  subject.append(entry);
  return subject;
}

std::string jsonText(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(text));
}

// A test first scripts the dialog's replies, then calls ask, which runs one host process to its
// end, and then looks at dialogs() and the files in home_. The order matters, since the reply has
// to be ready before the host asks for it.
class RequestCommandTest : public quori::test::ScriptedDialogFixture {
 protected:
  // The host's answer to the request, with this test's HOME.
  Json::Value ask(const Json::Value& request, std::map<std::string, std::string> env = {}) {
    // Set after the caller's variables, so a token's environment cannot point the host at another
    // home folder.
    env["HOME"] = home_.path();
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    quori::test::RunOptions options;
    // Request and answer travel as native messaging does it, each message framed, which is why the
    // output is unframed before it is parsed.
    options.input = quori::test::frame(Json::writeString(builder, request));
    options.env = env;
    const std::string host = quori::test::hostExecutable();
    // A browser passes the calling extension's origin as the first argument; the test imitates
    // that.
    const quori::test::RunResult run =
        quori::test::runProgram(host, {host, "chrome-extension://quori-test/"}, options);
    EXPECT_FALSE(run.timedOut);
    // Holds for refused requests too: the host reports an error inside its answer and still exits
    // with 0.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return parse(quori::test::unframe(run.out));
  }

  // The request texts of the dialog commands recorded since the last call.
  std::vector<Json::Value> dialogs() {
    std::vector<Json::Value> requests;
    for (const Json::Value& record : takeRecords()) {
      EXPECT_EQ(record["function"], "executeCommand");
      // The command's argument is itself JSON held in a string, so it is parsed a second time
      // here.
      requests.push_back(parse(record["arguments"][0].asString()));
    }
    return requests;
  }

  std::string homeFile(const std::string& name) const { return home_.file(name); }

  // The modulus openssl reads from the pending key pair file.
  std::string pendingModulus(const std::string& name, const std::string& password = kPassword) {
    // openssl has to decrypt the file before it can print the modulus. An equal modulus therefore
    // proves two things: the file belongs to the request, and it opens with the chosen password.
    return quori::test::oracle("openssl rsa -in " + shellWord(homeFile(name)) + " -passin " +
                               shellWord("pass:" + password) + " -noout -modulus");
  }

  // gtest builds a new fixture for each test, so no pending key pair passes from one test to
  // another. Within one test the folder stays, and loops that reuse an alias must delete its file.
  TempDir home_;
};

// The flags are the texts "true" and "false", not JSON booleans. The original message is compared
// as a whole, so the caller passes the request in the form the dialog should see it.
void expectNewPasswordDialog(const Json::Value& dialog, const Json::Value& original) {
  EXPECT_EQ(dialog["messageParams"]["action"], "getPinWithConfirmation");
  const Json::Value& params = dialog["messageParams"]["commandParams"];
  EXPECT_EQ(params["applyPasswordPolicy"], "false");
  EXPECT_EQ(params["msgApplyPasswordPolicy"], "");
  EXPECT_EQ(params["passwordPolicy"], "(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}");
  EXPECT_EQ(params["hideCancel"], "false");
  EXPECT_EQ(params["messageLabel"], "Cadastre a senha de seu certificado:");
  EXPECT_EQ(params["messageLabel2"], "Confirme o Senha:");
  EXPECT_EQ(dialog["originalMessage"], original);
}

// ---- "SOFTWARE" ----

TEST_F(RequestCommandTest, SoftwareKeyPairIsKeptUnderTheChosenPassword) {
  script({jsonText(kPassword)});
  const Json::Value createCsr =
      request("createCsr", {{"issuingType", "SOFTWARE"}, {"alias", "a"}, {"keyLength", "2048"}});
  const Json::Value answer = ask(createCsr);
  ASSERT_TRUE(answer["result"].isString()) << answer;
  const RequestOracle oracle(quori::test::derOfBase64(answer["result"].asString()));
  EXPECT_TRUE(oracle.verifies());
  // createCsr takes no subject from the request, so the host's fixed one appears.
  EXPECT_EQ(oracle.subject(), "C=BR,ST=Sao Paulo,O=quori.com.br,OU=Produtos,CN=Quori");
  // Links the two results: the request returned to the page was made with the very key that was
  // stored.
  EXPECT_EQ(oracle.modulus(), pendingModulus("a.pfxk"));
  // Read and write for the owner, nothing for group or others.
  EXPECT_EQ(quori::test::fileMode(homeFile("a.pfxk")), 0600u);

  const auto asked = dialogs();
  ASSERT_EQ(asked.size(), 1u);
  expectNewPasswordDialog(asked[0], createCsr);
}

TEST_F(RequestCommandTest, KeyLengthsAreCheckedBeforeAnyDialog) {
  for (const char* length : {"abc", "512", "8192", "", "-2048"}) {
    SCOPED_TRACE(length);
    // A usable password is scripted although no dialog should appear. If the check came too late,
    // the host would go on to make a key pair and the test would notice.
    script({jsonText(kPassword)});
    EXPECT_EQ(ask(request("createCsr",
                          {{"issuingType", "SOFTWARE"}, {"alias", "a"}, {"keyLength", length}})),
              errorAnswer(kInvalidKeyLength));
    EXPECT_TRUE(dialogs().empty());
  }
  EXPECT_TRUE(quori::test::folderEntries(home_.path()).empty());

  // Digits at the start are enough: "1024x" is accepted, while "abc" above, which has none, is
  // refused.
  script({jsonText(kPassword)});
  const Json::Value answer = ask(
      request("createCsr", {{"issuingType", "SOFTWARE"}, {"alias", "a"}, {"keyLength", "1024x"}}));
  ASSERT_TRUE(answer["result"].isString()) << answer;
  EXPECT_TRUE(RequestOracle(quori::test::derOfBase64(answer["result"].asString())).verifies());
}

TEST_F(RequestCommandTest, OtherKindsAreCancelledWithoutDialog) {
  // The last entry shows that the kind is compared with its case: "software" is not "SOFTWARE".
  for (const char* kind : {"PKCS11", "CAPI", "REPO", "software"}) {
    SCOPED_TRACE(kind);
    script({jsonText(kPassword)});
    EXPECT_EQ(
        ask(request("createCsr", {{"issuingType", kind}, {"alias", "a"}, {"keyLength", "2048"}})),
        errorAnswer(kCancelled));
    EXPECT_TRUE(dialogs().empty());
  }
  script({jsonText(kPassword)});
  // No kind at all is answered like an unknown one. The request lacks a subject as well, and the
  // kind decides the answer first.
  EXPECT_EQ(ask(request("createCsrWithSubjectAndSan", {{"alias", "a"}, {"keyLength", "2048"}})),
            errorAnswer(kCancelled));
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(RequestCommandTest, NoPasswordMeansNoKeyPair) {
  const std::vector<std::vector<std::string>> replies = {
      {"null"},                                            // cancel
      {},                                                  // no answer at all
      {"not json"},                                        // a malformed reply
      {"\"\""},                                            // an empty new password
      {R"({"error":{"id":"7","message":"falhou"}})"},      // the dialog failed
      {R"({"error":{"id":"12abc","message":"falhou"}})"},  // code 12, as std::stoi reads it
      {R"({"result":{}})"},                                // no PIN in the reply
  };
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply.empty() ? "(none)" : reply[0]);
    script(reply);
    EXPECT_EQ(ask(request("createCsr",
                          {{"issuingType", "SOFTWARE"}, {"alias", "a"}, {"keyLength", "1024"}})),
              errorAnswer(kCancelled));
    // Exactly one dialog for each reply: the host asks once and does not ask again after a bad
    // answer.
    EXPECT_EQ(dialogs().size(), 1u);
  }
  EXPECT_TRUE(quori::test::folderEntries(home_.path()).empty());
}

// A dialog error whose id is no integer fails the conversion, which answers
// with its own text; no key pair is made.
TEST_F(RequestCommandTest, ADialogErrorIdThatIsNoIntegerAnswersTheConversionsText) {
  // "x" has no digits and 99999999999 is beyond a 32-bit int, whose greatest value is 2147483647.
  // std::stoi throws a different exception for each, but in libstdc++ both carry the text "stoi".
  for (const std::string id : {"x", "99999999999"}) {
    SCOPED_TRACE(id);
    // The raw string is split around the id; for "x" the reply is
    // {"error":{"id":"x","message":"falhou"}}.
    script({R"({"error":{"id":")" + id + R"(","message":"falhou"}})"});
    EXPECT_EQ(ask(request("createCsr",
                          {{"issuingType", "SOFTWARE"}, {"alias", "a"}, {"keyLength", "1024"}})),
              errorAnswer("stoi"));
    EXPECT_EQ(dialogs().size(), 1u);
  }
  EXPECT_TRUE(quori::test::folderEntries(home_.path()).empty());
}

TEST_F(RequestCommandTest, APendingKeyPairIsNeverReplacedAndAliasesStayInTheProfile) {
  // The content is no key pair at all: the file's existence is what blocks the alias. Replacing it
  // would lose the private key of a request still waiting for its certificate.
  quori::test::writeFile(homeFile("a.pfxk"), "pending key pair");
  script({jsonText(kPassword)});
  EXPECT_EQ(ask(request("createCsr",
                        {{"issuingType", "SOFTWARE"}, {"alias", "a"}, {"keyLength", "1024"}})),
            errorAnswer("Já existe uma CSR pendente para este alias."));
  EXPECT_EQ(quori::test::readFile(homeFile("a.pfxk")), "pending key pair");
  EXPECT_TRUE(dialogs().empty());

  // The alias becomes a file name in the home folder, with .pfxk added, so one with a slash could
  // name a place elsewhere. An empty alias and the two dot names are refused with the same text.
  for (const char* alias : {"../x", "", ".", "..", "a/b"}) {
    SCOPED_TRACE(alias);
    script({jsonText(kPassword)});
    EXPECT_EQ(ask(request("createCsr",
                          {{"issuingType", "SOFTWARE"}, {"alias", alias}, {"keyLength", "1024"}})),
              errorAnswer("Alias inválido"));
    EXPECT_TRUE(dialogs().empty());
  }
  // The listing includes hidden names, so this also shows that refused requests do not create the
  // host's own .quori-signer folder.
  EXPECT_EQ(quori::test::folderEntries(home_.path()), std::vector<std::string>{"a.pfxk"});
}

// Names a listing would show otherwise than they are (reversed, with hidden
// characters) are refused like control characters; other non-ASCII names are
// kept.
TEST_F(RequestCommandTest, AliasesWithHiddenOrReorderingCharactersAreRefused) {
  const struct {
    const char* what;
    std::string alias;
  } refused[] = {
      {"right-to-left override", "\u202eexe.txt"},
      {"left-to-right embedding", "a\u202ab"},
      {"pop directional formatting", "a\u202c"},
      {"right-to-left isolate", "\u2067fdp.exe"},
      {"pop directional isolate", "a\u2069"},
      {"right-to-left mark", "a\u200f"},
      {"left-to-right mark", "\u200ea"},
      {"Arabic letter mark", "a\u061cb"},
      {"zero-width space", "a\u200bb"},
      {"zero-width joiner", "a\u200db"},
      {"word joiner", "a\u2060b"},
      {"byte order mark", "\ufeffa"},
      {"soft hyphen", "a\u00adb"},
      {"tag character", "a\U000e0041"},
      {"C1 control (next line)", "a\u0085b"},
      {"line separator", "a\u2028b"},
      {"DEL", "a\u007fb"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    script({jsonText(kPassword)});
    EXPECT_EQ(
        ask(request("createCsr",
                    {{"issuingType", "SOFTWARE"}, {"alias", c.alias}, {"keyLength", "1024"}})),
        errorAnswer("Alias inválido"));
    EXPECT_TRUE(dialogs().empty());
  }
  EXPECT_TRUE(quori::test::folderEntries(home_.path()).empty());

  // The Hebrew letters are written right to left by nature and pass, because it is the invisible
  // direction marks that are refused. Spaces and the long dash pass too, and the file name keeps
  // the alias unchanged.
  for (const std::string alias : {"jo\u00e3o", "\u05d0\u05d1", "Zo\u00eb \u2014 2026"}) {
    SCOPED_TRACE(alias);
    script({jsonText(kPassword)});
    const Json::Value answer = ask(request(
        "createCsr", {{"issuingType", "SOFTWARE"}, {"alias", alias}, {"keyLength", "1024"}}));
    ASSERT_TRUE(answer["result"].isString()) << answer;
    EXPECT_EQ(RequestOracle(quori::test::derOfBase64(answer["result"].asString())).modulus(),
              pendingModulus(alias + ".pfxk"));
  }
}

// An answer a browser would drop (over 1 MiB) is refused before the key pair
// exists: no file is written and the alias can be used again.
TEST_F(RequestCommandTest, AnAnswerTooLargeForTheBrowserWritesNothing) {
  // Base64 turns 3 bytes into 4 characters, so a name of 1000000 bytes gives over 1333333
  // characters of answer, well above the limit of 1048576.
  const std::string huge(1000000, 'a');
  const std::string tooLarge = "Resposta grande demais para o navegador: ";
  // What the home folder holds besides the host's own folder, which a made
  // key pair brings (its lock guards key pair files).
  const auto userFiles = [this] {
    std::vector<std::string> names = quori::test::folderEntries(home_.path());
    names.erase(std::remove(names.begin(), names.end(), ".quori-signer"), names.end());
    return names;
  };
  for (const char* action :
       {"createCsrWithSubjectAndSan", "createCsrWithVaultCertificateAndSubjectAndSan"}) {
    SCOPED_TRACE(action);
    // One set of fields serves both actions: the first needs issuingType, the second the escrow
    // certificate.
    Json::Value createCsr = request(
        action, {{"issuingType", "SOFTWARE"},
                 {"alias", "a"},
                 {"keyLength", "1024"},
                 {"vaultCertificateBase64", quori::test::readFile(pki::base64("company"))}});
    createCsr["subject"] = subjectOf("Fulano");
    // jsoncpp creates the missing list, its entry 0 and the "san" list on the way, since indexing
    // or appending to a null value gives it the needed type.
    createCsr["certificateExtension"][0]["san"].append(san("2", huge + ".quori.com.br"));
    script({jsonText(kPassword)});
    const Json::Value refused = ask(createCsr);
    // rfind with position 0 tests for a prefix. The size printed in the middle of the message
    // depends on the request, so the test compares the fixed text on both sides of it.
    EXPECT_EQ(refused["error"].asString().rfind(tooLarge, 0), 0u) << refused["error"];
    EXPECT_NE(refused["error"].asString().find(" bytes (máximo 1048576)."), std::string::npos);
    EXPECT_EQ(userFiles(), std::vector<std::string>{});

    // The same alias with a short name now succeeds, which it could not if the refusal had left a
    // file behind.
    createCsr["certificateExtension"][0]["san"][0]["content"] = "a.quori.com.br";
    script({jsonText(kPassword)});
    const Json::Value made = ask(createCsr);
    ASSERT_FALSE(made.isMember("error")) << made;
    EXPECT_EQ(userFiles(), std::vector<std::string>{"a.pfxk"});
    // Frees the alias for the next action in the loop.
    std::remove(homeFile("a.pfxk").c_str());
  }

  // The request alone fits, the envelope of the key makes the answer too
  // large: the key is still not kept. The lengths are measured on a first
  // answer, since an envelope's length varies a little.
  Json::Value escrow =
      request("createCsrWithVaultCertificateAndSubjectAndSan",
              {{"alias", "a"},
               {"keyLength", "1024"},
               {"vaultCertificateBase64", quori::test::readFile(pki::base64("company"))}});
  escrow["subject"] = subjectOf("Fulano");
  const std::size_t firstLength = 700000;
  escrow["certificateExtension"][0]["san"].append(san("2", std::string(firstLength, 'b')));
  script({jsonText(kPassword)});
  const Json::Value first = ask(escrow);
  ASSERT_TRUE(first["result"]["csr"].isString()) << first["error"];
  // The measuring run kept a key pair, which would block the alias in the second run.
  std::remove(homeFile("a.pfxk").c_str());
  const std::size_t envelope = first["result"]["encryptDocument"].asString().size();
  // {"result":{"csr":"…","encryptDocument":"…"}}: 42 bytes besides the two.
  const std::size_t csrWanted = 1048576 - 42 - envelope / 2;
  // Converts missing Base64 characters to bytes of name, 4 to 3. If the first request had 934000
  // characters and 1047534 are wanted, the gap of 113534 gives 28383 * 3 = 85149 more bytes. The
  // DER length fields keep their size, as both names need three length bytes.
  const std::size_t growth = (csrWanted - first["result"]["csr"].asString().size()) / 4 * 3;
  escrow["certificateExtension"][0]["san"][0]["content"] = std::string(firstLength + growth, 'b');
  script({jsonText(kPassword)});
  const Json::Value refused = ask(escrow);
  EXPECT_EQ(refused["error"].asString().rfind(tooLarge, 0), 0u) << refused["error"];
  EXPECT_EQ(userFiles(), std::vector<std::string>{});
}

TEST_F(RequestCommandTest, SubjectAndAlternativeNamesComeFromTheRequest) {
  Json::Value createCsr =
      request("createCsrWithSubjectAndSan",
              {{"issuingType", "SOFTWARE"}, {"alias", "b"}, {"keyLength", "1024"}});
  createCsr["subject"] = subjectOf("Fulano de Tal");
  // The names are spread over two extension entries on purpose: the host has to gather them into
  // one list, in the order of the request.
  Json::Value first(Json::objectValue), second(Json::objectValue);
  first["san"].append(san("2", "a.quori.com.br"));
  first["san"].append(san("1", "fulano@quori.com.br"));
  second["san"].append(san("6", "http://quori.com.br/"));
  second["san"].append(san("7", "10.0.0.1"));
  createCsr["certificateExtension"].append(first);
  createCsr["certificateExtension"].append(second);
  script({jsonText(kPassword)});
  const Json::Value answer = ask(createCsr);
  ASSERT_TRUE(answer["result"].isString()) << answer;
  const RequestOracle oracle(quori::test::derOfBase64(answer["result"].asString()));
  EXPECT_TRUE(oracle.verifies());
  EXPECT_EQ(oracle.subject(), "CN=Fulano de Tal");
  EXPECT_EQ(oracle.alternativeNames(),
            "DNS:a.quori.com.br, email:fulano@quori.com.br, URI:http://quori.com.br/, IP "
            "Address:10.0.0.1");
  EXPECT_EQ(oracle.modulus(), pendingModulus("b.pfxk"));
}

TEST_F(RequestCommandTest, RefusedEntriesAndMalformedListsAnswerWithoutAKeyPair) {
  Json::Value country =
      request("createCsrWithSubjectAndSan",
              {{"issuingType", "SOFTWARE"}, {"alias", "b"}, {"keyLength", "1024"}});
  country["subject"] = subjectOf("x");
  country["subject"][0]["field"] = "C";
  // A country code has two letters, so three make OpenSSL refuse the name entry.
  country["subject"][0]["content"] = "BRA";
  script({jsonText(kPassword)});
  EXPECT_EQ(ask(country),
            errorAnswer("Error during key pair generation: Error creating X509_NAME - C"));

  // A text where a list belongs. The wording of the error is left open; what counts is that the
  // host answers with one instead of crashing, and that no file appears.
  Json::Value notAList = country;
  notAList["subject"] = "CN=x";
  script({jsonText(kPassword)});
  EXPECT_TRUE(ask(notAList)["error"].isString());
  EXPECT_TRUE(quori::test::folderEntries(home_.path()).empty());
}

// ---- "HARDWARE" ----

TEST_F(RequestCommandTest, TokenKeyPairOnSoftHsm) {
  SoftHsmToken token;
  script({jsonText(token.pin())});
  const Json::Value createCsr = request("createCsr", {{"issuingType", "HARDWARE"},
                                                      {"alias", "a"},
                                                      {"keyLength", "2048"},
                                                      {"provider", SoftHsmToken::kModule}});
  const Json::Value answer = ask(createCsr, token.environment());
  ASSERT_TRUE(answer["result"].isString()) << answer;
  const RequestOracle oracle(quori::test::derOfBase64(answer["result"].asString()));
  EXPECT_TRUE(oracle.verifies());

  TempDir dir;
  std::string output;
  // The public key is looked up by label, which shows that the alias became the label on the
  // token.
  ASSERT_EQ(
      token.pkcs11Tool(
          {"--read-object", "--type", "pubkey", "--label", "a", "-o", dir.file("p.der")}, &output),
      0)
      << output;
  EXPECT_EQ(oracle.modulus(),
            quori::test::oracle("openssl rsa -pubin -inform DER -in " +
                                shellWord(dir.file("p.der")) + " -noout -modulus"));
  std::vector<std::string> ids;
  // The public and the private half are two objects. They must share one non-empty id, because
  // PKCS #11 programs use it to find the key that belongs to the other half.
  for (const quori::test::ListedObject& object :
       quori::test::parseListedObjects(token.listObjects())) {
    if (object.label == "a") ids.push_back(object.id);
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_FALSE(ids[0].empty());

  const auto asked = dialogs();
  ASSERT_EQ(asked.size(), 1u);
  // The token already has a PIN, so the dialog asks for it once instead of having a new password
  // confirmed.
  EXPECT_EQ(asked[0]["messageParams"]["action"], "getPin");
  const Json::Value& params = asked[0]["messageParams"]["commandParams"];
  // The request sets none of these except the provider, so the rest are the host's defaults.
  // tokenRequest sends its own messageValidate, and the mock test below checks that it replaces
  // "Senha incorreta".
  const std::map<std::string, std::string> expected = {{"applyPasswordPolicy", "false"},
                                                       {"passwordPolicy", ""},
                                                       {"validatePassword", "true"},
                                                       {"messageValidate", "Senha incorreta"},
                                                       {"hideCancel", "false"},
                                                       {"repository", "PKCS11"},
                                                       {"provider", SoftHsmToken::kModule},
                                                       {"showConfirmation", "false"},
                                                       {"messageShowConfirmation", ""},
                                                       {"messageLabel", "Entre com o Senha:"},
                                                       {"pfxFile", ""}};
  for (const auto& [name, value] : expected) EXPECT_EQ(params[name], value) << name;
  EXPECT_TRUE(quori::test::folderEntries(home_.path()).empty())
      << "a token key pair leaves no file";
}

Json::Value tokenRequest(const std::string& action, const std::string& keyLength) {
  return request(action, {{"issuingType", "HARDWARE"},
                          {"alias", "a"},
                          {"keyLength", keyLength},
                          {"provider", MockPkcs11Token::modulePath()},
                          {"messageValidate", "PIN errado"}});
}

TEST_F(RequestCommandTest, TokenDialogOutcomesOnTheMock) {
  MockPkcs11Token token;
  for (const std::vector<std::string>& reply :
       std::vector<std::vector<std::string>>{{"null"}, {}, {"not json"}}) {
    SCOPED_TRACE(reply.empty() ? "(none)" : reply[0]);
    script(reply);
    EXPECT_EQ(ask(tokenRequest("createCsr", "2048"), token.environment()), errorAnswer(kCancelled));
    // Without a PIN the host must not try a login, since a failed one can use up an attempt on a
    // real token.
    EXPECT_EQ(token.count("C_Login"), 0u);
    const auto asked = dialogs();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["messageParams"]["commandParams"]["messageValidate"], "PIN errado");
  }

  // A wrong PIN, and an empty one (it goes to the token as typed).
  for (const char* pin : {"9999", ""}) {
    SCOPED_TRACE(pin);
    // The journal adds up over host runs, so it is emptied before each PIN to make the counts
    // below belong to one request.
    token.clearJournal();
    script({jsonText(pin)});
    EXPECT_EQ(ask(tokenRequest("createCsr", "2048"), token.environment()),
              errorAnswer("Invalid password"));
    // A wrong PIN is tried once, not repeated. The host still calls C_Logout afterwards, although
    // the login failed.
    EXPECT_EQ(token.count("C_Login"), 1u);
    EXPECT_EQ(token.count("C_Logout"), 1u);
    EXPECT_EQ(token.count("C_GenerateKeyPair"), 0u);
  }
}

TEST_F(RequestCommandTest, TokenFailuresOnTheMock) {
  MockPkcs11Token::Options small;
  // The host itself accepts 2048, as other tests show; here the token's own limit refuses it, with
  // the same text and before a key is made. 1024 lies on the limit and passes.
  small.rsaMaxKeySize = 1024;
  MockPkcs11Token token(small);
  script({jsonText("1234")});
  EXPECT_EQ(ask(tokenRequest("createCsr", "2048"), token.environment()),
            errorAnswer(kInvalidKeyLength));
  EXPECT_EQ(token.count("C_GenerateKeyPair"), 0u);
  script({jsonText("1234")});
  const Json::Value made = ask(tokenRequest("createCsr", "1024"), token.environment());
  ASSERT_TRUE(made["result"].isString()) << made;
  EXPECT_TRUE(RequestOracle(quori::test::derOfBase64(made["result"].asString())).verifies());

  // An answer too large for the browser is found before any key is made.
  token.clearJournal();
  Json::Value huge = tokenRequest("createCsrWithSubjectAndSan", "1024");
  huge["subject"] = subjectOf("Fulano");
  huge["certificateExtension"][0]["san"].append(san("2", std::string(1000000, 'a')));
  script({jsonText("1234")});
  const Json::Value refused = ask(huge, token.environment());
  EXPECT_EQ(refused["error"].asString().rfind("Resposta grande demais para o navegador: ", 0), 0u)
      << refused["error"];
  EXPECT_EQ(token.count("C_GenerateKeyPair"), 0u);
  // The refusal comes after the login, so the session has to be closed on this path as well.
  EXPECT_EQ(token.count("C_Logout"), 1u);

  // A missing subject is found after the login, before any key is made.
  token.clearJournal();
  script({jsonText("1234")});
  EXPECT_EQ(ask(tokenRequest("createCsrWithSubjectAndSan", "1024"), token.environment()),
            errorAnswer(kInvalidKeyLength));
  EXPECT_EQ(token.countOk("C_Login"), 1u);
  EXPECT_EQ(token.count("C_GenerateKeyPair"), 0u);

  MockPkcs11Token::Options full;
  // 0x31 is CKR_DEVICE_MEMORY in PKCS #11, which the host turns into its message about the
  // device's memory. The new options also drop the limit of 1024, so a length of 2048 gets as far
  // as the failing call.
  full.failures = {{"C_GenerateKeyPair", 0x31, 0}};
  token.configure(full);
  script({jsonText("1234")});
  EXPECT_EQ(
      ask(tokenRequest("createCsr", "2048"), token.environment()),
      errorAnswer(
          "O dispositivo criptográfico não possui memória suficiente para efetuar a operação."));
}

// ---- Escrow ----

Json::Value escrowRequest(const std::string& certificateText, const std::string& cipher = "") {
  Json::Value value =
      request("createCsrWithVaultCertificate",
              {{"alias", "a"}, {"keyLength", "2048"}, {"vaultCertificateBase64", certificateText}});
  if (!cipher.empty()) value["cipherAlgorithm"] = cipher;
  return value;
}

TEST_F(RequestCommandTest, EscrowEnvelopeOpensWithTheEscrowKeyToThePendingKey) {
  struct Case {
    const char* what;
    std::string certificate;
    std::string cipher;
    std::string cipherPrinted;
  };
  const Case cases[] = {
      {"PEM, default cipher", quori::test::readFile(pki::pem("person")), "", "aes-128-cbc"},
      {"one-line Base64", quori::test::readFile(pki::base64("person")), "AES-256-CBC",
       "aes-256-cbc"},
      {"another spelling", quori::test::readFile(pki::pem("person")), "DES3", "des-ede3-cbc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rounds share one alias, and a file left by the last one would make the host refuse this
    // one.
    std::remove(homeFile("a.pfxk").c_str());
    script({jsonText(kPassword)});
    const Json::Value escrow = escrowRequest(c.certificate, c.cipher);
    const Json::Value answer = ask(escrow);
    ASSERT_TRUE(answer["result"]["csr"].isString()) << answer;
    const RequestOracle oracle(quori::test::derOfBase64(answer["result"]["csr"].asString()));
    EXPECT_TRUE(oracle.verifies());
    EXPECT_EQ(oracle.modulus(), pendingModulus("a.pfxk"));
    const auto asked = dialogs();
    ASSERT_EQ(asked.size(), 1u);
    // The escrow certificate goes along as the log shows it: its length and digest.
    Json::Value shown = escrow;
    shown["vaultCertificateBase64"] = logValueText(c.certificate);
    expectNewPasswordDialog(asked[0], shown);

    TempDir dir;
    quori::test::writeFile(
        dir.file("envelope.der"),
        quori::test::derOfBase64(answer["result"]["encryptDocument"].asString()));
    const std::string decrypted = quori::test::oracle(
        "openssl cms -decrypt -binary -inform DER -in " + shellWord(dir.file("envelope.der")) +
        " -inkey " + shellWord(pki::keyPem("person")) + " -recip " + shellWord(pki::pem("person")) +
        " -out " + shellWord(dir.file("key.der")));
    // -traditional writes the key as a plain PKCS #1 RSAPrivateKey and not as PKCS #8. The
    // comparison below is byte for byte, so the envelope must hold that form.
    quori::test::oracle("openssl rsa -in " + shellWord(homeFile("a.pfxk")) + " -passin " +
                        shellWord("pass:" + kPassword) + " -traditional -outform DER -out " +
                        shellWord(dir.file("expected.der")));
    EXPECT_EQ(quori::test::readFile(dir.file("key.der")),
              quori::test::readFile(dir.file("expected.der")));

    const std::string printed = quori::test::oracle("openssl cms -cmsout -print -inform DER -in " +
                                                    shellWord(dir.file("envelope.der")));
    // These parts fix the layout for whoever opens the envelope: version 0 goes with a recipient
    // named by issuer and serial number, and rsaEncryption with a NULL parameter means PKCS #1
    // v1.5 key transport, not OAEP.
    for (const std::string& part :
         {std::string("d.envelopedData:"), std::string("version: 0"),
          std::string("d.issuerAndSerialNumber:"),
          std::string("algorithm: rsaEncryption (1.2.840.113549.1.1.1)"),
          std::string("parameter: NULL"), "algorithm: " + c.cipherPrinted}) {
      EXPECT_NE(printed.find(part), std::string::npos) << part << "\n" << printed;
    }
  }
  // .rnd in the home folder is OpenSSL's customary file for random seed data; the host must not
  // leave one.
  EXPECT_FALSE(quori::test::fileExists(homeFile(".rnd")));
}

TEST_F(RequestCommandTest, EscrowRefusalsComeBeforeAnyDialog) {
  const std::string person = quori::test::readFile(pki::pem("person"));
  const std::string unknownCipher = "Error at encrypting: Algoritmo de cifragem desconhecida";
  const std::string noRecipient =
      "Error at encrypting: Impossível adicionar a chave pública para encriptação";
  // A key a page could have made for itself and factored.
  TempDir weak;
  quori::test::oracle("openssl req -x509 -newkey rsa:512 -nodes -subj /CN=weak -days 2 -keyout " +
                      shellWord(weak.file("512.key")) + " -out " + shellWord(weak.file("512.pem")) +
                      " 2>/dev/null");
  struct Case {
    const char* what;
    Json::Value request;
    std::string error;
  };
  // Removes the field altogether, so that a missing certificate is tested apart from one that
  // cannot be read.
  Json::Value noCertificate = escrowRequest("");
  noCertificate.removeMember("vaultCertificateBase64");
  const Case cases[] = {
      {"GCM", escrowRequest(person, "aes-128-gcm"), unknownCipher},
      {"ECB", escrowRequest(person, "aes-128-ecb"), unknownCipher},
      {"DES", escrowRequest(person, "des-cbc"), unknownCipher},
      {"no such cipher", escrowRequest(person, "rot13"), unknownCipher},
      {"EC recipient", escrowRequest(quori::test::readFile(pki::pem("ec-ca"))), noRecipient},
      {"1024-bit RSA recipient", escrowRequest(quori::test::readFile(pki::pem("self-signed-ee"))),
       noRecipient},
      {"512-bit RSA recipient", escrowRequest(quori::test::readFile(weak.file("512.pem"))),
       noRecipient},
      {"unreadable certificate", escrowRequest("not a certificate"), kInvalidKeyLength},
      {"no certificate", noCertificate, kInvalidKeyLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script({jsonText(kPassword)});
    EXPECT_EQ(ask(c.request), errorAnswer(c.error));
    EXPECT_TRUE(dialogs().empty());
  }
  // The counterpart to the refusals: the same request with a good certificate and no cipher passes
  // the checks and gets as far as the dialog, which gives no answer. The errors above thus come
  // from what each case changed.
  script({});
  EXPECT_EQ(ask(escrowRequest(person)), errorAnswer(kCancelled));
  EXPECT_TRUE(quori::test::folderEntries(home_.path()).empty());
}

TEST_F(RequestCommandTest, EscrowWithSubjectAndAlternativeNames) {
  Json::Value escrow = escrowRequest(quori::test::readFile(pki::pem("company")));
  escrow["action"] = "createCsrWithVaultCertificateAndSubjectAndSan";
  escrow["subject"] = subjectOf("Empresa");
  escrow["certificateExtension"][0]["san"].append(san("0", "12345678000199", "2.16.76.1.3.3"));
  script({jsonText(kPassword)});
  const Json::Value answer = ask(escrow);
  ASSERT_TRUE(answer["result"]["csr"].isString()) << answer;
  const RequestOracle oracle(quori::test::derOfBase64(answer["result"]["csr"].asString()));
  EXPECT_TRUE(oracle.verifies());
  EXPECT_EQ(oracle.subject(), "CN=Empresa");
  // The DER of the other name: 06 05 604C010303 is the OID 2.16.76.1.3.3 (2 * 40 + 16 = 96 = 0x60,
  // 76 = 0x4C), A0 10 wraps 16 bytes, and 0C 0E starts a UTF8String of 14 bytes, the digits
  // 12345678000199.
  EXPECT_NE(oracle.asn1().find("0605604C010303A0100C0E3132333435363738303030313939"),
            std::string::npos);

  Json::Value noSubject = escrow;
  noSubject.removeMember("subject");
  // Deletes the key pair made above; otherwise the alias would still be taken and the last check
  // would find the old file.
  std::remove(homeFile("a.pfxk").c_str());
  script({jsonText(kPassword)});
  EXPECT_EQ(ask(noSubject), errorAnswer(kInvalidKeyLength));
  EXPECT_FALSE(quori::test::fileExists(homeFile("a.pfxk")));
}

}  // namespace
