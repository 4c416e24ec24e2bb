// Every dialog operation run in a separate program (the probe) placed beside
// the real dialog library, beside a library that lacks exports, or alone; and
// the interactive mode without a usable display.
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace quori::test {
namespace {

namespace fs = std::filesystem;

std::string probe() { return binDir() + "/dialog_probe"; }

// A copy of the probe in folder, with library (if any) beside it under the
// dialog library's file name.
std::string placeProbe(const TempDir& folder, const std::string& library) {
  const std::string copy = folder.file("dialog_probe");
  fs::copy_file(probe(), copy);
  if (!library.empty()) fs::copy_file(library, folder.file("libQuoriSignerHostUI.so"));
  return copy;
}

// Runs the probe; its standard output must be exactly one JSON line (nothing
// else may write there).
Json::Value runProbe(const std::string& program, const RunOptions& options) {
  const RunResult r = runProgram(program, {program}, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  Json::Value out;
  EXPECT_TRUE(Json::Reader().parse(r.out, out) && out.isObject()) << r.out;
  return out;
}

Json::Value parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::Reader().parse(text, v)) << text;
  return v;
}

// What every operation gives when nothing can be called.
Json::Value fallBacks(bool libraryLoaded, const std::string& pin) {
  return parse(R"({"libraryLoaded":)" + std::string(libraryLoaded ? "true" : "false") +
               R"(,"getUserPin":")" + pin + R"(","getUserPinConfirmed":"",
    "getFilePath":"/proposed/file.txt",
    "getMultipleFilePaths":{"result":0,"folder":"","list":null},
    "getFileWithPassword":{"result":false,"path":"unchanged-path","password":"unchanged-password"},
    "setPasswordPolicy":0,"setFingerPrintAndSerial":0,
    "executeCommand":{"untouched":true}})");
}

TEST(DialogProcessTest, FallBacksWithoutTheLibraryOrItsExports) {
  struct Case {
    const char* name;
    std::string library;
    Json::Value expected;
  } cases[] = {
      {"no library beside the program", "", fallBacks(false, "")},
      {"library with only GetUserPin", QUORI_PARTIAL_DIALOG_LIBRARY,
       fallBacks(true, "partial-pin")},
  };
  for (const auto& c : cases) {
    TempDir folder;
    const std::string program = placeProbe(folder, c.library);
    writeFile(folder.file("script"), "\"1234\"\n\"1234\"\n\"/chosen\"\n");
    RunOptions options;
    options.env = {{"QUORI_DIALOG_SCRIPT", folder.file("script")},
                   {"QUORI_DIALOG_RECORD", folder.file("record")},
                   {"HOME", folder.path()}};
    EXPECT_EQ(runProbe(program, options), c.expected) << c.name;
    EXPECT_FALSE(fileExists(folder.file("record"))) << c.name << ": the real library was called";
  }
}

TEST(DialogProcessTest, ScriptedRunBesideTheRealLibrary) {
  TempDir folder;
  writeFile(folder.file("script"),
            "\"1234\"\n\"n0va\"\n\"/chosen/file.pdf\"\n\"/d/a.txt|/d/b.txt\"\n"
            "[\"/k/c.p12\",\"pw\"]\n{\"error\":{\"id\":\"5\",\"message\":\"Falhou\"}}\n");
  RunOptions options;
  options.env = {{"QUORI_DIALOG_SCRIPT", folder.file("script")}, {"HOME", folder.path()}};
  const Json::Value expected = parse(R"({"libraryLoaded":true,
    "getUserPin":"1234","getUserPinConfirmed":"n0va","getFilePath":"/chosen/file.pdf",
    "getMultipleFilePaths":{"result":2,"folder":"/d/","list":"/d/a.txt|/d/b.txt"},
    "getFileWithPassword":{"result":true,"path":"/k/c.p12","password":"pw"},
    "setPasswordPolicy":0,"setFingerPrintAndSerial":1,
    "executeCommand":{"error":{"id":"5","message":"Falhou"}}})");
  // The last policy set before was 0 (by getFileWithPassword).
  EXPECT_EQ(runProbe(probe(), options), expected);
}

TEST(DialogProcessTest, InteractiveModeWithoutUsableDisplayCancelsQuickly) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::chrono::seconds limit;
  } cases[] = {
      {"no display at all", {}, std::chrono::seconds(5)},
      // zenity cannot open this display and ends with an error.
      {"display without a server", {{"DISPLAY", ":4711"}}, std::chrono::seconds(30)},
  };
  const Json::Value expected = parse(R"({"libraryLoaded":true,
    "getUserPin":"","getUserPinConfirmed":"","getFilePath":"",
    "getMultipleFilePaths":{"result":0,"folder":"","list":null},
    "getFileWithPassword":{"result":true,"path":"","password":""},
    "setPasswordPolicy":0,"setFingerPrintAndSerial":1,
    "executeCommand":{"result":{"pressButton":"IDCANCEL"}}})");
  for (const auto& c : cases) {
    TempDir home;
    RunOptions options;
    options.env = c.env;
    options.env["HOME"] = home.path();
    options.env["XDG_RUNTIME_DIR"] = home.path();
    options.unsetEnv = {"QUORI_DIALOG_SCRIPT", "QUORI_DIALOG_RECORD", "WAYLAND_DISPLAY"};
    if (!c.env.count("DISPLAY")) options.unsetEnv.push_back("DISPLAY");
    options.timeout = std::chrono::seconds(60);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runProbe(probe(), options), expected) << c.name;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, workBound(c.limit)) << c.name;
  }
}

}  // namespace
}  // namespace quori::test
