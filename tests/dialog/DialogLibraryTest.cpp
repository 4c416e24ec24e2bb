// The dialog library's own contract, called directly: its 13 exports, the
// wide-text entry points and callers that do not keep to the buffer rules.
#include "QuoriSignerHostUI/QuoriSignerHostUI.h"
#include "ScriptedDialogFixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace quori::test {
namespace {

using namespace quori::ui;

// Loads the dialog library, looks up its exports by name and calls them with raw buffers, then
// compares the results, the buffer contents and the recorded calls. The script lines are taken in
// order by the calls that ask for something. Narrow and wide buffers hold kDialogBufferSize
// elements, terminator included. The library is never unloaded, so later tests work with the copy
// that is already in the process.
class DialogLibraryTest : public ScriptedDialogFixture {
 protected:
  void SetUp() override {
    ScriptedDialogFixture::SetUp();
    // RTLD_NOW makes an unresolved symbol fail here instead of at a first call, and RTLD_LOCAL
    // keeps the exports out of the global scope, so they are reached through dlsym. A failed
    // ASSERT in SetUp keeps the test body from running.
    handle_ = dlopen((binDir() + "/libQuoriSignerHostUI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }

  // Proc is a function type that must match the export exactly, since dlsym knows only the name
  // and the cast checks nothing. A missing name is recorded as a failure and gives null.
  template <typename Proc>
  Proc* entry(const char* name) {
    void* address = dlsym(handle_, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<Proc*>(address);
  }

  void* handle_ = nullptr;  // stays loaded, as in the host
};

TEST_F(DialogLibraryTest, ExportsAllThirteenEntryPoints) {
  for (const char* name :
       {"GetUserPinConf", "GetUserPinConfW", "GetUserPin", "GetUserPinW", "GetFilePathW",
        "GetFilePath", "GetFileWithPasswordW", "GetFileWithPassword", "GetMutipleFilePathsW",
        "GetMutipleFilePaths", "SetPasswordPolicy", "SetFingerPrintAndSerial", "executeCommand"}) {
    EXPECT_NE(dlsym(handle_, name), nullptr) << name;
  }
}

// The message box beyond the thirteen: recorded like every call, answered
// IDOK, and it takes no script line (it asks nothing).
TEST_F(DialogLibraryTest, AMessageBoxIsRecordedAndTakesNoScriptLine) {
  script({"\"1234\""});
  // The call returns 1, which is IDOK. The flags 0x40 appear in the record as decimal 64, and the
  // null window as a JSON null.
  EXPECT_EQ(entry<MessageBoxAProc>("MessageBoxA")(nullptr, "Certificado j\xC3\xA1 existe.", "Aviso",
                                                  0x40),
            1);
  char buffer[kDialogBufferSize] = {};
  // Receives the only script line, which shows that the message box before it did not take one.
  EXPECT_EQ(entry<GetUserPinProc>("GetUserPin")(buffer, "PIN", ""), 1);
  EXPECT_STREQ(buffer, "1234");
  const auto records = takeRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], call("MessageBoxA",
                             args({Json::Value(), "Certificado j\xC3\xA1 existe.", "Aviso", 64})));
}

TEST_F(DialogLibraryTest, ReadsAnUnterminatedBufferOnlyUpToItsLastByte) {
  // The 16 extra bytes serve as a guard area. With 'A' throughout, there is no terminator inside
  // the part that the library may read.
  char buffer[kDialogBufferSize + 16];
  std::memset(buffer, 'A', sizeof buffer);
  script({"null"});
  EXPECT_EQ(entry<GetFilePathProc>("GetFilePath")(buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
  // This index is the first guard byte, just beyond what the library may write.
  EXPECT_EQ(buffer[kDialogBufferSize], 'A') << "wrote past the buffer";
  const auto records = takeRecords();
  ASSERT_EQ(records.size(), 1u);
  // One byte less than the buffer: the last position is reserved for the terminator, so its 'A' is
  // not part of the proposal.
  EXPECT_EQ(records[0]["arguments"][0].asString(), std::string(kDialogBufferSize - 1, 'A'));
}

TEST_F(DialogLibraryTest, ClearsTheRestOfTheBufferAfterTheAnswer) {
  char buffer[kDialogBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  // Longer than the answer, so that remains of it would be visible after "/b".
  std::strcpy(buffer, "/a/much/longer/proposed/path.txt");
  script({"\"/b\""});
  EXPECT_EQ(entry<GetFilePathProc>("GetFilePath")(buffer), 1);
  EXPECT_EQ(std::string(buffer), "/b");
  // Indexes 0 and 1 hold "/b". Looking at the string alone would miss leftovers behind the
  // terminator.
  for (size_t i = 2; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '\0') << i;
}

TEST_F(DialogLibraryTest, JsonCommandReplyIsAnArrayAllocation) {
  // The second entry is an empty line, which still counts as a line; only the third call finds the
  // script exhausted.
  script({"\"7\"", ""});
  char* reply = nullptr;
  EXPECT_EQ(entry<ExecuteCommandProc>("executeCommand")("{}", &reply), 1);
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply, R"({"result":{"pin":"7"}})");
  delete[] reply;  // the sanitizer build checks that this matches the library's new[]
  // An empty line is a malformed reply, handed over as it stands.
  reply = nullptr;
  EXPECT_EQ(entry<ExecuteCommandProc>("executeCommand")("{}", &reply), 1);
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply, "");
  delete[] reply;
  // No line left: no reply.
  reply = nullptr;
  // The result tells the two cases apart: 1 with an empty text for an empty line, 0 with a null
  // pointer when nothing is left.
  EXPECT_EQ(entry<ExecuteCommandProc>("executeCommand")("{}", &reply), 0);
  EXPECT_EQ(reply, nullptr);
}

TEST_F(DialogLibraryTest, WideEntryPointsConvertUtf8) {
  script({"\"s\xC3\xA9nha\xF0\x9F\x98\x80\"", "\"/d/\xC3\xA1.txt\"", R"(["/c.p12","p\u00e1"])",
          "\"/x/a|/x/b\""});
  wchar_t buffer[kDialogBufferSize] = {};
  EXPECT_EQ(entry<GetUserPinWProc>("GetUserPinW")(buffer, L"Prompt \u00e7", L"Label"), 1);
  // The last character is four bytes in UTF-8 but a single element where wchar_t has 32 bits, as
  // on Linux.
  EXPECT_EQ(std::wstring(buffer), L"s\u00e9nha\U0001F600");

  wchar_t path[kDialogBufferSize] = {};
  std::wcscpy(path, L"/in\u00edcio");
  EXPECT_EQ(entry<GetFilePathWProc>("GetFilePathW")(path), 1);
  EXPECT_EQ(std::wstring(path), L"/d/\u00e1.txt");

  wchar_t file[kDialogBufferSize] = {}, password[kDialogBufferSize] = {};
  EXPECT_EQ(entry<GetFileWithPasswordWProc>("GetFileWithPasswordW")(file, password), 1);
  EXPECT_EQ(std::wstring(file), L"/c.p12");
  EXPECT_EQ(std::wstring(password), L"p\u00e1");

  wchar_t folder[kDialogBufferSize] = {};
  wchar_t* list = nullptr;
  // Returns the number of files, as the narrow version does, with the list in wide characters.
  EXPECT_EQ(entry<GetMutipleFilePathsWProc>("GetMutipleFilePathsW")(folder, &list), 2);
  EXPECT_EQ(std::wstring(folder), L"/x/");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::wstring(list), L"/x/a|/x/b");

  const auto records = takeRecords();
  ASSERT_EQ(records.size(), 4u);
  // Wide arguments are recorded as UTF-8, so both kinds of entry point can be compared in the same
  // form.
  EXPECT_EQ(records[0], call("GetUserPinW", args({"Prompt \xC3\xA7", "Label"})));
  // The literal is split because the "c" of "cio" would otherwise be read as another hexadecimal
  // digit of \xAD.
  EXPECT_EQ(records[1], call("GetFilePathW", args({"/in\xC3\xAD"
                                                   "cio"})));
  EXPECT_EQ(records[2]["function"], "GetFileWithPasswordW");
  EXPECT_EQ(records[3]["function"], "GetMutipleFilePathsW");
}

TEST_F(DialogLibraryTest, WideAnswerMustFitInWideCharacters) {
  // 2047 two-byte characters fit in 2048 wide characters although their UTF-8
  // text is 4094 bytes long; 2048 do not.
  std::string fits, tooLong;
  // Adds one character of two bytes per step, so the count is in characters and not in bytes.
  for (size_t i = 0; i < kDialogBufferSize - 1; ++i) fits += "\xC3\xA9";
  tooLong = fits + "\xC3\xA9";
  script({"\"" + fits + "\"", "\"" + tooLong + "\""});
  wchar_t buffer[kDialogBufferSize] = {};
  EXPECT_EQ(entry<GetUserPinConfWProc>("GetUserPinConfW")(buffer, L"a", L"b"), 1);
  EXPECT_EQ(std::wcslen(buffer), kDialogBufferSize - 1);
  // The buffer still holds the previous answer at this point, so the refused one has to clear it
  // as well as return 0.
  EXPECT_EQ(entry<GetUserPinConfWProc>("GetUserPinConfW")(buffer, L"a", L"b"), 0);
  EXPECT_EQ(buffer[0], L'\0');
}

}  // namespace
}  // namespace quori::test
