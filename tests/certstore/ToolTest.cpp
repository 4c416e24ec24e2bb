// quori-certstore, run as users and tests run it.
#include "CertStoreTestSupport.h"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace certstore_test;
using quori::test::fileExists;
using quori::test::RunResult;
using quori::test::shell;
using quori::test::writeFile;

namespace {

class ToolTest : public CertStoreTest {
 protected:
  // Counts occurrences rather than lines; the two agree as long as the part stands once in a line.
  // The search goes on one character after each hit, so two lines that each start with CA give 2.
  size_t linesWith(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }
};

TEST_F(ToolTest, AddsCertificatesInEveryFileForm) {
  const std::string leaf = sha1Hex(fixtureBytes("leaf.der"));
  // The leaf comes in four encodings and must end as the same entry each time; the chain shows
  // that one file may hold two certificates.
  const struct {
    const char* file;
    size_t certificates;
  } forms[] = {
      {"leaf.pem", 1}, {"leaf.der", 1}, {"leaf.b64", 1}, {"leaf-wrapped.b64", 1}, {"chain.pem", 2}};
  for (const auto& form : forms) {
    quori::test::TempDir home;  // a fresh user for each form
    const RunResult first = runTool({"add", "CA", fixture(form.file)}, "", home.path());
    EXPECT_EQ(first.exitStatus, 0) << form.file << first.err;
    EXPECT_EQ(linesWith(first.out, "added to CA: "), form.certificates) << first.out;
    // Adding again changes nothing and is no failure.
    const RunResult again = runTool({"add", "ca", fixture(form.file)}, "", home.path());
    EXPECT_EQ(again.exitStatus, 0) << form.file;
    // Both the lower-case store name and the repeated add are accepted: the output names the store
    // as CA and reports each certificate as already there, with exit status 0.
    EXPECT_EQ(linesWith(again.out, "already in CA: "), form.certificates) << again.out;
    const RunResult listed = runTool({"list", "CA"}, "", home.path());
    EXPECT_EQ(linesWith(listed.out, "CA "), form.certificates) << listed.out;
    if (form.certificates == 1) {
      EXPECT_EQ(listed.out, "CA " + leaf + " O=Quori Tests,CN=Leaf Holder\n");
    }
  }
}

TEST_F(ToolTest, RefusesWhatItCannotUse) {
  // The armour is well formed, so the refusal has to come from what it encloses.
  writeFile(file("garbage.pem"),
            "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  writeFile(file("text.txt"), "hello, world");
  // Status 1 stands for a file that could not be read or used, status 2 comes with the usage text
  // for wrong arguments. 12:34 is two bytes where a SHA-1 thumbprint has twenty.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"add", "MY", file("garbage.pem")}, 1, "holds no certificate"},
      {{"add", "MY", file("text.txt")}, 1, "holds no certificate"},
      {{"add", "MY", fixture("leaf.key")}, 1, "holds no certificate"},
      {{"add", "MY", file("missing.pem")}, 1, "cannot read"},
      {{"add", "TRUST", fixture("leaf.pem")}, 2, "usage:"},
      {{"remove", "MY", "12:34"}, 2, "usage:"},
      {{"import-pfx"}, 2, "usage:"},
      {{"frobnicate"}, 2, "usage:"},
      {{}, 2, "usage:"},
  };
  for (const auto& c : cases) {
    const RunResult result = runTool(c.args);
    EXPECT_EQ(result.exitStatus, c.status) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // A folder that is missing and one that is empty both pass; a lock file or certificate in it
  // would fail the test.
  EXPECT_FALSE(fileExists(dataFolder() + "/certificates/MY") &&
               !filesUnder(dataFolder() + "/certificates/MY").empty());
}

TEST_F(ToolTest, ImportsArchiveWithPasswordFromStandardInput) {
  const RunResult wrong =
      runTool({"import-pfx", "--password-stdin", fixture("leaf.p12")}, "not-it\n");
  EXPECT_EQ(wrong.exitStatus, 1);
  EXPECT_NE(wrong.err.find("wrong password"), std::string::npos) << wrong.err;

  const RunResult imported =
      runTool({"import-pfx", fixture("legacy.p12"), "--password-stdin"}, "leaf-secret\n");
  EXPECT_EQ(imported.exitStatus, 0) << imported.err;
  // Three certificates are added but the key belongs to one of them, so the note about a private
  // key appears once.
  EXPECT_EQ(linesWith(imported.out, "added to MY: "), 3u) << imported.out;
  EXPECT_EQ(linesWith(imported.out, "(with its private key)"), 1u) << imported.out;
  for (const RunResult& r : {wrong, imported}) {
    EXPECT_EQ(r.out.find("leaf-secret"), std::string::npos);
    EXPECT_EQ(r.err.find("leaf-secret"), std::string::npos);
    EXPECT_EQ(r.err.find("not-it"), std::string::npos);
  }
  const RunResult listed = runTool({"list", "MY"});
  EXPECT_NE(listed.out.find("MY " + sha1Hex(fixtureBytes("leaf.der")) +
                            " O=Quori Tests,CN=Leaf Holder [private key] \"Leaf Name\"\n"),
            std::string::npos)
      << listed.out;

  // The personal certificates the host lists now have their key.
  StoreHandle my = openStore("MY");
  ContextHandle leaf = findBySha1(my.get(), fixtureBytes("leaf.der"));
  NCRYPT_KEY_HANDLE key = 0;
  // The last argument, null here, is where the call would say whether the caller must free the
  // key. Without a cache flag the caller owns it, hence NCryptFreeObject.
  EXPECT_TRUE(CryptAcquireCertificatePrivateKey(leaf.get(), CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG,
                                                nullptr, &key, nullptr, nullptr));
  NCryptFreeObject(key);
}

TEST_F(ToolTest, AsksForThePasswordOnTheTerminalWithoutEcho) {
  // A pseudo-terminal stands for the user's: the prompt appears, the typed
  // password does not.
  const std::string script =
      "import os, pty, sys, time\n"
      "pid, fd = pty.fork()\n"
      "if pid == 0:\n"
      "    os.execv(sys.argv[1], [sys.argv[1], 'import-pfx', sys.argv[2]])\n"
      "seen = b''\n"
      "while b'Password for' not in seen:\n"
      "    seen += os.read(fd, 1024)\n"
      "time.sleep(0.2)\n"
      "os.write(fd, b'leaf-secret\\n')\n"
      "while True:\n"
      "    try:\n"
      "        chunk = os.read(fd, 1024)\n"
      "    except OSError:\n"
      "        break\n"
      "    if not chunk:\n"
      "        break\n"
      "    seen += chunk\n"
      "_, status = os.waitpid(pid, 0)\n"
      "sys.stdout.write(seen.decode())\n"
      "sys.exit(os.WEXITSTATUS(status))\n";
  // The script waits for the prompt before typing, and 0.2 s more so that the tool can turn echo
  // off first. It then reads until the terminal closes, which Linux reports as an OSError, and
  // ends with the tool's own exit status.
  writeFile(file("terminal.py"), script);
  std::string output;
  const int status =
      shell("HOME=" + home_.path() + " timeout 60 python3 " + file("terminal.py") + " " +
                quori::test::binDir() + "/quori-certstore " + fixture("leaf.p12"),
            &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Password for " + fixture("leaf.p12") + ": "), std::string::npos) << output;
  // Terminal echo would come back through the same descriptor as the tool's output, so the missing
  // password shows that echo was off.
  EXPECT_EQ(output.find("leaf-secret"), std::string::npos) << output;
  EXPECT_NE(output.find("(with its private key)"), std::string::npos) << output;
}

TEST_F(ToolTest, RemovesByFingerprintInAnySpelling) {
  runTool({"add", "ROOT", fixture("root.pem")});
  std::string spelled;
  const std::string thumbprint = sha1Hex(fixtureBytes("root.der"));
  // Turns the 40 digits into 20 pairs joined by 19 colons, upper-cased afterwards, for example
  // 0a1b into 0A:1B. The tool has to bring this back to the plain lower-case form it prints and
  // uses in file names.
  for (size_t i = 0; i < thumbprint.size(); i += 2) {
    spelled += (i ? ":" : "") + thumbprint.substr(i, 2);
  }
  std::transform(spelled.begin(), spelled.end(), spelled.begin(), ::toupper);
  const RunResult removed = runTool({"remove", "root", spelled});
  EXPECT_EQ(removed.exitStatus, 0) << removed.err;
  EXPECT_EQ(removed.out, "removed from ROOT: " + thumbprint + " CN=Quori Test Root\n");
  EXPECT_FALSE(fileExists(dataFolder() + "/certificates/ROOT/" + thumbprint + ".cer"));
  const RunResult again = runTool({"remove", "ROOT", thumbprint});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(runTool({"list"}).out, "");
}

// The user's key containers no certificate of MY refers to.
std::vector<std::string> unreferencedContainers(const std::string& containersFolder) {
  // MY is opened in this process, which finds it through HOME, so the caller has to set HOME to
  // the home that containersFolder belongs to.
  std::vector<std::string> linked;
  StoreHandle my = openStore("MY");
  // Each call frees the context passed to it, so a loop that runs to the end has nothing left to
  // free.
  for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(my.get(), nullptr); context;
       context = CertEnumCertificatesInStore(my.get(), context)) {
    if (const auto container = keyContainerOf(context)) linked.push_back(*container);
  }
  std::vector<std::string> unreferenced;
  for (const std::string& path : filesUnder(containersFolder)) {
    const std::string name = path.substr(path.rfind('/') + 1);
    // filesUnder also lists what lies inside the containers. Comparing the path with the folder
    // plus its last part keeps direct entries: abc passes, abc/exchange.p8 does not.
    if (path == containersFolder + "/" + name && name != ".lock" &&
        std::find(linked.begin(), linked.end(), name) == linked.end()) {
      unreferenced.push_back(name);
    }
  }
  return unreferenced;
}

TEST_F(ToolTest, AnImportLeavesNoKeyContainerNoCertificateRefersTo) {
  const std::string containers = dataFolder() + "/keys/user";
  const std::string my = dataFolder() + "/certificates/MY";
  // A flush of MY failing while the archive's certificates are added (strace
  // picks it by the folder flushed): the first comes before the key's
  // certificate is named, the second may come after.
  const struct {
    const char* what;
    // An strace rule: fsync fails with the given error at the call numbered by when, counted among
    // those on the traced path.
    const char* injection;
  } faults[] = {
      {"MY's first flush", "inject=fsync:error=EIO:when=1"},
      {"a full disk at MY's first flush", "inject=fsync:error=ENOSPC:when=1"},
      {"MY's second flush", "inject=fsync:error=EIO:when=2"},
  };
  for (const auto& fault : faults) {
    quori::test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    const std::string data = home.path() + "/.quori-signer";
    quori::test::RunOptions options;
    options.input = "leaf-secret\n";
    // LeakSanitizer (in the sanitizer build) cannot work under ptrace.
    options.env = {{"HOME", home.path()}, {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
    options.timeout = std::chrono::minutes(2);
    // -P limits the rule to flushes of the MY folder, so those of the key files are left alone; -f
    // follows child processes, and -o keeps strace's own lines out of the checked error text.
    const RunResult failed = quori::test::runProgram(
        "/usr/bin/strace",
        {"strace", "-f", "-qq", "-o", "/dev/null", "-P", data + "/certificates/MY", "-e",
         "trace=fsync", "-e", fault.injection, quori::test::binDir() + "/quori-certstore",
         "import-pfx", "--password-stdin", fixture("leaf.p12")},
        options);
    EXPECT_EQ(failed.exitStatus, 1) << fault.what << failed.err;
    EXPECT_NE(failed.err.find("cannot add to MY"), std::string::npos) << failed.err;
    // Shows that the import got as far as the key folder; without this the next check would pass
    // for a run that failed before touching it.
    EXPECT_FALSE(filesUnder(data + "/keys/user").empty()) << fault.what;
    EXPECT_EQ(unreferencedContainers(data + "/keys/user"), std::vector<std::string>{})
        << fault.what;
  }
  ::setenv("HOME", home_.path().c_str(), 1);

  // Imported twice: the second finds the certificate in MY with its key.
  for (int run = 0; run < 2; ++run) {
    const RunResult imported =
        runTool({"import-pfx", "--password-stdin", fixture("leaf.p12")}, "leaf-secret\n");
    EXPECT_EQ(imported.exitStatus, 0) << imported.err;
  }
  EXPECT_EQ(unreferencedContainers(containers), std::vector<std::string>{});
  // Four entries after two imports: the second must not leave a container of its own.
  EXPECT_EQ(filesUnder(containers).size(), 1u + 3u)  // .lock, one container and its two files
      << ::testing::PrintToString(filesUnder(containers));

  // One there without its key gets the new container's.
  StoreHandle personal = openStore("MY");
  const ContextHandle leaf = findBySha1(personal.get(), fixtureBytes("leaf.der"));
  // Cuts the link but leaves the container on disk, which is why one unreferenced container is
  // expected at the end.
  ASSERT_TRUE(
      CertSetCertificateContextProperty(leaf.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
  const RunResult relinked =
      runTool({"import-pfx", "--password-stdin", fixture("leaf.p12")}, "leaf-secret\n");
  EXPECT_EQ(relinked.exitStatus, 0) << relinked.err;
  EXPECT_EQ(linesWith(relinked.out, "(now with its private key)"), 1u) << relinked.out;
  StoreHandle reread = openStore("MY");
  const auto container =
      keyContainerOf(findBySha1(reread.get(), fixtureBytes("leaf.der")).get()).value_or("");
  EXPECT_TRUE(fileExists(containers + "/" + container + "/exchange.p8")) << container;
  // Only the first import's container, whose link this test took away.
  EXPECT_EQ(unreferencedContainers(containers).size(), 1u);
}

TEST_F(ToolTest, TwoToolsAddingAtOnceLoseNothing) {
  // Each thread writes its own element, and both are read after the joins, so no lock is needed.
  // The overlap under test is that of the two tool processes.
  RunResult results[2];
  std::thread first([&] { results[0] = runTool({"add", "MY", fixture("bulk-a.pem")}); });
  std::thread second([&] { results[1] = runTool({"add", "MY", fixture("bulk-b.pem")}); });
  first.join();
  second.join();
  for (const RunResult& r : results) {
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(linesWith(r.out, "added to MY: "), 30u);
  }
  EXPECT_EQ(linesWith(runTool({"list", "MY"}).out, "MY "), 60u);
}

}  // namespace
