// Every action reads the reply of the dialog command in one place (askPin);
// what a reply comes to differs from action to action only where their error
// handlers differ. The actions run in this process, their dialog answered by
// the real dialog library from a script, each run in a home folder of its own.
#include "ScriptedDialogFixture.h"
#include "commands/CommandTestSupport.h"
#include "support/ScopedEnvironment.h"
#include "support/TestPki.h"

#include "commands/CreateCSRCommand.h"
#include "commands/InstallCertificateCommand.h"
#include "host/DialogPrompts.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/ParseException.h"
#include "keystore/RepoInstallCertificateCommand.h"
#include "keystore/RepoRemoveCertficateCommand.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quori::test {
namespace {

using namespace QuorivaneLibrary;

// A JSON value as one line, its texts in UTF-8 as they stand.
std::string oneLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

class DialogReplyTest : public ScriptedDialogFixture {
 protected:
  // What askPin comes to for the script: "pin:" and the typed bytes, the
  // error object it throws, "runtime_error:" and the text, or "ParseException".
  std::string readerOutcome(const std::vector<std::string>& lines) {
    script(lines);
    try {
      const std::wstring pin =
          askPin(PinPromptParams(), Json::Value(Json::objectValue), EmptyEntry::Cancels);
      std::string bytes;
      for (const wchar_t c : pin) bytes += static_cast<char>(c);
      return "pin:" + bytes;
    } catch (const ParamExceptionJsonFormat& e) {
      return oneLine(e.getJson());
    } catch (const std::runtime_error& e) {
      return std::string("runtime_error:") + e.what();
    } catch (const ParseException&) {
      return "ParseException";
    }
  }

  // The answer of a new command of type C to request, the dialog answered by
  // the script, in an empty home folder.
  template <typename C>
  std::string answer(const Json::Value& request, const std::vector<std::string>& lines) {
    TempDir home;
    ScopedEnvironment environment;
    environment.set("HOME", home.path());
    environment.set("XDG_CONFIG_HOME", home.file(".config"));
    script(lines);
    C command;
    const Json::Value answer = answerInProcess(command, request);
    // A request answered in Base64 is summed up: its bytes are new every run.
    if (answer["result"].isString() && answer["result"].asString().size() > 100) return "CSR";
    return oneLine(answer);
  }
};

TEST_F(DialogReplyTest, EachActionAnswersARepliesOutcomeItsOwnWay) {
  const std::string person = readFile(pki::base64("person"));
  const Json::Value createCsr =
      actionRequest("createCsr", parseJson(R"({"issuingType":"SOFTWARE","alias":"a",
                                                "keyLength":"1024"})"));
  Json::Value installCertificate =
      actionRequest("installCertificate", parseJson(R"({"issuingType":"CAPI","alias":"a"})"));
  installCertificate["certificatePem"] = person;
  Json::Value repoInstallCertificate =
      actionRequest("repoInstallCertificate", parseJson(R"({"repository":"REPO","alias":"a"})"));
  repoInstallCertificate["certificatePem"] = person;
  const Json::Value repoRemoveCertificate =
      actionRequest("repoRemoveCertificate",
                    parseJson(R"({"fingerprint":"0123456789abcdef0123456789abcdef01234567"})"));

  // createCsr stands for the request-creation actions (createCsrWithSubjectAndSan
  // and the escrow actions share its flow); repoInstallCertificate for the
  // keystore actions that answer a failure with code 1 and its text
  // (repoGenarateCsr too), repoRemoveCertificate for those that answer it
  // "error" (repoChangePassword and repoExportCertificate too).
  const std::string cancelText = R"({"error":"Operação cancelada."})";
  const std::string cancelObject = R"({"error":{"id":"10","message":"Operação Cancelada."}})";
  const std::string readerCancel = R"({"id":"10","message":"Operação Cancelada."})";
  const std::string stoiText = R"({"error":"stoi"})";
  const std::string stoiObject = R"({"error":{"id":"1","message":"stoi"}})";
  const std::string plainError = R"({"error":"error"})";
  // Past the dialog: installCertificate has nothing to do for the kind
  // "CAPI"; the keystore holds no pending key pair for the certificate and no
  // certificate of that fingerprint.
  const std::string installGoesOn = R"({"result":false})";
  const std::string repoInstallGoesOn =
      R"({"error":{"id":"1","message":"Key Pair file not found: No such file or directory"}})";
  const std::string longest(kMaxSecretLength, 'p');

  const struct {
    const char* name;
    std::vector<std::string> script;
    std::string reader;
    std::string createCsr;
    std::string installCertificate;
    std::string repoInstallCertificate;
    std::string repoRemoveCertificate;
  } rows[] = {
      {"a typed password",
       {R"({"result":{"pin":"Senha-1"}})"},
       "pin:Senha-1",
       "CSR",
       installGoesOn,
       repoInstallGoesOn,
       plainError},
      {"the longest password the dialog holds",
       {"{\"result\":{\"pin\":\"" + longest + "\"}}"},
       "pin:" + longest,
       "CSR",
       installGoesOn,
       repoInstallGoesOn,
       plainError},
      {"a password longer than the dialog holds",
       {"{\"result\":{\"pin\":\"" + longest + "p\"}}"},
       readerCancel,
       cancelText,
       cancelText,
       cancelObject,
       cancelObject},
      {"an empty password",
       {R"({"result":{"pin":""}})"},
       readerCancel,
       cancelText,
       cancelText,
       cancelObject,
       cancelObject},
      {"the cancel button",
       {R"({"result":{"pressButton":"IDCANCEL"}})"},
       readerCancel,
       cancelText,
       cancelText,
       cancelObject,
       cancelObject},
      {"the cancel button before an error and a PIN",
       {R"({"result":{"pressButton":"IDCANCEL","pin":"x"},"error":{"id":"7","message":"m"}})"},
       readerCancel,
       cancelText,
       cancelText,
       cancelObject,
       cancelObject},
      {"no reply", {}, readerCancel, cancelText, cancelText, cancelObject, cancelObject},
      {"a null result",
       {R"({"result":null})"},
       readerCancel,
       cancelText,
       cancelText,
       cancelObject,
       cancelObject},
      {"an error with an integer id",
       {R"({"error":{"id":"7","message":"Falhou"}})"},
       R"({"id":"7","message":"Falhou"})",
       cancelText,
       cancelText,
       R"({"error":{"id":"7","message":"Falhou"}})",
       R"({"error":{"id":"7","message":"Falhou"}})"},
      {"an id of digits and letters: its leading digits",
       {R"({"error":{"id":"12abc","message":"Falhou"}})"},
       R"({"id":"12","message":"Falhou"})",
       cancelText,
       cancelText,
       R"({"error":{"id":"12","message":"Falhou"}})",
       R"({"error":{"id":"12","message":"Falhou"}})"},
      {"an id with a trailing blank",
       {R"({"error":{"id":"7 ","message":"Falhou"}})"},
       R"({"id":"7","message":"Falhou"})",
       cancelText,
       cancelText,
       R"({"error":{"id":"7","message":"Falhou"}})",
       R"({"error":{"id":"7","message":"Falhou"}})"},
      {"an id with a leading blank and a sign",
       {R"({"error":{"id":" -7","message":"Falhou"}})"},
       R"({"id":"-7","message":"Falhou"})",
       cancelText,
       cancelText,
       R"({"error":{"id":"-7","message":"Falhou"}})",
       R"({"error":{"id":"-7","message":"Falhou"}})"},
      {"an id as a JSON number",
       {R"({"error":{"id":7,"message":"Falhou"}})"},
       R"({"id":"7","message":"Falhou"})",
       cancelText,
       cancelText,
       R"({"error":{"id":"7","message":"Falhou"}})",
       R"({"error":{"id":"7","message":"Falhou"}})"},
      {"an error without a message",
       {R"({"error":{"id":"7"}})"},
       R"({"id":"7","message":""})",
       cancelText,
       cancelText,
       R"({"error":{"id":"7","message":""}})",
       R"({"error":{"id":"7","message":""}})"},
      {"an id without digits",
       {R"({"error":{"id":"abc","message":"Falhou"}})"},
       "runtime_error:stoi",
       stoiText,
       stoiText,
       stoiObject,
       plainError},
      {"an id out of the range of int",
       {R"({"error":{"id":"99999999999","message":"Falhou"}})"},
       "runtime_error:stoi",
       stoiText,
       stoiText,
       stoiObject,
       plainError},
      {"a JSON number out of the range of int",
       {R"({"error":{"id":99999999999,"message":"Falhou"}})"},
       "runtime_error:stoi",
       stoiText,
       stoiText,
       stoiObject,
       plainError},
      {"an empty id: no error",
       {R"({"error":{"id":"","message":"Falhou"},"result":{"pin":"Senha-1"}})"},
       "pin:Senha-1",
       "CSR",
       installGoesOn,
       repoInstallGoesOn,
       plainError},
      {"a reply that is no JSON",
       {R"({"result":{"pin":"Senha-1"})"},
       "ParseException",
       cancelText,
       plainError,
       R"({"error":{"id":"1","message":"Exception in RepoInstallCertificateCommand::execute"}})",
       R"({"error":{"id":"1","message":"Exception in RepoRemoveCertficateCommand::execute"}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(readerOutcome(row.script), row.reader);
    EXPECT_EQ(answer<CreateCSRCommand>(createCsr, row.script), row.createCsr);
    EXPECT_EQ(answer<InstallCertificateCommand>(installCertificate, row.script),
              row.installCertificate);
    EXPECT_EQ(answer<RepoInstallCertificateCommand>(repoInstallCertificate, row.script),
              row.repoInstallCertificate);
    EXPECT_EQ(answer<RepoRemoveCertficateCommand>(repoRemoveCertificate, row.script),
              row.repoRemoveCertificate);
  }
}

}  // namespace
}  // namespace quori::test
