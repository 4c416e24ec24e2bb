// signDetached, hasPrivateKey and getCertificate through the built host, over
// certificate stores filled with quori-certstore, a SoftHSM2 token and the
// software keystore; signatures checked with `openssl cms -verify`,
// certificates compared with what openssl writes.
#include "host/JsonWrapper.h"
#include "signing/SigningTestSupport.h"
#include "support/ShellOracle.h"
#include "support/SoftHsmToken.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace quori::test;

namespace {

// Tests compare this object as a whole with the parsed reply, so a reply that carries an extra
// member fails as well as one with a wrong value.
Json::Value answerWith(const char* member, const Json::Value& value) {
  Json::Value answer(Json::objectValue);
  answer[member] = value;
  return answer;
}
Json::Value textError(const std::string& message) { return answerWith("error", message); }

// Without a line feed, find gives npos and substr returns the whole text, so empty output stays
// empty.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The decimal serial number of a certificate file, as openssl reads it.
std::string decimalSerial(const std::string& pem) {
  // openssl prints the serial as serial=HEX; cut keeps what follows the equals sign.
  const std::string hex =
      firstLine(oracle("openssl x509 -noout -serial -in " + shellWord(pem) + " | cut -d= -f2"));
  // Python's integers have no fixed width, so a serial longer than 64 bits converts exactly. For
  // example, E1 becomes 14 * 16 + 1 = 225.
  return firstLine(oracle("python3 -c " + shellWord("print(int('" + hex + "', 16))")));
}

// What getCertificate answers for a certificate file: Base64 of its DER.
std::string derBase64(const std::string& pem) {
  // -w0 keeps the Base64 on a single line. Wrapped output would be cut after its first line by
  // firstLine.
  return firstLine(
      oracle("openssl x509 -in " + shellWord(pem) + " -outform DER | base64 -w0; echo"));
}

// Carries string members only. A field missing from the map is missing from the request, which is
// how the tests leave out a parameter; a value of another type has to be put in afterwards.
Json::Value request(const std::string& action, const std::map<std::string, std::string>& fields) {
  Json::Value r(Json::objectValue);
  r["action"] = action;
  for (const auto& [key, value] : fields) r[key] = value;
  return r;
}

// The user's stores of a test host: the test PKI's CAs, the person's PKCS#12
// (certificate and key), the company's and a certificate without common name
// (no keys), and two certificates with serial 4242 from different issuers.
// Filled once for all the tests of this file, which only read them.
class StoresTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. home_ has to exist before environment() is
  // called, because that function reads the paths from it.
  static void SetUpTestSuite() {
    home_ = new TempDir;
    const std::string tool = binDir() + "/quori-certstore";
    RunOptions options;
    options.env = environment();
    // Runs the tool once with its path as argv[0]. The options are shared between calls, but input
    // is overwritten each time, so the password given to import-pfx is not handed on to the next
    // command. ASSERT_EQ leaves only the lambda; the later commands still run.
    auto store = [&](std::vector<std::string> args, const std::string& input = "") {
      args.insert(args.begin(), tool);
      options.input = input;
      const RunResult r = runProgram(tool, args, options);
      ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    };
    store({"add", "ROOT", pki::pem("root")});
    store({"add", "CA", pki::pem("intermediate")});
    store({"add", "CA", pki::pem("issuing")});
    store({"import-pfx", "--password-stdin", pki::pkcs12("person")}, pki::kPassword + "\n");
    store({"add", "MY", pki::pem("company")});
    store({"add", "MY", pki::pem("no-cn")});
    // The twins share a number but not an issuer. That makes 4242 ambiguous for a search by serial
    // alone, which the tests of signDetached and getCertificate rely on.
    store({"add", "MY", twinFromIssuing()});
    store({"add", "MY", twinFromIntermediate()});
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  // Both variables lead to the same temporary home, .config being the usual place below HOME. The
  // tool that fills the stores and the host that reads them must get the same values, or the host
  // would look in other stores.
  static std::map<std::string, std::string> environment() {
    return {{"HOME", home_->path()}, {"XDG_CONFIG_HOME", home_->file(".config")}};
  }
  static std::string twinFromIssuing() {
    return issuedCertificate("Gemeo Emissora", "issuing", "4242");
  }
  static std::string twinFromIntermediate() {
    return issuedCertificate("Gemeo Intermediaria", "intermediate", "4242");
  }
  // Parses the reply so that tests compare JSON values; the order of members and the spacing of
  // the text do not matter.
  static Json::Value answer(const Json::Value& request) {
    return parseJson(answerThroughHost(request, environment()));
  }

  // Static because GoogleTest creates a new fixture object for each test while the filled stores
  // must outlast them. Owned from SetUpTestSuite to TearDownTestSuite.
  static TempDir* home_;
};

TempDir* StoresTest::home_ = nullptr;

// ---- signDetached ----

Json::Value signDetached(const std::string& serial, const std::string& content,
                         const std::string& encoding) {
  // The encoding goes out unchecked, so the refusal tests can send values the host does not
  // accept.
  return request("signDetached",
                 {{"serialNumber", serial}, {"content", content}, {"encoding", encoding}});
}

// "" when signature (DER) is a detached SHA-1 SignedData over exactly content
// that verifies up to the test root; else what openssl said.
std::string verifyDetached(const std::string& signature, const std::string& content) {
  // openssl reads the signature and the content from files, so both are written out byte for byte
  // first.
  TempDir dir;
  writeFile(dir.file("sig.der"), signature);
  writeFile(dir.file("data.bin"), content);
  std::string output;
  // -binary stops openssl from turning line ends into CR LF before it computes the digest; content
  // with a bare line feed would otherwise not match. -purpose any accepts the signer's certificate
  // whatever use it was issued for, leaving the chain and the signature to be checked.
  if (shell("openssl cms -verify -binary -inform DER -in " + dir.file("sig.der") + " -content " +
                dir.file("data.bin") + " -CAfile " + pki::caChain() +
                " -purpose any -out /dev/null",
            &output) != 0) {
    return "openssl cms -verify refused it: " + output;
  }
  const std::string printed =
      oracle("openssl cms -cmsout -print -inform DER -in " + dir.file("sig.der"));
  // A successful verification does not tell which digest was used, so the printed structure is
  // searched. The space after sha1 keeps a name such as sha1WithRSAEncryption from counting as the
  // digest.
  if (printed.find("algorithm: sha1 ") == std::string::npos) return "no SHA-1 digest: " + printed;
  if (printed.find("eContent: <ABSENT>") == std::string::npos) return "content carried: " + printed;
  return "";
}

TEST_F(StoresTest, SignDetachedSignsExactlyTheContentsBytes) {
  const std::string person = decimalSerial(pki::pem("person"));
  // The length is given because the literal begins with a zero byte, at which the constructor
  // without a length would stop and give an empty string. FF and 80 are not valid UTF-8 here, and
  // the CR LF would show any conversion of line ends.
  const std::string binary("\x00\xFF\x80\x0D\x0A", 5);
  std::string kibibyte;
  // 151 is odd, so the values run through all 256 bytes before repeating, four times in 1024
  // steps. They start 7, 158, 53, the last being 309 - 256.
  for (int i = 0; i < 1024; ++i) kibibyte.push_back(static_cast<char>((i * 151 + 7) & 0xFF));
  // Base64 in lines of 76 characters ending in CR LF, as MIME writes it.
  std::string lines;
  const std::string flat = toBase64(kibibyte);
  // 1024 bytes give 342 groups of four, 1368 characters, which is exactly 18 lines of 76. The last
  // line ends in CR LF too.
  for (std::size_t at = 0; at < flat.size(); at += 76) lines += flat.substr(at, 76) + "\r\n";
  // signedBytes is what the signature must cover: the UTF-8 bytes as sent for text, the decoded
  // bytes for base64. YWI lacks its equals sign and still has to decode to ab.
  const struct {
    const char* name;
    std::string content;
    const char* encoding;
    std::string signedBytes;
  } cases[] = {
      {"text", "Ol\xC3\xA1", "text", "Ol\xC3\xA1"},
      {"binary Base64", toBase64(binary), "base64", binary},
      {"Base64 in CRLF lines", lines, "base64", kibibyte},
      {"unpadded Base64", "YWI", "base64", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The qualified name is needed: the local variable answer hides the fixture's function of that
    // name from its own declaration on.
    const Json::Value answer = StoresTest::answer(signDetached(person, c.content, c.encoding));
    ASSERT_TRUE(answer["result"].isString()) << compactJson(answer);
    EXPECT_EQ(verifyDetached(fromBase64(answer["result"].asString()), c.signedBytes), "");
  }
  // A list is signed as its compact JSON text, a line feed at the end; one
  // longer than the request's reading of it as text is still signed whole.
  Json::Value shortList(Json::arrayValue);
  // append returns a reference to the new element, so the next line sets b inside the stored
  // object. The list becomes ["a",{"b":1}].
  shortList.append("a");
  shortList.append(Json::Value(Json::objectValue))["b"] = 1;
  // 1100000 characters is a little over one mebibyte, 1048576.
  const std::string megabytes(1100000, 'x');
  Json::Value longList(Json::arrayValue);
  longList.append(megabytes);
  longList.append(7);
  // Megabytes of text it escapes, written into the digest a piece at a time.
  Json::Value escapedList(Json::arrayValue);
  std::string escaped;
  // Each round adds five bytes: a control character, a two-byte letter, a quotation mark and a
  // byte that is not valid UTF-8. 200000 rounds make 1000000 bytes, and the list holds them twice.
  for (int i = 0; i < 200000; ++i) escaped += "\x02\xc3\xa9\"\xff";
  escapedList.append(escaped);
  // The key has a control character as well, so member names pass through the escaping and not
  // just values.
  escapedList.append(Json::Value(Json::objectValue))["k\x01"] = escaped;
  // The first two texts are written out by hand and fix the format, with its final line feed. The
  // third comes from toCompactText, so that case checks that the signed bytes agree with that
  // function, not how it escapes.
  const std::pair<Json::Value, std::string> lists[] = {
      {shortList, "[\"a\",{\"b\":1}]\n"},
      {longList, "[\"" + megabytes + "\",7]\n"},
      {escapedList, QuorivaneLibrary::JsonWrapper::toCompactText(escapedList)},
  };
  for (const auto& [list, text] : lists) {
    // The size identifies the case; the text itself can be over a megabyte. The failure message
    // below is cut to 200 characters for the same reason.
    SCOPED_TRACE(text.size());
    Json::Value r = signDetached(person, "", "text");
    // Replaces the empty string, since signDetached only takes text as content.
    r["content"] = list;
    const Json::Value answer = StoresTest::answer(r);
    ASSERT_TRUE(answer["result"].isString()) << compactJson(answer).substr(0, 200);
    EXPECT_EQ(verifyDetached(fromBase64(answer["result"].asString()), text), "");
  }
}

// The expected texts are compared exactly, including the leading space and the spelling of the
// encoding message. Bad Base64, a bad encoding and an ambiguous serial have messages of their own;
// the other cases in the table get the bare word error.
TEST_F(StoresTest, SignDetachedRefusals) {
  const std::string person = decimalSerial(pki::pem("person"));
  const Json::Value bare = textError("error");
  // The leading zero leaves the number unchanged and is still refused, so a serial has to be
  // written in plain decimal form to match. The cases built with request leave one member out
  // entirely instead of sending it empty.
  const struct {
    const char* name;
    Json::Value request;
    Json::Value answer;
  } cases[] = {
      {"foreign character", signDetached(person, "YWJj*ZGVm", "base64"),
       textError("Base64 inválida")},
      {"data after padding", signDetached(person, "YQ==YWJj", "base64"),
       textError("Base64 inválida")},
      {"encoding hex", signDetached(person, "616263", "hex"),
       textError(" Trasação signDetached - Parâmetro(encoding) inválido")},
      {"encoding in capitals", signDetached(person, "YWJj", "BASE64"),
       textError(" Trasação signDetached - Parâmetro(encoding) inválido")},
      {"serial in hexadecimal", signDetached("e1", "abc", "text"), bare},
      {"serial with a leading zero", signDetached("0" + person, "abc", "text"), bare},
      {"unknown serial", signDetached("987654321", "abc", "text"), bare},
      {"no serial", request("signDetached", {{"content", "abc"}, {"encoding", "text"}}), bare},
      {"no content", request("signDetached", {{"serialNumber", person}, {"encoding", "text"}}),
       bare},
      {"no encoding", request("signDetached", {{"serialNumber", person}, {"content", "abc"}}),
       bare},
      {"serial of two issuers", signDetached("4242", "abc", "text"),
       textError("Mais de um certificado com este número de série")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(c.request), c.answer);
  }
  // A certificate without its key cannot sign: the answer says why.
  const Json::Value keyless =
      answer(signDetached(decimalSerial(pki::pem("company")), "abc", "text"));
  // The wording is left open. The answer only has to be a string other than the bare error.
  ASSERT_TRUE(keyless["error"].isString()) << compactJson(keyless);
  EXPECT_NE(keyless["error"], "error");
}

TEST_F(StoresTest, SignDetachedLogsNeitherTheContentNorItsBytes) {
  namespace fs = std::filesystem;
  TempDir folder;
  // The host runs from a copy in its own folder, because its settings file is placed beside it and
  // its log is read from there.
  const std::string host = folder.file("QuoriSignerHost");
  fs::copy_file(hostExecutable(), host);
  fs::copy_file(binDir() + "/libQuoriSignerHostUI.so", folder.file("libQuoriSignerHostUI.so"));
  writeFile(folder.file("QuoriSignerHost.ini"), "[QuorLog]\nLogLevel=1\n");
  const std::string marker = "QUORI-CONTENT-MARKER";
  RunOptions options;
  options.env = environment();
  options.input = frame(compactJson(signDetached(decimalSerial(pki::pem("person")),
                                                 toBase64("\x01" + marker + "\n\x02"), "base64")));
  // The second argument has the form of the origin that Chrome passes to a native messaging host.
  const RunResult run = runProgram(host, {host, "chrome-extension://quori-test/"}, options);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // Signing must have succeeded first; a host that stopped early would also leave a log without
  // the marker.
  EXPECT_TRUE(parseJson(unframe(run.out))["result"].isString()) << unframe(run.out);
  const std::string log = readFile(folder.file("QuoriSignerHost.log"));
  EXPECT_EQ(log.find(marker), std::string::npos) << log;
  // The content is one byte, the marker's 20, a line feed and one more byte, 23 in all. The log
  // may name this length and a digest, but not the content.
  EXPECT_NE(log.find("base64_decode - 23 bytes, SHA-256 "), std::string::npos) << log;
  // The certificate without common name is logged by its display name.
  EXPECT_NE(log.find("SignDetachedCommand - Certificate Name - Sem Nome Comum"), std::string::npos)
      << log;
}

// ---- hasPrivateKey ----

Json::Value hasPrivateKey(const std::string& fingerprint) {
  return request("hasPrivateKey", {{"fingerprint", fingerprint}});
}

// The SHA-1 fingerprint as `openssl x509 -fingerprint` prints it: upper case,
// colons between the bytes.
std::string printedFingerprint(const std::string& pem) {
  const std::string line =
      firstLine(oracle("openssl x509 -noout -fingerprint -sha1 -in " + shellWord(pem)));
  // openssl writes a label, an equals sign and the digits; only the digits are kept.
  return line.substr(line.find('=') + 1);
}

// Brings a printed fingerprint to plain lower case: AB:0C becomes ab0c.
std::string plainDigits(std::string fingerprint) {
  std::string digits;
  for (char c : fingerprint) {
    if (c != ':') digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return digits;
}

TEST_F(StoresTest, HasPrivateKeyTellsWhichCertificatesHaveTheirKey) {
  const std::string person = printedFingerprint(pki::pem("person"));
  const Json::Value yes = answerWith("result", true);
  const Json::Value no = answerWith("result", false);
  EXPECT_EQ(answer(hasPrivateKey(person)), yes);
  EXPECT_EQ(answer(hasPrivateKey(plainDigits(person))), yes);
  // These lie in three different stores, MY, CA and ROOT. A certificate found without a key must
  // give false, not an error.
  for (const char* name : {"company", "issuing", "root"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answer(hasPrivateKey(printedFingerprint(pki::pem(name)))), no);
  }
  // Not in the stores: the search's own text, fingerprint in the stores' form.
  const std::string expired = plainDigits(printedFingerprint(pki::pem("expired")));
  std::string spaced;
  // Puts a space before every pair but the first: ab0c becomes ab 0c.
  for (std::size_t i = 0; i < expired.size(); i += 2) {
    spaced += (i ? " " : "") + expired.substr(i, 2);
  }
  EXPECT_EQ(answer(hasPrivateKey(expired)),
            textError("Certificate not found: Fingerprint: " + spaced));
}

TEST_F(StoresTest, HasPrivateKeyRefusesWhatIsNoFingerprint) {
  const std::string person = plainDigits(printedFingerprint(pki::pem("person")));
  const Json::Value invalid =
      textError(" Trasação hasPrivateKey - Parâmetro(fingerprint) inválido");
  std::string dashed;
  for (std::size_t i = 0; i < person.size(); i += 2) dashed += (i ? "-" : "") + person.substr(i, 2);
  // The variants all derive from a certificate that is present with its key. If the host dropped
  // the surplus or the separators and searched anyway, it could answer true instead of the error.
  // Lengths differ from the 40 digits of a SHA-1 value: 42 with a byte more, 38 when cut short.
  const struct {
    const char* name;
    std::string fingerprint;
  } cases[] = {
      {"a byte more", person + "00"},
      {"letters after it", person + "zz"},
      {"38 digits", person.substr(0, 38)},
      {"0x prefix", "0x" + person},
      {"dashes", dashed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(hasPrivateKey(c.fingerprint)), invalid);
  }
  // A missing member gets the bare error, unlike a malformed value.
  EXPECT_EQ(answer(request("hasPrivateKey", {})), textError("error"));
}

// ---- getCertificate ----

Json::Value getCertificate(const std::string& kind, const std::string& serial,
                           const std::string& provider = "") {
  std::map<std::string, std::string> fields = {{"repository", kind}, {"serialNumber", serial}};
  // An empty provider is left out of the request, whereas an empty repository is still sent as an
  // empty string.
  if (!provider.empty()) fields["provider"] = provider;
  return request("getCertificate", fields);
}

TEST_F(StoresTest, GetCertificateFromTheStores) {
  const Json::Value person = answerWith("result", derBase64(pki::pem("person")));
  // An empty repository name must lead to the same stores as CAPI.
  for (const char* kind : {"CAPI", ""}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(answer(getCertificate(kind, decimalSerial(pki::pem("person")))), person);
  }
  // In these cases the code is 2 when the search finds no certificate or several, and 1 when the
  // request itself is refused. Kinds are case-sensitive, as capi shows. The SOFTWARE case asks for
  // a serial that the user's stores do hold, so finding nothing shows there is no fallback to
  // them.
  const struct {
    const char* name;
    Json::Value request;
    Json::Value answer;
  } cases[] = {
      {"serial of two issuers", getCertificate("CAPI", "4242"),
       errorAnswer(2, "Mais de um certificado com este número de série")},
      {"serial in hexadecimal", getCertificate("CAPI", "e1"),
       errorAnswer(2, "Nao existe certificado para serial number")},
      {"no serial", request("getCertificate", {{"repository", "CAPI"}}),
       errorAnswer(1, "Exception in GetCertificateCommand::execute")},
      {"unknown kind", getCertificate("capi", "225"), errorAnswer(1, "std::exception")},
      {"the empty in-memory repository",
       getCertificate("SOFTWARE", decimalSerial(pki::pem("person"))),
       errorAnswer(2, "Nao existe certificado para serial number")},
      // Checked before any repository is made: the module is never looked at.
      {"no serial, missing module",
       request("getCertificate", {{"repository", "PKCS11"}, {"provider", "/nonexistent.so"}}),
       errorAnswer(1, "Exception in GetCertificateCommand::execute")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(c.request), c.answer);
  }
}

TEST(GetCertificateTest, FromATokenWithoutLogin) {
  SoftHsmToken token;
  TempDir home;
  // The person's certificate twice (one certificate stored twice is one
  // match), the company's once; no keys, nobody logged in.
  token.writeCertificate(pki::der("person"), "01", "person");
  token.writeCertificate(pki::der("company"), "02", "company");
  token.writeCertificate(pki::der("person"), "03", "person again");
  // The token's variables are extended with an empty home, so the certificates can only come from
  // the token.
  std::map<std::string, std::string> env = token.environment();
  env["HOME"] = home.path();
  // Both kinds must reach the token through the same module and give the same answer.
  for (const char* kind : {"PKCS11", "HARDWARE"}) {
    for (const char* name : {"person", "company"}) {
      SCOPED_TRACE(std::string(kind) + " " + name);
      EXPECT_EQ(
          parseJson(answerThroughHost(
              getCertificate(kind, decimalSerial(pki::pem(name)), SoftHsmToken::kModule), env)),
          answerWith("result", derBase64(pki::pem(name))));
    }
  }
}

TEST(GetCertificateTest, FromTheKeystoreWithoutPassword) {
  TempDir home;
  // The PKCS#12 file and the keystore entry have different passwords, each handed to the peer
  // program in a file.
  writeFile(home.file("p12-password"), pki::kPassword);
  writeFile(home.file("entry-password"), "senha do certificado");
  RunOptions options;
  // The import and the host share this home, so the host opens the keystore the peer has just
  // filled.
  options.env = {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.file(".config")}};
  const std::string peer = QUORI_REPO_PEER;
  const RunResult added = runProgram(peer,
                                     {peer, "add", pki::pkcs12("person"), home.file("p12-password"),
                                      home.file("entry-password"), "1"},
                                     options);
  ASSERT_EQ(added.exitStatus, 0) << added.out << added.err;
  // No dialog may be asked: the script would answer none.
  options.env["QUORI_DIALOG_RECORD"] = home.file("dialogs");
  EXPECT_EQ(parseJson(answerThroughHost(getCertificate("REPO", decimalSerial(pki::pem("person"))),
                                        options.env)),
            answerWith("result", derBase64(pki::pem("person"))));
  // A correct certificate is not enough: the record must not exist either, or a dialog was
  // requested on the way.
  EXPECT_FALSE(fileExists(home.file("dialogs")));
}

}  // namespace
