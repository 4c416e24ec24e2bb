// No secret in any log: with logging on, every action that handles a PIN, a
// password or a key runs through a copy of the host with distinctive
// secrets; then the log, the dialog record and every file written under HOME
// and the temporary folder during the test are searched for those secrets as
// text, UTF-16 (both byte orders) and Base64 (at the three alignments).
#include "repo/RepoTestSupport.h"
#include "signer/Certificate.h"
#include "support/SoftHsmToken.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <filesystem>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quori::test;
using repo_test::runOk;
using repo_test::shellWord;

// Distinctive secrets, each within the keystore's password policy.
const std::string kFilePassword = "Pfx4Hq8Zr2Lw";     // the PKCS#12 file imported
const std::string kEntryPassword = "Kst7Wq3Jz9Ya";    // the keystore entry after import
const std::string kChangedPassword = "Nov5Gt2Xp8Qe";  // after repoChangePassword
const std::string kExportPassword = "Exp6Mb1Vc4Ru";   // the exported file
const std::string kPendingPassword = "Ins9Fj4Bw6Ps";  // repoInstallCertificate
const std::string kRequestPassword = "Csr3Ty7Hn5Dk";  // createCsr SOFTWARE, installCertificate
const std::string kEscrowPassword = "Vlt2Rc6Yh8Nu";   // createCsrWithVaultCertificate
const std::string kTokenPin = "Tok8Pn3Qv7Ze";
const std::string kTokenSoPin = "So9Lk2Wd5Mx";

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
      << text << errors;
  return value;
}

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

Json::Value request(const std::string& action,
                    const std::map<std::string, std::string>& fields = {}) {
  Json::Value value(Json::objectValue);
  value["action"] = action;
  for (const auto& [key, text] : fields) value[key] = text;
  return value;
}

std::string typed(const std::string& text) { return compact(Json::Value(text)); }

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The forms in which a secret could leak: the text, UTF-16LE and BE, and the
// Base64 characters that depend on the secret alone at each of the three
// alignments.
std::vector<std::pair<std::string, std::string>> formsOf(const std::string& secret) {
  std::vector<std::pair<std::string, std::string>> forms{{"text", secret}};
  std::string le, be;
  for (const char c : secret) {
    le += c;
    le += '\0';
    be += '\0';
    be += c;
  }
  forms.emplace_back("UTF-16LE", le);
  forms.emplace_back("UTF-16BE", be);
  for (int shift = 0; shift < 3; ++shift) {
    const std::string encoded = base64(std::string(static_cast<std::size_t>(shift), '\0') + secret);
    // The first group holds bytes before the secret, a last partial one bytes after it.
    const std::size_t skip = shift == 0 ? 0 : 4;
    const std::size_t tail = (static_cast<std::size_t>(shift) + secret.size()) % 3 == 0 ? 0 : 4;
    forms.emplace_back("Base64 at " + std::to_string(shift),
                       encoded.substr(skip, encoded.size() - skip - tail));
  }
  return forms;
}

// The form in which bytes hold secret; empty when they hold it in none.
std::string formFound(const std::string& bytes, const std::string& secret) {
  for (const auto& [form, needle] : formsOf(secret)) {
    if (bytes.find(needle) != std::string::npos) return form;
  }
  return "";
}

TEST(SecretSearch, FindsEveryFormOfTheSecret) {
  const std::string secret = "Pfx4Hq8Zr2Lw";
  std::string le, be;
  for (const char c : secret) {
    le += std::string{c, '\0'};
    be += std::string{'\0', c};
  }
  EXPECT_EQ(formFound("password=" + secret + ";", secret), "text");
  EXPECT_EQ(formFound("\xFF\xFE" + le + "\0\0", secret), "UTF-16LE");
  EXPECT_EQ(formFound("\xFE\xFF" + be, secret), "UTF-16BE");
  for (const std::string before : {"", "a", "ab", "abc", "abcd"}) {
    for (const std::string after : {"", "z", "zy", "zyx"}) {
      EXPECT_NE(formFound("log: " + base64(before + secret + after) + "\n", secret), "")
          << before << "|" << after;
    }
  }
  EXPECT_EQ(formFound("Pfx4Hq8Zr2L" + base64("Pfx4Hq8Zr2L"), secret), "");
}

class SecretsTest : public repo_test::RepoTest {
 protected:
  SecretsTest() : started_(fs::file_time_type::clock::now()) {
    // A copy of the host with logging at its highest level beside it.
    fs::create_directories(file("bin"));
    fs::copy_file(hostExecutable(), hostCopy());
    fs::copy_file(binDir() + "/libQuoriSignerHostUI.so", file("bin/libQuoriSignerHostUI.so"));
    writeFile(file("bin/QuoriSignerHost.ini"), "[QuorLog]\nLogLevel=9\n");
    writeFile(file("record"), "");
  }

  std::string hostCopy() const { return file("bin/QuoriSignerHost"); }
  std::string logFile() const { return file("bin/QuoriSignerHost.log"); }

  // The host's answer; each dialog takes the next line; every call is
  // appended to the record.
  Json::Value host(const Json::Value& request, const std::vector<std::string>& dialogs,
                   const std::map<std::string, std::string>& env = {}) {
    std::string script;
    for (const auto& line : dialogs) script += line + "\n";
    writeFile(scriptFile(), script);
    RunOptions options;
    options.input = frame(compact(request));
    options.env = env;
    options.env["QUORI_DIALOG_SCRIPT"] = scriptFile();
    options.env["QUORI_DIALOG_RECORD"] = file("record.part");
    options.timeout = std::chrono::seconds(120);
    const RunResult result =
        runProgram(hostCopy(), {hostCopy(), "chrome-extension://quori-test/"}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    if (fileExists(file("record.part"))) {
      writeFile(file("record"), readFile(file("record")) + readFile(file("record.part")));
    }
    fs::remove(scriptFile());  // the script holds the secrets typed: it is the test's own
    return parse(unframe(result.out));
  }

  std::string scriptFile() const { return file("dialogs"); }

  // Every regular file under folder written since the test began, but the
  // test's own inputs.
  void searchFolder(const std::string& folder, const std::vector<std::string>& secrets) {
    std::error_code error;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
      // Other programs' files come and go meanwhile: what cannot be read is passed over.
      std::error_code statError;
      const fs::file_status status = it->symlink_status(statError);
      if (statError) continue;
      const std::string path = it->path().string();
      if (fs::is_directory(status)) {
        searchFolder(path, secrets);
        continue;
      }
      if (!fs::is_regular_file(status) || ownInputs_.count(path)) continue;
      if (it->last_write_time(statError) < started_ || statError) continue;
      if (it->file_size(statError) > 64 * 1024 * 1024 || statError) continue;
      std::string bytes;
      try {
        bytes = readFile(path);
      } catch (...) {
        continue;
      }
      searched_.insert(path);
      searchBytes(path, bytes, secrets);
    }
  }

  static void searchBytes(const std::string& where, const std::string& bytes,
                          const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
      EXPECT_EQ(formFound(bytes, secret), "") << secret << " found in " << where;
    }
  }

  fs::file_time_type started_;
  std::set<std::string> ownInputs_;
  std::set<std::string> searched_;
};

TEST_F(SecretsTest, NoActionLeavesASecretInTheLogTheRecordOrAFile) {
  trustTestPki();
  const std::string fingerprint = repo_test::pkiCertificate("person").getFingerprint();

  // importCertificate: a PKCS#12 file under its password into the keystore.
  const std::string p12 = file("person-secret.p12");
  runOk("openssl pkcs12 -export -legacy -inkey " + shellWord(pki::keyPem("person")) + " -in " +
        shellWord(pki::pem("person")) + " -passout " + shellWord("pass:" + kFilePassword) +
        " -out " + shellWord(p12));
  ownInputs_.insert(p12);
  Json::Value pair(Json::arrayValue);
  pair.append(p12);
  pair.append(kFilePassword);
  EXPECT_EQ(host(request("importCertificate", {{"repository", "REPO"}}),
                 {compact(pair), typed(kEntryPassword)}),
            parse(R"({"result":"true"})"));

  // sign with the keystore entry's password.
  Json::Value sign = request(
      "sign",
      {{"encoding", "base64"}, {"type", "attached"}, {"hash", "SHA256"}, {"repository", "REPO"}});
  sign["criteria"]["fingerprint"] = fingerprint;
  Json::Value item(Json::objectValue);
  item["id"] = "1";
  item["value"] = "YWJj";
  sign["content"].append(item);
  EXPECT_TRUE(host(sign, {typed(kEntryPassword)})["result"].isArray());

  // repoChangePassword, repoExportCertificate, repoRemoveCertificate.
  Json::Value byFingerprint = request("repoChangePassword");
  byFingerprint["criteria"]["fingerprint"] = fingerprint;
  EXPECT_EQ(host(byFingerprint, {typed(kEntryPassword), typed(kChangedPassword)}),
            parse(R"({"result":true})"));
  ASSERT_EQ(mkdir((home() + "/Desktop").c_str(), 0700), 0);
  byFingerprint["action"] = "repoExportCertificate";
  const std::string exported = home() + "/Desktop/exported.pfx";
  EXPECT_EQ(host(byFingerprint, {typed(kChangedPassword), typed(kExportPassword), typed(exported)}),
            parse(R"({"result":true})"));
  EXPECT_TRUE(fileExists(exported));
  // The exported file is encrypted under its password; it is no log.
  ownInputs_.insert(exported);
  EXPECT_EQ(host(request("repoRemoveCertificate", {{"fingerprint", fingerprint}}),
                 {typed(kChangedPassword)}),
            parse(R"({"result":true})"));

  // repoInstallCertificate: a pending key pair of the keystore gets its certificate.
  ASSERT_EQ(peer({"generate", "2048", file("pending.pub.pem")}).exitStatus, 0);
  const std::string pendingCertificate =
      issueCertificate(file("pending.pub.pem"), "Titular Pendente");
  const std::string pendingDer =
      runOk("openssl x509 -in " + shellWord(pendingCertificate) + " -outform DER | base64 -w0");
  EXPECT_EQ(host(request("repoInstallCertificate", {{"repository", "REPO"},
                                                    {"certificatePem", pendingDer},
                                                    {"alias", "a"},
                                                    {"requireCompleteChain", "false"}}),
                 {typed(kPendingPassword)}),
            parse(R"({"result":true})"));

  // createCsr SOFTWARE, then installCertificate of what a CA issued for it.
  const Json::Value csr = host(
      request("createCsr", {{"issuingType", "SOFTWARE"}, {"alias", "h20b"}, {"keyLength", "2048"}}),
      {typed(kRequestPassword)});
  ASSERT_TRUE(csr["result"].isString()) << compact(csr);
  writeFile(file("request.b64"), csr["result"].asString());
  runOk("base64 -d " + shellWord(file("request.b64")) + " | openssl req -inform DER -out " +
        shellWord(file("request.pem")) + " && openssl x509 -req -in " +
        shellWord(file("request.pem")) + " -CA " + shellWord(pki::pem("issuing")) + " -CAkey " +
        shellWord(pki::keyPem("issuing")) + " -days 30 -out " + shellWord(file("issued.pem")));
  EXPECT_EQ(host(request("installCertificate", {{"issuingType", "SOFTWARE"},
                                                {"alias", "h20b"},
                                                {"certificatePem", readFile(file("issued.pem"))}}),
                 {typed(kRequestPassword)}),
            parse(R"({"result":true})"));
  // The PKCS#12 file on the desktop is encrypted under the password.
  for (const std::string& name : folderEntries(home() + "/Desktop")) {
    ownInputs_.insert(home() + "/Desktop/" + name);
  }

  // createCsrWithVaultCertificate: the pending key under a password, escrowed.
  const Json::Value escrow =
      host(request("createCsrWithVaultCertificate",
                   {{"alias", "vault"},
                    {"keyLength", "2048"},
                    {"vaultCertificateBase64", readFile(pki::base64("person"))}}),
           {typed(kEscrowPassword)});
  EXPECT_TRUE(escrow["result"]["csr"].isString()) << compact(escrow);

  // A token: createCsr HARDWARE and a sign with the token's PIN.
  {
    SoftHsmToken::Options options;
    options.pin = kTokenPin;
    options.soPin = kTokenSoPin;
    SoftHsmToken token(options);
    token.writePrivateKey(pki::keyDer("person"), "01", "person");
    token.writeCertificate(pki::der("person"), "01", "person");
    const Json::Value hardware = host(request("createCsr", {{"issuingType", "HARDWARE"},
                                                            {"alias", "token-key"},
                                                            {"keyLength", "2048"},
                                                            {"provider", SoftHsmToken::kModule}}),
                                      {typed(kTokenPin)}, token.environment());
    EXPECT_TRUE(hardware["result"].isString()) << compact(hardware);
    Json::Value tokenSign = sign;
    tokenSign["repository"] = "PKCS11";
    tokenSign["provider"] = SoftHsmToken::kModule;
    const Json::Value signedOnToken = host(tokenSign, {typed(kTokenPin)}, token.environment());
    EXPECT_TRUE(signedOnToken["result"].isArray()) << compact(signedOnToken);
  }

  const std::vector<std::string> secrets{kFilePassword,   kEntryPassword,   kChangedPassword,
                                         kExportPassword, kPendingPassword, kRequestPassword,
                                         kEscrowPassword, kTokenPin,        kTokenSoPin};
  const std::string log = readFile(logFile());
  EXPECT_NE(log.find("importCertificate"), std::string::npos) << "the log was written";
  searchBytes("the log", log, secrets);
  searchBytes("the dialog record", readFile(file("record")), secrets);

  // The person's private key, in the forms it was handed around, in no log.
  const std::string keyDer = readFile(pki::keyDer("person"));
  const std::vector<std::string> keyParts{keyDer.substr(keyDer.size() / 2, 24)};
  searchBytes("the log", log, keyParts);
  searchBytes("the dialog record", readFile(file("record")), keyParts);

  searchFolder(home(), secrets);
  searchFolder(fs::temp_directory_path().string(), secrets);
  // The search reached what the actions wrote: the log, the keystore.
  EXPECT_TRUE(searched_.count(logFile()));
  EXPECT_TRUE(searched_.count(keystorePath()));
}

}  // namespace
