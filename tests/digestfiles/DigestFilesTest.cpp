// digestFiles through the built host: digests compared with `openssl dgst`
// under every hash name, files that cannot be digested marked "not exist"
// quickly, and the action's errors.
#include "support/ShellOracle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace quori::test;

namespace {

// Checks digestFiles from outside the process: a request is framed, given to a newly started host
// on its standard input, and the unframed answer is compared as JSON. The digests expected come
// from the openssl command, computed on the same files the host is asked to read. Helpers build
// the requests and the expected entries, and the fixture supplies the folder the files are written
// to. Entries are compared in the order of the request, so a digest attached to the wrong name
// fails too.
Json::Value parse(const std::string& text) {
  Json::Value root;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    // The failure is recorded without ending the test; the caller goes on with whatever was
    // parsed.
    ADD_FAILURE() << "answer is not JSON: " << text;
  }
  return root;
}

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// The files argument is any JSON value, not a list of texts, so that the error cases can send null
// or wrongly typed elements.
Json::Value digestRequest(const Json::Value& files, const std::string& hash) {
  Json::Value r(Json::objectValue);
  r["action"] = "digestFiles";
  r["files"] = files;
  r["hash"] = hash;
  return r;
}

// Starting from arrayValue makes an empty vector an empty JSON list rather than null, which
// ActionErrors tests as separate cases.
Json::Value names(const std::vector<std::string>& paths) {
  Json::Value list(Json::arrayValue);
  for (const std::string& path : paths) list.append(path);
  return list;
}

// The hash member carries either the Base64 digest or the marker "not exist".
Json::Value fileResult(const std::string& file, const std::string& hash) {
  Json::Value v(Json::objectValue);
  v["file"] = file;
  v["hash"] = hash;
  return v;
}

// The host's answer; it must come within timeout.
Json::Value answer(const Json::Value& request,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  // Each call gets a new home folder, so no settings or files pass from one host run to the next.
  TempDir home;
  RunOptions options;
  options.input = frame(compact(request));
  options.env = {{"HOME", home.path()}};
  options.timeout = timeout;
  const RunResult run =
      runProgram(hostExecutable(), {hostExecutable(), "chrome-extension://quori-test/"}, options);
  EXPECT_FALSE(run.timedOut) << "no answer within " << timeout.count() << " ms";
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // Output of a run that was cut off is not parsed; the null returned instead equals none of the
  // expected objects.
  return run.timedOut ? Json::Value() : parse(unframe(run.out));
}

// What openssl makes of a file: Base64 of the binary digest.
std::string opensslDigest(const std::string& algorithm, const std::string& path) {
  // Base64 is taken of the raw digest, hence -binary. The option -w0 prevents line breaks: a
  // SHA-512 digest of 64 bytes gives 88 characters, more than the 76 at which base64 wraps by
  // default.
  std::string out =
      oracle("openssl dgst -" + algorithm + " -binary " + shellWord(path) + " | base64 -w0");
  return out;
}

// GoogleTest creates a new fixture object for each test, so tests can reuse names such as "abc"
// without meeting each other's files.
class DigestFilesTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return dir_.file(name); }
  TempDir dir_;
};

TEST_F(DigestFilesTest, EveryHashNameGivesOpensslsDigest) {
  std::string mebibyte(1 << 20, '\0');
  // Each byte is bits 13 to 20 of the product: 0 for i = 0, 187 for i = 1. The contents are the
  // same in every run, yet varied enough that blocks hashed in the wrong order change the digest,
  // which a file of zeros would hide.
  for (std::size_t i = 0; i < mebibyte.size(); ++i) {
    mebibyte[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  writeFile(file("empty"), "");
  writeFile(file("abc"), "abc");
  // The next two sizes, 1048576 bytes and one more, end a read in power-of-two blocks once exactly
  // on a block border and once with a single byte left over.
  writeFile(file("1MiB"), mebibyte);
  writeFile(file("1MiB+1"), mebibyte + "x");
  writeFile(file("ação é.bin"), "conteúdo");
  const std::vector<std::string> paths = {file("empty"),  file("abc"),        file("1MiB"),
                                          file("1MiB+1"), file("ação é.bin"), file("abc")};
  // Each algorithm is asked for with and without the hyphen; both spellings must give the same
  // digest.
  const struct {
    const char* name;
    const char* openssl;
  } hashes[] = {{"SHA1", "sha1"},      {"SHA-1", "sha1"},    {"SHA256", "sha256"},
                {"SHA-256", "sha256"}, {"SHA512", "sha512"}, {"SHA-512", "sha512"}};
  for (const auto& h : hashes) {
    SCOPED_TRACE(h.name);
    Json::Value expected(Json::objectValue);
    for (const std::string& path : paths) {
      // The first append turns the null "result" into an array.
      expected["result"].append(fileResult(path, opensslDigest(h.openssl, path)));
    }
    EXPECT_EQ(answer(digestRequest(names(paths), h.name)), expected);
  }
}

TEST_F(DigestFilesTest, OneFileUnderSeveralNamesHasOneAnswerAndOthersTheirOwn) {
  // A file named again is read once; the names around it, files of the same
  // size among them, keep their own digests.
  writeFile(file("a"), "the first file");
  // Both texts are 14 bytes long, so size alone cannot tell the two files apart.
  writeFile(file("b"), "the other file");
  writeFile(file("c"), "");
  // The hard link is the same inode under a second name, while the symbolic link leads to it by
  // path.
  ASSERT_EQ(::link(file("a").c_str(), file("a-link").c_str()), 0);
  ASSERT_EQ(::symlink(file("a").c_str(), file("a-symlink").c_str()), 0);
  const std::string a = opensslDigest("sha256", file("a"));
  const std::string b = opensslDigest("sha256", file("b"));
  const std::string c = opensslDigest("sha256", file("c"));
  // If both digests were equal, a mix-up of the two files would go unnoticed below.
  ASSERT_NE(a, b);
  // An empty digest marks a file that does not exist. The empty file c is no such case, since the
  // digest of zero bytes is itself a non-empty text.
  const std::vector<std::pair<std::string, std::string>> named = {
      {file("a"), a},        {file("b"), b},         {file("a-link"), a},
      {file("c"), c},        {file("a-symlink"), a}, {dir_.path() + "/./a", a},
      {file("missing"), ""}, {file("b"), b},         {file("a"), a},
  };
  std::vector<std::string> paths;
  Json::Value expected(Json::objectValue);
  expected["result"] = Json::Value(Json::arrayValue);
  for (const auto& [path, digest] : named) {
    paths.push_back(path);
    // A file that is found is answered under the name as requested, so "/./a" and the links are
    // not resolved to the path of a.
    expected["result"].append(digest.empty() ? fileResult("", "not exist")
                                             : fileResult(path, digest));
  }
  EXPECT_EQ(answer(digestRequest(names(paths), "SHA256")), expected);
}

TEST_F(DigestFilesTest, WhatCannotBeReadWholeIsNotExistAtOnce) {
  writeFile(file("abc"), "abc");
  ASSERT_EQ(::mkdir(file("folder").c_str(), 0700), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  // The NUL case needs the explicit length 5 (the NUL and ".pdf"); without it the literal would
  // end at once and the name would be plain "abc".
  const struct {
    const char* name;
    std::string path;
    std::string file;  // the short form answered
  } cases[] = {
      {"missing", file("missing"), ""},
      {"folder", file("folder"), file("folder")},
      {"FIFO without writer", file("fifo"), file("fifo")},
      {"endless device", "/dev/zero", "/dev/zero"},
      // Regular to stat, but its first read fails.
      {"unreadable regular file", "/proc/self/mem", "/proc/self/mem"},
      // Files the kernel makes up as they are read: 0 bytes to stat, but
      // pagemap reads as 256 GiB.
      {"procfs: pagemap", "/proc/self/pagemap", "/proc/self/pagemap"},
      {"procfs: a short text", "/proc/self/status", "/proc/self/status"},
      {"sysfs", "/sys/kernel/mm/transparent_hugepage/enabled",
       "/sys/kernel/mm/transparent_hugepage/enabled"},
      // open() would stop at the NUL and digest the file before it.
      {"name holding NUL", file("abc") + std::string("\0.pdf", 5), ""},
  };
  // Each answer within 5 s beyond what a plain request takes in this run (in
  // the sanitizer build ten times that, a guard against a hang alone); a
  // blocked or endless read would never answer.
  const auto timed = [&](const Json::Value& request, std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    const Json::Value got = answer(request, timeout);
    return std::make_pair(got, std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start));
  };
  const auto plain = timed(digestRequest(names({file("abc")}), "SHA256"), std::chrono::seconds(60));
  // If the plain request took 200 ms, workBound is given 5200 ms. The result serves both as the
  // time limit of the host run and as the limit checked afterwards.
  const std::chrono::milliseconds bound = workBound(plain.second + std::chrono::seconds(5));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A readable file follows each bad one, to show that the failure does not spoil the entries
    // after it.
    const auto [got, took] = timed(digestRequest(names({c.path, file("abc")}), "SHA256"), bound);
    Json::Value expected(Json::objectValue);
    expected["result"].append(fileResult(c.file, "not exist"));
    expected["result"].append(fileResult(file("abc"), opensslDigest("sha256", file("abc"))));
    EXPECT_EQ(got, expected);
    EXPECT_LT(took, bound);
  }
  if (::geteuid() != 0) {  // root reads a file of mode 000 all the same
    writeFile(file("locked"), "secret");
    // Mode 0 forbids reading but not stat, so the answer still carries the path, unlike that for a
    // missing file.
    ASSERT_EQ(::chmod(file("locked").c_str(), 0), 0);
    Json::Value expected(Json::objectValue);
    expected["result"].append(fileResult(file("locked"), "not exist"));
    EXPECT_EQ(answer(digestRequest(names({file("locked")}), "SHA256")), expected);
  }
}

TEST_F(DigestFilesTest, ActionErrors) {
  writeFile(file("abc"), "abc");
  Json::Value notNames(Json::arrayValue);
  // This makes a list within a list, [["a"]], whose element is not a text.
  notNames.append(names({"a"}));
  const struct {
    const char* name;
    Json::Value request;
    Json::Value error;
  } cases[] = {
      {"hash in lower case", digestRequest(names({file("abc")}), "sha256"), "error"},
      {"unknown hash", digestRequest(names({file("abc")}), "MD5"), "error"},
      {"empty list", digestRequest(Json::Value(Json::arrayValue), "SHA256"), "error"},
      {"null list", digestRequest(Json::Value(), "SHA256"), "error"},
      {"no list",
       [] {
         Json::Value r = digestRequest(Json::Value(), "SHA256");
         // digestRequest always sets "files", so the member has to be taken out again to differ
         // from the null case.
         r.removeMember("files");
         return r;
       }(),
       "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value expected(Json::objectValue);
    expected["error"] = c.error;
    EXPECT_EQ(answer(c.request), expected);
  }
  // More files than one request may name: refused before any is read.
  const Json::Value tooMany =
      answer(digestRequest(names(std::vector<std::string>(1001, file("abc"))), "SHA256"));
  EXPECT_EQ(tooMany["error"]["id"], "5") << compact(tooMany);
  EXPECT_EQ(tooMany["error"]["message"],
            "Lista de arquivos contida na mensagem com mais de 1000 elementos.");
  // 1000 names are still accepted, and although all of them are the same file, each gets an entry
  // of its own.
  EXPECT_EQ(
      answer(digestRequest(names(std::vector<std::string>(1000, file("abc"))), "SHA256"))["result"]
          .size(),
      1000u);
  // In the last list a valid name comes before the null, yet the whole request must be refused,
  // not just that element.
  for (const Json::Value& list :
       {notNames, parse("[1]"), parse("[\"" + file("abc") + "\", null]")}) {
    SCOPED_TRACE(compact(list));
    const Json::Value got = answer(digestRequest(list, "SHA256"));
    EXPECT_EQ(got["error"]["id"], "5") << compact(got);
    EXPECT_TRUE(got["error"]["message"].isString()) << compact(got);
  }
}

}  // namespace
