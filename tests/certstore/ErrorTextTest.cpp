// The system texts of the error codes, as callers fetch them to build their
// error messages, and the text for a code the system has none for.
#include "platform/SystemMessages.h"
#include "platform/WideText.h"
#include "platform/WinError.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// What a caller does: FormatMessageW with an allocated buffer, then LocalFree.
std::optional<std::string> formatted(DWORD code) {
  // Must start as null: the failure branch checks that the call left it so, which also means there
  // is nothing to free.
  WCHAR* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores a pointer instead of text, so the
  // address of the pointer is passed under a cast to the text type.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, 0x400, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (length == 0) {
    EXPECT_EQ(buffer, nullptr);
    return std::nullopt;
  }
  auto text = platform::WideText::toUtf8(buffer, length);
  // The returned length leaves out the terminator, so it sits at buffer[length]. It has to be read
  // before LocalFree.
  EXPECT_EQ(buffer[length], 0);
  LocalFree(buffer);
  return text;
}

TEST(ErrorTextTest, SystemTextsOfTheCodesCallersMeet) {
  // The texts are compared character by character, so the missing full stop after "Keyset does not
  // exist" is part of what is expected.
  const struct {
    DWORD code;
    const char* text;
  } cases[] = {
      {CRYPT_E_NOT_FOUND, "Cannot find object or property."},
      {CRYPT_E_EXISTS, "The object or property already exists."},
      {CRYPT_E_NO_KEY_PROPERTY, "Cannot find the certificate and private key for decryption."},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_NO_MORE_FILES, "There are no more files."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {E_INVALIDARG, "The parameter is incorrect."},
      {ERROR_INVALID_PASSWORD, "The specified network password is not correct."},
      {ERROR_BAD_FILE_TYPE, "The file type being saved or retrieved has been blocked."},
      {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved."},
      {NTE_BAD_KEYSET, "Keyset does not exist"},
      {NTE_EXISTS, "Object already exists."},
      {NTE_BAD_FLAGS, "Invalid flags specified."},
      {NTE_BAD_ALGID, "Invalid algorithm specified."},
      {NTE_NO_KEY, "Key does not exist."},
      {NTE_BAD_KEY_STATE, "Key not valid for use in specified state."},
      {NTE_BAD_DATA, "Bad Data."},
      {NTE_INVALID_PARAMETER, "The parameter is incorrect."},
      {NTE_SILENT_CONTEXT,
       "Provider could not perform the action since the context was acquired as silent."},
  };
  for (const auto& c : cases) {
    // The system's texts end in a line break, which callers strip.
    EXPECT_EQ(formatted(c.code), std::string(c.text) + "\r\n") << std::hex << c.code;
    // describe gives the same text with the line break already removed.
    EXPECT_EQ(platform::SystemMessages::describe(c.code), c.text);
  }
}

TEST(ErrorTextTest, CodeWithoutSystemTextIsNamedNotFatal) {
  EXPECT_EQ(formatted(0x12345678), std::nullopt);
  // Reads the error left by the failed FormatMessageW in formatted, so no other call that sets it
  // may come between.
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // The code is shown as eight upper-case hex digits, which the second value, with its letters,
  // checks as well.
  EXPECT_EQ(platform::SystemMessages::describe(0x12345678), "Unknown error 0x12345678");
  EXPECT_EQ(platform::SystemMessages::describe(0x8009FFFF), "Unknown error 0x8009FFFF");
}

TEST(ErrorTextTest, CallerBufferMustHoldTextAndTerminator) {
  // 22 characters of text and the line break make 24, and the terminator makes 25, the size of the
  // exact buffer.
  const std::u16string expected = u"Object already exists.\r\n";
  WCHAR exact[25];
  ASSERT_EQ(expected.size() + 1, std::size(exact));
  // Without the allocate flag the size argument is the room in characters. The return value is 24,
  // as the terminator is not counted.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, NTE_EXISTS, 0, exact, 25, nullptr),
            expected.size());
  EXPECT_EQ(std::u16string(exact), expected);
  // Room for all the text but not for its terminator, so the call must refuse instead of leaving
  // text without an end.
  WCHAR small[24];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, NTE_EXISTS, 0, small, 24, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(ErrorTextTest, LastErrorBelongsToItsThread) {
  SetLastError(NTE_BAD_KEYSET);
  // Starts at 1, which is not ERROR_SUCCESS, so the check below cannot pass unless the thread has
  // written its value.
  DWORD seenByOther = 1;
  // The new thread must see no error although this one has set one, and the error it sets itself
  // must not come back here. join() comes before the result is read, so there is no race on
  // seenByOther.
  std::thread([&seenByOther] {
    seenByOther = GetLastError();
    SetLastError(CRYPT_E_EXISTS);
  }).join();
  EXPECT_EQ(seenByOther, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST(ErrorTextTest, WideTextRoundTripsAndRefusesBrokenText) {
  const std::string text =
      "Jo\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x94\x91";  // João € and a key outside the BMP
  const auto utf16 = platform::WideText::fromUtf8(text);
  ASSERT_TRUE(utf16);
  // João takes 4 units, the two spaces 2, the euro sign 1 and the key 2 as a surrogate pair: 9 in
  // all.
  EXPECT_EQ(utf16->size(), 9u);
  EXPECT_EQ(platform::WideText::toUtf8(utf16->c_str()), text);
  // In order: a sequence cut short, an overlong form, an encoded surrogate, a value above U+10FFFF
  // and a continuation byte without a lead byte.
  for (const char* broken : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"}) {
    EXPECT_EQ(platform::WideText::fromUtf8(broken), std::nullopt) << broken;
  }
  // A high surrogate followed by an ordinary letter has no partner and so no UTF-8 form. The final
  // 0 ends the text for the overload that takes no length.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(platform::WideText::toUtf8(lone), std::nullopt);
}

}  // namespace
