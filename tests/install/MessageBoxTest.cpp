// The platform's message box: shown through the dialog library beside the
// program, recorded there without taking a script line, and nothing at all
// without the library or its export.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace quori::test {
namespace {

namespace fs = std::filesystem;

// A copy of the probe in folder, with library (if any) beside it under the
// dialog library's file name; the probe's answer and the dialog record.
struct ProbeRun {
  std::string answer;
  std::string record;
};

ProbeRun runProbe(const std::string& library, bool scripted = true) {
  TempDir folder;
  const std::string copy = folder.file("message_box_probe");
  fs::copy_file(binDir() + "/message_box_probe", copy);
  if (!library.empty()) fs::copy_file(library, folder.file("libQuoriSignerHostUI.so"));
  writeFile(folder.file("script"), "\"untouched\"\n");
  RunOptions options;
  options.env = {{"QUORI_DIALOG_RECORD", folder.file("record")}};
  if (scripted) {
    options.env["QUORI_DIALOG_SCRIPT"] = folder.file("script");
  } else {
    options.unsetEnv = {"QUORI_DIALOG_SCRIPT", "DISPLAY", "WAYLAND_DISPLAY"};
  }
  options.timeout = std::chrono::milliseconds(10000);
  const RunResult r = runProgram(copy, {copy}, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  return {r.out, fileExists(folder.file("record")) ? readFile(folder.file("record")) : ""};
}

TEST(PlatformMessageBox, IsShownThroughTheDialogLibrary) {
  const ProbeRun run = runProbe(binDir() + "/libQuoriSignerHostUI.so");
  EXPECT_EQ(run.answer, "1\n");  // IDOK
  EXPECT_EQ(run.record,
            "{\"function\":\"MessageBoxA\",\"arguments\":[null,\"Certificado j\xC3\xA1 "
            "existe.\",\"Aviso\",64]}\n");
}

// Without a script and without a display there is nobody to show it to: the
// box answers at once.
TEST(PlatformMessageBox, WithoutADisplayItAnswersAtOnce) {
  const ProbeRun run = runProbe(binDir() + "/libQuoriSignerHostUI.so", false);
  EXPECT_EQ(run.answer, "1\n");
  EXPECT_NE(run.record.find("\"MessageBoxA\""), std::string::npos) << run.record;
}

TEST(PlatformMessageBox, ShowsNothingWithoutTheLibraryOrItsExport) {
  for (const std::string& library : {std::string(), std::string(QUORI_PARTIAL_DIALOG_LIBRARY)}) {
    SCOPED_TRACE(library);
    const ProbeRun run = runProbe(library);
    EXPECT_EQ(run.answer, "0\n");
    EXPECT_EQ(run.record, "");
  }
}

}  // namespace
}  // namespace quori::test
