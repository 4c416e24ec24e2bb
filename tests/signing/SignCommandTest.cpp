// sign in process, over a repository of the tests' own: every form of
// signature checked by openssl, the choice of the certificate, the errors
// that need a certificate, and the PIN dialog of the token kinds.
#include "../dialog/ScriptedDialogFixture.h"
#include "KeyFileRepository.h"
#include "LogValueText.h"
#include "SigningTestSupport.h"
#include "commands/SignCommand.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace quori::test;

namespace {

// The command over a given repository instead of the factory's.
class SignWith : public QuorivaneLibrary::SignCommand {
 public:
  // The repository is copied into the command, so beforeSigning and the other settings must be in
  // place before it is passed in.
  explicit SignWith(KeyFileRepository repository) : repository_(std::move(repository)) {}
  std::vector<std::string> opened;  // "kind|provider" of each repository asked for
  const KeyFileRepository& repository() const { return repository_; }

 protected:
  std::unique_ptr<quori::signer::Repository> openRepository(const std::string& kind,
                                                            const std::string& provider) override {
    // For a token kind this gives, for example, "PKCS11|/opt/token/module.so". An empty list shows
    // that the command stopped before it asked for a repository.
    opened.push_back(kind + "|" + provider);
    return std::make_unique<KeyFileRepository>(repository_);  // copies share what they record
  }

 private:
  KeyFileRepository repository_;
};

// The result is the raw digest, not hexadecimal text: 32 bytes for SHA256 and 20 for SHA1. The
// name must be one OpenSSL knows, since the lookup result is passed on unchecked.
std::string digestOf(const std::string& content, const char* hash) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(content.data(), content.size(), out, &size, EVP_get_digestbyname(hash), nullptr);
  return std::string(reinterpret_cast<char*>(out), size);
}

// The 512 bytes hold each value twice, zero included, so code that treats the content as a C
// string or as text would cut or change it.
std::string everyByte() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes + bytes;
}

// The serial number is given as JSON text; a case below builds the same criterion with a JSON
// number.
Json::Value bySerial(const std::string& serial) {
  Json::Value c(Json::objectValue);
  c["serialNumber"] = serial;
  return c;
}

// Two certificates with different keys, so a command that picks the wrong one makes a signature
// that does not verify against person.
KeyFileRepository personAndCompany() {
  return KeyFileRepository(
      {{pki::pem("person"), pki::keyPem("person")}, {pki::pem("company"), pki::keyPem("company")}});
}

// The certificate a CMS signature carries, as PEM.
std::string signerOf(const std::string& der) {
  // Works for attached signatures only, as no separate content is given to openssl. With -noverify
  // the certificate chain is not checked but the signature is. If openssl writes no signer file,
  // the empty result makes the caller's comparison fail.
  TempDir dir;
  writeFile(dir.file("sig"), der);
  std::string output;
  EXPECT_EQ(shell("openssl cms -verify -noverify -binary -inform DER -in " + dir.file("sig") +
                      " -signer " + dir.file("signer.pem") + " -out /dev/null",
                  &output),
            0)
      << output;
  return fileExists(dir.file("signer.pem")) ? readFile(dir.file("signer.pem")) : "";
}

// Passing the file through openssl gives it the same layout as the signer file openssl writes, so
// the two texts can be compared directly.
std::string x509Pem(const std::string& pemFile) {
  std::string output;
  shell("openssl x509 -in " + pemFile, &output);
  return output;
}

// One row holds the request fields, the plain contents, and how openssl has to check the result.
// The repository field is not part of a row; the loop adds it.
struct FormCase {
  const char* name;
  std::map<std::string, std::string> fields;
  std::vector<std::string> contents;  // one item each
  // How each item's value is made from its content.
  enum class Value { Text, Base64, Base64Digest } value;
  SignatureForm form;
  // For Base64Digest it names the digest that is sent as the value; for RsaDigest it is the name
  // handed to openssl.
  const char* hash;  // for openssl dgst, or the digest of the value
};

TEST(SignCommandTest, EveryFormSignsExactlyTheContentAndOpensslAgrees) {
  const std::string binary = everyByte();
  // Whole blocks of 512 bytes are added until the limit is reached: 586 of them, or 300032 bytes,
  // which become 400044 characters of Base64.
  std::string large;  // far beyond what a recursive pattern match survives
  while (large.size() < 300000) large += binary;
  // The rows vary encoding, type, signType, hash and applayDigest, with spellings such as SHA-1
  // and SHA1 side by side. An empty content is among them, and the raw RSA row sends 32 and 64
  // bytes that must be signed without a DigestInfo around them.
  const FormCase cases[] = {
      {"text, attached",
       {{"encoding", "text"}, {"type", "attached"}, {"hash", "SHA256"}},
       {"Olá, mundo!\n", "segundo item"},
       FormCase::Value::Text,
       SignatureForm::CmsAttached,
       ""},
      {"Base64 binary, attached, SHA-1",
       {{"encoding", "base64"}, {"type", "attached"}, {"hash", "SHA-1"}},
       {binary, ""},
       FormCase::Value::Base64,
       SignatureForm::CmsAttached,
       ""},
      {"Base64 of 300 kB, attached",
       {{"encoding", "base64"}, {"type", "attached"}, {"hash", "SHA256"}},
       {large},
       FormCase::Value::Base64,
       SignatureForm::CmsAttached,
       ""},
      {"text, detached",
       {{"encoding", "text"}, {"type", "detached"}, {"signType", "CMS"}, {"hash", "SHA-256"}},
       {"texto assinado"},
       FormCase::Value::Text,
       SignatureForm::CmsDetached,
       ""},
      {"Base64 binary, detached",
       {{"encoding", "base64"}, {"type", "detached"}, {"hash", "SHA1"}},
       {binary, "abc"},
       FormCase::Value::Base64,
       SignatureForm::CmsDetached,
       ""},
      {"Base64 detached, applayDigest true",
       {{"encoding", "base64"}, {"type", "detached"}, {"hash", "SHA256"}, {"applayDigest", "true"}},
       {binary},
       FormCase::Value::Base64,
       SignatureForm::CmsDetached,
       ""},
      {"Base64 detached over a SHA-256 digest",
       {{"encoding", "base64"},
        {"type", "detached"},
        {"hash", "SHA256"},
        {"applayDigest", "false"}},
       {"conteúdo do documento", binary},
       FormCase::Value::Base64Digest,
       SignatureForm::CmsDetached,
       "SHA256"},
      {"Base64 detached over a SHA-1 digest",
       {{"encoding", "base64"}, {"type", "detached"}, {"hash", "SHA1"}, {"applayDigest", "false"}},
       {"conteúdo"},
       FormCase::Value::Base64Digest,
       SignatureForm::CmsDetached,
       "SHA1"},
      {"RSA over SHA-256",
       {{"encoding", "base64"}, {"type", "attached"}, {"signType", "RSA"}, {"hash", "SHA256"}},
       {binary, "abc"},
       FormCase::Value::Base64,
       SignatureForm::RsaDigest,
       "sha256"},
      {"RSA over SHA-1",
       {{"encoding", "base64"}, {"type", "detached"}, {"signType", "RSA"}, {"hash", "SHA-1"}},
       {"abc"},
       FormCase::Value::Base64,
       SignatureForm::RsaDigest,
       "sha1"},
      {"raw RSA without hash",
       {{"encoding", "base64"}, {"type", "detached"}, {"signType", "RSA"}},
       {digestOf("abc", "SHA256"), binary.substr(0, 64)},
       FormCase::Value::Base64,
       SignatureForm::RsaRaw,
       ""},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the row is const and the repository field still has to be added.
    std::map<std::string, std::string> fields = c.fields;
    fields["repository"] = "CAPI";
    std::vector<SignItem> items;
    for (std::size_t i = 0; i < c.contents.size(); ++i) {
      const std::string& content = c.contents[i];
      // Text goes as it is, Base64 turns "abc" into "YWJj", and Base64Digest sends the digest
      // instead of the content, so a SHA256 digest of 32 bytes travels as 44 characters.
      const std::string value = c.value == FormCase::Value::Text ? content
                                : c.value == FormCase::Value::Base64
                                    ? toBase64(content)
                                    : toBase64(digestOf(content, c.hash));
      // The first id is the number 7 and the later ones are texts such as "item-1", so both kinds
      // of id are covered.
      items.push_back({i == 0 ? Json::Value(7) : Json::Value("item-" + std::to_string(i)), value});
    }
    SignWith command(personAndCompany());
    const Json::Value answer = parseJson(
        answerInProcess(command, signRequest(fields, byFingerprint(pki::pem("person")), items)));
    // Both checks stop the test at once, because the loop below indexes the array.
    ASSERT_TRUE(answer["result"].isArray()) << compactJson(answer);
    ASSERT_EQ(answer["result"].size(), c.contents.size());
    for (std::size_t i = 0; i < c.contents.size(); ++i) {
      const Json::Value& result = answer["result"][static_cast<Json::ArrayIndex>(i)];
      // The number 7 comes back as the text "7", and the results keep the order of the items.
      EXPECT_EQ(result["id"], Json::Value(i == 0 ? "7" : "item-" + std::to_string(i)));
      // Comparing the whole list of names shows that a result has no further member.
      EXPECT_EQ(result.getMemberNames(), (std::vector<std::string>{"id", "value"}));
      const std::string signature = fromBase64(result["value"].asString());
      // The signature is checked against the original content, not the value that was sent, so a
      // digest sent in its place must give a signature that fits the document. An empty text means
      // openssl agreed.
      EXPECT_EQ(verifyWithOpenssl(c.form, signature, c.contents[i], pki::pem("person"), c.hash), "")
          << "item " << i;
    }
    EXPECT_TRUE(command.repository().logins->empty()) << "CAPI needs no login";
    // The counters are shared with the copy that the command opened, so they show what happened
    // there.
    EXPECT_EQ(*command.repository().logouts, 0);
  }
}

TEST(SignCommandTest, TheCriteriaNameOneCertificate) {
  // Two certificates with the serial number 4660 from different issuers, so the number alone does
  // not settle which one is meant.
  const std::string twinA = issuedCertificate("Gemeo A", "issuing", "4660");
  const std::string twinB = issuedCertificate("Gemeo B", "intermediate", "4660");
  // Both twins are paired with the same key, so only the certificate inside the signature tells
  // which was chosen. The CA comes first and has a key, so it is refused for what it is and not
  // for lacking one.
  const std::vector<KeyFileRepository::Entry> held = {{pki::pem("issuing"), pki::keyPem("issuing")},
                                                      {pki::pem("person"), pki::keyPem("person")},
                                                      {pki::pem("company"), pki::keyPem("company")},
                                                      {twinA, pki::keyPem("fixture")},
                                                      {twinB, pki::keyPem("fixture")}};
  Json::Value twinBBoth = bySerial("4660");
  twinBBoth["fingerprint"] = fingerprintOf(twinB);
  // The serial number 225 belongs to person alone. The fingerprint matches nothing, yet the case
  // below still expects person to sign: a serial number that is unique settles the choice by
  // itself.
  Json::Value unknownBoth = bySerial("225");
  unknownBoth["fingerprint"] = "00 11";
  Json::Value upper(Json::objectValue);
  std::string upperText = fingerprintOf(pki::pem("person"));
  // The cast to unsigned char is needed because std::toupper is undefined for negative values.
  for (char& ch : upperText) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper["fingerprint"] = upperText;
  // A serial number of 20 bytes is 160 bits and fits no built-in integer, so Python converts the
  // hexadecimal digits that openssl prints after the equals sign into decimal.
  std::string companySerial;
  shell("openssl x509 -in " + pki::pem("company") +
            " -noout -serial | cut -d= -f2 | "
            "python3 -c 'import sys; print(int(sys.stdin.read(), 16), end=\"\")'",
        &companySerial);

  // A row fills either signer or error. The hexadecimal rows use E1, which is 225 in decimal, so
  // they name an existing certificate in a form that is not accepted.
  const struct {
    const char* name;
    Json::Value criteria;
    std::string signer;  // the PEM file that must sign, or "" for the error
    Json::Value error;
  } cases[] = {
      {"fingerprint", byFingerprint(pki::pem("company")), pki::pem("company"), {}},
      {"serial number in decimal", bySerial("225"), pki::pem("person"), {}},
      {"serial number as a JSON number",
       [] {
         Json::Value c(Json::objectValue);
         // The same criterion as the row before, but as a JSON number instead of a text.
         c["serialNumber"] = 225;
         return c;
       }(),
       pki::pem("person"),
       {}},
      {"20-byte serial number", bySerial(companySerial), pki::pem("company"), {}},
      {"serial number in hexadecimal", bySerial("E1"), "",
       errorAnswer(2, "Certificado não encontrado")},
      {"serial number as pairs", bySerial("00 e1"), "",
       errorAnswer(2, "Certificado não encontrado")},
      {"fingerprint in capitals", upper, "", errorAnswer(2, "Certificado não encontrado")},
      {"fingerprint of a CA", byFingerprint(pki::pem("issuing")), "",
       errorAnswer(2, "Certificado não encontrado")},
      {"serial number of two issuers", bySerial("4660"), "",
       errorAnswer(2, "Mais de um certificado com este número de série; informe o fingerprint")},
      {"serial number of two issuers and a fingerprint", twinBBoth, twinB, {}},
      {"serial number and an unknown fingerprint", unknownBoth, pki::pem("person"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The braces matter: with round brackets this line would declare a function instead of making
    // a command.
    SignWith command{KeyFileRepository(held)};
    const Json::Value answer = parseJson(
        answerInProcess(command, signRequest(kCmsAttached, c.criteria, {{1, toBase64("abc")}})));
    if (c.signer.empty()) {
      EXPECT_EQ(answer, c.error);
      // The refusal has to come before signing, so no sign() call may have been recorded.
      EXPECT_TRUE(command.repository().signCalls->empty());
    } else {
      ASSERT_TRUE(answer["result"].isArray()) << compactJson(answer);
      // The certificate is taken from the signature itself, which shows who signed and not just
      // that someone did.
      EXPECT_EQ(signerOf(fromBase64(answer["result"][0]["value"].asString())), x509Pem(c.signer));
    }
  }

  // The same certificate met twice is still one certificate.
  SignWith twice(KeyFileRepository(
      {{pki::pem("person"), pki::keyPem("person")}, {pki::pem("person"), pki::keyPem("person")}}));
  const Json::Value answer =
      parseJson(answerInProcess(twice, signRequest(kCmsAttached, bySerial("225"), {{1, "YWJj"}})));
  // Both entries match the serial number, but since they are equal this must not end in the error
  // for several certificates.
  EXPECT_TRUE(answer["result"].isArray()) << compactJson(answer);
}

TEST(SignCommandTest, ErrorsFoundWithTheCertificate) {
  const Json::Value person = byFingerprint(pki::pem("person"));
  // Starts from a request that is otherwise valid and replaces only the content, so the error can
  // come from nothing else.
  auto contentOf = [&](Json::Value content) {
    Json::Value r = signRequest(kCmsAttached, person, {});
    r["content"] = content;
    return r;
  };
  const Json::Value badContent =
      errorAnswer(5, "Lista de conteúdo contida na mensagem mal formatado.");
  const Json::Value badBase64 = errorAnswer(11, "Base64 inválida");
  struct Case {
    const char* name;
    Json::Value request;
    Json::Value answer;
  };
  // A vector, because the loop below adds two rows for each bad Base64 text.
  std::vector<Case> cases = {
      {"content absent",
       [&] {
         Json::Value r = signRequest(kCmsAttached, person, {});
         r.removeMember("content");
         return r;
       }(),
       badContent},
      {"content empty", contentOf(Json::Value(Json::arrayValue)), badContent},
      {"content an object", contentOf(parseJson("{\"value\":\"YWJj\",\"id\":1}")), badContent},
      {"content a text", contentOf("YWJj"), badContent},
      {"content absent, no certificate",
       [&] {
         // This request has two faults: the certificate is not held and the content is absent.
         // Answer 2 instead of 5 shows that the certificate is looked up before the content is
         // examined.
         Json::Value r = signRequest(kCmsAttached, byFingerprint(pki::pem("expired")), {});
         r.removeMember("content");
         return r;
       }(),
       errorAnswer(2, "Certificado não encontrado")},
      {"type neither attached nor detached",
       signRequest(with(kCmsAttached, "type", "ambos"), person, {{1, "YWJj"}}),
       errorAnswer(4, "Type(Attached/Detached) invalido")},
      {"RSA over text",
       signRequest({{"encoding", "text"},
                    {"type", "attached"},
                    {"repository", "CAPI"},
                    {"signType", "RSA"}},
                   person, {{1, "abc"}}),
       errorAnswer(3, "Encoding field deve estar em base64")},
      {"SHA-1 digest for SHA256",
       signRequest(with(with(kCmsAttached, "type", "detached"), "applayDigest", "false"), person,
                   {{1, toBase64(digestOf("abc", "SHA1"))}}),
       errorAnswer(1, "Error at signing: CMS: Tamanho do hash não corresponde ao DigestName")},
      // Refused before anything is asked or signed.
      {"an item that is no object", contentOf(parseJson("[\"YWJj\"]")),
       errorAnswer(6, "Trasacao sign - Parametro(value) e obrigatario em cada item")},
      {"a bad second item", signRequest(kCmsAttached, person, {{1, "YWJj"}, {2, "YWJ"}}),
       badBase64},
  };
  // The texts have a wrong length, too much padding, padding in the middle or at the start, white
  // space, a foreign character, or data after the padding. The last one spells the zero character
  // as an escape, because a C string would end at a real one.
  for (const char* value : {"YWJ", "YWJj=", "YW=j", "YWJjZA=", "YWJj\n", " YWJj", "YWJj ", "YW*j",
                            "=YWJ", "YWJjZA==YWJj", "Y===", "YWJj\\u0000"}) {
    std::string text = value;
    // The ten characters of the last text become five, "YWJj" and a real zero character. The size
    // is tested first because size() - 6 would wrap around for shorter texts.
    if (text.size() > 6 && text.compare(text.size() - 6, 6, "\\u0000") == 0)
      text = text.substr(0, text.size() - 6) + '\0';
    // The name keeps the escaped spelling, so the trace stays readable for the text with the zero
    // character.
    cases.push_back({value, signRequest(kCmsAttached, person, {{1, text}}), badBase64});
    // A detached signature digests its content as it decodes it: same refusals.
    cases.push_back({value,
                     signRequest(with(kCmsAttached, "type", "detached"), person, {{1, text}}),
                     badBase64});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new command for each row keeps one case from affecting the next.
    SignWith command(personAndCompany());
    EXPECT_EQ(parseJson(answerInProcess(command, c.request)), c.answer);
  }

  // A failure of the repository answers its text.
  KeyFileRepository failing = personAndCompany();
  // Set before the command is made, because the command works on copies of the repository and a
  // later change here would not reach them.
  failing.beforeSigning = [] { throw std::runtime_error("CKR_DEVICE_REMOVED (sign)"); };
  SignWith command(failing);
  // The exception text is answered with code 1 and nothing in front of it.
  EXPECT_EQ(parseJson(answerInProcess(command, signRequest(kCmsAttached, person, {{1, "YWJj"}}))),
            errorAnswer(1, "CKR_DEVICE_REMOVED (sign)"));
}

class SignPinTest : public ScriptedDialogFixture {
 protected:
  // Builds a valid attached request for person with a token kind and a module path. The fields in
  // more are written last, so they replace a default of the same name.
  Json::Value tokenRequest(const std::string& kind, std::map<std::string, std::string> more = {}) {
    std::map<std::string, std::string> fields = kCmsAttached;
    fields["repository"] = kind;
    fields["provider"] = "/opt/token/module.so";
    for (const auto& [key, value] : more) fields[key] = value;
    return signRequest(fields, byFingerprint(pki::pem("person")), {{1, "YWJj"}});
  }
};

TEST_F(SignPinTest, TheTokenKindAsksThePinLogsInAndOutAfterwards) {
  // "sénha" in UTF-8: each byte reaches the repository as one wide character.
  script({"\"s\\u00e9nha\""});
  SignWith command(personAndCompany());
  // These two fields differ from the dialog's defaults, so finding them in its parameters below
  // shows that they came from the request.
  const Json::Value request =
      tokenRequest("PKCS11", {{"messageValidate", "PIN errado"}, {"validatePassword", "false"}});
  const Json::Value answer = parseJson(answerInProcess(command, request));
  ASSERT_TRUE(answer["result"].isArray()) << compactJson(answer);
  // Six wide characters for a PIN of five letters: é is the two UTF-8 bytes C3 and A9, and each is
  // widened by itself instead of being decoded to one character.
  EXPECT_EQ(*command.repository().logins,
            (std::vector<std::wstring>{{L's', 0xC3, 0xA9, L'n', L'h', L'a'}}));
  // One login is matched by one logout, counted after the answer was given.
  EXPECT_EQ(*command.repository().logouts, 1);
  EXPECT_EQ(command.opened, (std::vector<std::string>{"PKCS11|/opt/token/module.so"}));

  const auto records = takeRecords();
  // Exactly one dialog call. The size is asserted before the first record is read.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["function"], "executeCommand");
  // The argument is a text that itself contains JSON, so it needs a second parse.
  const Json::Value dialog = parseJson(records[0]["arguments"][0].asString());
  EXPECT_EQ(dialog["messageParams"]["action"], "getPin");
  // The flags are the texts "true" and "false", not JSON booleans. Apart from the two fields set
  // above, the repository and the provider, these are values the request did not give.
  const Json::Value params = parseJson(R"({
    "applyPasswordPolicy": "false", "passwordPolicy": "", "validatePassword": "false",
    "messageValidate": "PIN errado", "hideCancel": "false", "repository": "PKCS11",
    "provider": "/opt/token/module.so", "showConfirmation": "false",
    "messageShowConfirmation": "Deseja realmente executar esta operação",
    "messageLabel": "Entre com a senha atual do certificado", "pfxFile": ""})");
  EXPECT_EQ(dialog["messageParams"]["commandParams"], params);
  // The dialog also gets the request it belongs to; a content as short as "YWJj" appears in it
  // unchanged.
  EXPECT_EQ(dialog["originalMessage"], request);
}

TEST_F(SignPinTest, DefaultsOfThePinDialog) {
  script({"\"1234\""});
  SignWith command(personAndCompany());
  // The value "no" is neither "true" nor "false". The answer is not looked at here, only the
  // parameters the dialog received.
  parseJson(answerInProcess(command, tokenRequest("PKCS11", {{"validatePassword", "no"}})));
  const auto records = takeRecords();
  ASSERT_EQ(records.size(), 1u);
  const Json::Value params =
      parseJson(records[0]["arguments"][0].asString())["messageParams"]["commandParams"];
  // Only a recognised value replaces the default: "no" ends as "true", while the "false" of the
  // test before was passed on.
  EXPECT_EQ(params["validatePassword"], "true");
  EXPECT_EQ(params["messageValidate"], "Senha incorreta");
}

// The document reaches the dialog library only as the log shows it: its
// length and digest (a request this large is read with its texts in place).
TEST_F(SignPinTest, TheDocumentReachesTheDialogAsItsLengthAndDigest) {
  script({"\"1234\""});
  SignWith command(personAndCompany());
  Json::Value request = tokenRequest("PKCS11");
  std::string document;
  // Each round adds four characters that decode to three bytes, so the document is 400000
  // characters of valid Base64 for 300000 bytes and needs no padding.
  for (int i = 0; i < 100000; ++i) document += "QUJD";
  request["content"][0]["value"] = document;
  const Json::Value answer = parseJson(answerInProcess(command, request));
  // Signing must succeed, which shows that the shortened form goes to the dialog alone and the
  // command still works on the whole document.
  ASSERT_TRUE(answer["result"].isArray()) << compactJson(answer);
  const auto records = takeRecords();
  ASSERT_EQ(records.size(), 1u);
  // A copy of the request with just this value replaced, so the comparison also proves that the
  // other members reach the dialog unchanged.
  Json::Value shown = request;
  shown["content"][0]["value"] = logValueText(document);
  EXPECT_EQ(parseJson(records[0]["arguments"][0].asString())["originalMessage"], shown);
}

TEST_F(SignPinTest, HardwareSignsWithoutPinOrLogin) {
  // A reply is ready although none should be read: if a dialog were opened by mistake, it would
  // get a PIN and leave a record, which the check below would find.
  script({"\"1234\""});
  SignWith command(personAndCompany());
  const Json::Value answer = parseJson(answerInProcess(command, tokenRequest("HARDWARE")));
  ASSERT_TRUE(answer["result"].isArray()) << compactJson(answer);
  EXPECT_TRUE(takeRecords().empty());
  EXPECT_TRUE(command.repository().logins->empty());
  // Without a login there is nothing to log out from, so both counters stay untouched.
  EXPECT_EQ(*command.repository().logouts, 0);
}

TEST_F(SignPinTest, EveryOtherDialogAnswerEndsTheAction) {
  const std::string longPin(3000, '7');
  // A null answer marks the row that must succeed, and pin is compared only there. The field
  // opened says whether a repository may have been asked for.
  const struct {
    const char* name;
    std::string line;
    Json::Value answer;
    bool opened;
    std::wstring pin;
  } cases[] = {
      {"cancelled", "null", errorAnswer(10, "Operação Cancelada."), false, L""},
      {"dialog error", R"({"error":{"id":"7","message":"Leitor não encontrado"}})",
       errorAnswer(7, "Leitor não encontrado"), false, L""},
      {"dialog error with a foreign id", R"({"error":{"id":"x7","message":"?"}})",
       errorAnswer(1, "stoi"), false, L""},
      {"reply that is no JSON", "not json",
       errorAnswer(1, "Error while parsing request: the dialog reply is not a JSON object"), false,
       L""},
      // No reply is a cancel, and a PIN the dialog buffer cannot hold is
      // never cut into another PIN.
      {"no reply", "", errorAnswer(10, "Operação Cancelada."), false, L""},
      {"PIN longer than the dialog buffer", "{\"result\":{\"pin\":\"" + longPin + "\"}}",
       errorAnswer(10, "Operação Cancelada."), false, L""},
      {"an empty token PIN goes as typed", R"({"result":{"pin":""}})", Json::Value(), true, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty line stands for a dialog that gives no reply, so the script gets no line at all
    // instead of a blank one.
    script(c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    SignWith command(personAndCompany());
    const Json::Value answer = parseJson(answerInProcess(command, tokenRequest("PKCS11")));
    if (c.answer.isNull()) {
      EXPECT_TRUE(answer["result"].isArray()) << compactJson(answer);
      // One login with the empty PIN is expected: an empty text is a PIN like any other, not a
      // cancel.
      EXPECT_EQ(*command.repository().logins, std::vector<std::wstring>{c.pin});
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    // The PIN is asked before the repository is opened, so a dialog that ends the action must
    // leave this list empty.
    EXPECT_EQ(command.opened.size(), c.opened ? 1u : 0u);
  }
}

}  // namespace
