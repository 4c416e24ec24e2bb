/*
 * Builds sign and listCertificates requests as JSON, gets them answered, and checks the answers
 * against independent tools. A request goes either to a Command run in process over a local
 * channel, or framed to the host executable, and both routes hand back the answer as text for
 * parseJson. Signatures decoded from an answer are judged by the openssl command line, and
 * listings are compared with the output of a Python script. Certificates issued on demand share
 * one process-wide folder, while each signature check works in a temporary folder of its own.
 */
#include "SigningTestSupport.h"

#include "host/ChannelAdapter.h"
#include "host/Command.h"
#include "host/JsonMessage.h"
#include "host/Receiver.h"
#include "host/SimpleChannel.h"
#include "signer/Certificate.h"
#include "support/ShellOracle.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

namespace quori::test {

namespace {

// The position of a character is its six-bit value, so encoding indexes this string and decoding
// searches it.
const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Files of this test process that outlive a single test.
const TempDir& processFolder() {
  // A local static is made on first use and lasts until the process ends, so paths into it stay
  // good from one test to the next.
  static TempDir folder;
  return folder;
}

}  // namespace

Json::Value parseJson(const std::string& text) {
  Json::Value root;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    // ADD_FAILURE marks the test failed but does not stop it, so the caller still gets a value
    // back.
    ADD_FAILURE() << "not JSON: " << text.substr(0, 500);
  }
  return root;
}

std::string compactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string toBase64(const std::string& bytes) {
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() is unsigned: size() - 2 would wrap for inputs shorter
  // than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // One or two bytes remain. Missing bytes count as zero and show as padding: "M" (0x4D) gives the
  // values 19 and 16, hence "TQ==", while "Ma" gives "TWE=".
  if (i < bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Shifts six bits in per character and takes a byte out once eight are waiting. For "TQ==", 19 and
// 16 make 1232 in 12 bits; shifting right by 4 gives 77, "M", and the 4 bits left over are dropped
// at the padding.
std::string fromBase64(const std::string& text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* at = std::strchr(kAlphabet, c);
    // strchr also finds the terminating zero of the alphabet, so a zero character needs its own
    // test or it would decode as the value 64.
    if (c == '\0' || at == nullptr) {
      ADD_FAILURE() << "not Base64: " << text.substr(0, 100);
      return "";
    }
    // Old bits may run off the top of the unsigned value harmlessly, as fewer than eight are
    // pending after each round.
    bits = (bits << 6) | static_cast<unsigned>(at - kAlphabet);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Initialized at run time, so static initializers in other source files must not read it: their
// order relative to this one is not fixed.
const std::map<std::string, std::string> kCmsAttached = {
    {"encoding", "base64"}, {"type", "attached"}, {"repository", "CAPI"}, {"hash", "SHA256"}};

// Takes the map by value, so the caller's map (kCmsAttached, say) stays unchanged and calls can be
// nested to set several keys.
std::map<std::string, std::string> with(std::map<std::string, std::string> fields,
                                        const std::string& key, const std::string& value) {
  fields[key] = value;
  return fields;
}

Json::Value signRequest(const std::map<std::string, std::string>& fields,
                        const Json::Value& criteria, const std::vector<SignItem>& items) {
  Json::Value r(Json::objectValue);
  r["action"] = "sign";
  // Runs after "action" is set, so a field named "action" replaces it; "criteria" and "content"
  // are written later and win over fields of the same name.
  for (const auto& [key, value] : fields) r[key] = value;
  if (!criteria.isNull()) r["criteria"] = criteria;
  // Starting from an explicit array makes an empty item list come out as [] rather than null.
  Json::Value content(Json::arrayValue);
  for (const SignItem& item : items) {
    Json::Value entry(Json::objectValue);
    entry["id"] = item.id;
    entry["value"] = item.value;
    content.append(entry);
  }
  r["content"] = content;
  return r;
}

std::string fingerprintOf(const std::string& pem) {
  return quori::signer::Certificate(readFile(pem)).getFingerprint();
}

Json::Value byFingerprint(const std::string& pem) {
  Json::Value c(Json::objectValue);
  c["fingerprint"] = fingerprintOf(pem);
  return c;
}

Json::Value errorAnswer(int code, const std::string& message) {
  Json::Value e(Json::objectValue);
  e["error"]["id"] = std::to_string(code);
  e["error"]["message"] = message;
  return e;
}

Json::Value listRequest(const std::string& kind, const std::string& provider) {
  Json::Value r(Json::objectValue);
  r["action"] = "listCertificates";
  r["repository"] = kind;
  if (!provider.empty()) r["provider"] = provider;
  return r;
}

std::string answerInProcess(QuorivaneLibrary::Command& command, const Json::Value& request) {
  using namespace QuorivaneLibrary;
  SimpleChannel channel("SimpleChannel-01");
  ChannelAdapter adapter(&channel);
  Receiver receiver(&channel);
  channel.attachClient(&adapter);
  command.setReceiver(&receiver);
  JsonMessage message(compactJson(request));
  command.execute(&message);
  // The receiver and channel are locals while the command belongs to the caller, so the pointer is
  // cleared before they go out of scope.
  command.setReceiver(nullptr);
  // Takes ownership of the message; a null one becomes the "<no answer>" text below.
  std::unique_ptr<Message> answer(adapter.lastMessage());
  return answer ? answer->toString() : "<no answer>";
}

std::string answerThroughHost(const Json::Value& request,
                              const std::map<std::string, std::string>& env) {
  RunOptions options;
  options.input = frame(compactJson(request));
  options.env = env;
  // The executable appears twice: as the program to start and as its first argument, with the
  // extension origin following as the next.
  const RunResult run =
      runProgram(hostExecutable(), {hostExecutable(), "chrome-extension://quori-test/"}, options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  return unframe(run.out);
}

std::string verifyWithOpenssl(SignatureForm form, const std::string& signature,
                              const std::string& content, const std::string& certificatePem,
                              const std::string& hash) {
  TempDir dir;
  writeFile(dir.file("signature"), signature);
  writeFile(dir.file("content"), content);
  std::string command;
  switch (form) {
    case SignatureForm::CmsAttached:
    case SignatureForm::CmsDetached:
      // -noverify skips the check of the signer's certificate chain but still checks the
      // signature; -binary keeps openssl from translating line endings. The verified content lands
      // in "out" for the comparison below.
      command = "openssl cms -verify -binary -inform DER -noverify -in " + dir.file("signature") +
                (form == SignatureForm::CmsDetached ? " -content " + dir.file("content") : "") +
                " -out " + dir.file("out");
      break;
    case SignatureForm::RsaDigest:
      // openssl dgst -verify needs a bare public key, so it is first extracted from the
      // certificate. dgst hashes the content itself, using the hash parameter.
      command = "openssl x509 -in " + certificatePem + " -pubkey -noout > " +
                dir.file("public.pem") + " && openssl dgst -" + hash + " -verify " +
                dir.file("public.pem") + " -signature " + dir.file("signature") + " " +
                dir.file("content");
      break;
    case SignatureForm::RsaRaw:
      // pkeyutl does no hashing here: content must already be the value that was signed, and hash
      // goes unused.
      command = "openssl pkeyutl -verify -certin -inkey " + certificatePem + " -in " +
                dir.file("content") + " -sigfile " + dir.file("signature");
      break;
  }
  std::string output;
  if (shell(command, &output) != 0) return "openssl refused the signature: " + output;
  // A valid signature only proves that the embedded content is intact, so it is also compared with
  // the content the test expected.
  if (form == SignatureForm::CmsAttached && readFile(dir.file("out")) != content) {
    return "the attached content differs from what was signed";
  }
  if (form == SignatureForm::CmsDetached && readFile(dir.file("out")) != content) {
    return "the detached signature verified other content";
  }
  return "";
}

Json::Value expectedListing(const std::vector<std::string>& certificatePems, bool withChain) {
  std::string command = "python3 " + sourceDir() + "/tests/signing/listing_oracle.py";
  if (withChain) command += " --chain " + pki::file("root.pem") + " " + pki::intermediates();
  for (const std::string& pem : certificatePems) command += " " + pem;
  std::string output;
  EXPECT_EQ(shell(command, &output), 0) << output;
  return parseJson(output);
}

std::string issuedCertificate(const std::string& name, const std::string& issuer,
                              const std::string& serial, const std::string& extensions) {
  static std::mutex mutex;
  // Held from the existence check through to the openssl run, so two threads cannot create the
  // same certificate at once.
  std::lock_guard<std::mutex> lock(mutex);
  std::string fileName = name;
  // Makes the name fit for a file and an unquoted shell word. Names must still differ afterwards:
  // "A B" and "A-B" share one file, and the second call gets the first certificate whatever its
  // issuer, serial or extensions.
  for (char& c : fileName) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  }
  const std::string base = processFolder().file(fileName);
  const std::string pem = base + ".pem";
  if (fileExists(pem)) return pem;
  writeFile(base + ".ext", extensions + "\n");
  std::string output;
  const int status = shell(
      "openssl req -new -key " + pki::keyPem("fixture") + " -subj " +
          shellWord("/C=BR/O=Quori Test/CN=" + name) + " -out " + base +
          ".csr && openssl x509 -req -in " + base + ".csr -CA " + pki::pem(issuer) + " -CAkey " +
          pki::keyPem(issuer) + " -set_serial " + serial + " -days 3650" +
          (extensions.empty() ? std::string() : " -extfile " + base + ".ext") + " -out " + pem,
      &output);
  if (status != 0) ADD_FAILURE() << output;
  return pem;
}

}  // namespace quori::test

namespace Json {

// Sits in namespace Json because GoogleTest finds PrintTo through the namespace of the value's
// type.
void PrintTo(const Value& value, std::ostream* out) {
  StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  *out << "\n" << writeString(builder, value);
}

}  // namespace Json
