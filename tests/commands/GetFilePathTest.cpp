// getFilePath through the built host, the dialogs answered by a script and
// recorded: one file or several, the folder's short form, cancelling.
#include "commands/CommandTestSupport.h"
#include "dialog/ScriptedDialogFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quori::test;

namespace {

const char* const kCancelled = "Operação cancelada.";

Json::Value strings(std::initializer_list<std::string> texts) {
  Json::Value list(Json::arrayValue);
  for (const std::string& text : texts) list.append(text);
  return list;
}

// The answer to a completed choice. files is passed as a ready value because it is null, not an
// empty list, when the dialog names no file.
Json::Value choice(const std::string& path, const Json::Value& files) {
  Json::Value result(Json::objectValue);
  result["path"] = path;
  result["files"] = files;
  return resultAnswer(result);
}

// A script line is JSON text, so a chosen path has to be quoted and escaped; a bare null stands
// for a cancelled dialog.
std::string jsonString(const std::string& text) { return compactJson(Json::Value(text)); }

class GetFilePathTest : public ScriptedDialogFixture {
 protected:
  void SetUp() override {
    // The base's set-up has to be called by hand, since this override replaces it.
    ScriptedDialogFixture::SetUp();
    T = dir_.file("T");
    U = dir_.file("U");
    std::filesystem::create_directories(T);
    std::filesystem::create_directories(U);
    for (const std::string& file : {T + "/a.txt", T + "/b.txt", U + "/c.txt"}) writeFile(file, "x");
  }

  // The answer to getFilePath with "multiple" (absent when null), the dialog
  // answered by the script lines.
  Json::Value choose(const Json::Value& multiple, const std::vector<std::string>& lines) {
    // The script has to be in place before the request, because the dialog is answered while the
    // host runs.
    script(lines);
    Json::Value members(Json::objectValue);
    if (!multiple.isNull()) members["multiple"] = multiple;
    return home_.ask(actionRequest("getFilePath", members));
  }

  std::string T, U;
  HostHome home_;
};

}  // namespace

// Only the boolean true and the exact text "true" ask for several files. Other case, a number or a
// leading blank falls back to the single-file dialog, and the recorded call proves which dialog
// was opened.
TEST_F(GetFilePathTest, OneFileUnlessMultipleIsTrue) {
  for (const Json::Value& multiple : {Json::Value(), Json::Value("True"), Json::Value(1),
                                      Json::Value("false"), Json::Value(" true")}) {
    EXPECT_EQ(choose(multiple, {jsonString(T + "/a.txt")}),
              choice(T + "/", strings({T + "/a.txt"})))
        << multiple;
    EXPECT_EQ(takeRecords(), std::vector<Json::Value>{call("GetFilePath", args({""}))}) << multiple;
  }
}

// The dialog hands over its paths in one text separated by bars. Empty pieces are dropped, so
// "a||b|" stands for two files.
TEST_F(GetFilePathTest, SeveralFilesWhenMultipleIsTrue) {
  for (const Json::Value& multiple : {Json::Value("true"), Json::Value(true)}) {
    EXPECT_EQ(choose(multiple, {jsonString(T + "/a.txt||" + T + "/b.txt|")}),
              choice(T + "/", strings({T + "/a.txt", T + "/b.txt"})))
        << multiple;
    EXPECT_EQ(takeRecords(), std::vector<Json::Value>{call("GetMutipleFilePaths", args({}))});
  }
}

// The path member is the folder of the first file, while a file from elsewhere keeps its own
// folder. A text of separators alone gives an empty path and null files.
TEST_F(GetFilePathTest, AFileOfAnotherFolderKeepsItsOwnFolder) {
  EXPECT_EQ(choose("true", {jsonString(T + "/a.txt|" + U + "/c.txt")}),
            choice(T + "/", strings({T + "/a.txt", U + "/c.txt"})));
  EXPECT_EQ(choose("true", {jsonString("|")}), choice("", Json::Value()));
}

// The file is the folder's resolved form, one slash and the name. The root already ends in a
// slash, so "/x" must not become "//x", and when the folder has no short form the bare name is
// left.
TEST_F(GetFilePathTest, JoinsTheShortFolderAndTheNameWithOneSlash) {
  // Longer than the 260 bytes of a Windows short path.
  const std::string deep = T + "/" + std::string(200, 'p') + "/" + std::string(200, 'q');
  // Two names of 200 bytes take the path beyond 260 bytes while each stays below the 255 bytes
  // that Linux file systems commonly allow for one name.
  std::filesystem::create_directories(deep);
  const struct {
    std::string chosen;
    std::string path;
    std::string file;
  } cases[] = {
      {"/gone/a.txt", "", "a.txt"},  // no short form of a folder that does not exist
      {"a.txt", "", "a.txt"},        // a bare name is never put under "/"
      {"/x", "/", "/x"},
      {T + "//a.txt", T + "/", T + "/a.txt"},
      {deep + "/d.txt", deep + "/", deep + "/d.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose(Json::Value(), {jsonString(c.chosen)}), choice(c.path, strings({c.file})))
        << c.chosen;
  }
}

TEST_F(GetFilePathTest, CancellingEitherDialogAnswersCancelled) {
  for (const Json::Value& multiple : {Json::Value(), Json::Value("true")}) {
    EXPECT_EQ(choose(multiple, {"null"}), errorAnswer(kCancelled)) << multiple;
    // With no script line at all the dialog gives no choice, and that must read as cancelled too.
    EXPECT_EQ(choose(multiple, {}), errorAnswer(kCancelled)) << multiple;
  }
}
