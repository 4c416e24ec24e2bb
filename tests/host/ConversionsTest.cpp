/*
 * Checks small helpers against known results and round trips: number bases, Base64, MD5, child
 * processes and special folders. Tables of input and expected output drive many of the tests, each
 * helper being called directly. The two padded Base64 decoders, one filling a vector and one
 * handing pieces to a callback, are fed the same texts so that they cannot drift apart. The
 * process tests start real programs or scripts from a temporary folder, and the folder test steers
 * its lookup through environment variables.
 */
#include "Base64.h"
#include "host/BaseConverter.h"
#include "host/Md5Digest.h"
#include "host/ProcessRunner.h"
#include "host/QuoriOSUtility.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>

using QuorivaneLibrary::BaseConverter;
using namespace std::string_literals;

namespace {

// A digit's value is its position in the set, so the order of the characters matters: F stands at
// 15 in kHex.
const char* const kDec = "0123456789";
const char* const kBin = "01";
const char* const kHex = "0123456789ABCDEF";

struct ConversionCase {
  const char* from;
  const char* to;
  const char* number;
  const char* expected;
};

TEST(BaseConverterTest, ConvertsBetweenDigitSets) {
  // Leading zeros are dropped and an empty number converts to "0". For instance, 255 is 15 * 16 +
  // 15, hence FF, and decimal 10 is 8 + 2, hence 1010.
  const ConversionCase cases[] = {
      {kDec, kHex, "255", "FF"},
      {kHex, kDec, "0AFF", "2815"},
      {kDec, kBin, "0", "0"},
      {kDec, kBin, "", "0"},
      {kDec, kBin, "10", "1010"},
      {kBin, kDec, "11111111", "255"},
      {kHex, kDec, "E1", "225"},
      // A 20-byte serial number: far beyond 64 bits, converted exactly.
      {kHex, kDec, "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
       "730750818665451459101842416358141509827966271487"},
      {kDec, kHex, "730750818665451459101842416358141509827966271487",
       "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BaseConverter(c.from, c.to).convert(c.number), c.expected) << c.number;
  }
}

TEST(BaseConverterTest, RejectsBadInput) {
  // An empty digit set is refused on construction, a foreign digit only in convert. The two throw
  // unrelated types: invalid_argument is a logic_error, so a handler for runtime_error does not
  // catch it.
  EXPECT_THROW(BaseConverter("", kHex), std::invalid_argument);
  EXPECT_THROW(BaseConverter(kHex, ""), std::invalid_argument);
  try {
    BaseConverter(kHex, kDec).convert("0G");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid character");
  }
  // Lower-case digits are not hexadecimal digits of this set.
  EXPECT_THROW(BaseConverter(kHex, kDec).convert("ff"), std::runtime_error);
  // A text of unbounded length would make the long division run for ever.
  EXPECT_THROW(BaseConverter(kDec, kHex).convert(std::string(100000, '9')), std::invalid_argument);
}

TEST(Base64Test, EncodesWithPadding) {
  // One leftover byte gives two characters and "==", two give three characters and "=", and whole
  // groups of three need no padding. The explicit length 3 keeps the trailing zero byte in the
  // last input.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
      {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>(plain.data()),
                            static_cast<unsigned>(plain.size())),
              encoded);
  }
}

TEST(Base64Test, PaddedDecodeTakesOnlyCanonicalGroups) {
  const std::pair<std::string, std::string> accepted[] = {
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWJjZA==", "abcd"},
      {"//4A", "\xff\xfe"s + '\0'},
      {"QR==", "A"},  // bits beyond the last byte are not looked at
  };
  std::vector<unsigned char> out;
  // The sliced decoder must give the same bytes and the same refusals.
  std::string sliced;
  // Clearing first keeps the bytes of an earlier text from counting for this one.
  const auto decodeSliced = [&sliced](const std::string& text) {
    sliced.clear();
    return base64_decode_padded_to(text.data(), text.size(),
                                   [&sliced](const unsigned char* bytes, std::size_t size) {
                                     sliced.append(reinterpret_cast<const char*>(bytes), size);
                                   });
  };
  for (const auto& [encoded, plain] : accepted) {
    ASSERT_TRUE(base64_decode_padded(encoded.data(), encoded.size(), out)) << encoded;
    EXPECT_EQ(std::string(out.begin(), out.end()), plain) << encoded;
    ASSERT_TRUE(decodeSliced(encoded)) << encoded;
    EXPECT_EQ(sliced, plain) << encoded;
  }
  // Besides foreign characters, this decoder refuses missing padding, padding before the end,
  // white space and empty text. The s suffix keeps the zero byte in "YWJ\0", which would otherwise
  // be cut to "YWJ".
  const std::string refused[] = {
      "",     "YQ",     "YQ=",       "YWJjZ", "====",       "Y===",  "YQ==YQ==",
      "YW*I", "YWJj\n", "YWJj ZA==", "YQ=\n", "\xc3\xa9YQ", "YWJ\0"s};
  for (const std::string& bad : refused) {
    EXPECT_FALSE(base64_decode_padded(bad.data(), bad.size(), out)) << bad;
    EXPECT_TRUE(out.empty()) << bad;
    // Only the return value is checked here, whereas the vector form must also leave its output
    // empty. A caller of the sliced form has to go by that return value.
    EXPECT_FALSE(decodeSliced(bad)) << bad;
  }
  // Every length round-trips, in every position of the last group.
  std::string bytes;
  for (int length = 0; length < 300; ++length) {
    const std::string encoded = base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              static_cast<unsigned>(bytes.size()));
    // The padded decoders refuse empty text, so length 0 is left out of the round trip.
    if (!bytes.empty()) {
      ASSERT_TRUE(base64_decode_padded(encoded.data(), encoded.size(), out)) << length;
      EXPECT_EQ(std::string(out.begin(), out.end()), bytes) << length;
      ASSERT_TRUE(decodeSliced(encoded)) << length;
      EXPECT_EQ(sliced, bytes) << length;
    }
    // One byte is added each round, so the size always equals length and runs through all three
    // remainders by 3. As 37 is odd, the first 256 bytes take every value once.
    bytes.push_back(static_cast<char>(length * 37 + 11));
  }
  // Content of several slices, and a foreign character deep in it.
  for (std::size_t length : {std::size_t{3 * 49152}, std::size_t{3 * 49152 + 2}}) {
    std::string large(length, '\0');
    // i * 131 alone would repeat every 256 bytes; adding i / 7 stretches the pattern to 1792, so a
    // piece repeated or out of place shows up more readily.
    for (std::size_t i = 0; i < length; ++i) large[i] = static_cast<char>(i * 131 + i / 7);
    std::string encoded = base64_encode(reinterpret_cast<const unsigned char*>(large.data()),
                                        static_cast<unsigned>(large.size()));
    ASSERT_TRUE(decodeSliced(encoded)) << length;
    EXPECT_EQ(sliced, large) << length;
    // A dot is not in the alphabet, and half of the text before it is valid, so the refusal must
    // come after much good input.
    encoded[encoded.size() / 2] = '.';
    EXPECT_FALSE(decodeSliced(encoded)) << length;
  }
}

TEST(Base64Test, LenientDecodeStopsAtFirstForeignCharacter) {
  // This decoder reports no error and returns the whole bytes read so far. "YW I=" stops at the
  // space after 12 bits, enough for the single byte "a", while the 6 bits of "Y" make no byte at
  // all.
  const std::pair<std::string, std::string> cases[] = {{"YWI=", "ab"},  {"YW I=", "a"},
                                                       {"YWJj", "abc"}, {"YQ", "a"},
                                                       {"Y", ""},       {"YWJjZA==garbage", "abcd"},
                                                       {"", ""},        {"!!!!", ""}};
  for (const auto& [encoded, plain] : cases) {
    const auto bytes = base64_decode(encoded);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain) << encoded;
  }
}

TEST(Base64Test, StrictDecodeSkipsWhiteSpaceAndRefusesTheRest) {
  std::vector<unsigned char> out;
  ASSERT_TRUE(base64_decode_strict("YWJj\r\nZA==\n", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcd");
  // Padding may be missing here, unlike in the padded decoders: "YWI" carries 18 bits, which give
  // two bytes. A lone "Y", and padding that does not fit its group, are still refused.
  ASSERT_TRUE(base64_decode_strict("YWI", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "ab");
  for (const char* bad : {"YW*I", "Y", "YWI=x", "====", "YQ===", "Y===", "YWJj=", "\xc3\xa9"}) {
    EXPECT_FALSE(base64_decode_strict(bad, out)) << bad;
  }
}

TEST(Md5Test, DigestIsRawBytes) {
  const std::string empty = md5Digest("");
  ASSERT_EQ(empty.size(), 16u);
  EXPECT_EQ(empty,
            std::string("\xd4\x1d\x8c\xd9\x8f\x00\xb2\x04\xe9\x80\x09\x98\xec\xf8\x42\x7e", 16));
  EXPECT_EQ(md5Digest("abc"),
            std::string("\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72", 16));
}

TEST(ProcessRunnerTest, ReturnsTrimmedOutputAndHandsItOn) {
  quori::test::TempDir dir;
  const std::string script = dir.file("child.sh");
  // The blanks in front and the carriage return and line feed behind must be trimmed, and the text
  // on standard error must not reach the result.
  quori::test::writeFile(script, "#!/bin/sh\nprintf '  x\\r\\n'\necho noise >&2\n");
  // The script is started directly as a program, so it needs the execute permission.
  ASSERT_EQ(chmod(script.c_str(), 0700), 0);
  std::string seen;
  EXPECT_EQ(runProcess(script, [&](std::string s) { seen = s; }), "x");
  EXPECT_EQ(seen, "x");
}

TEST(ProcessRunnerTest, StandardErrorWrittenFirstLosesNoOutput) {
  // A child that writes to standard error before its output neither dies of
  // a closed pipe nor blocks on a full one.
  const struct {
    // The second script writes 200000 bytes to standard error, more than a Linux pipe holds by
    // default (65536), so a pipe that nobody reads would block it before it prints its output.
    const char* script;
    const char* expected;
  } cases[] = {
      {"echo warning >&2; echo output", "output"},
      {"head -c 200000 /dev/zero >&2; echo output", "output"},
  };
  quori::test::TempDir dir;
  int index = 0;
  for (const auto& c : cases) {
    const std::string script = dir.file("child" + std::to_string(index++) + ".sh");
    quori::test::writeFile(script, std::string("#!/bin/sh\n") + c.script + "\n");
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    EXPECT_EQ(runProcess(script, nullptr), c.expected) << c.script;
  }
}

TEST(ProcessRunnerTest, ChildStartsWithSigpipeAtItsDefault) {
  // The host ignores SIGPIPE; the child must not inherit that.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  // SigIgn is a mask of 16 hexadecimal digits with signal 1 in the lowest bit. The 13th digit
  // covers signals 13 to 16, and SIGPIPE, number 13, is its lowest bit, so an odd digit means
  // ignored. The awk program contains no blanks because runProcess splits the command into words
  // there.
  const std::string disposition = runProcess(
      "awk /^SigIgn/{print(substr($2,13,1)~/[13579bdf]/?\"ignored\":\"default\")} "
      "/proc/self/status",
      nullptr);
  signal(SIGPIPE, previous);
  EXPECT_EQ(disposition, "default");
}

TEST(ProcessRunnerTest, ArgumentsAreWordsNotShellText) {
  // No shell is involved, so the semicolon and $HOME reach echo unchanged.
  EXPECT_EQ(runProcess("/bin/echo a;b $HOME", nullptr), "a;b $HOME");
}

TEST(ProcessRunnerTest, AProgramThatCannotStartEndsTheHostWithStatusOne) {
  // runProcess ends the calling process instead of throwing, so a caller cannot recover.
  // EXPECT_EXIT runs it in a child process, which keeps the test program alive.
  EXPECT_EXIT(runProcess("/nonexistent/program", nullptr), ::testing::ExitedWithCode(1), "");
}

TEST(SpecialFolderTest, FoldersFollowHomeAndXdgUserDirs) {
  quori::test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  // With this variable unset, the user-dirs.dirs file is looked for in .config under HOME.
  unsetenv("XDG_CONFIG_HOME");
  using QuorivaneLibrary::specialFolderPath;
  EXPECT_EQ(specialFolderPath("CSIDL_PROFILE"), home.path());
  // The settings file does not exist yet, so the default names under the home folder apply.
  EXPECT_EQ(specialFolderPath("CSIDL_DESKTOPDIRECTORY"), home.path() + "/Desktop");
  EXPECT_EQ(specialFolderPath("CSIDL_PERSONAL"), home.path() + "/Documents");

  ASSERT_EQ(system(("mkdir -p " + home.path() + "/.config").c_str()), 0);
  quori::test::writeFile(home.file(".config/user-dirs.dirs"),
                         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Área de trabalho\"\n"
                         "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  // The same process now gets other folders, so the file is consulted anew and not remembered.
  // $HOME in a value is expanded, and an absolute path is taken as it stands.
  EXPECT_EQ(specialFolderPath("CSIDL_DESKTOPDIRECTORY"), home.path() + "/Área de trabalho");
  EXPECT_EQ(specialFolderPath("CSIDL_PERSONAL"), "/srv/docs");

  try {
    specialFolderPath("CSIDL_WINDOWS");
    FAIL() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text, "Error retrieving path.");
  }
}

}  // namespace
