// signFiles through the built host: signature files from a detached signature
// given as Base64, as a master signature, as a file or downloaded, each
// checked with `openssl cms -verify`.
#include "LocalHttpServer.h"
#include "SignatureFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace quori::test;

namespace {

// Passed to the host as its first argument, the way a browser names the calling extension when it
// starts a native messaging host.
const std::string kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

// An empty indentation makes the writer put everything on one line, both for the framed request
// and for failure messages.
std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// A function that returns a value cannot use the ASSERT macros, so bad JSON is recorded as a
// failure and the caller goes on with whatever root holds.
Json::Value parse(const std::string& text) {
  Json::Value root;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    ADD_FAILURE() << "answer is not JSON: " << text;
  }
  return root;
}

// Encodes three bytes into four letters at a time and pads the rest. With wrapped set, a line
// break follows every 64 letters of the full groups, to test that the host accepts Base64 broken
// into lines.
std::string base64(const std::string& bytes, bool wrapped = false) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter: where char is signed, a byte from 0x80 up would be extended with one bits
    // and spoil its neighbours.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
    // A line is 64 letters plus its break, 65 in all. After 16 groups the size is 64 and a break
    // makes it 65; the next comes at 129, and 129 % 65 is 64 again.
    if (wrapped && out.size() % 65 == 64) out.push_back('\n');
  }
  // One or two bytes are left over. A single 'A' (0x41) gives v = 0x410000, hence the indexes 16
  // and 16 and the text QQ==; two bytes give three letters and one equals sign.
  if (i < bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Members in more are set last, so they can add to path and type or replace them.
Json::Value item(const std::string& path, const std::string& type,
                 std::map<std::string, std::string> more = {}) {
  Json::Value v(Json::objectValue);
  v["path"] = path;
  v["type"] = type;
  for (const auto& [key, value] : more) v[key] = value;
  return v;
}

// The members in more stand beside content, which is where masterContent and urlDownloadp7s
// belong.
Json::Value request(std::vector<Json::Value> items, std::map<std::string, std::string> more = {}) {
  Json::Value r(Json::objectValue);
  r["action"] = "signFiles";
  Json::Value content(Json::arrayValue);
  for (auto& i : items) content.append(i);
  r["content"] = content;
  for (const auto& [key, value] : more) r[key] = value;
  return r;
}

// The host puts the output's name in file when the item succeeded and the data file's path when it
// failed; callers have to pass the right one.
Json::Value fileResult(const std::string& file, bool status, const std::string& message) {
  Json::Value v(Json::objectValue);
  v["file"] = file;
  v["status"] = status;
  v["message"] = message;
  return v;
}

// The shape of an action that failed as a whole: error takes the place of the result list.
Json::Value errorAnswer(const std::string& id, const std::string& message) {
  Json::Value v(Json::objectValue);
  v["error"]["id"] = id;
  v["error"]["message"] = message;
  return v;
}

// Each test sends one or more framed requests to the built host as a child process and compares
// the JSON answer, the files written and what openssl says of them. Input files, their signatures
// and the HTTP server are made once and shared by the suite; outputs go to a work folder that each
// test gets afresh. A test that omits outPutPath makes the host write beside the data file, so it
// should use a data file inside the work folder if that item is to succeed.
class SignFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string signer = signerOptions("signer");
    const std::string signer2 = signerOptions("signer2");
    const std::string data = sampleText();
    writeFile(file("data.bin"), data);
    writeFile(file("other.bin"), data + "changed");
    writeFile(file("empty.bin"), "");
    writeFile(file("aaaa.bin"), std::string(kLetters, 'A'));
    // Content of many segments, more than the encoder keeps in flight, its
    // last segment a short one; and the same but for its last byte.
    std::string large = pseudoRandomBytes(3 * 1024 * 1024 + 12345);
    writeFile(file("large.bin"), large);
    // Flipping the lowest bit always gives a different byte and keeps the length, so only a digest
    // that covers the last short segment can tell the two files apart.
    large.back() = static_cast<char>(large.back() ^ 1);
    writeFile(file("large-tail.bin"), large);
    const std::string sign = "openssl cms -sign -binary -outform DER -in ";
    // All of these are made by openssl itself, independently of the host. other.p7s and
    // large-tail.p7s are sound signatures that become wrong only when a test pairs them with
    // data.bin or large.bin.
    const std::string commands[] = {
        sign + file("data.bin") + signer + " -out " + file("data.p7s"),
        sign + file("other.bin") + signer + " -out " + file("other.p7s"),
        sign + file("empty.bin") + signer + " -out " + file("empty.p7s"),
        sign + file("data.bin") + signer + signer2 + " -out " + file("two.p7s"),
        sign + file("data.bin") + signer2 + " -md sha512 -out " + file("sha512.p7s"),
        sign + file("data.bin") + signer + " -stream -out " + file("ber.p7s"),
        sign + file("data.bin") + signer + " -noattr -out " + file("noattr.p7s"),
        sign + file("large.bin") + signer + signer2 + " -out " + file("large.p7s"),
        sign + file("large-tail.bin") + signer + " -out " + file("large-tail.p7s"),
        sign + file("aaaa.bin") + signer + " -nodetach -out " + file("aaaa.p7m"),
        sign + file("aaaa.bin") + signer + " -nodetach -stream -out " + file("aaaa-ber.p7m"),
        "openssl cms -encrypt -binary -outform DER -in " + file("data.bin") + " -out " +
            file("enveloped.p7m") + " " + LocalHttpServer::fixture("signer.pem"),
    };
    for (const std::string& command : commands) {
      std::string output;
      ASSERT_EQ(shell(command, &output), 0) << command << "\n" << output;
    }
    // The data file's own signer (its message digest unchanged) over other
    // content of the same length.
    std::string swapped = readFile(file("aaaa.p7m"));
    // Without -stream the content is one unbroken run of bytes, so all 4000 letters can be found
    // and replaced together. In the segmented form, segment headers could interrupt the run.
    const std::size_t content = swapped.find(std::string(kLetters, 'A'));
    ASSERT_NE(content, std::string::npos);
    // Same length, so the structure stays readable, and the signed message digest is still that of
    // aaaa.bin. Comparing this digest alone would accept the file.
    swapped.replace(content, kLetters, std::string(kLetters, 'B'));
    writeFile(file("aaaa-swapped.p7m"), swapped);
    writeFile(file("data-trailing.p7s"), readFile(file("data.p7s")) + "x");
    server_ = new LocalHttpServer(dir_->path());
  }
  static void TearDownTestSuite() {
    // The server was given the folder's path, so it stops before the folder is removed.
    delete server_;
    delete dir_;
  }
  // Assigning a new TempDir destroys the one before it with its contents, so a test may call this
  // again between its cases to start from an empty folder.
  void SetUp() override { work_ = std::make_unique<TempDir>(); }

  static std::string file(const std::string& name) { return dir_->file(name); }
  std::string work(const std::string& name) const { return work_->file(name); }
  static const LocalHttpServer& server() { return *server_; }

  // Runs the host with one framed request and returns its answer.
  Json::Value run(const Json::Value& req, const std::string& program = hostExecutable(),
                  std::vector<std::string> args = {}) const {
    // An empty args means a plain start with the origin as the only argument. A caller that starts
    // the host through another program passes the whole argument list, program name first.
    if (args.empty()) args = {program, kOrigin};
    RunOptions options;
    options.input = frame(compact(req));
    // HOME points into the work folder, which keeps the host away from the user's own settings.
    // The fixture CA lets it accept the test server's certificate.
    options.env = {{"HOME", work_->path()},
                   {"QUORI_HTTP_CA_FILE", LocalHttpServer::fixture("ca.pem")},
                   {"QUORI_HTTP_TIMEOUT_MS", "20000"}};
    // Proxy settings of the machine running the tests could send requests for the local server
    // elsewhere, in either spelling of their names.
    options.unsetEnv = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                        "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    // Applied last, so a test can replace the values above, such as the time limit.
    for (const auto& [k, v] : extraEnv_) options.env[k] = v;
    const RunResult r = runProgram(program, args, options);
    EXPECT_FALSE(r.timedOut);
    // Holds for failed requests too: the host reports an error in its answer and still exits with
    // 0.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return parse(unframe(r.out));
  }

  static bool verifiesDetached(const std::string& signature, const std::string& data) {
    std::string output;
    // With -noverify openssl does not check the signer's certificate chain, but it still checks
    // the signature and the digest of the file given by -content.
    const int status = shell("openssl cms -verify -binary -inform DER -noverify -in " + signature +
                                 " -content " + data + " -out /dev/null",
                             &output);
    EXPECT_EQ(status, 0) << signature << ": " << output;
    return status == 0;
  }

  // The attached signature verifies and carries exactly the data file.
  bool verifiesAttached(const std::string& signature, const std::string& data) const {
    std::string output;
    // This file stays in the work folder and would show up in workFiles(), so a test that lists
    // the folder should do so before calling this method or not call it at all.
    const std::string content = work_->file("verified-content");
    const int status = shell(
        "openssl cms -verify -binary -inform DER -noverify -in " + signature + " -out " + content,
        &output);
    EXPECT_EQ(status, 0) << signature << ": " << output;
    // A good status proves only that the signature fits the content it carries; the comparison
    // proves that this content is the data file.
    const bool same = readFile(content) == readFile(data);
    EXPECT_TRUE(same) << signature << " carries other content than " << data;
    return status == 0 && same;
  }

  // Files left in the work folder, temporary ones included.
  std::vector<std::string> workFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work_->path())) {
      names.push_back(e.path().filename().string());
    }
    // A directory iterator promises no order, and the callers compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The size of aaaa.bin, a file of one letter.
  static constexpr std::size_t kLetters = 4000;

  // Kept from one run() to the next; a test that loops over cases has to clear it, or one case's
  // settings reach the following one.
  std::map<std::string, std::string> extraEnv_;
  std::unique_ptr<TempDir> work_;
  static TempDir* dir_;
  static LocalHttpServer* server_;
};
TempDir* SignFilesTest::dir_ = nullptr;
LocalHttpServer* SignFilesTest::server_ = nullptr;

TEST_F(SignFilesTest, WritesVerifiableFilesFromEverySourceOfTheSignature) {
  const std::string signature = readFile(file("data.p7s"));
  // The cases also fix which source wins. masterContent goes before an item's value, and a
  // download before both value and sourceFile: there the item names other.p7s or a path that does
  // not exist, and the result must still come from data.p7s.
  struct Case {
    const char* name;
    std::map<std::string, std::string> requestMembers;
    std::map<std::string, std::string> itemMembers;
  } cases[] = {
      {"value", {}, {{"value", base64(signature)}}},
      {"value with line breaks", {}, {{"value", base64(signature, true) + "\r\n"}}},
      {"masterContent", {{"masterContent", base64(signature)}}, {{"value", "ignored"}}},
      {"sourceFile", {}, {{"sourceFile", file("data.p7s")}}},
      {"urlDownloadp7s",
       {{"urlDownloadp7s", server().httpUrl("/files/data.p7s")}},
       {{"value", "ignored"}, {"sourceFile", file("other.p7s")}}},
      {"urlDownloadp7s over https, redirected",
       {{"urlDownloadp7s", server().httpsUrl("/redirect-to-file?data.p7s")}},
       {{"sourceFile", "/nonexistent"}}},
  };
  for (const Case& c : cases) {
    // Runs again for each case to get an empty work folder; otherwise the outputs of the case
    // before would already exist under the same names.
    SetUp();
    const std::string data = work("data.bin");
    // No outPutPath is given, so the host derives the names from the data file's path. The copy
    // makes them land in the work folder and not among the shared inputs.
    std::filesystem::copy_file(file("data.bin"), data);
    const Json::Value answer =
        run(request({item(data, "attached", c.itemMembers), item(data, "detached", c.itemMembers)},
                    c.requestMembers));
    Json::Value expected;
    expected["result"].append(fileResult(data + ".attach.p7s", true, "OK"));
    expected["result"].append(fileResult(data + ".detached.p7s", true, "OK"));
    EXPECT_EQ(answer, expected) << c.name << ": " << compact(answer);
    EXPECT_TRUE(verifiesAttached(data + ".attach.p7s", data)) << c.name;
    EXPECT_TRUE(verifiesDetached(data + ".detached.p7s", data)) << c.name;
    // The detached form passes the signature through byte for byte. The attached form cannot,
    // since the content has to be built into it, so that one is checked only by verifying.
    EXPECT_EQ(readFile(data + ".detached.p7s"), signature) << c.name << ": not the given bytes";
  }
}

TEST_F(SignFilesTest, AttachedFormKeepsEverySignerAndEncoding) {
  // The attached form is assembled from a detached signature and the data file. The cases vary
  // what must survive this: several signers, another digest, indefinite lengths in the input, no
  // content at all, and content too large for one segment.
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
  } cases[] = {
      {"two signers, RSA and EC", "two.p7s", "data.bin"},
      {"SHA-512", "sha512.p7s", "data.bin"},
      {"signature in BER (indefinite lengths)", "ber.p7s", "data.bin"},
      {"empty data file", "empty.p7s", "empty.bin"},
      {"content of many segments, two signers", "large.p7s", "large.bin"},
  };
  for (const Case& c : cases) {
    // The data files are shared ones, so the output is named explicitly to keep it in the work
    // folder.
    const std::string out = work(c.signature + ".attach.p7s");
    const Json::Value answer = run(request({item(
        file(c.data), "attached", {{"sourceFile", file(c.signature)}, {"outPutPath", out}})}));
    EXPECT_EQ(answer["result"][0], fileResult(out, true, "OK"))
        << c.name << ": " << compact(answer);
    EXPECT_TRUE(verifiesAttached(out, file(c.data))) << c.name;
  }
}

TEST_F(SignFilesTest, FailsOnlyTheFileThatCannotBeSigned) {
  const std::string data = file("data.bin");
  // The Base64 cases cut this text at chosen places. 41 letters leave one over after ten groups,
  // which is no Base64; 400 letters are 100 whole groups and decode to 300 bytes, so there the
  // failure comes later, from a signature that ends too early.
  const std::string good = base64(readFile(file("data.p7s")));
  const std::string missingFolder = work("no/such/folder/out.p7s");
  // The message is what the caller of the host gets to see, so its exact text is part of the test.
  // The same cause is tried in both forms where both can meet it, as the two may reach the same
  // message by different steps. /dev/zero stands for a source that never ends: the host has to
  // stop reading by itself, or run() would time out.
  struct Case {
    const char* name;
    Json::Value item;
    std::string message;
  } cases[] = {
      {"neither value nor sourceFile", item(data, "detached"),
       "Value ou source file não podem ser vazios"},
      {"sourceFile, data file missing",
       item(work("missing.bin"), "detached", {{"sourceFile", file("data.p7s")}}),
       "Source file não existe"},
      {"unknown type", item(data, "Attached", {{"value", good}, {"outPutPath", work("x.p7s")}}),
       "Tipo de assinatura desconhecido."},
      {"Base64 with a foreign character",
       item(data, "detached",
            {{"value", good.substr(0, 40) + "$" + good.substr(40)}, {"outPutPath", work("x.p7s")}}),
       "Assinatura em Base64 inválida."},
      {"Base64 cut short",
       item(data, "detached", {{"value", good.substr(0, 41)}, {"outPutPath", work("x.p7s")}}),
       "Assinatura em Base64 inválida."},
      {"attached, signature cut short",
       item(data, "attached", {{"value", good.substr(0, 400)}, {"outPutPath", work("x.p7s")}}),
       "Assinatura inválida."},
      {"detached, sourceFile unreadable",
       item(data, "detached", {{"sourceFile", work("missing.p7s")}, {"outPutPath", work("x.p7s")}}),
       "falha lendo source file."},
      {"attached, sourceFile unreadable",
       item(data, "attached", {{"sourceFile", work("missing.p7s")}, {"outPutPath", work("x.p7s")}}),
       "falha lendo source file."},
      {"detached, sourceFile endless",
       item(data, "detached", {{"sourceFile", "/dev/zero"}, {"outPutPath", work("x.p7s")}}),
       "falha lendo source file."},
      {"attached, sourceFile a folder",
       item(data, "attached", {{"sourceFile", work_->path()}, {"outPutPath", work("x.p7s")}}),
       "falha lendo source file."},
      {"detached, output cannot be created",
       item(data, "detached", {{"value", good}, {"outPutPath", missingFolder}}),
       "falha criando arquivo detached."},
      {"attached, output cannot be created",
       item(data, "attached", {{"value", good}, {"outPutPath", missingFolder}}),
       "falha criando arquivo attached."},
      {"attached, signature of another file",
       item(data, "attached", {{"sourceFile", file("other.p7s")}, {"outPutPath", work("x.p7s")}}),
       "Assinatura não corresponde ao arquivo."},
      {"attached, content of many segments differing in its last byte",
       item(file("large.bin"), "attached",
            {{"sourceFile", file("large-tail.p7s")}, {"outPutPath", work("x.p7s")}}),
       "Assinatura não corresponde ao arquivo."},
      {"detached, content of many segments differing in its last byte",
       item(file("large.bin"), "detached",
            {{"sourceFile", file("large-tail.p7s")}, {"outPutPath", work("x.p7s")}}),
       "Assinatura não corresponde ao arquivo."},
      {"attached, signature without signed attributes",
       item(data, "attached", {{"sourceFile", file("noattr.p7s")}, {"outPutPath", work("x.p7s")}}),
       "Assinatura não corresponde ao arquivo."},
      {"detached, signature of another file",
       item(data, "detached", {{"sourceFile", file("other.p7s")}, {"outPutPath", work("x.p7s")}}),
       "Assinatura não corresponde ao arquivo."},
      {"detached, attached signature carrying other bytes than the data file",
       item(file("aaaa.bin"), "detached",
            {{"value", base64(readFile(file("aaaa-swapped.p7m")))}, {"outPutPath", work("x.p7s")}}),
       "Assinatura não corresponde ao arquivo."},
      {"detached, signature followed by other bytes",
       item(data, "detached",
            {{"sourceFile", file("data-trailing.p7s")}, {"outPutPath", work("x.p7s")}}),
       "Assinatura não corresponde ao arquivo."},
      {"detached, signature without signed attributes",
       item(data, "detached", {{"sourceFile", file("noattr.p7s")}, {"outPutPath", work("x.p7s")}}),
       "Assinatura não corresponde ao arquivo."},
      {"detached, bytes that are no signature",
       item(data, "detached", {{"sourceFile", data}, {"outPutPath", work("x.p7s")}}),
       "Assinatura inválida."},
      {"attached, empty signature file",
       item(data, "attached", {{"sourceFile", file("empty.bin")}, {"outPutPath", work("x.p7s")}}),
       "Assinatura inexistente."},
      {"attached, not a SignedData",
       item(data, "attached",
            {{"sourceFile", file("enveloped.p7m")}, {"outPutPath", work("x.p7s")}}),
       "falha create signed data."},
      {"detached, not a SignedData",
       item(data, "detached",
            {{"sourceFile", file("enveloped.p7m")}, {"outPutPath", work("x.p7s")}}),
       "falha create signed data."},
      {"attached, data file missing", item(work("missing.bin"), "attached", {{"value", good}}),
       "Source file não existe"},
  };
  for (const Case& c : cases) {
    // A sound item follows the bad one in the same request, which shows that a failure neither
    // ends the action nor spoils the item after it.
    const Json::Value answer = run(request(
        {c.item, item(data, "detached", {{"value", good}, {"outPutPath", work("next.p7s")}})}));
    Json::Value expected;
    // A failed item is reported under its data path, even when it named an outPutPath.
    expected["result"].append(fileResult(c.item["path"].asString(), false, c.message));
    expected["result"].append(fileResult(work("next.p7s"), true, "OK"));
    EXPECT_EQ(answer, expected) << c.name << ": " << compact(answer);
    // Only the sound item's output may be there; x.p7s or a temporary file would mean that the
    // failed item left something.
    EXPECT_EQ(workFiles(), std::vector<std::string>{"next.p7s"})
        << c.name << ": output left behind";
    // Clears the folder, so that the next case writes to a free name and does not have to replace
    // the output of this one.
    std::filesystem::remove(work("next.p7s"));
  }
}

TEST_F(SignFilesTest, DetachedFormWritesAnAttachedSignatureOfTheDataFileAsItIs) {
  const std::string data = file("aaaa.bin");
  // The type asked for is detached, yet the signature carries its content. That is accepted
  // because the content equals the data file; the segmented form also has to be read correctly for
  // this comparison.
  for (const char* signature : {"aaaa.p7m", "aaaa-ber.p7m"}) {
    const std::string out = work(std::string(signature) + ".p7s");
    const std::string given = readFile(file(signature));
    const Json::Value answer =
        run(request({item(data, "detached", {{"value", base64(given)}, {"outPutPath", out}})}));
    EXPECT_EQ(answer["result"][0], fileResult(out, true, "OK"))
        << signature << ": " << compact(answer);
    // Neither stripped of its content nor encoded anew: the indefinite lengths of the streamed
    // form would not survive a rewrite in DER.
    EXPECT_EQ(readFile(out), given) << signature << ": not the given bytes";
    EXPECT_TRUE(verifiesAttached(out, data)) << signature;
  }
}

TEST_F(SignFilesTest, AMismatchLeavesAnExistingFileAlone) {
  const std::string out = work("kept.p7s");
  // The mismatch lies between the given signature and the data file, so the item fails whatever
  // already stands at the output name, and these bytes must survive.
  writeFile(out, "earlier signature");
  const Json::Value answer = run(request({item(
      file("data.bin"), "attached", {{"sourceFile", file("other.p7s")}, {"outPutPath", out}})}));
  EXPECT_EQ(answer["result"][0]["status"], false) << compact(answer);
  EXPECT_EQ(readFile(out), "earlier signature");
}

TEST_F(SignFilesTest, AWriteThatFailsHalfWayLeavesNoPartialFile) {
  // The file size limit makes the writes fail part of the way through; the
  // signal it would raise is ignored, as it stays across exec.
  const std::string data = work("big.bin");
  // The attached output has to hold all of this content. A limit of 64 blocks is 32 KiB or 64 KiB,
  // depending on whether the shell counts in 512 or 1024 bytes; both lie well below 200,000.
  writeFile(data, std::string(200000, 'd'));
  std::string output;
  // Signed before the limit is in force, which applies only to the shell started below and to the
  // host that replaces it.
  ASSERT_EQ(shell("openssl cms -sign -binary -outform DER -in " + data + " -signer " +
                      LocalHttpServer::fixture("signer.pem") + " -inkey " +
                      LocalHttpServer::fixture("signer.key") + " -out " + work("big.p7s"),
                  &output),
            0)
      << output;
  // The shell takes the arguments after its script as $0 and $1, here the host and the origin, and
  // exec hands both on without another round of quoting. Standard input and output pass through,
  // so run() can frame the request as usual.
  const Json::Value answer =
      run(request({item(data, "attached", {{"sourceFile", work("big.p7s")}})}), "/bin/sh",
          {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$1\"", hostExecutable(),
           kOrigin});
  Json::Value expected;
  expected["result"].append(fileResult(data, false, "falha gravando arquivo attached."));
  EXPECT_EQ(answer, expected) << compact(answer);
  // Just the two inputs remain: neither the output's final name nor a temporary one.
  EXPECT_EQ(workFiles(), (std::vector<std::string>{"big.bin", "big.p7s"}));
}

TEST_F(SignFilesTest, RefusesLargeFilesInTheAttachedFormOnly) {
  // 1,073,741,792 bytes round up to 1 GiB in single precision: refused. The
  // file is sparse, so it takes no room on disk.
  const std::string big = work("big.bin");
  // resize_file needs an existing file, so the left side of the comma creates an empty one and the
  // right side yields its path. Between 2^29 and 2^30 single precision moves in steps of 64; this
  // size is 2^30 - 32, halfway between two steps, and the tie goes to 2^30.
  std::filesystem::resize_file((writeFile(big, ""), big), 1073741792);
  // The detached form writes only a signature of this very file.
  std::string output;
  ASSERT_EQ(shell("openssl cms -sign -binary -outform DER -in " + big + " -signer " +
                      LocalHttpServer::fixture("signer.pem") + " -inkey " +
                      LocalHttpServer::fixture("signer.key") + " -out " + work("big.sig"),
                  &output),
            0)
      << output;
  const std::string good = base64(readFile(work("big.sig")));
  // Both items use the same signature, so the size is the only possible reason for the first one
  // to fail.
  const Json::Value answer = run(request(
      {item(big, "attached", {{"value", good}}), item(big, "detached", {{"value", good}})}));
  Json::Value expected;
  expected["result"].append(
      fileResult(big, false, "Arquivos maiores que 1GB somente em mode detached."));
  expected["result"].append(fileResult(big + ".detached.p7s", true, "OK"));
  EXPECT_EQ(answer, expected) << compact(answer);
}

TEST_F(SignFilesTest, ALaterItemOfTheSameNameReplacesAnEarlierOneOnlyForTheSameData) {
  const std::string out = work("same.p7s");
  // The first item creates the file. The second is a sound signature of other.bin, but the name
  // now holds a signature of data.bin, so it is refused. The third signs data.bin again and may
  // replace it.
  const Json::Value answer = run(request(
      {item(file("data.bin"), "detached", {{"sourceFile", file("data.p7s")}, {"outPutPath", out}}),
       item(file("other.bin"), "detached",
            {{"sourceFile", file("other.p7s")}, {"outPutPath", out}}),
       item(file("data.bin"), "detached",
            {{"sourceFile", file("two.p7s")}, {"outPutPath", out}})}));
  Json::Value expected;
  expected["result"].append(fileResult(out, true, "OK"));
  expected["result"].append(
      fileResult(file("other.bin"), false,
                 "Arquivo de saída já existe e não é uma assinatura deste arquivo."));
  expected["result"].append(fileResult(out, true, "OK"));
  EXPECT_EQ(answer, expected) << compact(answer);
  // two.p7s has two signers, so its bytes differ from the first output; finding them proves that
  // the third item really wrote.
  EXPECT_EQ(readFile(out), readFile(file("two.p7s")));
}

TEST_F(SignFilesTest, ErrorsThatEndTheAction) {
  const std::string data = file("data.bin");
  const std::string good = base64(readFile(file("data.p7s")));
  // A null answer stands for a failure whose message text is not fixed; then only the error id 15
  // is compared. The items are otherwise sound, so it is the list or the download that ends the
  // action: a usable value must not serve as a fallback when the download fails.
  struct Case {
    const char* name;
    Json::Value request;
    Json::Value answer;
    bool endsAtTheDeadline = false;
  } cases[] = {
      {"no content", request({}),
       errorAnswer("5", "Lista de conteúdo contida na mensagem não contém alementos.")},
      {"content is not a list",
       [] {
         Json::Value r = request({});
         r["content"] = "file.txt";
         return r;
       }(),
       errorAnswer("5", "Lista de conteúdo contida na mensagem não contém alementos.")},
      {"download answered 404",
       request({item(data, "detached", {{"value", good}})},
               {{"urlDownloadp7s", server().httpUrl("/missing")}}),
       errorAnswer("15", "127.0.0.1:(404) " + std::to_string(server().httpPort()) +
                             "/missing: Http Error")},
      {"download answered 304",
       request({item(data, "detached", {{"value", good}})},
               {{"urlDownloadp7s", server().httpUrl("/not-modified")}}),
       errorAnswer("15", "304: Http Error")},
      {"download from an untrusted server",
       request({item(data, "detached", {{"value", good}})},
               {{"urlDownloadp7s", server().selfSignedUrl("/files/data.p7s")}}),
       Json::Value()},
      {"download scheme",
       request({item(data, "detached", {{"value", good}})},
               {{"urlDownloadp7s", "ftp://127.0.0.1/data.p7s"}}),
       errorAnswer("1", "Only http or https supported")},
      // Ends at the overall deadline, however the server trickles (it once
      // went on for ten times as long).
      {"download that never ends",
       request({item(data, "detached", {{"value", good}})},
               {{"urlDownloadp7s", server().httpUrl("/drip")}}),
       Json::Value(), true},
  };
  for (const Case& c : cases) {
    // Without this, the short limit of one case would carry over to those after it.
    extraEnv_.clear();
    // Two seconds in place of the twenty that run() sets. The bound of twelve below leaves room
    // for a slow machine and would still catch a host that ignored the shorter limit and waited
    // the full twenty.
    if (c.endsAtTheDeadline) extraEnv_["QUORI_HTTP_TIMEOUT_MS"] = "2000";
    const auto start = std::chrono::steady_clock::now();
    const Json::Value answer = run(c.request);
    if (c.endsAtTheDeadline) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12)) << c.name;
    }
    // See the cases above: null means that any message will do.
    if (c.answer.isNull()) {
      EXPECT_EQ(answer["error"]["id"], "15") << c.name << ": " << compact(answer);
    } else {
      EXPECT_EQ(answer, c.answer) << c.name << ": " << compact(answer);
    }
    EXPECT_TRUE(workFiles().empty()) << c.name;
  }
}

TEST_F(SignFilesTest, TheLogNeverHoldsQueriesRedirectTargetsOrProxyPasswords) {
  namespace fs = std::filesystem;
  // The host runs as a copy, with its library beside it, so that the settings written next and the
  // log it leaves are both in the work folder.
  const std::string host = work("QuoriSignerHost");
  fs::copy_file(hostExecutable(), host);
  fs::copy_file(binDir() + "/libQuoriSignerHostUI.so", work("libQuoriSignerHostUI.so"));
  writeFile(work("QuoriSignerHost.ini"), "[QuorLog]\nLogLevel=1\n");
  const std::string good = base64(readFile(file("data.p7s")));
  // The test server itself plays the proxy. Names under .invalid never resolve, so that request
  // can get an answer only by way of the proxy.
  const std::string proxy = "127.0.0.1:" + std::to_string(server().httpPort());
  // Each case brings its secret in by another way: the query of the requested address, the target
  // of a redirect and the password in the proxy setting. All three downloads must fail, as it is
  // the logging of errors that is under test.
  struct Case {
    const char* name;
    std::string url;
    std::string proxy;
  } cases[] = {
      {"signed URL", server().httpUrl("/missing?X-Signature=QUERY-SECRET"), ""},
      {"redirect to http", server().httpsUrl("/redirect-to-http"), ""},
      {"proxy refusing the password", "http://quori-target.invalid/a.p7s",
       "http://quori:PROXY-SECRET@" + proxy},
  };
  for (const Case& c : cases) {
    extraEnv_.clear();
    if (!c.proxy.empty()) extraEnv_["http_proxy"] = c.proxy;
    const Json::Value answer = run(
        request({item(file("data.bin"), "detached", {{"value", good}, {"outPutPath", work("o")}})},
                {{"urlDownloadp7s", c.url}}),
        host);
    EXPECT_EQ(answer["error"]["id"], "15") << c.name << ": " << compact(answer);
  }
  // Read once, after all three runs: each run adds to the same log, and the checks below cover
  // them together.
  const std::string log = readFile(work("QuoriSignerHost.log"));
  // These two come first because an empty log would hold no secret either. They show that errors
  // were logged and that the address is there with its query hidden.
  EXPECT_NE(log.find("Exception in SignFilesCommand::execute - Error - "), std::string::npos)
      << log;
  EXPECT_NE(log.find("/missing?***"), std::string::npos) << log;
  // REDIRECT-SECRET appears in none of the requests above, so it could reach the log only from
  // what the server answered.
  for (const char* secret : {"QUERY-SECRET", "REDIRECT-SECRET", "PROXY-SECRET"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
  }
}

}  // namespace
