// sign and listCertificates through the built host, from a framed request to
// a framed answer: parameter errors, repository kinds, and for each kind of
// repository in this build the listing compared with openssl x509 and the
// signatures checked with openssl cms / openssl dgst.
#include "SigningTestSupport.h"
#include "support/SoftHsmToken.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace quori::test;

namespace {

// A failed listing answers with bare text under "error", while a failed sign request answers with
// an object holding an id and a message.
Json::Value textError(const std::string& message) {
  Json::Value e(Json::objectValue);
  e["error"] = message;
  return e;
}

using quori::test::signRequest;

// A sign request whose items are the values, numbered from 1.
Json::Value signRequest(const std::map<std::string, std::string>& fields,
                        const Json::Value& criteria,
                        const std::vector<std::string>& values = {"YWJj"}) {
  std::vector<SignItem> items;
  for (std::size_t i = 0; i < values.size(); ++i)
    items.push_back({static_cast<int>(i + 1), values[i]});
  // The vector of SignItem selects the overload from the support header; passing the strings again
  // would call this function itself. The default value YWJj is "abc" in base64.
  return signRequest(fields, criteria, items);
}

// A host run isolated in a folder of its own: HOME (the certificate stores),
// the dialog script and record.
class HostRun {
 public:
  // Both HOME and XDG_CONFIG_HOME point into the temporary folder, so a run neither sees nor
  // changes the stores of the user who runs the tests. The script starts out empty, which means
  // that no dialog answer is prepared.
  HostRun() {
    writeFile(script(), "");
    env_["HOME"] = home_.path();
    env_["XDG_CONFIG_HOME"] = home_.file(".config");
    env_["QUORI_DIALOG_SCRIPT"] = script();
  }
  const TempDir& home() const { return home_; }
  std::string script() const { return home_.file("dialog-script"); }
  // The dialog answers, one line each.
  void answerDialogs(const std::vector<std::string>& lines) {
    // The script is replaced and not extended, so answers left from an earlier request are
    // dropped. Each line is a JSON value: a quoted string is what the user types, null is a
    // cancelled dialog.
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    writeFile(script(), text);
  }
  void addEnvironment(const std::map<std::string, std::string>& more) {
    // A variable that is already set is overwritten.
    for (const auto& [key, value] : more) env_[key] = value;
  }
  // The environment is passed with each call, so variables added between two requests take effect
  // from the next one.
  Json::Value answer(const Json::Value& request) const {
    return parseJson(answerThroughHost(request, env_));
  }
  // Lets helper programs such as quori-certstore work on the same stores as the host.
  const std::map<std::string, std::string>& environment() const { return env_; }

 private:
  TempDir home_;
  std::map<std::string, std::string> env_;
};

// The map is taken by value, so shared constants such as kCmsAttached stay as they are.
std::map<std::string, std::string> without(std::map<std::string, std::string> fields,
                                           const std::string& key) {
  fields.erase(key);
  return fields;
}

TEST(SignThroughHostTest, ParameterErrorsAnswerTheirCodeAndText) {
  const Json::Value person = byFingerprint(pki::pem("person"));
  // An empty object and the null value of the "no criteria" case are answered differently: the
  // first is a parameter error with code 6, the second gets code 1 and the text of the JSON
  // library.
  const Json::Value noCriteria(Json::objectValue);
  // The requests start from kCmsAttached, so the fields a case changes are what causes its answer.
  // Answers are compared whole, which means the texts must match letter for letter, spelling
  // included.
  const struct {
    const char* name;
    Json::Value request;
    Json::Value answer;
  } cases[] = {
      {"no encoding", signRequest(without(kCmsAttached, "encoding"), person),
       errorAnswer(6, "Trasacao sign - Parametro(encoding) e obrigatario")},
      {"no type", signRequest(without(kCmsAttached, "type"), person),
       errorAnswer(6, "Trasacao sign - Parametro(type) e obrigatario")},
      {"no repository", signRequest(without(kCmsAttached, "repository"), person),
       errorAnswer(6, "Trasacao sign - Parametro(repository) e obrigatario")},
      {"CMS without hash", signRequest(without(kCmsAttached, "hash"), person),
       errorAnswer(6, "Trasacao sign - Parametro(hash) e obrigatario com CMS")},
      {"signType CMS without hash",
       signRequest(with(without(kCmsAttached, "hash"), "signType", "CMS"), person),
       errorAnswer(6, "Trasacao sign - Parametro(hash) e obrigatario com CMS")},
      {"criteria without either", signRequest(kCmsAttached, noCriteria),
       errorAnswer(6,
                   "Critério deve conter um parâmetro (FingerPrint ou Serial Number) de pesquisa")},
      {"no criteria", signRequest(kCmsAttached, Json::Value()),
       errorAnswer(1, "in Json::Value::find(begin, end): requires objectValue or nullValue")},
      {"unknown encoding", signRequest(with(kCmsAttached, "encoding", "hex"), person),
       errorAnswer(6, "Trasacao sign - Parametro(encoding) invalido")},
      {"encoding in capitals", signRequest(with(kCmsAttached, "encoding", "BASE64"), person),
       errorAnswer(6, "Trasacao sign - Parametro(encoding) invalido")},
      {"unknown signType", signRequest(with(kCmsAttached, "signType", "PKCS1"), person),
       errorAnswer(6, "Trasacao sign - Parametro(signType) invalido")},
      {"unknown hash", signRequest(with(kCmsAttached, "hash", "SHA512"), person),
       errorAnswer(6, "Trasacao sign - Parametro(hash) invalido")},
      {"hash in lower case, RSA",
       signRequest(with(with(kCmsAttached, "hash", "sha256"), "signType", "RSA"), person),
       errorAnswer(6, "Trasacao sign - Parametro(hash) invalido")},
      {"unknown repository kind", signRequest(with(kCmsAttached, "repository", "pkcs11"), person),
       errorAnswer(1, "std::exception")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No dialog answer is prepared, so these requests have to be refused without one.
    HostRun run;
    EXPECT_EQ(run.answer(c.request), c.answer);
  }
}

TEST(SignThroughHostTest, ATokenWithoutModuleIsRefusedAfterThePin) {
  HostRun run;
  run.answerDialogs({"\"1234\""});
  EXPECT_EQ(run.answer(signRequest(with(kCmsAttached, "repository", "PKCS11"),
                                   byFingerprint(pki::pem("person")))),
            errorAnswer(1, "Invalid argument in PCKS11 provider"));
  // The request is the same as before and still lacks a provider, yet the cancellation wins. This
  // shows the order: if the module were checked before the PIN dialog, both requests would get
  // code 1.
  run.answerDialogs({"null"});
  EXPECT_EQ(run.answer(signRequest(with(kCmsAttached, "repository", "PKCS11"),
                                   byFingerprint(pki::pem("person")))),
            errorAnswer(10, "Operação Cancelada."));
}

TEST(ListThroughHostTest, KindsTheFactoryCannotMake) {
  // Kind names are case sensitive. The lower case "pkcs11" comes with a provider, so its failure
  // is due to the name and not to a missing module, which has a text of its own.
  const struct {
    const char* name;
    Json::Value request;
    Json::Value answer;
  } cases[] = {
      {"token kind in lower case", listRequest("pkcs11", "/usr/lib/softhsm/libsofthsm2.so"),
       textError("std::exception")},
      {"unknown kind", listRequest("WINDOWS"), textError("std::exception")},
      {"PKCS11 without provider", listRequest("PKCS11"),
       textError("Invalid argument in PCKS11 provider")},
      {"HARDWARE without provider", listRequest("HARDWARE"),
       textError("Invalid argument in PCKS11 provider")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun run;
    EXPECT_EQ(run.answer(c.request), c.answer);
  }
}

// The signatures of every form, made through the host with the certificate
// that criteria names, checked by openssl.
void expectEveryFormVerifies(const HostRun& run, std::map<std::string, std::string> fields,
                             const std::string& pem) {
  // One byte of each value, including zero and bytes that are not valid UTF-8. Such content can
  // only travel as base64.
  const std::string binary = [] {
    std::string b;
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
    return b;
  }();
  // Large enough to be read in place and digested in several slices.
  const std::string large = [] {
    std::string b(300 * 1024, '\0');
    // Since 7 is odd, i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern:
    // byte 0 is 0, while byte 256 is 1792 + 1, which is 1 after truncation. Slices that were
    // swapped or read twice therefore change the digest.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + i / 251);
    return b;
  }();
  // The digest comes from the openssl command and not from the code under test. With -binary it is
  // the raw 32 bytes and not hex text.
  const std::string digest = [&] {
    TempDir dir;
    writeFile(dir.file("content"), binary);
    std::string out;
    shell("openssl dgst -sha256 -binary " + dir.file("content"), &out);
    return out;
  }();
  // The entries in more override the caller's fields. The hash member is only for the verifier,
  // which needs it for the RSA signature over a digest; what the host is told stands in the
  // request fields.
  const struct {
    const char* name;
    std::map<std::string, std::string> more;
    std::string value;
    SignatureForm form;
    const char* hash;
  } forms[] = {
      {"attached", {{"type", "attached"}}, toBase64(binary), SignatureForm::CmsAttached, ""},
      {"detached", {{"type", "detached"}}, toBase64(binary), SignatureForm::CmsDetached, ""},
      {"large attached", {{"type", "attached"}}, toBase64(large), SignatureForm::CmsAttached, ""},
      {"large detached", {{"type", "detached"}}, toBase64(large), SignatureForm::CmsDetached, ""},
      {"text detached",
       {{"type", "detached"}, {"encoding", "text"}},
       "texto assinado",
       SignatureForm::CmsDetached,
       ""},
      {"over a digest",
       {{"type", "detached"}, {"applayDigest", "false"}},
       toBase64(digest),
       SignatureForm::CmsDetached,
       ""},
      {"RSA",
       {{"type", "attached"}, {"signType", "RSA"}},
       toBase64(binary),
       SignatureForm::RsaDigest,
       "sha256"},
      {"raw RSA",
       {{"type", "attached"}, {"signType", "RSA"}, {"hash", ""}},
       toBase64(digest),
       SignatureForm::RsaRaw,
       ""},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    std::map<std::string, std::string> request = fields;
    for (const auto& [key, value] : f.more) request[key] = value;
    // An empty hash in the table means that the request must not have the field at all. The lookup
    // itself also adds an empty entry when the key is missing, and that is removed here too.
    if (request["hash"].empty()) request.erase("hash");
    const Json::Value answer = run.answer(signRequest(request, byFingerprint(pem), {f.value}));
    // The lines below index into the array, so the function has to stop here if the host answered
    // with an error.
    ASSERT_TRUE(answer["result"].isArray()) << compactJson(answer);
    // With the text encoding the value is the content itself; otherwise it has to be decoded
    // first.
    const std::string content = f.more.count("encoding") ? f.value : fromBase64(f.value);
    // With applayDigest set to false the request carries only the digest, but the CMS signature
    // must still verify against the content the digest was made from. Raw RSA has no such field
    // and is verified against the digest it was given.
    const std::string signedContent = f.more.count("applayDigest") ? binary : content;
    EXPECT_EQ(verifyWithOpenssl(f.form, fromBase64(answer["result"][0]["value"].asString()),
                                signedContent, pem, f.hash),
              "");
    // Items are numbered from 1, and the id comes back as text although it was sent as a number.
    EXPECT_EQ(answer["result"][0]["id"], "1");
  }
}

// The user's stores, filled with quori-certstore: the test PKI's CAs, the
// person's PKCS#12 (certificate and key) and further certificates without key.
void fillStores(const HostRun& run, const std::vector<std::string>& personalWithoutKey) {
  const std::string tool = binDir() + "/quori-certstore";
  RunOptions options;
  options.env = run.environment();
  auto store = [&](std::vector<std::string> args, const std::string& input = "") {
    // The argument list includes the program name in first place, as argv does.
    args.insert(args.begin(), tool);
    options.input = input;
    const RunResult r = runProgram(tool, args, options);
    // A failed ASSERT leaves only this lambda. The test is marked as failed, but the remaining
    // store calls still run.
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  };
  store({"add", "ROOT", pki::pem("root")});
  store({"add", "CA", pki::pem("intermediate")});
  store({"add", "CA", pki::pem("issuing")});
  // The password goes through standard input, ended by a newline, and so does not appear in the
  // argument list.
  store({"import-pfx", "--password-stdin", pki::pkcs12("person")}, pki::kPassword + "\n");
  // Adding to MY stores a certificate alone. It can then be listed but cannot sign, which the
  // signing test uses for the company certificate.
  for (const auto& pem : personalWithoutKey) store({"add", "MY", pem});
}

TEST(StoresThroughHostTest, ListingSaysWhatOpensslReads) {
  HostRun run;
  std::vector<std::string> others;
  for (const char* name : {"company", "policy-vacant", "policy-unknown", "policy-none",
                           "dates-utctime", "dates-generalized", "expired", "no-cn"}) {
    others.push_back(pki::pem(name));
  }
  fillStores(run, others);
  std::vector<std::string> all = {pki::pem("person")};
  // Certificates without a key are expected in the listing as well, so the person and all the
  // others are compared.
  all.insert(all.end(), others.begin(), others.end());
  const Json::Value expected = expectedListing(all);
  // An empty kind must behave like "CAPI", and the provider given with the request must have no
  // effect on either.
  for (const char* kind : {"CAPI", ""}) {
    SCOPED_TRACE(kind);
    const Json::Value answer = run.answer(listRequest(kind, "ignored"));
    ASSERT_TRUE(answer["result"].isArray()) << compactJson(answer);
    // The stores keep their own order: compare by fingerprint.
    std::map<std::string, Json::Value> byFingerprint;
    for (const auto& object : answer["result"])
      byFingerprint[object["fingerprint"].asString()] = object;
    // Equal sizes, together with finding each expected fingerprint below, rule out an additional
    // certificate. A missing one reads as null from the map and fails the comparison.
    ASSERT_EQ(byFingerprint.size(), expected.size());
    for (const auto& object : expected)
      EXPECT_EQ(byFingerprint[object["fingerprint"].asString()], object);
  }
  // This run has a new folder without any stores. The result is then null and not an empty array.
  EXPECT_EQ(HostRun().answer(listRequest("CAPI")), parseJson("{\"result\":null}"));
}

TEST(StoresThroughHostTest, SignaturesOfEveryFormVerify) {
  HostRun run;
  fillStores(run, {pki::pem("company")});
  expectEveryFormVerifies(run, kCmsAttached, pki::pem("person"));
  // A certificate without its key cannot sign.
  const Json::Value answer =
      run.answer(signRequest(kCmsAttached, byFingerprint(pki::pem("company"))));
  // Only the code is fixed here; the whole answer is printed if it differs.
  EXPECT_EQ(answer["error"]["id"], "1") << compactJson(answer);
}

// A SoftHSM2 token holding the person's and the company's certificates and keys.
class TokenThroughHostTest : public ::testing::Test {
 protected:
  // In PKCS#11 a certificate and its private key belong together by their common id, so each pair
  // is written under the same one, "01" or "02". The token's environment has to be added to the
  // run, or the host would not find this token.
  void SetUp() override {
    token_ = std::make_unique<SoftHsmToken>();
    token_->writeCertificate(pki::der("person"), "01", "person");
    token_->writePrivateKey(pki::keyDer("person"), "01", "person");
    token_->writeCertificate(pki::der("company"), "02", "company");
    token_->writePrivateKey(pki::keyDer("company"), "02", "company");
    run_.addEnvironment(token_->environment());
  }
  std::map<std::string, std::string> tokenFields(const std::string& kind) const {
    return with(with(kCmsAttached, "repository", kind), "provider", SoftHsmToken::kModule);
  }

  std::unique_ptr<SoftHsmToken> token_;
  HostRun run_;
};

TEST_F(TokenThroughHostTest, ListingSaysWhatOpensslReads) {
  // The token holds only the two end certificates. The CA certificates come from the user's
  // stores, which are filled here for that reason.
  fillStores(run_, {});
  const Json::Value expected = expectedListing({pki::pem("person"), pki::pem("company")});
  // No dialog answer is prepared, so the listing has to work without a PIN for both kinds.
  for (const char* kind : {"PKCS11", "HARDWARE"}) {
    SCOPED_TRACE(kind);
    const Json::Value answer = run_.answer(listRequest(kind, SoftHsmToken::kModule));
    ASSERT_TRUE(answer["result"].isArray()) << compactJson(answer);
    std::map<std::string, Json::Value> byFingerprint;
    for (const auto& object : answer["result"])
      byFingerprint[object["fingerprint"].asString()] = object;
    ASSERT_EQ(byFingerprint.size(), expected.size());
    for (const auto& object : expected)
      EXPECT_EQ(byFingerprint[object["fingerprint"].asString()], object);
  }
}

// The stores are left empty in this test, so the key that signs can only be the one on the token.
TEST_F(TokenThroughHostTest, SignaturesOfEveryFormVerify) {
  std::vector<std::string> pins(6, "\"" + token_->pin() + "\"");
  run_.answerDialogs(pins);
  expectEveryFormVerifies(run_, tokenFields("PKCS11"), pki::pem("person"));
}

TEST_F(TokenThroughHostTest, CancelWrongPinAndTheKindWithoutPin) {
  run_.answerDialogs({"null"});
  EXPECT_EQ(run_.answer(signRequest(tokenFields("PKCS11"), byFingerprint(pki::pem("person")))),
            errorAnswer(10, "Operação Cancelada."));
  run_.answerDialogs({"\"4321\""});
  const Json::Value wrong =
      run_.answer(signRequest(tokenFields("PKCS11"), byFingerprint(pki::pem("person"))));
  EXPECT_EQ(wrong["error"]["id"], "1") << compactJson(wrong);
  // The message is searched for the PKCS#11 error name only, so the words around it may change
  // without breaking the test.
  EXPECT_NE(wrong["error"]["message"].asString().find("CKR_PIN_INCORRECT"), std::string::npos)
      << compactJson(wrong);

  // "HARDWARE" asks no PIN and logs nobody in: the token's private keys stay hidden.
  run_.answerDialogs({"\"" + token_->pin() + "\""});
  // The record is switched on only now, because the two requests above did open dialogs and would
  // have left entries in it.
  run_.addEnvironment({{"QUORI_DIALOG_RECORD", run_.home().file("dialogs")}});
  const Json::Value hidden =
      run_.answer(signRequest(tokenFields("HARDWARE"), byFingerprint(pki::pem("person"))));
  EXPECT_EQ(hidden["error"]["id"], "1") << compactJson(hidden);
  // A record that was never created and one that is empty both count as no dialog.
  EXPECT_FALSE(fileExists(run_.home().file("dialogs")) &&
               !readFile(run_.home().file("dialogs")).empty());
}

TEST(TokenPinThroughHostTest, APinReachesTheTokenAsTyped) {
  SoftHsmToken::Options options;
  // The PIN has 7 characters but takes 10 bytes, two for the accented letter and three for the
  // euro sign. Any other encoding gives the token a different PIN.
  options.pin = "s\xC3\xA9nha-\xE2\x82\xAC";  // "sénha-€" in UTF-8
  SoftHsmToken token(options);
  token.writeCertificate(pki::der("person"), "01", "person");
  token.writePrivateKey(pki::keyDer("person"), "01", "person");
  HostRun run;
  run.addEnvironment(token.environment());
  // The same PIN written with JSON escapes. The host must decode them and hand the token the UTF-8
  // bytes it was set up with, or the login fails.
  run.answerDialogs({"\"s\\u00e9nha-\\u20ac\""});
  const Json::Value answer = run.answer(signRequest(
      with(with(kCmsAttached, "repository", "PKCS11"), "provider", SoftHsmToken::kModule),
      byFingerprint(pki::pem("person"))));
  ASSERT_TRUE(answer["result"].isArray()) << compactJson(answer);
  // The content is "abc" because the request uses the default value.
  EXPECT_EQ(verifyWithOpenssl(SignatureForm::CmsAttached,
                              fromBase64(answer["result"][0]["value"].asString()), "abc",
                              pki::pem("person")),
            "");
}

// The user's software keystore holding the person's certificate and key,
// added as a second host would add it, the key protected with kEntryPassword.
class KeystoreThroughHostTest : public ::testing::Test {
 protected:
  // This password protects the key entry in the keystore, so it is what the dialog must be given
  // when signing.
  static constexpr const char* kEntryPassword = "senha do certificado";
  void SetUp() override {
    writeFile(run_.home().file("p12-password"), pki::kPassword);
    writeFile(run_.home().file("entry-password"), kEntryPassword);
    RunOptions options;
    options.env = run_.environment();
    // The path of the peer program comes from a macro set by the build. The peer runs in the
    // environment of run_, so the entry lands in the keystore that the host reads later.
    const std::string peer = QUORI_REPO_PEER;
    const RunResult added =
        runProgram(peer,
                   {peer, "add", pki::pkcs12("person"), run_.home().file("p12-password"),
                    run_.home().file("entry-password"), "1"},
                   options);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // keystore without the entry.
    ASSERT_EQ(added.exitStatus, 0) << added.out << added.err;
  }
  HostRun run_;
};

TEST_F(KeystoreThroughHostTest, ListingSaysWhatOpensslReadsWithoutChains) {
  Json::Value expected(Json::objectValue);
  // The false argument leaves the certificate chains out of the expectation. With one certificate
  // there is no order to allow for, so the whole answer can be compared directly.
  expected["result"] = expectedListing({pki::pem("person")}, false);
  EXPECT_EQ(run_.answer(listRequest("REPO")), expected);
}

TEST_F(KeystoreThroughHostTest, TheCertificatesPasswordOpensItsKey) {
  const std::map<std::string, std::string> fields = with(kCmsAttached, "repository", "REPO");
  run_.answerDialogs(std::vector<std::string>(6, "\"" + std::string(kEntryPassword) + "\""));
  expectEveryFormVerifies(run_, fields, pki::pem("person"));

  // A wrong password is an ordinary failure with code 1, while the cancelled dialog after it keeps
  // its own code 10, the same as for a token.
  run_.answerDialogs({"\"senha errada\""});
  const Json::Value wrong = run_.answer(signRequest(fields, byFingerprint(pki::pem("person"))));
  EXPECT_EQ(wrong["error"]["id"], "1") << compactJson(wrong);
  run_.answerDialogs({"null"});
  EXPECT_EQ(run_.answer(signRequest(fields, byFingerprint(pki::pem("person")))),
            errorAnswer(10, "Operação Cancelada."));
}

TEST(SoftwareThroughHostTest, TheInMemoryRepositoryStartsEmpty) {
  HostRun run;
  EXPECT_EQ(run.answer(listRequest("SOFTWARE")), parseJson("{\"result\":null}"));
  // No certificate can match in an empty repository, so the answer is code 2. That differs from
  // the code 1 given when the certificate is found but its key cannot be used.
  EXPECT_EQ(run.answer(signRequest(with(kCmsAttached, "repository", "SOFTWARE"),
                                   byFingerprint(pki::pem("person")))),
            errorAnswer(2, "Certificado não encontrado"));
}

}  // namespace
