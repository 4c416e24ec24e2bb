// installCertificate through the built host, from a framed request to a framed
// answer: a software key pair waiting in "<alias>.pfxk" becomes a PKCS#12 file
// on the desktop and a key in the personal store (openssl, keytool and
// quori-certstore judge them), a key pair on a token gets its certificate
// (SoftHSM2 and pkcs11-tool; the mock module for what SoftHSM2 cannot show),
// and every refusal leaves keys and files as they were.
#include "HardwareTestSupport.h"
#include "LogValueText.h"
#include "SigningTestSupport.h"

#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/HardwareRepository.h"
#include "signer/PasswordText.h"

#include "support/MockPkcs11Token.h"
#include "support/ShellOracle.h"
#include "support/SoftHsmToken.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quori::test {
namespace {

using signer::widenPassword;

const char* const kMemoryFull =
    "O dispositivo criptográfico não possui memória suficiente paera efetuar a operação.";
const char* const kNoKeyOnToken =
    "Error at adding certificate: No Private Key found for this certificate";
const char* const kNotThisKey =
    "Error at adding certificate: Certificate not match in this archive";

Json::Value errorAnswer(const std::string& text) {
  Json::Value answer(Json::objectValue);
  answer["error"] = text;
  return answer;
}

Json::Value resultAnswer(bool installed) {
  Json::Value answer(Json::objectValue);
  answer["result"] = installed;
  return answer;
}

Json::Value installRequest(const std::string& kind, const std::string& alias,
                           const std::string& certificate, const std::string& provider = "") {
  Json::Value request(Json::objectValue);
  request["action"] = "installCertificate";
  request["issuingType"] = kind;
  request["alias"] = alias;
  request["certificatePem"] = certificate;
  if (!provider.empty()) request["provider"] = provider;
  return request;
}

std::string withoutFinalLineFeed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The forms in which a CA hands out a certificate.
std::string base64OneLine(const std::string& pemFile) {
  return withoutFinalLineFeed(
      oracle("openssl x509 -in " + shellWord(pemFile) + " -outform DER | base64 -w0"));
}
std::string base64CrLf(const std::string& pemFile) {
  const std::string lines =
      oracle("openssl x509 -in " + shellWord(pemFile) + " -outform DER | base64 -w64");
  std::string crlf;
  for (const char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

// A host run in a home folder of its own (certificate stores, desktop, key
// pair files), with scripted and recorded dialogs.
class HostRun {
 public:
  HostRun() : home_(folder_.file("home")) {
    shell("mkdir -p " + shellWord(home_));
    writeFile(script(), "");
    env_["HOME"] = home_;
    env_["XDG_CONFIG_HOME"] = home_ + "/.config";
    env_["QUORI_DIALOG_SCRIPT"] = script();
    env_["QUORI_DIALOG_RECORD"] = recordPath();
  }
  const std::string& home() const { return home_; }
  std::string desktop() const { return home_ + "/Desktop"; }
  // A folder next to the home folder, for files no request may reach.
  std::string outside(const std::string& name) const { return folder_.file(name); }
  std::string script() const { return folder_.file("dialog-script"); }
  std::string recordPath() const { return folder_.file("dialog-record"); }

  void answerDialogs(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    writeFile(script(), text);
  }
  void addEnvironment(const std::map<std::string, std::string>& more) {
    for (const auto& [key, value] : more) env_[key] = value;
  }
  const std::map<std::string, std::string>& environment() const { return env_; }

  // The answer; the dialog record is emptied before the request.
  Json::Value answer(const Json::Value& request) {
    writeFile(recordPath(), "");
    return parseJson(answerThroughHost(request, env_));
  }

  // The dialog calls of the last request.
  std::vector<Json::Value> dialogs() const {
    std::vector<Json::Value> records;
    std::istringstream lines(readFile(recordPath()));
    std::string line;
    while (std::getline(lines, line)) records.push_back(parseJson(line));
    return records;
  }

  // A program of the build run with this home.
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = "") const {
    RunOptions options;
    options.env = env_;
    options.input = input;
    std::vector<std::string> argv = {binDir() + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv[0], argv, options);
  }

 private:
  TempDir folder_;
  std::string home_;
  std::map<std::string, std::string> env_;
};

// What createCsr leaves for "SOFTWARE" (the key pair in "<alias>.pfxk" under
// the password, written by the archive repository) and the certificate the
// issuing CA of the test PKI made from its request.
class SoftwareRequest {
 public:
  SoftwareRequest(const std::string& folder, const std::string& alias, const std::string& password,
                  const std::string& commonName = "Fulano Instalado") {
    signer::ArchiveRepository archive{std::wstring()};
    archive.generateKeyPair(widenPassword(alias), 2048);
    std::ostringstream keyPair;
    archive.saveKeyPairPem(widenPassword(password), keyPair);
    keyPairFile_ = folder + "/" + alias + ".pfxk";
    writeFile(keyPairFile_, keyPair.str());

    work_ = std::make_unique<TempDir>();
    writeFile(work_->file("key.pem"), archive.getPrivateKeyPem());
    oracle("openssl req -new -key " + shellWord(work_->file("key.pem")) + " -subj " +
           shellWord("/CN=" + commonName) +
           " -addext 'keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment'"
           " -addext 'basicConstraints=CA:FALSE' -out " +
           shellWord(work_->file("r.pem")));
    oracle("openssl x509 -req -in " + shellWord(work_->file("r.pem")) + " -CA " +
           shellWord(pki::pem("issuing")) + " -CAkey " + shellWord(pki::keyPem("issuing")) +
           " -copy_extensions copy -days 30 -out " + shellWord(work_->file("certificate.pem")));
  }
  const std::string& keyPairFile() const { return keyPairFile_; }
  std::string certificatePem() const { return work_->file("certificate.pem"); }
  std::string keyPem() const { return work_->file("key.pem"); }

 private:
  std::string keyPairFile_;
  std::unique_ptr<TempDir> work_;
};

// A CMS attached signature made by the host with the certificate through the
// repository kind; empty when openssl verifies it over the test PKI.
std::string signAndVerify(HostRun& run, const std::string& repository,
                          const std::string& certificatePem, const std::string& provider = "") {
  std::map<std::string, std::string> fields = with(kCmsAttached, "repository", repository);
  if (!provider.empty()) fields["provider"] = provider;
  const Json::Value answer =
      run.answer(signRequest(fields, byFingerprint(certificatePem), {{1, toBase64("abc")}}));
  if (!answer["result"].isArray() || answer["result"].size() != 1)
    return "sign answered " + compactJson(answer);
  TempDir dir;
  writeFile(dir.file("signature"), fromBase64(answer["result"][0]["value"].asString()));
  std::string output;
  const int status =
      shell("openssl cms -verify -binary -inform DER -in " + dir.file("signature") + " -CAfile " +
                pki::caChain() + " -purpose any -out " + dir.file("content") + " 2>&1",
            &output);
  if (status != 0) return "openssl cms -verify refused: " + output;
  if (readFile(dir.file("content")) != "abc") return "the signature carries other content";
  return "";
}

// ---------------------------------------------------------------- SOFTWARE

TEST(InstallSoftwareCertificate, EachFormOfTheCertificateBecomesAFileAndAStoreKey) {
  const struct {
    const char* form;
    std::string (*text)(const std::string& pemFile);
  } cases[] = {
      {"PEM", [](const std::string& pemFile) { return readFile(pemFile); }},
      {"one-line Base64", base64OneLine},
      {"64-column Base64 with CR LF", base64CrLf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    HostRun run;
    const SoftwareRequest request(run.home(), "a", "Senha123Aa");
    run.answerDialogs({"\"Senha123Aa\""});
    EXPECT_EQ(run.answer(installRequest("SOFTWARE", "a", c.text(request.certificatePem()))),
              resultAnswer(true));
    EXPECT_FALSE(fileExists(request.keyPairFile())) << "the key pair file stays";

    const std::string pfx = run.desktop() + "/a_out.pfx";
    ASSERT_TRUE(fileExists(pfx));
    EXPECT_EQ(fileMode(pfx), 0600u);
    EXPECT_EQ(fileMode(run.desktop()), 0700u);
    const std::string info = oracle("openssl pkcs12 -info -legacy -noout -in " + shellWord(pfx) +
                                    " -passin pass:Senha123Aa");
    EXPECT_NE(info.find("pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"), std::string::npos)
        << info;
    EXPECT_NE(info.find("pbeWithSHA1And40BitRC2-CBC, Iteration 2048"), std::string::npos) << info;
    EXPECT_NE(info.find("MAC: sha1, Iteration 1"), std::string::npos) << info;
    const std::string keys =
        oracle("openssl pkcs12 -legacy -in " + shellWord(pfx) +
               " -passin pass:Senha123Aa -nocerts -nodes | openssl pkey -pubout");
    EXPECT_EQ(keys, oracle("openssl pkey -in " + shellWord(request.keyPem()) + " -pubout"));
    std::string listing;
    EXPECT_EQ(shell("keytool -list -storetype PKCS12 -keystore " + shellWord(pfx) +
                        " -storepass Senha123Aa 2>&1",
                    &listing),
              0)
        << listing;
    EXPECT_NE(listing.find("PrivateKeyEntry"), std::string::npos) << listing;

    const RunResult store = run.run("quori-certstore", {"list", "MY"});
    EXPECT_EQ(store.exitStatus, 0) << store.err;
    EXPECT_NE(store.out.find("[private key]"), std::string::npos) << store.out;
    EXPECT_EQ(signAndVerify(run, "CAPI", request.certificatePem()), "");
  }
}

// The dialog asks for the key pair's password once more, with the key pair file
// named; nothing else.
TEST(InstallSoftwareCertificate, AsksForThePasswordOfTheKeyPairFile) {
  HostRun run;
  const SoftwareRequest request(run.home(), "a", "Senha123Aa");
  run.answerDialogs({"\"Senha123Aa\""});
  Json::Value install = installRequest("SOFTWARE", "a", readFile(request.certificatePem()));
  install["messageValidate"] = "Senha errada, tente de novo";
  EXPECT_EQ(run.answer(install), resultAnswer(true));
  const std::vector<Json::Value> dialogs = run.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0]["function"], "executeCommand");
  const Json::Value sent = parseJson(dialogs[0]["arguments"][0].asString());
  Json::Value params(Json::objectValue);
  params["applyPasswordPolicy"] = "false";
  params["passwordPolicy"] = "";
  params["validatePassword"] = "true";
  params["messageValidate"] = "Senha errada, tente de novo";
  params["hideCancel"] = "false";
  params["repository"] = "CAPI";
  params["provider"] = "";
  params["showConfirmation"] = "false";
  params["messageShowConfirmation"] = "";
  params["messageLabel"] = "Confirme novamente a senha de seu certificado:";
  params["pfxFile"] = request.keyPairFile();
  EXPECT_EQ(sent["messageParams"]["action"], "getPin");
  EXPECT_EQ(sent["messageParams"]["commandParams"], params);
  // The certificate goes along as the log shows it: its length and digest.
  Json::Value shown = install;
  shown["certificatePem"] = logValueText(install["certificatePem"].asString());
  EXPECT_EQ(sent["originalMessage"], shown);
}

TEST(InstallSoftwareCertificate, ANonAsciiPasswordProtectsTheFileAsTyped) {
  HostRun run;
  const std::string password =
      "Se\xC3\xB1\xC3\xA1"
      "123Aa";  // Señá123Aa
  const SoftwareRequest request(run.home(), "a", password);
  run.answerDialogs({"\"" + password + "\""});
  EXPECT_EQ(run.answer(installRequest("SOFTWARE", "a", readFile(request.certificatePem()))),
            resultAnswer(true));
  std::string output;
  EXPECT_EQ(
      shell("openssl pkcs12 -info -legacy -noout -in " + shellWord(run.desktop() + "/a_out.pfx") +
                " -passin " + shellWord("pass:" + password) + " 2>&1",
            &output),
      0)
      << output;
}

// A second request under the same alias never replaces the first file: that
// one holds the first key.
TEST(InstallSoftwareCertificate, ASecondInstallationUnderTheSameAliasTakesTheNextFreeName) {
  HostRun run;
  const SoftwareRequest first(run.home(), "a", "Senha123Aa", "Primeiro");
  run.answerDialogs({"\"Senha123Aa\""});
  ASSERT_EQ(run.answer(installRequest("SOFTWARE", "a", readFile(first.certificatePem()))),
            resultAnswer(true));
  const std::string firstFile = readFile(run.desktop() + "/a_out.pfx");

  const SoftwareRequest second(run.home(), "a", "Outra456Bb", "Segundo");
  run.answerDialogs({"\"Outra456Bb\""});
  EXPECT_EQ(run.answer(installRequest("SOFTWARE", "a", readFile(second.certificatePem()))),
            resultAnswer(true));
  EXPECT_EQ(readFile(run.desktop() + "/a_out.pfx"), firstFile);
  EXPECT_EQ(folderEntries(run.desktop()), (std::vector<std::string>{"a_out (1).pfx", "a_out.pfx"}));
  const std::string subject =
      oracle("openssl pkcs12 -legacy -in " + shellWord(run.desktop() + "/a_out (1).pfx") +
             " -passin pass:Outra456Bb -nokeys -clcerts | openssl x509 -noout -subject");
  EXPECT_NE(subject.find("Segundo"), std::string::npos) << subject;
}

// A refusal after the dialog keeps the key pair file for another try, writes
// no PKCS#12 file and leaves an earlier one as it was.
TEST(InstallSoftwareCertificate, ARefusalKeepsTheKeyPairAndEveryFile) {
  const struct {
    const char* what;
    std::string password;
    std::string certificate;  // PEM file; "" for the request's own
    std::string error;        // the answer's text, or its beginning when it ends in ": "
  } cases[] = {
      {"wrong password", "Errada999Zz", "", "Error while serializing: "},
      {"another key's certificate", "Senha123Aa", pki::pem("person"), kNotThisKey},
      {"the issuing CA's certificate", "Senha123Aa", pki::pem("issuing"), kNotThisKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostRun run;
    const SoftwareRequest request(run.home(), "a", "Senha123Aa");
    const std::string keyPair = readFile(request.keyPairFile());
    shell("mkdir -m 700 " + shellWord(run.desktop()));
    writeFile(run.desktop() + "/a_out.pfx", "an earlier archive");
    run.answerDialogs({"\"" + c.password + "\""});
    const Json::Value answer = run.answer(
        installRequest("SOFTWARE", "a",
                       readFile(c.certificate.empty() ? request.certificatePem() : c.certificate)));
    const std::string error = answer["error"].asString();
    if (c.error.back() == ' ') {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(readFile(request.keyPairFile()), keyPair);
    EXPECT_EQ(folderEntries(run.desktop()), std::vector<std::string>{"a_out.pfx"});
    EXPECT_EQ(readFile(run.desktop() + "/a_out.pfx"), "an earlier archive");
    EXPECT_EQ(run.run("quori-certstore", {"list", "MY"}).out.find("[private key]"),
              std::string::npos);
  }
}

// ------------------------------------------------- before and at the dialog

TEST(InstallCertificateRequest, MissingPiecesAreRefusedBeforeAnyDialog) {
  HostRun run;
  const std::string person = readFile(pki::pem("person"));
  // A key pair that the alias "../x" would reach outside the profile folder.
  const SoftwareRequest outside(run.outside(""), "x", "Senha123Aa");
  const std::string outsideKeyPair = readFile(outside.keyPairFile());
  Json::Value noCertificate = installRequest("SOFTWARE", "a", "");
  Json::Value noKind = installRequest("", "a", person);
  Json::Value noAlias = installRequest("SOFTWARE", "", person);
  const struct {
    const char* what;
    Json::Value request;
    Json::Value answer;
  } cases[] = {
      {"no key pair file", installRequest("SOFTWARE", "a", person),
       errorAnswer("CSR não encontrada.")},
      {"an alias leaving the profile folder", installRequest("SOFTWARE", "../x", person),
       errorAnswer("Alias inválido")},
      // The desktop file would read "a_out.pfx" backwards.
      {"an alias reordering its file name", installRequest("SOFTWARE", "a\u202e", person),
       errorAnswer("Alias inválido")},
      {"no certificatePem", noCertificate, errorAnswer("error")},
      {"no issuingType", noKind, errorAnswer("error")},
      {"no alias", noAlias, errorAnswer("error")},
  };
  run.answerDialogs({"\"Senha123Aa\""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run.answer(c.request), c.answer);
    EXPECT_TRUE(run.dialogs().empty());
  }
  EXPECT_EQ(readFile(outside.keyPairFile()), outsideKeyPair);
}

// Without "provider", or with one of 512 bytes or more, a token request is
// refused after the PIN and no module is loaded: not even the 511 bytes of a
// longer path that name a real module.
TEST(InstallCertificateRequest, ATokenRequestNeedsAModulePathThatFits) {
  MockPkcs11Token mock;
  const std::string module = MockPkcs11Token::modulePath();
  const std::string cutToModule = std::string(511 - module.size(), '/') + module + "x";
  ASSERT_EQ(cutToModule.size(), 512u);
  for (const std::string& provider : {std::string(), cutToModule}) {
    SCOPED_TRACE(provider.size());
    HostRun run;
    run.addEnvironment(mock.environment());
    run.answerDialogs({"\"1234\""});
    EXPECT_EQ(run.answer(installRequest("HARDWARE", "a", readFile(pki::pem("person")), provider)),
              errorAnswer("error"));
    EXPECT_EQ(run.dialogs().size(), 1u);
    EXPECT_TRUE(mock.calls().empty());
  }
}

TEST(InstallCertificateRequest, OtherKindsShowTheDialogAndInstallNothing) {
  for (const char* kind : {"CAPI", "PKCS11"}) {
    SCOPED_TRACE(kind);
    HostRun run;
    run.answerDialogs({"\"Senha123Aa\""});
    EXPECT_EQ(run.answer(installRequest(kind, "a", readFile(pki::pem("person")))),
              resultAnswer(false));
    const std::vector<Json::Value> dialogs = run.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    const Json::Value params =
        parseJson(dialogs[0]["arguments"][0].asString())["messageParams"]["commandParams"];
    EXPECT_EQ(params["repository"], "CAPI");
    EXPECT_EQ(params["messageLabel"], "Confirme novamente a senha de seu certificado:");
    EXPECT_EQ(params["pfxFile"], run.home() + "/a.pfxk");
    EXPECT_FALSE(fileExists(run.desktop()));
    EXPECT_EQ(run.run("quori-certstore", {"list"}).out.find("Fulano"), std::string::npos);
  }
}

// No answer from the dialog, a cancel, an empty or overlong password or a
// failed dialog: nothing is opened, the token is not even loaded (no PIN try
// is spent).
TEST(InstallCertificateRequest, AnUnansweredDialogCancels) {
  MockPkcs11Token::Options options;
  options.objects = {{"keyPair", "a1", pki::keyDer("person"), "person key"}};
  MockPkcs11Token mock(options);
  const struct {
    const char* what;
    std::string kind;
    std::vector<std::string> script;
  } cases[] = {
      {"no script line, token", "HARDWARE", {}},
      {"cancel, token", "HARDWARE", {"null"}},
      {"dialog error, token", "HARDWARE", {R"({"error":{"id":"7","message":"Falhou"}})"}},
      {"empty password, software", "SOFTWARE", {"\"\""}},
      {"a password too long for the dialog, software",
       "SOFTWARE",
       {"\"" + std::string(2048, 'a') + "\""}},
      {"no script line, software", "SOFTWARE", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostRun run;
    run.addEnvironment(mock.environment());
    const SoftwareRequest request(run.home(), "a", "Senha123Aa");
    mock.clearJournal();
    run.answerDialogs(c.script);
    EXPECT_EQ(run.answer(installRequest(c.kind, "a", readFile(request.certificatePem()),
                                        MockPkcs11Token::modulePath())),
              errorAnswer("Operação cancelada."));
    EXPECT_TRUE(mock.calls().empty());
    EXPECT_TRUE(fileExists(request.keyPairFile()));
    EXPECT_FALSE(fileExists(run.desktop()));
  }
}

// ---------------------------------------------------------------- HARDWARE

class InstallTokenCertificate : public ::testing::Test {
 protected:
  // A key pair made on the token as createCsr makes it, and the certificate
  // the issuing CA made for its public key.
  void makeKeyPairAndCertificate() {
    {
      signer::HardwareRepository repository(SoftHsmToken::kModule);
      repository.login(widenPassword(token_.pin()));
      keyId_ = hexOf(repository.generateKeyPair(L"a", 2048).keyId);
      repository.logout();
    }
    std::string output;
    ASSERT_EQ(token_.pkcs11Tool({"--read-object", "--type", "pubkey", "--id", keyId_,
                                 "--output-file", work_.file("public.der")},
                                &output),
              0)
        << output;
    writeFile(work_.file("ext"),
              "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n");
    oracle("openssl pkey -pubin -inform DER -in " + work_.file("public.der") + " -out " +
           work_.file("public.pem") +
           " && openssl x509 -new -subj '/CN=Titular Token' -force_pubkey " +
           work_.file("public.pem") + " -CA " + pki::pem("issuing") + " -CAkey " +
           pki::keyPem("issuing") + " -days 30 -extfile " + work_.file("ext") + " -out " +
           certificatePem());
  }

  std::string certificatePem() const { return work_.file("certificate.pem"); }
  Json::Value install(HostRun& run, const std::string& pemFile) {
    run.addEnvironment(token_.environment());
    run.answerDialogs({"\"" + token_.pin() + "\""});
    return run.answer(installRequest("HARDWARE", "a", readFile(pemFile), SoftHsmToken::kModule));
  }

  SoftHsmToken token_;
  TempDir work_;
  std::string keyId_;
};

TEST_F(InstallTokenCertificate, TheCertificateJoinsItsKeyOnTheToken) {
  makeKeyPairAndCertificate();
  HostRun run;
  EXPECT_EQ(install(run, certificatePem()), resultAnswer(true));
  const std::vector<Json::Value> dialogs = run.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  const Json::Value params =
      parseJson(dialogs[0]["arguments"][0].asString())["messageParams"]["commandParams"];
  EXPECT_EQ(params["repository"], "PKCS11");
  EXPECT_EQ(params["provider"], SoftHsmToken::kModule);
  EXPECT_EQ(params["messageLabel"], "Entre com o Senha:");
  EXPECT_EQ(params["pfxFile"], run.home() + "/a.pfxk");

  const std::string label = "Titular Token (" + opensslDate(certificatePem(), "startdate") + " ~ " +
                            opensslDate(certificatePem(), "enddate") + ")";
  std::multiset<std::string> objects;
  for (const ListedObject& object : parseListedObjects(token_.listObjects())) {
    objects.insert(object.kind + " " + object.id +
                   (object.kind == "Public Key Object" ? "" : " " + object.label));
  }
  EXPECT_EQ(objects, (std::multiset<std::string>{"Certificate Object " + keyId_ + " " + label,
                                                 "Private Key Object " + keyId_ + " " + label,
                                                 "Public Key Object " + keyId_}));

  run.answerDialogs({"\"" + token_.pin() + "\""});
  EXPECT_EQ(signAndVerify(run, "PKCS11", certificatePem(), SoftHsmToken::kModule), "");
}

TEST_F(InstallTokenCertificate, ACertificateAlreadyThereIsShownAndRefused) {
  makeKeyPairAndCertificate();
  HostRun run;
  ASSERT_EQ(install(run, certificatePem()), resultAnswer(true));
  const std::string before = token_.listObjects();
  EXPECT_EQ(install(run, certificatePem()), errorAnswer("Certificado já existe"));
  const std::vector<Json::Value> dialogs = run.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1]["function"], "MessageBoxA");
  Json::Value box(Json::arrayValue);
  box.append(Json::Value());
  box.append("Certificado já existe.");
  box.append("Aviso");
  box.append(0x40);
  EXPECT_EQ(dialogs[1]["arguments"], box);
  EXPECT_EQ(token_.listObjects(), before);
}

TEST_F(InstallTokenCertificate, ACertificateWithoutItsKeyOnTheTokenIsRefused) {
  makeKeyPairAndCertificate();
  const std::string before = token_.listObjects();
  HostRun run;
  EXPECT_EQ(install(run, pki::pem("person")), errorAnswer(kNoKeyOnToken));
  EXPECT_EQ(token_.listObjects(), before);
}

// A CA certificate needs no key; the walk over the user's certificates does
// not see it, the installation itself finds it the second time.
TEST_F(InstallTokenCertificate, ACaCertificateIsInstalledOnce) {
  HostRun run;
  EXPECT_EQ(install(run, pki::pem("issuing")), resultAnswer(true));
  EXPECT_EQ(install(run, pki::pem("issuing")), errorAnswer("Certificado já existe"));
  EXPECT_EQ(run.dialogs().back()["function"], "MessageBoxA");
  std::size_t certificates = 0;
  for (const ListedObject& object : parseListedObjects(token_.listObjects())) {
    certificates += object.kind == "Certificate Object";
  }
  EXPECT_EQ(certificates, 1u);
}

// What a software token cannot be made to show: a full token, a refused PIN;
// either way the token is logged out before the answer.
TEST(InstallMockTokenCertificate, FailuresOnTheTokenLogOut) {
  const struct {
    const char* what;
    std::vector<MockPkcs11Token::Failure> failures;
    std::string pin;
    std::string error;
  } cases[] = {
      {"no room for the certificate", {{"C_CreateObject", 0x31}}, "1234", kMemoryFull},
      {"the PIN refused", {}, "4321", "Error while doing login at repository: CKR_PIN_INCORRECT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MockPkcs11Token::Options options;
    options.objects = {{"keyPair", "a1", pki::keyDer("person"), "person key"}};
    options.failures = c.failures;
    MockPkcs11Token mock(options);
    HostRun run;
    run.addEnvironment(mock.environment());
    run.answerDialogs({"\"" + c.pin + "\""});
    EXPECT_EQ(run.answer(installRequest("HARDWARE", "a", readFile(pki::pem("person")),
                                        MockPkcs11Token::modulePath())),
              errorAnswer(c.error));
    const std::vector<MockPkcs11Token::Call> calls = mock.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(mock.count("C_Logout"), 1u);
    EXPECT_EQ(calls.back().function, "C_Finalize");
  }
}

}  // namespace
}  // namespace quori::test
