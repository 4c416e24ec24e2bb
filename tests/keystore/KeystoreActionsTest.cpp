// The keystore actions through the built host: each request framed in, the
// dialogs answered by a script and recorded, the answer framed out; keytool,
// openssl and quori-certstore judge what the actions left behind.
#include "keystore/QuorivaneRepository.h"
#include "repo/RepoTestSupport.h"
#include "signer/Certificate.h"
#include "support/MockPkcs11Token.h"
#include "support/SoftHsmToken.h"
#include "support/TestPki.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quori::test;
using repo_test::run;
using repo_test::runOk;
using repo_test::shellWord;

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
      << text << errors;
  return value;
}

// Json::Value keeps the members of an object sorted by name, so equal values give the same
// one-line text and can be compared with literals. Without indentation there is no line break
// either, which the dialog script needs, as it holds one reply a line; emitUTF8 leaves é as its
// bytes instead of an escape.
std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

Json::Value errorObject(int code, const std::string& message) {
  Json::Value answer(Json::objectValue);
  answer["error"]["id"] = std::to_string(code);
  answer["error"]["message"] = message;
  return answer;
}

Json::Value plainError() { return parse(R"({"error":"error"})"); }
// The JSON value true, not the text "true" that importCertificate answers with; Json::Value treats
// the two as different.
Json::Value booleanTrue() { return parse(R"({"result":true})"); }

Json::Value request(const std::string& action,
                    const std::map<std::string, std::string>& fields = {}) {
  Json::Value value(Json::objectValue);
  value["action"] = action;
  for (const auto& [key, text] : fields) value[key] = text;
  return value;
}

// A dialog script line that types text.
std::string typed(const std::string& text) { return compact(Json::Value(text)); }

// Reading from standard input keeps the path out of sha256sum's output, so two results can be
// compared as whole strings.
std::string sha256(const std::string& path) { return runOk("sha256sum < " + shellWord(path)); }

// Runs the host as a separate process on the keystore under home(). The dialog script and the
// record live in files that a run rewrites, so calls() and calledFunctions() have to be read
// before the next host() call. The keystore and the pending key pairs stay between the runs of a
// test, and peer() changes or lists them from a second process.
class KeystoreActionsTest : public repo_test::RepoTest {
 protected:
  // Satisfies the policy the prompts carry: lower case, upper case, a digit and 8 to 12
  // characters; this one has 12.
  static constexpr const char* kEntryPassword = "Senha-Atual1";

  // The host's answer; each dialog takes the next line, every call is recorded.
  Json::Value host(const Json::Value& request, const std::vector<std::string>& dialogs = {}) {
    return hostNamed("", request, dialogs);
  }
  // The same for one of several hosts at once: its script and record files
  // are named after it.
  Json::Value hostNamed(const std::string& name, const Json::Value& request,
                        const std::vector<std::string>& dialogs) {
    std::string script;
    // One script line answers one dialog that asks for something; SetPasswordPolicy is recorded
    // but takes no line. A dialog beyond the last line gets no reply, which repoInstallCertificate
    // answers as cancelled.
    for (const auto& line : dialogs) script += line + "\n";
    writeFile(file(name + "dialogs"), script);
    // Emptied first, so a run without dialogs leaves a record of no calls instead of the previous
    // run's.
    writeFile(file(name + "record"), "");
    RunOptions options;
    options.input = frame(compact(request));
    options.env["QUORI_DIALOG_SCRIPT"] = file(name + "dialogs");
    options.env["QUORI_DIALOG_RECORD"] = file(name + "record");
    // Longer than the minute awaitHostsAtTheLock may take, so a host held at the lock does not run
    // into its limit while the test still waits.
    options.timeout = std::chrono::seconds(120);
    // The host is started the way a browser starts a native messaging host: its own path, then the
    // calling extension's origin; request and answer are framed messages on standard input and
    // output.
    const RunResult result =
        runProgram(hostExecutable(), {hostExecutable(), "chrome-extension://quori-test/"}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return parse(unframe(result.out));
  }

  // A host started beside the test; its answer comes with the future.
  std::future<Json::Value> startHost(const std::string& name, const Json::Value& request,
                                     const std::vector<std::string>& dialogs) {
    // std::launch::async starts the host at once on another thread; a deferred call would run at
    // get(), and the wait at the lock would see no host. The arguments are copied into the lambda
    // because the caller's temporaries are gone by then. The future's destructor blocks until the
    // host has ended.
    return std::async(std::launch::async,
                      [this, name, request, dialogs] { return hostNamed(name, request, dialogs); });
  }

  // How many hosts have the keystore's lock file open: hosts that loaded the
  // keystore and now wait for (or hold) its lock. A child of this process
  // not yet turned into a host holds this process's descriptor of the lock
  // until it does; it is no host.
  std::size_t hostsAtTheLock() const {
    const std::string lock = home() + "/.Quorivane/repo.lock";
    // The links under /proc name the resolved path of a program, so the host's path is made
    // canonical once before the comparison.
    static const std::string host = std::filesystem::canonical(hostExecutable()).string();
    std::size_t count = 0;
    for (const std::string& pid : folderEntries("/proc")) {
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      // Processes end while the loop runs and some cannot be inspected. With an error code,
      // read_symlink then returns an empty path, which matches neither the host nor the lock,
      // instead of throwing.
      std::error_code unreadable;
      if (std::filesystem::read_symlink("/proc/" + pid + "/exe", unreadable).string() != host)
        continue;
      const std::string fds = "/proc/" + pid + "/fd";
      for (const std::string& fd : folderEntries(fds)) {
        if (std::filesystem::read_symlink(fds + "/" + fd, unreadable).string() == lock) {
          ++count;
          break;
        }
      }
    }
    return count;
  }
  // Waits (a minute at most) until count hosts wait at the keystore's lock.
  bool awaitHostsAtTheLock(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // At least count is enough. False after the deadline lets the caller fail through ASSERT_TRUE
    // rather than hang when a host ends before it reaches the lock.
    while (hostsAtTheLock() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // The dialog calls of the last host run.
  std::vector<Json::Value> calls() const {
    std::vector<Json::Value> lines;
    const std::string text = readFile(file("record"));
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      // The record is split at line breaks, one JSON object a line. A last line without a break is
      // taken too: end is then npos, substr runs to the end of the text and the loop stops.
      lines.push_back(parse(text.substr(start, end - start)));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }
  std::vector<std::string> calledFunctions() const {
    std::vector<std::string> names;
    for (const auto& call : calls()) names.push_back(call["function"].asString());
    return names;
  }
  // The "messageParams" of the dialog command of a recorded call.
  static Json::Value promptOf(const Json::Value& call) {
    // The first argument of a dialog command is itself JSON in a text, so it is parsed a second
    // time before messageParams can be read.
    return parse(call["arguments"][0].asString())["messageParams"];
  }

  // Adds a PKCS#12 of the test PKI (or any file under its password) to the
  // keystore as a second host would, the entry under password.
  void addEntry(const std::string& p12, const std::string& password,
                const std::string& p12Password = pki::kPassword) {
    writeFile(file("p12-password"), p12Password);
    writeFile(file("entry-password"), password);
    const RunResult added = peer({"add", p12, file("p12-password"), file("entry-password"), "1"});
    // A fatal failure leaves this function, not the test that called it; the test then continues
    // without the entry.
    ASSERT_EQ(added.exitStatus, 0) << added.out << added.err;
  }

  // One line of the listing is one entry's fingerprint, written as Certificate::getFingerprint()
  // writes it. The tests compare the whole vector, so a leftover entry, a missing one and a
  // changed order all show.
  std::vector<std::string> keystoreFingerprints() const {
    const RunResult listed = peer({"list"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < listed.out.size()) {
      const std::size_t end = listed.out.find('\n', start);
      lines.push_back(listed.out.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // The aliases keytool lists in the keystore file, in its order.
  std::vector<std::string> aliases(const std::string& listing) const {
    std::vector<std::string> names;
    const std::string marker = "Alias name: ";
    for (std::size_t at = listing.find(marker); at != std::string::npos;
         at = listing.find(marker, at + 1)) {
      const std::size_t start = at + marker.size();
      names.push_back(listing.substr(start, listing.find('\n', start) - start));
    }
    return names;
  }

  // The modulus of the entry's key as keytool opens it with password ("" when
  // it does not open).
  std::string openedModulus(const std::string& plain, const std::string& alias,
                            const std::string& password) {
    const std::string out = file("exported.p12");
    // keytool would add to a file that is already there, and the modulus read below could then
    // come from an earlier alias; removing it ties the result to this call.
    run("rm -f " + shellWord(out));
    std::string output;
    // The store password opens the keystore and the tested password opens the entry's key. A wrong
    // one makes keytool exit with a failure, which comes back as an empty text and so cannot equal
    // a real modulus.
    const int status =
        run("keytool -importkeystore -noprompt -srckeystore " + shellWord(plain) +
                " -srcstoretype JKS -srcstorepass " + shellWord(storage().keystorePassword()) +
                " -srcalias " + shellWord(alias) + " -srckeypass " + shellWord(password) +
                " -destkeystore " + shellWord(out) +
                " -deststoretype PKCS12 -deststorepass exported -destkeypass exported",
            &output);
    if (status != 0) return "";
    return runOk("openssl pkcs12 -in " + shellWord(out) +
                 " -passin pass:exported -nocerts -nodes | openssl rsa -noout -modulus");
  }
  // openssl prints the modulus in the same form for certificates and RSA keys, so this text
  // compares directly with openedModulus(), and equality means the key belongs to the certificate.
  static std::string modulusOf(const std::string& certificatePem) {
    return runOk("openssl x509 -noout -modulus -in " + shellWord(certificatePem));
  }
  // Whether keytool opens the entry's key with password, the key of the certificate.
  bool entryOpensWith(const std::string& plain, const std::string& alias,
                      const std::string& password, const std::string& certificatePem) {
    // False means that the password does not open the key. A key that opens but belongs to another
    // certificate is reported as a test failure, so callers can expect false for old passwords
    // without hiding a mix-up.
    const std::string modulus = openedModulus(plain, alias, password);
    if (modulus.empty()) return false;
    EXPECT_EQ(modulus, modulusOf(certificatePem));
    return true;
  }

  // A certificate's DER in Base64 on one line, as the browser sends it.
  static std::string base64Of(const std::string& pemFile) {
    // The option -w0 turns off line wrapping. DER in Base64 without armour lines is the form the
    // host takes; the PEM file itself is refused with code 11.
    std::string text =
        runOk("openssl x509 -in " + shellWord(pemFile) + " -outform DER | base64 -w0");
    return text;
  }
};

// ---- importCertificate ----

Json::Value importRequest(const std::string& kind, const std::string& requireCompleteChain = "") {
  std::map<std::string, std::string> fields{{"repository", kind}};
  // An empty argument leaves the member out, which is how the host's default is tested: an
  // incomplete chain is refused.
  if (!requireCompleteChain.empty()) fields["requireCompleteChain"] = requireCompleteChain;
  return request("importCertificate", fields);
}

std::string fileWithPassword(const std::string& path, const std::string& password) {
  Json::Value pair(Json::arrayValue);
  pair.append(path);
  pair.append(password);
  return compact(pair);
}

TEST_F(KeystoreActionsTest, ImportKeepsTheKeyUnderTheNewPasswordWithTheArchivesChain) {
  // The literal is cut in two because a hexadecimal escape takes all the hexadecimal digits that
  // follow it: the letter a after A7 would be read as part of the escape.
  const std::string password =
      "A\xC3\xA7"
      "a\xC3\xAD#2024x";  // "Açaí#2024x"
  // The same certificate in a current and a legacy archive. The keystore folder is deleted in
  // between, since the second import would otherwise be refused with code 8.
  for (const std::string& p12 : {pki::pkcs12("person"), pki::legacyPkcs12("person")}) {
    SCOPED_TRACE(p12);
    run("rm -rf " + shellWord(home() + "/.Quorivane"));
    EXPECT_EQ(host(importRequest("REPO"), {fileWithPassword(p12, pki::kPassword), typed(password)}),
              parse(R"({"result":"true"})"));
    const std::vector<Json::Value> recorded = calls();
    // Policy 0 goes ahead of the dialog for an existing file's password and policy 1 ahead of the
    // one that sets a new password; two script lines therefore give four calls.
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(compact(recorded[0]), R"({"arguments":[0],"function":"SetPasswordPolicy"})");
    EXPECT_EQ(compact(recorded[1]), R"({"arguments":[],"function":"GetFileWithPassword"})");
    EXPECT_EQ(compact(recorded[2]), R"({"arguments":[1],"function":"SetPasswordPolicy"})");
    EXPECT_EQ(
        compact(recorded[3]),
        R"({"arguments":["Defina a senha para o seu certificado","Confirme a senha"],"function":"GetUserPinConf"})");

    const std::string plain = decryptedKeystore("plain.jks");
    const std::string listing = keytoolList(plain);
    EXPECT_NE(listing.find("Certificate chain length: 4\n"), std::string::npos) << listing;
    const std::vector<std::string> names = aliases(listing);
    ASSERT_EQ(names.size(), 1u) << listing;
    EXPECT_TRUE(entryOpensWith(plain, names[0], password, pki::pem("person")));
    // The entry is encrypted anew under the typed password, so the archive's password must not
    // open it any longer.
    EXPECT_FALSE(entryOpensWith(plain, names[0], pki::kPassword, pki::pem("person")));
  }
}

TEST_F(KeystoreActionsTest, ImportOfAChainlessArchive) {
  const std::string p12 = file("chainless.p12");
  // Without a -certfile option the archive holds the key and the leaf certificate alone, so the
  // chain cannot be completed while the CAs are not in the stores.
  runOk("openssl pkcs12 -export -in " + shellWord(pki::pem("person")) + " -inkey " +
        shellWord(pki::keyPem("person")) + " -passout pass:" + pki::kPassword + " -out " +
        shellWord(p12));
  const std::vector<std::string> dialogs = {fileWithPassword(p12, pki::kPassword),
                                            typed("Nova-Senha1")};

  EXPECT_EQ(host(importRequest("REPO"), dialogs),
            errorObject(1, "Error at adding certificate: Impossível adicionar certificado no JKS"));
  EXPECT_FALSE(fileExists(keystorePath()));

  // An empty repository name is taken as the keystore here, as the entry appears in it;
  // requireCompleteChain set to false then lets a chain of one in.
  EXPECT_EQ(host(importRequest("", "false"), dialogs), parse(R"({"result":"true"})"));
  const std::string listing = keytoolList(decryptedKeystore("plain.jks"));
  EXPECT_NE(listing.find("Certificate chain length: 1\n"), std::string::npos) << listing;
}

TEST_F(KeystoreActionsTest, ImportRefusals) {
  addEntry(pki::pkcs12("person"), kEntryPassword);
  // The digest of the encrypted file is the reference: a refused import must leave it the same
  // byte for byte, not just with the same entries.
  const std::string before = sha256(keystorePath());
  const std::string company = pki::pkcs12("company");
  // The functions column shows how far the host got. The duplicate is found right after the
  // archive opens, before a new password is asked for, although a reply for it is in the script. A
  // null answer stands for code 1 with a text that is not fixed.
  const struct {
    const char* name;
    std::vector<std::string> dialogs;
    Json::Value answer;
    std::vector<std::string> functions;
  } cases[] = {
      {"already there",
       {fileWithPassword(pki::legacyPkcs12("person"), pki::kPassword), typed("Nova-Senha1")},
       errorObject(8, "Certificado já existe"),
       {"SetPasswordPolicy", "GetFileWithPassword"}},
      {"file dialog cancelled",
       {"null"},
       errorObject(6, "User cancelled operation."),
       {"SetPasswordPolicy", "GetFileWithPassword"}},
      {"no password typed",
       {fileWithPassword(company, "")},
       errorObject(6, "User cancelled operation."),
       {"SetPasswordPolicy", "GetFileWithPassword"}},
      {"new password cancelled",
       {fileWithPassword(company, pki::kPassword), "null"},
       errorObject(10, "Operação Cancelada."),
       {"SetPasswordPolicy", "GetFileWithPassword", "SetPasswordPolicy", "GetUserPinConf"}},
      {"not an archive",
       {fileWithPassword(pki::pem("company"), pki::kPassword)},
       Json::Value(),
       {"SetPasswordPolicy", "GetFileWithPassword"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value answer = host(importRequest("REPO"), c.dialogs);
    if (c.answer.isNull()) {
      EXPECT_EQ(answer["error"]["id"], "1") << compact(answer);
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(calledFunctions(), c.functions);
    EXPECT_EQ(sha256(keystorePath()), before);
  }

  // Here a prefix is compared, because the rest of the message describes the failed opening of the
  // archive and is left open.
  const Json::Value wrong =
      host(importRequest("REPO"), {fileWithPassword(company, "senha errada")});
  EXPECT_EQ(wrong["error"]["id"], "7") << compact(wrong);
  EXPECT_EQ(
      wrong["error"]["message"].asString().rfind("Error while doing login at repository: ", 0), 0u)
      << compact(wrong);
}

TEST_F(KeystoreActionsTest, ImportIntoTheCertificateStores) {
  trustTestPki();
  EXPECT_EQ(host(importRequest("CAPI"),
                 {fileWithPassword(pki::pkcs12("person"), pki::kPassword), typed("x")}),
            parse(R"({"result":"true"})"));
  const RunResult listed =
      runProgram(binDir() + "/quori-certstore", {binDir() + "/quori-certstore", "list", "MY"});
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_NE(listed.out.find("[private key]"), std::string::npos) << listed.out;

  Json::Value sign = request(
      "sign",
      {{"encoding", "base64"}, {"type", "attached"}, {"hash", "SHA256"}, {"repository", "CAPI"}});
  sign["criteria"]["fingerprint"] = repo_test::pkiCertificate("person").getFingerprint();
  Json::Value item(Json::objectValue);
  item["id"] = "1";
  item["value"] = "YWJj";
  sign["content"].append(item);
  // No script line is given: a key from the certificate store signs without a password dialog,
  // unlike the keystore entry in the install test below.
  const Json::Value signed_ = host(sign);
  ASSERT_TRUE(signed_["result"].isArray()) << compact(signed_);
  writeFile(file("signature.b64"), signed_["result"][0]["value"].asString());
  // The signature is attached, so cms -verify finds the content inside it. The option -purpose any
  // turns off the check for an e-mail certificate; the chain up to -CAfile is still verified.
  runOk("base64 -d " + shellWord(file("signature.b64")) + " > " + shellWord(file("signature.der")) +
        " && openssl cms -verify -binary -inform DER -in " + shellWord(file("signature.der")) +
        " -CAfile " + shellWord(pki::caChain()) + " -purpose any -out /dev/null");

  // PKCS11 is a valid target for repoInstallCertificate but not here: it is answered like the
  // made-up x, and before the file dialog opens.
  for (const std::string kind : {"SOFTWARE", "x", "PKCS11"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(host(importRequest(kind), {fileWithPassword(pki::pkcs12("company"), pki::kPassword)}),
              errorObject(12, "Repositório não suportado"));
    EXPECT_EQ(calls().size(), 0u);
  }
}

// ---- repoInstallCertificate ----

Json::Value installRequest(const std::string& kind, const std::string& certificate,
                           std::map<std::string, std::string> more = {}) {
  // The map is taken by value and these assignments come last, so repository, certificatePem and
  // alias win over entries of the same name. A missing member has to be tested with request()
  // directly, as InstallRefusals does.
  more["repository"] = kind;
  more["certificatePem"] = certificate;
  more["alias"] = "a";
  return request("repoInstallCertificate", more);
}

TEST_F(KeystoreActionsTest, InstallMovesThePendingKeyPairIntoTheKeystore) {
  ASSERT_EQ(peer({"generate", "2048", file("pending.pub.pem")}).exitStatus, 0);
  const std::string certificate = issueCertificate(file("pending.pub.pem"), "Titular Pendente");
  const std::string password = "Nova-Senha1";

  // Without the CAs in the stores the chain is incomplete: refused, the key pair waits.
  EXPECT_EQ(host(installRequest("REPO", base64Of(certificate)), {typed(password)}),
            errorObject(1, "Error at adding certificate: Impossível adicionar certificado no JKS"));
  // The key pair has to survive the refusal, or the certificate could not be installed once the
  // CAs are there, as the second attempt does.
  EXPECT_EQ(pendingFiles().size(), 1u);
  const std::vector<Json::Value> recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(
      compact(promptOf(recorded[0])),
      "{\"action\":\"getPinWithConfirmation\",\"commandParams\":{\"applyPasswordPolicy\":\"true\","
      "\"hideCancel\":\"true\",\"messageLabel\":\"Defina a senha para o seu certificado\","
      "\"messageLabel2\":\"Confirme o Senha:\",\"msgApplyPasswordPolicy\":\"A senha deve conter de "
      "8 a 12 "
      "caracteres com letras \\nmaiúsculas, minúsculas e números. O componente diferencia letras\\n"
      "maiúsculas de minúsculas para acessar o certificado.\",\"passwordPolicy\":"
      "\"(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}\"}}");

  trustTestPki();
  EXPECT_EQ(host(installRequest("REPO", base64Of(certificate)), {typed(password)}), booleanTrue());
  EXPECT_TRUE(pendingFiles().empty());
  const std::string plain = decryptedKeystore("plain.jks");
  const std::string listing = keytoolList(plain);
  EXPECT_NE(listing.find("Certificate chain length: 4\n"), std::string::npos) << listing;
  const std::vector<std::string> names = aliases(listing);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(entryOpensWith(plain, names[0], password, certificate));
  EXPECT_FALSE(entryOpensWith(plain, names[0], "", certificate));

  // The same certificate again: the typed password opens the entry, then it is there already.
  EXPECT_EQ(host(installRequest("REPO", base64Of(certificate)), {typed(password)}),
            errorObject(8, "Certificado já existe."));

  // The entry's key signs through the host with its password.
  Json::Value sign = request(
      "sign",
      {{"encoding", "base64"}, {"type", "attached"}, {"hash", "SHA256"}, {"repository", "REPO"}});
  sign["criteria"]["fingerprint"] =
      quori::signer::Certificate(readFile(certificate)).getFingerprint();
  Json::Value item(Json::objectValue);
  item["id"] = "1";
  item["value"] = "YWJj";
  sign["content"].append(item);
  const Json::Value signed_ = host(sign, {typed(password)});
  ASSERT_TRUE(signed_["result"].isArray()) << compact(signed_);
  writeFile(file("signature.b64"), signed_["result"][0]["value"].asString());
  writeFile(file("chain.pem"), readFile(pki::caChain()));
  runOk("base64 -d " + shellWord(file("signature.b64")) + " > " + shellWord(file("signature.der")) +
        " && openssl cms -verify -binary -inform DER -in " + shellWord(file("signature.der")) +
        " -certfile " + shellWord(certificate) + " -CAfile " + shellWord(pki::caChain()) +
        " -purpose any -out /dev/null");
}

TEST_F(KeystoreActionsTest, InstallWithoutTheChainRequirement) {
  ASSERT_EQ(peer({"generate", "1024", file("pending.pub.pem")}).exitStatus, 0);
  const std::string certificate = issueCertificate(file("pending.pub.pem"), "Titular Sem Cadeia");
  // The CAs are not put into the stores in this test, so the default would refuse the chain as in
  // the test above; the flag set to false accepts the leaf alone, and the pending file is used up.
  EXPECT_EQ(host(installRequest("REPO", base64Of(certificate), {{"requireCompleteChain", "false"}}),
                 {typed("Nova-Senha1")}),
            booleanTrue());
  EXPECT_TRUE(pendingFiles().empty());
  const std::string listing = keytoolList(decryptedKeystore("plain.jks"));
  EXPECT_NE(listing.find("Certificate chain length: 1\n"), std::string::npos) << listing;
}

TEST_F(KeystoreActionsTest, InstallRefusals) {
  const std::string person = readFile(pki::base64("person"));
  std::string crlf;
  // Puts a carriage return ahead of the line feeds of the wrapped form, which the host turns down
  // as invalid Base64 before it opens a dialog.
  for (const char c : readFile(pki::base64Wrapped("person"))) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Base64 that is no certificate, and Base64 beyond what the test looks at.
  const std::string large = std::string(40 * 1024, 'Q');
  // Both texts consist of whole groups of four letters. The 40960 letters of large pass the form
  // check, so the password is asked for and the failure comes when no certificate can be read
  // (code 1). The 1048576 letters of huge are refused for their length with code 11 and no dialog.
  const std::string huge = std::string(1024 * 1024, 'Q');
  const std::string password = typed("Nova-Senha1");
  const struct {
    const char* name;
    Json::Value request;
    std::vector<std::string> dialogs;
    Json::Value answer;  // null: code 1, any text
    // Tells on which side of the password dialog a request is refused: 0 for faults of the request
    // itself, 1 for faults in the reply or found once the password was typed.
    std::size_t dialogCalls;
  } cases[] = {
      {"no pending key pair",
       installRequest("REPO", person),
       {password},
       errorObject(1, "Key Pair file not found: No such file or directory"),
       1},
      {"carriage returns",
       installRequest("REPO", crlf),
       {password},
       errorObject(11, "Base64 do certificado inválida"),
       0},
      {"PEM armour",
       installRequest("REPO", readFile(pki::pem("person"))),
       {password},
       errorObject(11, "Base64 do certificado inválida"),
       0},
      {"no certificate", installRequest("REPO", large), {password}, Json::Value(), 1},
      {"too long",
       installRequest("REPO", huge),
       {password},
       errorObject(11, "Base64 do certificado inválida"),
       0},
      {"cancelled",
       installRequest("REPO", person),
       {"null"},
       errorObject(10, "Operação Cancelada."),
       1},
      {"no reply", installRequest("REPO", person), {}, errorObject(10, "Operação Cancelada."), 1},
      {"empty password",
       installRequest("REPO", person),
       {typed("")},
       errorObject(10, "Operação Cancelada."),
       1},
      {"too long a password",
       installRequest("REPO", person),
       {typed(std::string(2048, 'x'))},
       errorObject(10, "Operação Cancelada."),
       1},
      {"malformed reply",
       installRequest("REPO", person),
       {"not json"},
       errorObject(1, "Exception in RepoInstallCertificateCommand::execute"),
       1},
      {"dialog error",
       installRequest("REPO", person),
       {R"({"error":{"id":"42","message":"falhou"}})"},
       errorObject(42, "falhou"),
       1},
      {"dialog error, an id of digits and letters: its leading digits",
       installRequest("REPO", person),
       {R"({"error":{"id":"12abc","message":"falhou"}})"},
       errorObject(12, "falhou"),
       1},
      {"dialog error, an id without digits: the conversion's text",
       installRequest("REPO", person),
       {R"({"error":{"id":"x","message":"falhou"}})"},
       errorObject(1, "stoi"),
       1},
      {"certificate stores",
       installRequest("CAPI", person),
       {password},
       errorObject(12, "Repositório não suportado"),
       0},
      {"no certificate member",
       request("repoInstallCertificate", {{"repository", "REPO"}, {"alias", "a"}}),
       {},
       errorObject(
           6, "Trasação RepoInstallCertificateCommand - Parâmetro(certificatePem) é obrigatório"),
       0},
      {"no repository",
       request("repoInstallCertificate", {{"certificatePem", person}, {"alias", "a"}}),
       {},
       errorObject(6,
                   "Trasação RepoInstallCertificateCommand  - Parâmetro(repository) é obrigatório"),
       0},
      {"no alias",
       request("repoInstallCertificate", {{"certificatePem", person}, {"repository", "REPO"}}),
       {},
       errorObject(6,
                   "Trasação RepoInstallCertificateCommande      - Parâmetro(alias) é obrigatório"),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value answer = host(c.request, c.dialogs);
    if (c.answer.isNull()) {
      EXPECT_EQ(answer["error"]["id"], "1") << compact(answer);
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(calls().size(), c.dialogCalls);
  }
  EXPECT_FALSE(fileExists(keystorePath()));
}

TEST_F(KeystoreActionsTest, InstallOnAToken) {
  SoftHsmToken token;
  // Private and public key carry the same id, 01, and no certificate is on the token yet: the
  // state after a key pair was made on it and before its certificate arrives.
  token.writePrivateKey(pki::keyDer("person"), "01", "person");
  token.writePublicKey(pki::publicKeyDer("person"), "01", "person");
  const std::map<std::string, std::string> tokenFields{{"provider", SoftHsmToken::kModule},
                                                       {"messageValidate", "PIN errado"},
                                                       {"validatePassword", "false"}};
  const std::string pin = typed(token.pin());

  EXPECT_EQ(host(installRequest("PKCS11", readFile(pki::base64("person")), tokenFields), {pin}),
            booleanTrue());
  const std::vector<Json::Value> recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(compact(promptOf(recorded[0])),
            "{\"action\":\"getPin\",\"commandParams\":{\"applyPasswordPolicy\":\"false\","
            "\"hideCancel\":\"false\","
            "\"messageLabel\":\"Entre com o "
            "Senha:\",\"messageShowConfirmation\":\"\",\"messageValidate\":"
            "\"PIN errado\",\"passwordPolicy\":\"\",\"pfxFile\":\"\",\"provider\":\"" +
                std::string(SoftHsmToken::kModule) +
                "\",\"repository\":\"PKCS11\",\"showConfirmation\":\"false\",\"validatePassword\":"
                "\"false\"}}");
  std::string objects;
  ASSERT_EQ(token.pkcs11Tool({"--login", "--pin", token.pin(), "--list-objects"}, &objects), 0)
      << objects;
  EXPECT_NE(objects.find("Certificate Object"), std::string::npos) << objects;

  EXPECT_EQ(host(installRequest("PKCS11", readFile(pki::base64("person")), tokenFields), {pin}),
            errorObject(8, "Certificado já existe."));
  // A certificate whose key is not on the token is refused; nothing is written.
  EXPECT_EQ(
      host(installRequest("PKCS11", readFile(pki::base64("company")), tokenFields), {pin}),
      errorObject(1, "Error at adding certificate: No Private Key found for this certificate"));
  std::string after;
  token.pkcs11Tool({"--login", "--pin", token.pin(), "--list-objects"}, &after);
  // The listing is compared as a whole with the one taken after the first install, so an object
  // written and left behind by either refusal would show.
  EXPECT_EQ(after, objects);

  EXPECT_EQ(host(installRequest("PKCS11", readFile(pki::base64("company")), {}), {pin}),
            errorObject(1, "Invalid argument in PCKS11 provider"));
}

TEST_F(KeystoreActionsTest, InstallLogsTheTokenOutAlsoAfterAFailure) {
  MockPkcs11Token::Options options;
  options.objects = {{"keyPair", "01", pki::keyDer("person"), "person"}};
  MockPkcs11Token mock(options);
  const auto install = [&] {
    return host(installRequest("PKCS11", readFile(pki::base64("person")),
                               {{"provider", MockPkcs11Token::modulePath()}}),
                {typed("1234")});
  };
  EXPECT_EQ(install(), booleanTrue());
  EXPECT_EQ(mock.countOk("C_Logout"), 1u);

  // The token keeps its objects only while the module is loaded: the next
  // runs start from the configuration.
  options.failures = {{"C_CreateObject", 0x31}};
  // The login succeeds and the write of the certificate then fails, so the logout has to happen on
  // the error path. Return code 0x31 comes back as the message about the device's memory.
  mock.configure(options);
  mock.clearJournal();
  EXPECT_EQ(
      install(),
      errorObject(
          1,
          "O dispositivo criptográfico não possui memória suficiente paera efetuar a operação."));
  EXPECT_EQ(mock.countOk("C_Logout"), 1u);

  // A wrong PIN logs nobody in, so nobody is logged out.
  mock.clearJournal();
  const Json::Value wrong = host(installRequest("PKCS11", readFile(pki::base64("person")),
                                                {{"provider", MockPkcs11Token::modulePath()}}),
                                 {typed("9999")});
  EXPECT_EQ(wrong["error"]["id"], "1") << compact(wrong);
  EXPECT_EQ(mock.count("C_Logout"), 0u);

  // With the injected failure gone and the certificate placed on the token in advance, the run
  // ends in code 8: another way out after a successful login, and it has to log out as well.
  options.failures.clear();
  options.objects.push_back({"certificate", "01", pki::der("person"), "person"});
  mock.configure(options);
  mock.clearJournal();
  EXPECT_EQ(install(), errorObject(8, "Certificado já existe."));
  EXPECT_EQ(mock.countOk("C_Logout"), 1u);
}

// ---- repoChangePassword ----

Json::Value criteriaRequest(const std::string& action, const std::string& fingerprint,
                            const std::string& serial) {
  Json::Value value = request(action);
  // Set even if both arguments are empty: an empty criteria object is answered with code 6, a
  // missing one with the plain error, and the tests need to tell them apart.
  value["criteria"] = Json::Value(Json::objectValue);
  if (!fingerprint.empty()) value["criteria"]["fingerprint"] = fingerprint;
  if (!serial.empty()) value["criteria"]["serialNumber"] = serial;
  return value;
}

std::string fingerprintOf(const std::string& name) {
  return repo_test::pkiCertificate(name).getFingerprint();
}

// The members stand in sorted order because the text is compared with compact()'s output. Changing
// a password and exporting expect false; removal expects true, as its password prompt also carries
// the question whether to go on.
std::string currentPasswordPrompt(bool showConfirmation) {
  return std::string(
             "{\"action\":\"getPin\",\"commandParams\":{\"applyPasswordPolicy\":\"false\","
             "\"hideCancel\":"
             "\"false\",\"messageLabel\":\"Entre com a senha atual do certificado\","
             "\"messageShowConfirmation\":\"Deseja realmente executar esta "
             "operação\",\"messageValidate\":"
             "\"Senha incorreta\",\"passwordPolicy\":"
             "\"(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}\",\"pfxFile\":\"\","
             "\"provider\":\"\",\"repository\":\"REPO\",\"showConfirmation\":\"") +
         (showConfirmation ? "true" : "false") + "\",\"validatePassword\":\"true\"}}";
}

TEST_F(KeystoreActionsTest, ChangeGivesEveryMatchTheNewPassword) {
  addEntry(pki::pkcs12("person"), kEntryPassword);
  addEntry(pki::pkcs12("company"), kEntryPassword);
  // The blanks at both ends are part of the password: further down, Abc12345 without them must not
  // open the entries.
  const std::string newPassword = "  Abc12345  ";
  // The person by its serial number (0xE1), the company by its fingerprint.
  EXPECT_EQ(host(criteriaRequest("repoChangePassword", fingerprintOf("company"), "225"),
                 {typed(kEntryPassword), typed(newPassword)}),
            booleanTrue());
  const std::vector<Json::Value> recorded = calls();
  // Two entries are changed with one pair of prompts: the typed current password has to open both,
  // and the new one goes to both.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(compact(promptOf(recorded[0])), currentPasswordPrompt(false));
  EXPECT_EQ(compact(recorded[1]), R"({"arguments":[1],"function":"SetPasswordPolicy"})");
  EXPECT_EQ(
      compact(recorded[2]),
      R"({"arguments":["Entre com a nova senha do certificado","Confirme a senha"],"function":"GetUserPinConf"})");

  const std::string plain = decryptedKeystore("plain.jks");
  const std::vector<std::string> names = aliases(keytoolList(plain));
  ASSERT_EQ(names.size(), 2u);
  // The set makes the check independent of which alias belongs to which certificate; an entry that
  // did not open would add an empty text and break the equality.
  std::set<std::string> opened;
  for (const std::string& alias : names) {
    opened.insert(openedModulus(plain, alias, newPassword));
    EXPECT_EQ(openedModulus(plain, alias, "Abc12345"), "") << alias;
    EXPECT_EQ(openedModulus(plain, alias, kEntryPassword), "") << alias;
  }
  EXPECT_EQ(opened,
            (std::set<std::string>{modulusOf(pki::pem("person")), modulusOf(pki::pem("company"))}));
}

TEST_F(KeystoreActionsTest, ChangeRefusals) {
  addEntry(pki::pkcs12("person"), kEntryPassword);
  const std::string before = sha256(keystorePath());
  // Upper case with colons is a spelling this action does not match, and E1 is the serial number
  // in hexadecimal where 225 is the decimal form it takes. repoRemoveCertificate, tested below,
  // accepts the colon spelling.
  std::string upperCase = fingerprintOf("person");
  for (char& c : upperCase)
    c = c == ' ' ? ':' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Json::Value noCriteria = request("repoChangePassword");
  Json::Value textCriteria = request("repoChangePassword");
  textCriteria["criteria"] = "x";
  const struct {
    const char* name;
    Json::Value request;
    std::vector<std::string> dialogs;
    Json::Value answer;
  } cases[] = {
      {"wrong current password",
       criteriaRequest("repoChangePassword", fingerprintOf("person"), ""),
       {typed("Senha-Errada1"), typed("Abc12345")},
       plainError()},
      {"no match",
       criteriaRequest("repoChangePassword", upperCase, "E1"),
       {typed(kEntryPassword), typed("Abc12345")},
       plainError()},
      {"current password cancelled",
       criteriaRequest("repoChangePassword", fingerprintOf("person"), ""),
       {"null"},
       errorObject(10, "Operação Cancelada.")},
      {"new password cancelled",
       criteriaRequest("repoChangePassword", fingerprintOf("person"), ""),
       {typed(kEntryPassword), "null"},
       errorObject(10, "Operação Cancelada.")},
      {"empty criteria",
       criteriaRequest("repoChangePassword", "", ""),
       {},
       errorObject(6,
                   "Critério deve conter um parâmetro (FingerPrint ou Serial Number) de pesquisa")},
      {"no criteria", noCriteria, {}, plainError()},
      {"criteria not an object", textCriteria, {}, plainError()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host(c.request, c.dialogs), c.answer);
    EXPECT_EQ(sha256(keystorePath()), before);
  }
}

// ---- repoExportCertificate ----

TEST_F(KeystoreActionsTest, ExportWritesALegacyPkcs12UnderTheExportPassword) {
  addEntry(pki::pkcs12("person"), kEntryPassword);
  // The folder has to exist for the proposal to lie in it; without it the profile folder is
  // proposed, as the next test shows.
  ASSERT_EQ(mkdir((home() + "/Desktop").c_str(), 0700), 0);
  const std::string out = file("exported.pfx");
  EXPECT_EQ(host(criteriaRequest("repoExportCertificate", fingerprintOf("person"), ""),
                 {typed(kEntryPassword), typed("Exporta-1"), typed(out)}),
            booleanTrue());
  const std::vector<Json::Value> recorded = calls();
  // Three script lines, four calls: current password, policy 0, export password with confirmation,
  // file path. Policy 1, which goes with a new entry password, is not set for the password of a
  // file.
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(compact(promptOf(recorded[0])), currentPasswordPrompt(false));
  EXPECT_EQ(compact(recorded[1]), R"({"arguments":[0],"function":"SetPasswordPolicy"})");
  EXPECT_EQ(
      compact(recorded[2]),
      R"({"arguments":["Entre com a senha do arquivo de exportação","Confirme a senha"],"function":"GetUserPinConf"})");
  EXPECT_EQ(recorded[3]["function"], "GetFilePath");
  EXPECT_EQ(recorded[3]["arguments"][0].asString(),
            home() + "/Desktop/" + repo_test::pkiCertificate("person").getCommonName() + ".pfx");

  EXPECT_EQ(fileMode(out) & 0777, 0600u);
  // The option -legacy loads the provider with the old ciphers, which OpenSSL 3 no longer has in
  // its default one; -info writes to standard error, hence the redirection.
  const std::string info = runOk("openssl pkcs12 -info -legacy -noout -in " + shellWord(out) +
                                 " -passin pass:Exporta-1 2>&1");
  EXPECT_NE(info.find("pbeWithSHA1And3-KeyTripleDES-CBC"), std::string::npos) << info;
  EXPECT_NE(info.find("pbeWithSHA1And40BitRC2-CBC"), std::string::npos) << info;
  EXPECT_NE(info.find("MAC: sha1"), std::string::npos) << info;
  EXPECT_NE(run("openssl pkcs12 -info -legacy -noout -in " + shellWord(out) +
                " -passin pass:" + kEntryPassword),
            0);
  EXPECT_EQ(runOk("openssl pkcs12 -legacy -in " + shellWord(out) +
                  " -passin pass:Exporta-1 -nocerts -nodes | openssl rsa -noout -modulus"),
            runOk("openssl x509 -noout -modulus -in " + shellWord(pki::pem("person"))));
}

TEST_F(KeystoreActionsTest, ExportProposesASafeNameAndHonoursRefusals) {
  // A certificate whose common name would leave the folder.
  runOk("openssl req -new -newkey rsa:1024 -nodes -keyout " + shellWord(file("odd.key")) +
        " -subj '/CN=a\\/..\\/b' 2>/dev/null | openssl x509 -req -CA " +
        shellWord(pki::pem("issuing")) + " -CAkey " + shellWord(pki::keyPem("issuing")) +
        " -days 30 -out " + shellWord(file("odd.pem")) + " 2>&1");
  runOk("openssl pkcs12 -export -in " + shellWord(file("odd.pem")) + " -inkey " +
        shellWord(file("odd.key")) + " -passout pass:" + pki::kPassword + " -out " +
        shellWord(file("odd.p12")));
  addEntry(file("odd.p12"), kEntryPassword);
  const std::string fingerprint =
      quori::signer::Certificate(readFile(file("odd.pem"))).getFingerprint();
  const Json::Value exportRequest = criteriaRequest("repoExportCertificate", fingerprint, "");

  // No desktop folder: the proposal lies in the profile folder.
  EXPECT_EQ(host(exportRequest, {typed(kEntryPassword), typed("Exporta-1"), "null"}),
            errorObject(10, "Operação Cancelada."));
  std::vector<Json::Value> recorded = calls();
  ASSERT_EQ(recorded.size(), 4u);
  // The name a/../b with its slashes replaced is a single file name, so the two dots no longer
  // lead to a parent folder.
  EXPECT_EQ(recorded[3]["arguments"][0].asString(), home() + "/a_.._b.pfx");

  ASSERT_EQ(mkdir((home() + "/Desktop").c_str(), 0700), 0);
  EXPECT_EQ(host(exportRequest, {typed(kEntryPassword), typed("Exporta-1"), "null"}),
            errorObject(10, "Operação Cancelada."));
  recorded = calls();
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[3]["arguments"][0].asString(), home() + "/Desktop/a_.._b.pfx");
  // The cancel comes at the last dialog, after the passwords were accepted; no partly written file
  // may remain in the folder.
  EXPECT_TRUE(folderEntries(home() + "/Desktop").empty());

  // A wrong password fails before any file dialog; no match is a failure.
  EXPECT_EQ(host(exportRequest, {typed("Senha-Errada1"), typed("Exporta-1"), typed(file("x.pfx"))}),
            plainError());
  // The export password is still asked for, as the current password is tested against the entry
  // after both prompts; GetFilePath is missing from the list.
  EXPECT_EQ(calledFunctions(),
            (std::vector<std::string>{"executeCommand", "SetPasswordPolicy", "GetUserPinConf"}));
  EXPECT_EQ(host(criteriaRequest("repoExportCertificate", fingerprintOf("person"), ""),
                 {typed(kEntryPassword), typed("Exporta-1"), typed(file("x.pfx"))}),
            plainError());
  EXPECT_FALSE(fileExists(file("x.pfx")));
}

// ---- repoRemoveCertificate ----

TEST_F(KeystoreActionsTest, RemoveTakesTheEntryOutOnceConfirmed) {
  addEntry(pki::pkcs12("person"), kEntryPassword);
  addEntry(pki::pkcs12("company"), kEntryPassword);
  const std::string before = sha256(keystorePath());
  std::string colons = fingerprintOf("person");
  for (char& c : colons)
    c = c == ' ' ? ':' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Json::Value remove = request("repoRemoveCertificate", {{"fingerprint", colons}});

  EXPECT_EQ(host(remove, {typed("Senha-Errada1")}), plainError());
  EXPECT_EQ(host(remove, {"null"}), errorObject(10, "Operação Cancelada."));
  // An id followed by a blank or by letters counts by its leading digits: 7 here and 12 below.
  // Without any digit the answer is the plain error, where repoInstallCertificate answers with
  // code 1 and the text stoi.
  EXPECT_EQ(host(remove, {R"({"error":{"id":"7 ","message":"falhou"}})"}),
            errorObject(7, "falhou"));
  EXPECT_EQ(host(remove, {R"({"error":{"id":"12abc","message":"falhou"}})"}),
            errorObject(12, "falhou"));
  EXPECT_EQ(host(remove, {R"({"error":{"id":"x","message":"falhou"}})"}), plainError());
  EXPECT_EQ(host(request("repoRemoveCertificate"), {}),
            errorObject(6, "Critério deve conter um parâmetro (FingerPrint) de pesquisa"));
  EXPECT_EQ(sha256(keystorePath()), before);

  EXPECT_EQ(host(remove, {typed(kEntryPassword)}), booleanTrue());
  const std::vector<Json::Value> recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(compact(promptOf(recorded[0])), currentPasswordPrompt(true));
  EXPECT_EQ(keystoreFingerprints(), std::vector<std::string>{fingerprintOf("company")});
  // The company's entry opens with the same password, so this shows that a fingerprint without a
  // match fails rather than taking what is left.
  EXPECT_EQ(host(remove, {typed(kEntryPassword)}), plainError());
}

// ---- repoGenarateCsr ----

Json::Value csrRequest(const std::string& kind, const std::string& keyLength,
                       std::map<std::string, std::string> more = {}) {
  more["repository"] = kind;
  more["keyLength"] = keyLength;
  // The hash must be present, but this word names no algorithm and the requests still succeed, so
  // its value does not decide the outcome.
  more["hash"] = "qualquer";
  // The default holds an é to carry UTF-8 through to the token label. A caller's alias is kept
  // even if it is empty, which the refusal test uses.
  if (!more.count("alias")) more["alias"] = "Chave Jos\xC3\xA9";
  return request("repoGenarateCsr", more);
}

TEST_F(KeystoreActionsTest, RequestForTheKeystoreThenItsCertificateInstalled) {
  // No script line: the key pair waits in a file and the entry gets its password at the
  // installation, so nothing is asked for now.
  const Json::Value answer = host(csrRequest("REPO", "2048"));
  ASSERT_TRUE(answer["result"].isString()) << compact(answer);
  EXPECT_TRUE(calls().empty());
  writeFile(file("request.b64"), answer["result"].asString());
  runOk("base64 -d " + shellWord(file("request.b64")) + " > " + shellWord(file("request.der")));
  const std::string der = shellWord(file("request.der"));
  // The option -verify checks the request's signature with the public key inside it, so a valid
  // result means that the matching private key signed it.
  EXPECT_NE(runOk("openssl req -inform DER -in " + der + " -verify -noout 2>&1").find("verify OK"),
            std::string::npos);
  const std::string text = runOk("openssl req -inform DER -in " + der + " -noout -text");
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
  EXPECT_NE(text.find("Digital Signature, Key Encipherment"), std::string::npos) << text;
  const std::string subject =
      runOk("openssl req -inform DER -in " + der + " -noout -subject -nameopt utf8,sep_comma_plus");
  EXPECT_EQ(subject.rfind("subject=C=BR,ST=Sao Paulo,O=", 0), 0u) << subject;
  EXPECT_NE(subject.find(",OU=Produtos,CN="), std::string::npos) << subject;
  ASSERT_EQ(pendingFiles().size(), 1u);
  EXPECT_EQ(fileMode(pendingFolder() + "/" + pendingFiles()[0]) & 0777, 0600u);

  // The issuer's certificate for the request joins the pending key pair.
  trustTestPki();
  const std::string certificate = file("issued.pem");
  // The test PKI's issuing CA signs the request and takes the public key from it; with the CAs in
  // the stores the chain is complete, and the installation meets the default requirement.
  runOk("openssl x509 -req -inform DER -in " + der + " -CA " + shellWord(pki::pem("issuing")) +
        " -CAkey " + shellWord(pki::keyPem("issuing")) + " -days 30 -out " +
        shellWord(certificate) + " 2>&1");
  EXPECT_EQ(host(installRequest("REPO", base64Of(certificate)), {typed("Nova-Senha1")}),
            booleanTrue());
  EXPECT_TRUE(pendingFiles().empty());
  const std::string plain = decryptedKeystore("plain.jks");
  const std::vector<std::string> names = aliases(keytoolList(plain));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(entryOpensWith(plain, names[0], "Nova-Senha1", certificate));
}

TEST_F(KeystoreActionsTest, RequestRefusalsBeforeAnyKeyIsMade) {
  // The number 4294969344 is 2^32 + 2048: cut to 32 bits it would pass as 2048, so it has to be
  // refused as out of range. An empty key length fails in the conversion, 512 and 8192 fail as
  // lengths. The row without a hash has no key length either, yet the answer names the hash: its
  // presence is checked before the number is read.
  const struct {
    const char* name;
    Json::Value request;
    Json::Value answer;
  } cases[] = {
      {"no key length", csrRequest("REPO", ""), errorObject(1, "invalid stoul argument")},
      {"beyond 32 bits", csrRequest("REPO", "4294969344"),
       errorObject(1, "stoul argument out of range")},
      {"512 bits", csrRequest("PKCS11", "512"),
       errorObject(6, "Trasação GenerateCSRCommand - Parâmetro(keyLength) inválido")},
      {"8192 bits", csrRequest("REPO", "8192"),
       errorObject(6, "Trasação GenerateCSRCommand - Parâmetro(keyLength) inválido")},
      {"in-memory repository", csrRequest("SOFTWARE", "2048"),
       errorObject(12, "Repositório não suportado")},
      {"alias not UTF-8", csrRequest("PKCS11", "2048", {{"alias", "Jos\xE9"}}),
       errorObject(1, "wstring_convert::from_bytes")},
      {"no repository", csrRequest("", "2048"),
       errorObject(6, "Trasação GenerateCSRCommand - Parâmetro(repository) é obrigatório")},
      {"no hash", request("repoGenarateCsr", {{"repository", "REPO"}, {"alias", "a"}}),
       errorObject(6, "Trasação GenerateCSRCommand - Parâmetro(hash) é obrigatório")},
      {"no alias", csrRequest("REPO", "2048", {{"alias", ""}}),
       errorObject(6, "Trasação GenerateCSRCommand - Parâmetro(alias) é obrigatório")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A PIN stands ready in the script, so an empty record shows that the host did not ask, rather
    // than that it had no reply.
    EXPECT_EQ(host(c.request, {typed("1234")}), c.answer);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(pendingFiles().empty());
  }
}

TEST_F(KeystoreActionsTest, RequestOnATokenWithAUtf8Label) {
  SoftHsmToken token;
  const Json::Value answer = host(
      csrRequest("PKCS11", "2048", {{"provider", SoftHsmToken::kModule}}), {typed(token.pin())});
  ASSERT_TRUE(answer["result"].isString()) << compact(answer);
  const std::vector<Json::Value> recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(promptOf(recorded[0])["commandParams"]["messageLabel"], "Entre com o Senha:");
  writeFile(file("request.b64"), answer["result"].asString());
  runOk("base64 -d " + shellWord(file("request.b64")) + " > " + shellWord(file("request.der")));
  EXPECT_NE(runOk("openssl req -inform DER -in " + shellWord(file("request.der")) +
                  " -verify -noout 2>&1")
                .find("verify OK"),
            std::string::npos);

  std::string objects;
  ASSERT_EQ(token.pkcs11Tool({"--login", "--pin", token.pin(), "--list-objects"}, &objects), 0)
      << objects;
  // The label is searched for as UTF-8 bytes: after a wrong conversion é would not appear as C3 A9
  // in the listing.
  EXPECT_NE(objects.find("label:      Chave Jos\xC3\xA9\n"), std::string::npos) << objects;
  std::string output;
  ASSERT_EQ(token.pkcs11Tool({"--read-object", "--type", "pubkey", "--label", "Chave Jos\xC3\xA9",
                              "--output-file", file("public.der")},
                             &output),
            0)
      << output;
  EXPECT_EQ(
      runOk("openssl rsa -pubin -inform DER -in " + shellWord(file("public.der")) +
            " -noout -modulus"),
      runOk("openssl req -inform DER -in " + shellWord(file("request.der")) + " -noout -modulus"));
}

TEST_F(KeystoreActionsTest, RequestOnAMockTokenLogsOutAfterItsRefusals) {
  MockPkcs11Token::Options options;
  // 2048 bits are more than this token offers. The refusal falls after the login, so it has to log
  // out, and before the key generation, which must not be called.
  options.rsaMaxKeySize = 1024;
  MockPkcs11Token mock(options);
  const Json::Value mockRequest =
      csrRequest("PKCS11", "2048", {{"provider", MockPkcs11Token::modulePath()}});
  EXPECT_EQ(host(mockRequest, {typed("1234")}),
            errorObject(6, "Key length not suported by hardware version."));
  EXPECT_EQ(mock.count("C_GenerateKeyPair"), 0u);
  EXPECT_EQ(mock.countOk("C_Logout"), 1u);

  options.rsaMaxKeySize = 4096;
  // Now the size is fine and the generation itself fails; the same return code that gives code 1
  // at the installation gives 13 here.
  options.failures = {{"C_GenerateKeyPair", 0x31}};
  mock.configure(options);
  mock.clearJournal();
  EXPECT_EQ(host(mockRequest, {typed("1234")}),
            errorObject(13,
                        "O dispositivo criptográfico não possui memória suficiente paera efetuar a "
                        "operação."));
  EXPECT_EQ(mock.countOk("C_Logout"), 1u);

  mock.clearJournal();
  EXPECT_EQ(host(mockRequest, {"null"}), errorObject(10, "Operação Cancelada."));
  EXPECT_EQ(mock.count("C_Login"), 0u);
}

}  // namespace

namespace {

// A request without "criteria" is answered {"error":"error"}; the log line
// names the JSON library's refusal. The host runs from a copy beside an INI
// that turns its log on.
TEST_F(KeystoreActionsTest, AMissingCriteriaIsLogged) {
  const std::string folder = file("host");
  // The host takes its INI from the folder of its own executable and writes the log there, so a
  // copy keeps both out of the build folder; the dialog library is copied along with it.
  runOk("mkdir " + shellWord(folder) + " && cp " + shellWord(hostExecutable()) + " " +
        shellWord(binDir() + "/libQuoriSignerHostUI.so") + " " + shellWord(folder));
  writeFile(folder + "/QuoriSignerHost.ini", "[QuorLog]\nLogLevel=1\n");
  RunOptions options;
  options.input = frame(compact(request("repoChangePassword")));
  const std::string host = folder + "/QuoriSignerHost";
  const RunResult result = runProgram(host, {host, "chrome-extension://quori-test/"}, options);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(parse(unframe(result.out)), plainError());
  const std::string log = readFile(folder + "/QuoriSignerHost.log");
  // The answer to the caller tells nothing of the cause; the command's name and the library's
  // reason are found in the log.
  EXPECT_NE(log.find("Exception in RepoChangePasswordCommand::execute - "), std::string::npos)
      << log;
  EXPECT_NE(log.find("requires objectValue"), std::string::npos) << log;
}

}  // namespace

namespace {

// ---- two hosts at once ----
// The test holds the keystore's lock, as a host in the middle of a change
// does; the host under test loads the keystore, reaches the lock and waits;
// meanwhile the keystore changes, then the lock goes.

using quori::signer::ext::KeystoreLock;
using quori::signer::ext::QuorivaneRepository;
using repo_test::pkiCertificate;
using repo_test::wide;

TEST_F(KeystoreActionsTest, RemovalTypedWithAPasswordChangedMeanwhileRemovesNothing) {
  addEntry(pki::pkcs12("person"), kEntryPassword);
  const std::string newPassword = "Outra-Senha2";
  // Declared outside the block so that the lock is released first when an assertion leaves the
  // test early: the future's destructor waits for the host, and the host waits for the lock.
  std::future<Json::Value> removal;
  {
    const KeystoreLock held = storage().lock();
    removal = startHost(
        "remove", request("repoRemoveCertificate", {{"fingerprint", fingerprintOf("person")}}),
        {typed(kEntryPassword)});
    // Changing the password before this point would let the host load the new state, and its stale
    // view would not be tested.
    ASSERT_TRUE(awaitHostsAtTheLock(1));
    // The change is made in this process while it holds the lock, so the waiting host cannot come
    // in between; the lock goes at the end of the block.
    QuorivaneRepository other;
    other.changePassword(pkiCertificate("person"), wide(kEntryPassword), wide(newPassword));
  }
  // The password must be tested against the keystore as it is after the wait. Tested against the
  // state loaded earlier it would open the entry, and the removal would succeed.
  EXPECT_EQ(removal.get(), plainError());
  EXPECT_EQ(keystoreFingerprints(), std::vector<std::string>{fingerprintOf("person")});
  const std::string plain = decryptedKeystore("plain.jks");
  const std::vector<std::string> names = aliases(keytoolList(plain));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(entryOpensWith(plain, names[0], newPassword, pki::pem("person")));

  // Typed with the password it has now, the entry goes.
  EXPECT_EQ(host(request("repoRemoveCertificate", {{"fingerprint", fingerprintOf("person")}}),
                 {typed(newPassword)}),
            booleanTrue());
  EXPECT_EQ(keystoreFingerprints(), std::vector<std::string>{});
}

TEST_F(KeystoreActionsTest, TwoImportsOfOneArchiveAtOnceLeaveOneEntry) {
  addEntry(pki::pkcs12("company"), kEntryPassword);
  const std::vector<std::string> dialogs = {fileWithPassword(pki::pkcs12("person"), pki::kPassword),
                                            typed("Nova-Senha1")};
  std::future<Json::Value> first, second;
  {
    const KeystoreLock held = storage().lock();
    first = startHost("first", importRequest("REPO", "false"), dialogs);
    second = startHost("second", importRequest("REPO", "false"), dialogs);
    // Both hosts have to be waiting before the lock goes: if the first finished before the second
    // loaded, the second would meet the entry on loading and the race would not be tested.
    ASSERT_TRUE(awaitHostsAtTheLock(2));
  }
  // Which host gets the lock first is open, so the answers are compared as an unordered pair: one
  // success, one duplicate.
  const std::multiset<std::string> answers{compact(first.get()), compact(second.get())};
  EXPECT_EQ(answers,
            (std::multiset<std::string>{R"({"result":"true"})",
                                        compact(errorObject(8, "Certificado já existe"))}));
  // The company's entry was there first and has to survive along with one new entry: a host that
  // gets the lock late must not add the person again.
  EXPECT_EQ(keystoreFingerprints(),
            (std::vector<std::string>{fingerprintOf("company"), fingerprintOf("person")}));
}

TEST_F(KeystoreActionsTest, InstallsOfOneCertificateAtOnceLeaveOneEntry) {
  const std::string password = "Nova-Senha1";
  // EXPECT instead of ASSERT, as a fatal assertion cannot be used in a function that returns a
  // value.
  const auto pendingCertificate = [&](const std::string& name) {
    EXPECT_EQ(peer({"generate", "1024", file(name + ".pub.pem")}).exitStatus, 0);
    return issueCertificate(file(name + ".pub.pem"), name);
  };
  const auto install = [&](const std::string& certificate) {
    return installRequest("REPO", base64Of(certificate), {{"requireCompleteChain", "false"}});
  };

  // Two hosts install it.
  const std::string twice = pendingCertificate("Instalado Duas Vezes");
  std::future<Json::Value> first, second;
  {
    const KeystoreLock held = storage().lock();
    first = startHost("first", install(twice), {typed(password)});
    second = startHost("second", install(twice), {typed(password)});
    ASSERT_TRUE(awaitHostsAtTheLock(2));
  }
  const std::multiset<std::string> answers{compact(first.get()), compact(second.get())};
  EXPECT_EQ(answers,
            (std::multiset<std::string>{compact(booleanTrue()),
                                        compact(errorObject(8, "Certificado já existe."))}));
  const std::string twiceFingerprint = quori::signer::Certificate(readFile(twice)).getFingerprint();
  EXPECT_EQ(keystoreFingerprints(), std::vector<std::string>{twiceFingerprint});
  // One pending key pair served both requests: the winner used it up, and the loser reports the
  // duplicate, not a missing key pair.
  EXPECT_TRUE(pendingFiles().empty());

  // Another host adds the certificate with its key (an import of its
  // PKCS#12) while the install waits.
  const std::string imported = pendingCertificate("Importado Enquanto Isso");
  const quori::signer::Certificate certificate(readFile(imported));
  std::future<Json::Value> installing;
  {
    const KeystoreLock held = storage().lock();
    installing = startHost("install", install(imported), {typed(password)});
    ASSERT_TRUE(awaitHostsAtTheLock(1));
    quori::signer::ArchiveRepository archive =
        storage().loadKeyPairFile(certificate.getPublicKey());
    ASSERT_TRUE(archive.installCertificate(certificate));
    QuorivaneRepository other;
    other.addPrivateKeyEntry(archive, wide(password), false);
  }
  EXPECT_EQ(installing.get(), errorObject(8, "Certificado já existe."));
  EXPECT_EQ(keystoreFingerprints(),
            (std::vector<std::string>{twiceFingerprint, certificate.getFingerprint()}));
  // The refused install leaves the pending key pair where it is; adding the entry from the loaded
  // pair did not remove the file either.
  EXPECT_EQ(pendingFiles().size(), 1u);
}

// Some of the secret's pieces without the others (restored before the
// keystore, say): a request on the keystore stops with an error and leaves
// them as they are; only without any piece is a new secret made.
TEST_F(KeystoreActionsTest, APartOfTheSecretIsNeverReplaced) {
  const std::vector<std::string> pieces = storage().secretPiecePaths();
  const Json::Value lookUp =
      request("getCertificate", {{"repository", "REPO"}, {"serialNumber", "225"}});
  // Four pieces give 16 subsets; 0 (none) and 15 (all) are left out, so 1 to 14 cover the
  // incomplete ones. For example, 5 is binary 0101 and stands for pieces 1 and 3.
  for (unsigned subset = 1; subset < 15; ++subset) {
    SCOPED_TRACE("pieces present (bit i = piece i + 1): " + std::to_string(subset));
    run("rm -rf " + shellWord(home() + "/.config") + " " + shellWord(home() + "/.Quorivane") + " " +
        shellWord(home() + "/{71192FE0-B7F9-4B0D-762B-0FC432265431}"));
    std::map<std::string, std::string> kept;
    for (unsigned i = 0; i < 4; ++i) {
      if (!(subset & (1u << i))) continue;
      const std::string piece = pieces[i];
      runOk("mkdir -p " + shellWord(piece.substr(0, piece.rfind('/'))));
      // Eight characters and a line break, the 9 bytes that a piece made by the host has too; the
      // last digit differs between the pieces, so a swap would be noticed.
      kept[piece] = "0a1b2c3" + std::to_string(i) + "\n";
      writeFile(piece, kept[piece]);
    }
    const Json::Value answer = host(lookUp);
    EXPECT_EQ(answer["error"]["id"], "1") << compact(answer);
    const std::string message = answer["error"]["message"].asString();
    EXPECT_EQ(message.rfind("Keystore secret piece ", 0), 0u) << message;
    EXPECT_NE(message.find(" is missing while "), std::string::npos) << message;
    for (const std::string& piece : pieces) {
      // Present pieces keep their bytes and missing ones are not filled in: a new piece among old
      // ones would give another secret, which could not open a keystore made with the old one.
      if (kept.count(piece)) {
        EXPECT_EQ(readFile(piece), kept[piece]) << piece;
      } else {
        EXPECT_FALSE(fileExists(piece)) << piece;
      }
    }
    EXPECT_FALSE(fileExists(keystorePath()));
  }

  // No piece at all: a new secret, and an empty keystore to look in.
  run("rm -rf " + shellWord(home() + "/.config") + " " +
      shellWord(home() + "/{71192FE0-B7F9-4B0D-762B-0FC432265431}"));
  // The message for an unknown serial number shows that the lookup ran on a keystore that could be
  // opened; the failure is about the certificate, not about the secret.
  const Json::Value answer = host(lookUp);
  EXPECT_EQ(answer["error"]["message"], "Nao existe certificado para serial number")
      << compact(answer);
  for (const std::string& piece : pieces) EXPECT_EQ(readFile(piece).size(), 9u) << piece;
}

}  // namespace
