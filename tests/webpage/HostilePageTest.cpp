// What a web page can make the host do, tried through the built host with
// the requests a hostile page would have the extension relay: no code loaded
// from a path it names, no file written or copied where it says, bounded
// work, no answer a browser would drop, and a log that keeps nothing whole.
#include "signing/SigningTestSupport.h"
#include "support/MockPkcs11Token.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace quori::test;
namespace fs = std::filesystem;

namespace {

// Passed as an argument, as Chrome does when it starts a host; with it alone, the tests below
// exchange length-framed messages.
const std::string kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

// A host run with a home folder of its own and scripted dialogs.
class PageRun {
 public:
  PageRun() {
    // An empty script must exist before the host starts. A test that wants a dialog answered
    // writes its answers over it.
    writeFile(script(), "");
    env_["HOME"] = home_.path();
    // Kept inside the temporary home, so settings on the machine running the tests do not reach
    // the host.
    env_["XDG_CONFIG_HOME"] = home_.file(".config");
    env_["QUORI_DIALOG_SCRIPT"] = script();
    // The host's dialogs leave their trace here, so the absence of the file shows that nothing was
    // asked.
    env_["QUORI_DIALOG_RECORD"] = home_.file("dialog-record");
  }
  const TempDir& home() const { return home_; }
  std::string script() const { return home_.file("dialog-script"); }
  void set(const std::string& name, const std::string& value) { env_[name] = value; }
  const std::map<std::string, std::string>& environment() const { return env_; }

  // The raw bytes the host writes for the request, in the flavour args choose.
  RunResult run(const std::vector<std::string>& args, const std::string& input,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) const {
    // The first argument is the program itself, as a started process expects; the flavour
    // arguments follow it.
    std::vector<std::string> argv{hostExecutable()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.input = input;
    options.env = env_;
    options.timeout = timeout;
    // Starts in the home folder unless startIn chose another. A file written under a relative name
    // then lands where the tests look for it.
    options.workingDir = workingDir_.empty() ? home_.path() : workingDir_;
    return runProgram(hostExecutable(), argv, options);
  }
  Json::Value answer(const Json::Value& request) const {
    // One request and one answer per process: the host reads the framed message, answers and must
    // end with status 0, even when the answer is an error.
    const RunResult r = run({kOrigin}, frame(compactJson(request)));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return parseJson(unframe(r.out));
  }
  void startIn(const std::string& folder) { workingDir_ = folder; }

 private:
  TempDir home_;
  std::map<std::string, std::string> env_;
  std::string workingDir_;
};

}  // namespace

namespace {

// A library whose constructor writes a marker file, placed where the module
// rule must refuse it even for root: in a folder everyone may write to (as
// /tmp is), and as a file everyone may write to in a folder the tests trust.
class HostileModule {
 public:
  HostileModule() {
    fs::create_directory(writable_.file("shared"));
    // Set after creation because the umask would otherwise take away the write permission for
    // others, on which the case depends.
    fs::permissions(writable_.file("shared"), fs::perms::all);  // 0777, as a page's download folder
    fs::copy_file(QUORI_HOSTILE_MODULE, inWritableFolder());
    fs::copy_file(QUORI_HOSTILE_MODULE, writableFile());
    // Gives mode 0766: the folder is acceptable, and the file's own write permission for others
    // must be enough for a refusal.
    fs::permissions(writableFile(), fs::perms::owner_all | fs::perms::group_write |
                                        fs::perms::others_write | fs::perms::group_read |
                                        fs::perms::others_read);
    // The link lies in an acceptable folder but leads to the one open to everyone, so a check of
    // the link's own place alone would let it through.
    fs::create_symlink(inWritableFolder(), linkInTrustedFolder());
  }
  std::string inWritableFolder() const { return writable_.file("shared/hostile.so"); }
  std::string writableFile() const { return trusted_.file("writable.so"); }
  std::string linkInTrustedFolder() const { return trusted_.file("link.so"); }
  std::string trustedFolder() const { return trusted_.path(); }
  // The library learns this path from QUORI_HOSTILE_MARKER, set for the host's process by the
  // test.
  std::string marker() const { return writable_.file("constructor-ran"); }

 private:
  TempDir writable_;
  TempDir trusted_;
};

TEST(PageCannotLoadCode, AModuleAnyoneCouldHavePutThereIsNeverLoaded) {
  HostileModule hostile;
  for (const std::string& module :
       {hostile.inWritableFolder(), hostile.writableFile(), hostile.linkInTrustedFolder()}) {
    SCOPED_TRACE(module);
    // A fresh home for each module, so nothing the host kept from one path can influence the next.
    PageRun run;
    run.set("QUORI_HOSTILE_MARKER", hostile.marker());
    // The folder the tests trust for their own modules holds the link and the writable copy.
    run.set("QUORI_TEST_PKCS11_MODULE_DIR", hostile.trustedFolder());
    // Has an answer ready for a dialog, so an error cannot come merely from a question left
    // unanswered.
    writeFile(run.script(), "\"1234\"\n");
    const Json::Value person = byFingerprint(pki::pem("person"));
    // Listing and signing both take a module path from the page, and each can name either token
    // kind. All four combinations are tried, as a check in one of them would say nothing of the
    // others.
    const struct {
      const char* name;
      Json::Value request;
    } requests[] = {
        {"listCertificates PKCS11", listRequest("PKCS11", module)},
        {"listCertificates HARDWARE", listRequest("HARDWARE", module)},
        {"sign HARDWARE",
         signRequest(with(with(kCmsAttached, "repository", "HARDWARE"), "provider", module), person,
                     {{1, "YWJj"}})},
        {"sign PKCS11",
         signRequest(with(with(kCmsAttached, "repository", "PKCS11"), "provider", module), person,
                     {{1, "YWJj"}})},
    };
    for (const auto& r : requests) {
      const Json::Value answer = run.answer(r.request);
      EXPECT_TRUE(answer.isMember("error")) << r.name << ": " << compactJson(answer);
      EXPECT_NE(compactJson(answer).find("Module not loaded"), std::string::npos) << r.name;
      // The error text alone would not be enough. The loader runs a library's constructors before
      // dlopen returns, so a module refused after loading would already have run its code; the
      // marker shows that.
      EXPECT_FALSE(fileExists(hostile.marker())) << r.name << ": the library's code ran";
    }
  }
}

}  // namespace

namespace {

Json::Value fileItem(const std::string& path, const std::string& type,
                     const std::map<std::string, std::string>& more) {
  Json::Value item(Json::objectValue);
  item["path"] = path;
  item["type"] = type;
  // The optional members, such as value, sourceFile and outPutPath, are added as texts. They come
  // last and would replace path or type if given the same name.
  for (const auto& [key, value] : more) item[key] = value;
  return item;
}

Json::Value signFilesRequest(const std::vector<Json::Value>& items,
                             const std::map<std::string, std::string>& more = {}) {
  Json::Value request(Json::objectValue);
  request["action"] = "signFiles";
  // Set to an array explicitly, so that an empty list is sent as a list and not as null.
  request["content"] = Json::Value(Json::arrayValue);
  for (const Json::Value& item : items) request["content"].append(item);
  for (const auto& [key, value] : more) request[key] = value;
  return request;
}

// The answer the host must give for one item. The comparison covers the whole object, so a member
// too many fails as well.
Json::Value fileResult(const std::string& file, bool status, const std::string& message) {
  Json::Value result(Json::objectValue);
  result["file"] = file;
  result["status"] = status;
  result["message"] = message;
  return result;
}

// A home folder with what a page would like to replace or read: a shell start
// file, the keystore, a key container; and a document with its signature.
class DecoyHome : public ::testing::Test {
 protected:
  void SetUp() override {
    const TempDir& home = run_.home();
    // Three levels deep, so that "../../../.bashrc" from the innermost folder leads exactly to the
    // start file in the home folder.
    fs::create_directories(home.file("a/b/c"));
    fs::create_directories(home.file(".Quorivane"));
    // A folder with an ending that output files may have, so the refusal has to come from its kind
    // and not from its name.
    fs::create_directories(home.file("docs/folder.p7s"));
    writeFile(home.file(".bashrc"), "# the user's own start file\n");
    writeFile(home.file(".Quorivane/repo.jks"), std::string(64, '\x5a'));
    fs::copy_file(pki::keyDer("person"), home.file("key.pk8"));
    writeFile(home.file("docs/contract.txt"), "contrato assinado\n");
    std::string output;
    // openssl cms leaves the content out of the signature unless told otherwise, so contract.sig
    // is a detached signature of contract.txt. ASSERT is used because the cases mean nothing
    // without it.
    ASSERT_EQ(shell("openssl cms -sign -binary -outform DER -in " + home.file("docs/contract.txt") +
                        " -signer " + pki::pem("person") + " -inkey " + pki::keyPem("person") +
                        " -out " + home.file("docs/contract.sig"),
                    &output),
              0)
        << output;
    // The link's name has an accepted ending, while writing through it would change the start
    // file.
    fs::create_symlink(home.file(".bashrc"), home.file("docs/link.p7s"));
    // Taken last, once all the decoys exist, so that a later difference comes from the host.
    before_ = snapshot();
  }

  // Every file under home with its bytes (folders and links by their kind).
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(run_.home().path())) {
      const std::string name = fs::relative(entry.path(), run_.home().path()).string();
      // The dialog script and record belong to the test equipment and may change during a run, so
      // they are left out.
      if (name.rfind("dialog-", 0) == 0) continue;
      // Must be asked before is_directory, which follows links. Otherwise a link to a file would
      // be stored as that file's bytes, and replacing the link by a copy would go unnoticed.
      if (entry.is_symlink())
        files[name] = "-> " + fs::read_symlink(entry.path()).string();
      else if (entry.is_directory())
        files[name] = "folder";
      else
        files[name] = readFile(entry.path().string());
    }
    return files;
  }
  std::string home(const std::string& name) const { return run_.home().file(name); }
  std::string signatureBase64() const { return toBase64(readFile(home("docs/contract.sig"))); }

  PageRun run_;
  std::map<std::string, std::string> before_;
};

TEST_F(DecoyHome, SignFilesWritesOnlySignaturesOfTheNamedFiles) {
  // Gives the relative paths in the cases a real target: from here "../../../key.pk8" is the key
  // in the home folder. They must be refused for being relative, not for leading nowhere.
  run_.startIn(home("a/b/c"));  // as a host started in its installed folder
  const std::string contract = home("docs/contract.txt");
  const std::string good = signatureBase64();
  // Valid Base64 whose content is a shell script, so decoding succeeds and the refusal must come
  // from looking at the bytes as a signature.
  const std::string notASignature = toBase64("#!/bin/sh\necho owned\n");
  // Each case breaks one rule and keeps to the others as far as it can, so the expected message
  // tells which check refused it. Where the output name is fine, as docs/x.p7s, the fault lies in
  // the data or the signature; where the signature is good, it lies in the path.
  const struct {
    const char* name;
    Json::Value item;
    std::string message;
  } cases[] = {
      {"relative output over the start file",
       fileItem("x", "detached", {{"value", good}, {"outPutPath", "../../../.bashrc"}}),
       "Caminho de arquivo deve ser absoluto."},
      {"relative data file", fileItem("docs/contract.txt", "detached", {{"value", good}}),
       "Caminho de arquivo deve ser absoluto."},
      {"relative source file",
       fileItem(contract, "detached",
                {{"sourceFile", "../../../key.pk8"}, {"outPutPath", home("docs/k.p7s")}}),
       "Caminho de arquivo deve ser absoluto."},
      {"the start file named whole",
       fileItem(contract, "detached", {{"value", good}, {"outPutPath", home(".bashrc")}}),
       "Arquivo de saída deve terminar em .p7s ou .p7m."},
      {"the keystore",
       fileItem(contract, "attached",
                {{"value", good}, {"outPutPath", home(".Quorivane/repo.jks")}}),
       "Arquivo de saída deve terminar em .p7s ou .p7m."},
      {"a name that is only the ending",
       fileItem(contract, "detached", {{"value", good}, {"outPutPath", home(".p7s")}}),
       "Arquivo de saída deve terminar em .p7s ou .p7m."},
      {"through a symbolic link",
       fileItem(contract, "detached", {{"value", good}, {"outPutPath", home("docs/link.p7s")}}),
       "Arquivo de saída não é um arquivo regular."},
      {"over a folder",
       fileItem(contract, "attached", {{"value", good}, {"outPutPath", home("docs/folder.p7s")}}),
       "Arquivo de saída não é um arquivo regular."},
      {"a key copied as a signature",
       fileItem(contract, "detached",
                {{"sourceFile", home("key.pk8")}, {"outPutPath", home("docs/k.p7s")}}),
       "Assinatura inválida."},
      {"bytes that are no signature",
       fileItem(contract, "detached",
                {{"value", notASignature}, {"outPutPath", home("docs/x.p7s")}}),
       "Assinatura inválida."},
      {"a signature of another file",
       fileItem(home(".bashrc"), "detached", {{"value", good}, {"outPutPath", home("docs/x.p7s")}}),
       "Assinatura não corresponde ao arquivo."},
      {"a data file that does not exist",
       fileItem(home("docs/missing.txt"), "detached", {{"value", good}}), "Source file não existe"},
      {"attached, data file a folder",
       fileItem(home("docs"), "attached", {{"value", good}, {"outPutPath", home("docs/x.p7s")}}),
       "falha lendo arquivo."},
      {"attached, data file a device",
       fileItem("/dev/zero", "attached", {{"value", good}, {"outPutPath", home("docs/x.p7s")}}),
       "falha lendo arquivo."},
      {"attached, data file missing",
       fileItem(home("docs/missing.txt"), "attached", {{"value", good}}), "Source file não existe"},
      {"attached, empty source file",
       fileItem(contract, "attached",
                {{"sourceFile", home("a/empty")}, {"outPutPath", home("docs/x.p7s")}}),
       "Assinatura inexistente."},
  };
  writeFile(home("a/empty"), "");
  // Taken again because a/empty was added after SetUp; without this the final comparison would
  // report it in each case.
  before_ = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One good item before and after the refused one: both are written.
    const Json::Value answer = run_.answer(signFilesRequest(
        {fileItem(contract, "detached", {{"value", good}, {"outPutPath", home("docs/first.p7s")}}),
         c.item,
         fileItem(contract, "attached",
                  {{"value", good}, {"outPutPath", home("docs/last.p7m")}})}));
    // A written item is reported under its output file, a refused one under the path it was sent
    // with, and the answers keep the order of the request.
    Json::Value expected;
    expected["result"].append(fileResult(home("docs/first.p7s"), true, "OK"));
    expected["result"].append(fileResult(c.item["path"].asString(), false, c.message));
    expected["result"].append(fileResult(home("docs/last.p7m"), true, "OK"));
    EXPECT_EQ(answer, expected);
    std::map<std::string, std::string> now = snapshot();
    // A detached output is the given signature byte for byte.
    EXPECT_EQ(now["docs/first.p7s"], readFile(home("docs/contract.sig")));
    // Reading a missing key from the map gives an empty text, so this fails both when the file was
    // not written and when it is empty.
    EXPECT_NE(now["docs/last.p7m"], "");
    // With the two expected files taken out, the rest must equal the earlier snapshot. This
    // catches a replaced decoy as well as a temporary file left in any folder under home.
    now.erase("docs/first.p7s");
    now.erase("docs/last.p7m");
    EXPECT_EQ(now, before_) << "a file was written, replaced or left behind";
    // Removed so that the next case starts from the state held in before_.
    fs::remove(home("docs/first.p7s"));
    fs::remove(home("docs/last.p7m"));
  }
}

TEST_F(DecoyHome, SignFilesRefusesListsItCannotServeBeforeWritingAnything) {
  const std::string contract = home("docs/contract.txt");
  // Names no output file, so the host would write beside the data file, as
  // contract.txt.detached.p7s. That file would appear in the snapshot if anything were written.
  const Json::Value fine = fileItem(contract, "detached", {{"value", signatureBase64()}});
  // One item over the limit; the last check of this test sends exactly 1,000, so both sides of the
  // boundary are covered.
  std::vector<Json::Value> many(1001, fine);
  // The good item comes first. A host that wrote while walking through the list would have written
  // it before meeting the number.
  std::vector<Json::Value> withANumber{fine, Json::Value(7)};
  Json::Value pathAsList = fine;
  pathAsList["path"] = Json::Value(Json::arrayValue);
  const struct {
    const char* name;
    Json::Value request;
    std::string message;
  } cases[] = {
      {"1,001 items", signFilesRequest(many),
       "Lista de conteúdo contida na mensagem contém mais de 1000 elementos."},
      {"an item that is no object", signFilesRequest(withANumber),
       "Lista de conteúdo contida na mensagem mal formatada."},
      {"a path that is no text", signFilesRequest({fine, pathAsList}),
       "Lista de conteúdo contida na mensagem mal formatada."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole request is refused with a single error, unlike the case above, where a bad item
    // gets its own entry and the others are still served.
    EXPECT_EQ(run_.answer(c.request), errorAnswer(5, c.message));
    EXPECT_EQ(snapshot(), before_);
  }
  // 1,000 items are served (all of one name here).
  std::vector<Json::Value> most(1000, fine);
  const Json::Value answer = run_.answer(signFilesRequest(most));
  // Stops here when the count is wrong, since the next line reads the last element by its index.
  ASSERT_EQ(answer["result"].size(), 1000u);
  EXPECT_EQ(answer["result"][999], fileResult(contract + ".detached.p7s", true, "OK"));
}

}  // namespace

namespace {

// Builds a normal sign request with no items and then puts the given content in place as it is, so
// shapes that signRequest would not produce can be sent.
Json::Value signWithItems(const Json::Value& content) {
  // A token kind: the PIN would be asked first of all.
  Json::Value request = signRequest(with(with(kCmsAttached, "repository", "PKCS11"), "provider",
                                         "/usr/lib/softhsm/libsofthsm2.so"),
                                    byFingerprint(pki::pem("person")), {});
  request["content"] = content;
  return request;
}

TEST(PageCannotMakeWorkWithoutBound, SignRefusesListsItCannotServeAsAsked) {
  Json::Value hundredThousandEmpty(Json::arrayValue);
  // The items are empty as well as too many, and the expected message is the one about the number.
  // The count must therefore be checked before the items are looked at.
  for (int i = 0; i < 100000; ++i) hundredThousandEmpty.append(Json::Value(Json::objectValue));
  Json::Value thousandAndOne(Json::arrayValue);
  Json::Value item(Json::objectValue);
  item["id"] = 1;
  item["value"] = "YWJj";
  // The items here are well formed, so their number is the only reason left for a refusal.
  for (int i = 0; i < 1001; ++i) thousandAndOne.append(item);
  Json::Value withoutValue(Json::arrayValue);
  // A good item goes before the one without a value, so checking only the first element would not
  // be enough.
  withoutValue.append(item);
  withoutValue.append(Json::Value(Json::objectValue));
  Json::Value numberValue(Json::arrayValue);
  Json::Value number = item;
  // The member is there but holds a number; the host must give the same message as for a missing
  // one.
  number["value"] = 12;
  numberValue.append(number);
  Json::Value notObjects(Json::arrayValue);
  notObjects.append("YWJj");
  Json::Value listId(Json::arrayValue);
  Json::Value withListId = item;
  // The id is present with a type that cannot be an id, while the value is good, which leads to
  // the message about the id.
  withListId["id"] = Json::Value(Json::arrayValue);
  listId.append(withListId);
  const struct {
    const char* name;
    Json::Value content;
    std::string message;
  } cases[] = {
      {"100,000 empty items", hundredThousandEmpty,
       "Trasacao sign - Parametro(content) com mais de 1000 itens"},
      {"1,001 items", thousandAndOne, "Trasacao sign - Parametro(content) com mais de 1000 itens"},
      {"an item without value", withoutValue,
       "Trasacao sign - Parametro(value) e obrigatario em cada item"},
      {"a value that is a number", numberValue,
       "Trasacao sign - Parametro(value) e obrigatario em cada item"},
      {"items that are texts", notObjects,
       "Trasacao sign - Parametro(value) e obrigatario em cada item"},
      {"an id that is a list", listId, "Trasacao sign - Parametro(id) invalido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A home of its own for each case, so a dialog record found below can only come from this
    // request.
    PageRun run;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run.answer(signWithItems(c.content)), errorAnswer(6, c.message));
    // Measures the whole run, process start included, so the bound is generous; it catches work
    // that grows with the list, not small delays.
    EXPECT_LT(std::chrono::steady_clock::now() - start, workBound(std::chrono::seconds(20)));
    // Refused before anything was asked.
    EXPECT_FALSE(fileExists(run.home().file("dialog-record")));
  }
}

}  // namespace

namespace {

// The person's certificate and key in the user's stores, as quori-certstore
// imports them.
void importPerson(const PageRun& run) {
  RunOptions options;
  // The tool gets the same environment as the host, so the key lands in the stores under the home
  // folder that the host will open.
  options.env = run.environment();
  options.input = pki::kPassword + "\n";
  const std::string tool = binDir() + "/quori-certstore";
  const RunResult imported =
      runProgram(tool, {tool, "import-pfx", "--password-stdin", pki::pkcs12("person")}, options);
  // An ASSERT in a helper leaves only the helper; the calling test goes on with the failure
  // already recorded.
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;
}

TEST(PageCannotHaveAnAnswerDropped, AnswersLargerThanABrowserTakesBecomeAnError) {
  PageRun run;
  importPerson(run);
  // 430 attached signatures of a few bytes each (about 2.5 KB of Base64 apiece)
  // make an answer over 1 MiB from a request that still fits the 10,240
  // bytes the Firefox framing reads.
  Json::Value items(Json::arrayValue);
  Json::Value item(Json::objectValue);
  // The item carries no id, which keeps the request short: about 17 bytes with the comma, so 430
  // of them take some 7,300 of the 10,240 bytes.
  item["value"] = "YWJj";
  for (int i = 0; i < 430; ++i) items.append(item);
  Json::Value request = signRequest(kCmsAttached, byFingerprint(pki::pem("person")), {});
  request["content"] = items;
  const std::string text = compactJson(request);
  // Guards the premise of the test: a longer request would fail in the Firefox run for its own
  // length, not for the size of the answer.
  ASSERT_LT(text.size(), 10240u);

  // Here the request is an argument and standard input is empty. This flavour returns the answer
  // whole, which gives the true size that the error message must quote.
  const RunResult textual = run.run({"-textual", text}, "");
  ASSERT_EQ(textual.exitStatus, 0) << textual.err;
  const std::string whole = unframe(textual.out);
  // The limit is 1 MiB, 1024 times 1024 bytes. Should signatures become smaller, this stops the
  // test instead of letting it pass without reaching the limit.
  ASSERT_GT(whole.size(), 1048576u) << "the answer is too small for this test";
  EXPECT_EQ(parseJson(whole)["result"].size(), 430u);

  // Compared as exact text, including the escaped accented letter and the closing line break. The
  // number of bytes comes from the first run, so the later runs must produce answers of the same
  // length.
  const std::string tooLarge =
      "{\"error\":\"Resposta grande demais para o navegador: " + std::to_string(whole.size()) +
      " bytes (m\\u00e1ximo 1048576).\"}\n";
  // Chrome's flavour puts a length before the message in both directions, so the short error has
  // to be framed too.
  const RunResult chrome = run.run({kOrigin}, frame(text));
  EXPECT_EQ(chrome.exitStatus, 0);
  EXPECT_EQ(chrome.out, frame(tooLarge));
  // In this flavour the request goes in and the error comes out as bare text without a length.
  const RunResult firefox = run.run({"-FIREFOX", kOrigin}, text);
  EXPECT_EQ(firefox.exitStatus, 0);
  EXPECT_EQ(firefox.out, tooLarge);
}

}  // namespace

namespace {

// The host and its dialog library copied to a folder of their own, so that
// an INI file beside the executable switches the log on.
class LoggingHost {
 public:
  LoggingHost() {
    fs::copy_file(hostExecutable(), executable());
    fs::copy_file(binDir() + "/libQuoriSignerHostUI.so", dir_.file("libQuoriSignerHostUI.so"));
    // Must lie beside the copied executable, where the log appears as well; the built host in its
    // own folder stays without a log.
    writeFile(dir_.file("QuoriSignerHost.ini"), "[QuorLog]\nLogLevel=1\n");
  }
  std::string executable() const { return dir_.file("QuoriSignerHost"); }
  std::string log() const { return dir_.file("QuoriSignerHost.log"); }
  RunResult run(const std::string& request, const std::map<std::string, std::string>& env) const {
    RunOptions options;
    options.input = frame(request);
    options.env = env;
    // Starts the copy and not hostExecutable, so PageRun lends only its environment here.
    return runProgram(executable(), {executable(), kOrigin}, options);
  }

 private:
  TempDir dir_;
};

std::string sha256Hex(const std::string& bytes) {
  TempDir dir;
  writeFile(dir.file("value"), bytes);
  std::string output;
  // openssl computes the value independently of the host. With -r the digest comes first on the
  // line, and SHA-256 takes 64 hexadecimal digits, which the next line cuts out.
  shell("openssl dgst -sha256 -r " + dir.file("value"), &output);
  return output.substr(0, 64);
}

TEST(PageCannotReadTheLog, TheLogIsPrivateAndKeepsNoLongValueWhole) {
  PageRun run;
  // A run of one letter is easy to search for and cannot turn up in the log by chance. It is 300
  // bytes long, the number the log must name.
  const std::string document(300, 'D');
  // Eight characters and 400 more make 408 bytes, so the log must hold "[408 bytes, SHA-256 ...]"
  // in place of the name.
  const std::string name = "unknown-" + std::string(400, 'N');
  struct Case {
    const char* name;
    bool existingLogOpenToAll;
  } cases[] = {{"new log", false}, {"log left readable by an earlier version", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggingHost host;
    if (c.existingLogOpenToAll) {
      writeFile(host.log(), "");
      // Sets mode 0644 explicitly, so the starting point does not depend on the umask; the host
      // must narrow a file it finds, not just create new ones privately.
      fs::permissions(host.log(), fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
    }
    Json::Value item(Json::objectValue);
    item["id"] = 1;
    item["value"] = document;
    // With the text encoding the document is sent as it is and not as Base64, so a search for it
    // in the log looks for the very characters of the request.
    Json::Value sign =
        signRequest(with(kCmsAttached, "encoding", "text"), byFingerprint(pki::pem("person")), {});
    sign["content"].append(item);
    // Only a normal end matters here. No certificate was imported into this home, and what the
    // host answers is not checked.
    EXPECT_EQ(host.run(compactJson(sign), run.environment()).exitStatus, 0);
    Json::Value unknown(Json::objectValue);
    unknown["action"] = name;
    // A second process writes to the same log. The checks below look for traces of both requests,
    // so the second start must keep what the first one wrote.
    EXPECT_EQ(host.run(compactJson(unknown), run.environment()).exitStatus, 0);

    // Read and write for the owner and nothing for others, whether the log was new or already
    // there.
    EXPECT_EQ(fileMode(host.log()), 0600u);
    const std::string log = readFile(host.log());
    EXPECT_EQ(log.find(document), std::string::npos) << "a document to sign is in the log";
    EXPECT_EQ(log.find(name), std::string::npos) << "a long request value is in the log";
    // The length and digest still let a maintainer tell which document was meant, by hashing a
    // copy and comparing.
    EXPECT_NE(log.find("[300 bytes, SHA-256 " + sha256Hex(document) + "]"), std::string::npos)
        << log;
    EXPECT_NE(
        log.find("[" + std::to_string(name.size()) + " bytes, SHA-256 " + sha256Hex(name) + "]"),
        std::string::npos)
        << log;
    // Shows that shortening depends on the length of a value, so the log remains useful for
    // following a request.
    EXPECT_NE(log.find("\"action\":\"sign\""), std::string::npos) << "short values stay readable";
  }
}

}  // namespace

namespace {

TEST(PageCannotLeaveFilesBehind, AHostKilledWhileWritingASignatureLeavesNoFile) {
  PageRun run;
  const TempDir docs;
  // Large enough that the host is still writing when it is killed; sparse, so
  // it takes no room on disk.
  const std::string data = docs.file("large.bin");
  writeFile(data, "");
  // 1000 shifted left by 20 is 1,048,576,000 bytes. Extending the empty file sets the size without
  // writing the blocks.
  fs::resize_file(data, 1000ull << 20);
  writeFile(docs.file("small.txt"), "x");
  std::string output;
  ASSERT_EQ(shell("openssl cms -sign -binary -outform DER -in " + docs.file("small.txt") +
                      " -signer " + pki::pem("person") + " -inkey " + pki::keyPem("person") +
                      " -out " + docs.file("small.sig"),
                  &output),
            0)
      << output;
  Json::Value item(Json::objectValue);
  item["path"] = data;
  // An attached signature contains the data, so the host has to carry the whole large file into
  // its output, which is what takes the time.
  item["type"] = "attached";
  item["sourceFile"] = docs.file("small.sig");
  Json::Value request(Json::objectValue);
  request["action"] = "signFiles";
  request["content"].append(item);
  // Taken after the inputs and the signature exist, so a difference afterwards is something the
  // host left.
  const std::vector<std::string> before = folderEntries(docs.path());
  // The 300 milliseconds are meant to run out in the middle of the writing, at which point the
  // host is killed and has no chance to clean up after itself.
  const RunResult killed =
      run.run({kOrigin}, frame(compactJson(request)), std::chrono::milliseconds(300));
  // Had the host finished in time, an unchanged folder would prove nothing about a killed one, so
  // the test stops here.
  ASSERT_TRUE(killed.timedOut) << "the host finished before it could be killed";
  std::string listing;
  shell("ls -a " + docs.path(), &listing);
  // A partial output or a temporary file under any new name would make the lists differ; the
  // listing taken just before serves only to explain a failure.
  EXPECT_EQ(folderEntries(docs.path()), before) << listing;
}

}  // namespace
