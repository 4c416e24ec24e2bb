// listPKCS11 through the built host: which candidate modules are installed,
// SoftHSM2's module being the one known to be (pkcs11-tool loads it).
#include "commands/CommandTestSupport.h"
#include "support/SoftHsmToken.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace quori::test;

namespace {

const std::string M = SoftHsmToken::kModule;

// The os text is free: the host hands it back unchanged, as "Linux x64" shows, and does not select
// by it.
Json::Value candidate(const std::string& description, const std::string& path,
                      const std::string& os = "linux") {
  Json::Value c(Json::objectValue);
  c["description"] = description;
  c["path"] = path;
  c["os"] = os;
  return c;
}

// An answered entry has the members of a candidate, but its path holds the file name alone,
// without the folder.
Json::Value listed(const std::string& description, const std::string& fileName,
                   const std::string& os = "linux") {
  return candidate(description, fileName, os);
}

Json::Value array(std::initializer_list<Json::Value> values) {
  Json::Value list(Json::arrayValue);
  for (const Json::Value& v : values) list.append(v);
  return list;
}

class ListPkcs11Test : public ::testing::Test {
 protected:
  // Runs once, before the first test. The token is local to it, so the tests themselves ask about
  // the module without a token of their own.
  static void SetUpTestSuite() {
    // The module of the tests is one: pkcs11-tool lists its slots.
    SoftHsmToken token;
    std::string output;
    ASSERT_EQ(token.pkcs11Tool({"--list-slots"}, &output), 0) << output;
  }

  // A null argument leaves pkcs11List out, which is how the absent list is tested.
  Json::Value list(const Json::Value& modules) const {
    Json::Value members(Json::objectValue);
    if (!modules.isNull()) members["pkcs11List"] = modules;
    return home_.ask(actionRequest("listPKCS11", members));
  }

  HostHome home_;
  TempDir dir_;
};

}  // namespace

TEST_F(ListPkcs11Test, ListsTheInstalledCandidatesByFileName) {
  // The module's path is itself a link, so the names expected below show that the link's own name
  // is reported and not that of its target.
  EXPECT_TRUE(std::filesystem::is_symlink(M));
  EXPECT_EQ(list(array({candidate("a", "/usr/lib/missing.so"), candidate("b", M, "Linux x64"),
                        candidate("c", dir_.file("missing.so"))})),
            resultAnswer(array({listed("b", "libsofthsm2.so", "Linux x64")})));
  // The same module given twice is listed twice, in the order of the request.
  EXPECT_EQ(list(array({candidate("a", M), candidate("b", M)})),
            resultAnswer(array({listed("a", "libsofthsm2.so"), listed("b", "libsofthsm2.so")})));
  // A link to the module is listed under the link's name.
  std::filesystem::create_symlink(M, dir_.file("token.so"));
  EXPECT_EQ(list(array({candidate("t", dir_.file("token.so"))})),
            resultAnswer(array({listed("t", "token.so")})));
}

TEST_F(ListPkcs11Test, LeavesOutWhatTheLoaderWouldNotLoad) {
  // A link to itself: following it fails, so it leads to no file.
  std::filesystem::create_symlink(dir_.file("loop"), dir_.file("loop"));
  // One name of 300 bytes, more than the 255 that Linux allows for a path component.
  const std::string longComponent = dir_.file(std::string(300, 'a')) + "/module.so";
  // The explicit length 2 keeps the NUL and the x; without it the literal would end at the NUL.
  // Cut at the NUL the path would be that of the real module, so listing it would mean that the
  // tail was ignored. The next line checks that the JSON value kept both bytes.
  const Json::Value withNul(M + std::string("\0x", 2));
  EXPECT_EQ(withNul.asString().size(), M.size() + 2);
  // The good candidate stands last, so its presence shows that none of the refused ones ends the
  // walk or turns the answer into an error.
  const Json::Value answer = list(array({
      candidate("folder", "/usr/lib"),
      candidate("relative", "libsofthsm2.so"),
      candidate("empty", ""),
      candidate("nul", withNul.asString()),
      candidate("loop", dir_.file("loop")),
      candidate("long", longComponent),
      candidate("module", M),
  }));
  EXPECT_EQ(answer, resultAnswer(array({listed("module", "libsofthsm2.so")})));
}

// A listing without entries is answered as an error and not as an empty array, and so is a
// pkcs11List that is a text or is absent.
TEST_F(ListPkcs11Test, AnswersErrorWhenNothingIsListed) {
  Json::Value listOfText(Json::objectValue);
  const struct {
    const char* name;
    Json::Value modules;
  } cases[] = {
      {"empty list", Json::Value(Json::arrayValue)},
      {"all missing", array({candidate("a", "/nowhere/a.so"), candidate("b", "/nowhere/b.so")})},
      {"a text", Json::Value(M)},
      {"absent", Json::Value()},
      {"empty text", Json::Value("")},
  };
  for (const auto& c : cases) EXPECT_EQ(list(c.modules), errorAnswer("error")) << c.name;
}

// The expected text is taken from the JSON library by provoking the same failure here, so the test
// does not depend on the wording of the installed library.
TEST_F(ListPkcs11Test, AnswersTheJsonLibrarysTextForACandidateThatIsNoObject) {
  std::string libraryText;
  try {
    Json::Value(42).get("description", Json::Value());
  } catch (const std::exception& e) {
    libraryText = e.what();
  }
  // An empty text would mean that the library did not throw, and there would be nothing to
  // compare.
  ASSERT_FALSE(libraryText.empty());
  EXPECT_EQ(list(array({Json::Value(42)})), errorAnswer(libraryText));
}

// The JSON library keeps members sorted by name, so alpha comes before zeta although it was added
// later. The member names themselves do not appear in the answer.
TEST_F(ListPkcs11Test, VisitsAnObjectByMemberName) {
  Json::Value modules(Json::objectValue);
  modules["zeta"] = candidate("second", M);
  modules["alpha"] = candidate("first", M);
  modules["mid"] = candidate("missing", "/nowhere/x.so");
  EXPECT_EQ(
      list(modules),
      resultAnswer(array({listed("first", "libsofthsm2.so"), listed("second", "libsofthsm2.so")})));
}

// The descriptions alone make 1000 * 1100 = 1,100,000 bytes, above the 1,048,576 of a mebibyte.
// With 800 entries of about 1,156 bytes the answer is near 925,000 bytes and passes. Neither list
// exceeds a thousand candidates, so size alone decides.
TEST_F(ListPkcs11Test, AnswersErrorRatherThanAListingOverOneMebibyte) {
  Json::Value modules(Json::arrayValue);
  const std::string description(1100, 'd');
  for (int i = 0; i < 1000; ++i) modules.append(candidate(description, M));
  EXPECT_EQ(list(modules), errorAnswer("error"));
  modules.resize(800);
  EXPECT_EQ(list(modules)["result"].size(), 800u);
}

// The limit is inclusive: 1001 candidates are refused, whether in an array or as members of an
// object, and 1000 are listed. The short descriptions keep the answer far below a mebibyte, so the
// count alone can cause the refusal.
TEST_F(ListPkcs11Test, RefusesMoreThanAThousandCandidatesUnlooked) {
  const Json::Value tooMany =
      errorAnswer("Lista de PKCS11 contida na mensagem com mais de 1000 elementos.");
  Json::Value modules(Json::arrayValue);
  Json::Value named(Json::objectValue);
  for (int i = 0; i < 1001; ++i) {
    modules.append(candidate("m", M));
    named["m" + std::to_string(i)] = candidate("m", M);
  }
  EXPECT_EQ(list(modules), tooMany);
  EXPECT_EQ(list(named), tooMany);
  modules.resize(1000);
  EXPECT_EQ(list(modules)["result"].size(), 1000u);
}
