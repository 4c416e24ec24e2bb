// The registry stand-in: what it reads of the .reg text, how the file's keys
// replace the defaults, and the defaults themselves.
#include "platform/Registry.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

using namespace quori::test;
using platform::Registry;

namespace {

// Kept as std::string so that the tests can join it with brackets and subkey names when they build
// .reg text.
const std::string kProviders = Registry::kProvidersKey;
const std::string kIeMain = Registry::kInternetExplorerMainKey;
// The answer expected when the text names neither the providers key nor a subkey of it. Several
// tests also use it as the sign that a whole text was turned down.
const std::vector<std::string> kDefaultProviders = {
    "Microsoft Enhanced RSA and AES Cryptographic Provider"};

// Gives a test a home folder of its own, so that neither Registry::load() nor the lookup of
// user-dirs.dirs sees the real user's files. environment_ is declared after home_, so it is
// destroyed first.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.set("HOME", home_.path());
    // Set beside HOME because an XDG_CONFIG_HOME inherited from the caller would otherwise take
    // precedence over .config in the home folder.
    environment_.set("XDG_CONFIG_HOME", home_.file(".config"));
    // The folder has to stand before userDirs() writes into it. No user-dirs.dirs is made here, so
    // there is no download default until a test writes one.
    std::filesystem::create_directories(home_.file(".config"));
  }
  void userDirs(const std::string& text) const {
    writeFile(home_.file(".config/user-dirs.dirs"), text);
  }
  TempDir home_;
  ScopedEnvironment environment_;
};

}  // namespace

TEST_F(RegistryTest, ReadsKeysAndStringValuesOfTheRegFormat) {
  // 300 characters exceed the 255 that Windows allows in a key name. The name serves both as a
  // value name and as a subkey, and must come back uncut.
  const std::string longName(300, 'n');
  const std::string longValue(1000, 'v');
  // Covers in one text a UTF-8 byte order mark, CRLF line ends, a comment, blanks around a value,
  // and a second header that spells the first key in another case.
  const Registry registry = Registry::fromText(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\Quori]\r\n"
      "  \"Path\" = \"C:\\\\Users\\\\\\\"quoted\\\"\"  \r\n"
      "\"Empty\"=\"\"\r\n"
      "\"" +
      longName + "\"=\"" + longValue +
      "\"\r\n"
      "[hkey_current_user\\SOFTWARE\\quori\\" +
      longName + "]\r\n");
  const std::string key = "HKEY_CURRENT_USER\\Software\\Quori";
  // In the text each backslash and inner quote is escaped by a backslash. After the C++ escapes
  // the file holds C:\\Users\\\"quoted\", which reads as C:\Users\"quoted".
  EXPECT_EQ(registry.value(key, "Path"), "C:\\Users\\\"quoted\"");
  EXPECT_EQ(registry.value("hkey_current_user\\software\\QUORI", "path"), "C:\\Users\\\"quoted\"");
  // A value whose text is empty gives the same answer as one that is missing.
  EXPECT_EQ(registry.value(key, "Empty"), std::nullopt);
  EXPECT_EQ(registry.value(key, "Missing"), std::nullopt);
  EXPECT_EQ(registry.value(key, longName), longValue);
  EXPECT_EQ(registry.subkeyNames(key), std::vector<std::string>{longName});
  // A key that does not exist gives nullopt, which differs from the empty list of a key without
  // subkeys.
  EXPECT_EQ(registry.subkeyNames(key + "\\Missing"), std::nullopt);
}

TEST_F(RegistryTest, EnumeratesSubkeysInOrderWithCaseIgnored) {
  // ALPHA\Deeper adds no second entry and the first spelling, Alpha, stays. Gamma is listed though
  // only a deeper path names it. " Sibling" shares the prefix but has no backslash after it, so it
  // is no subkey.
  const Registry registry =
      Registry::fromText("[" + kProviders + "\\beta]\n[" + kProviders + "\\Alpha]\n[" + kProviders +
                         "\\_under]\n[" + kProviders + "\\ALPHA\\Deeper]\n[" + kProviders +
                         "\\Gamma\\Only\\Deep]\n[" + kProviders + " Sibling]\n");
  // Names compare in upper case, as Windows sorts them ("_" after the letters).
  EXPECT_EQ(registry.subkeyNames(kProviders),
            (std::vector<std::string>{"Alpha", "beta", "Gamma", "_under"}));
}

TEST_F(RegistryTest, AFileThatIsNotOfTheFormatCountsAsAbsent) {
  const std::string key = "[" + kProviders + "\\Mine]\n";
  // One bad line discards the whole text, not just that line: most of these texts also hold a
  // well-formed Mine key, and it must not show up in the answer.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"value before any key", "\"a\"=\"b\"\n" + key},
      {"dword of nine digits", key + "\"a\"=dword:000000001\n"},
      {"dword not hexadecimal", key + "\"a\"=dword:0000000g\n"},
      {"dword without digits", key + "\"a\"=dword:\n"},
      {"a lone hexadecimal digit", key + "\"a\"=hex:01,2\n"},
      {"two commas in a row", key + "\"a\"=hex:01,,02\n"},
      {"a type number that is not hexadecimal", key + "\"a\"=hex(x):01\n"},
      {"an unknown type", key + "\"a\"=qword:01\n"},
      {"bytes cut off by the end of the file", key + "\"a\"=hex:01,\\\n"},
      {"bytes going on into a key", key + "\"a\"=hex:01,\\\n" + key},
      {"a backslash after text", key + "\"a\"=\"b\"\\\n\"c\"\n"},
      {"value deletion", key + "\"a\"=-\n"},
      {"unknown escape", key + "\"a\"=\"c:\\temp\"\n"},
      {"unterminated text", key + "\"a\"=\"b\n"},
      {"header after a key", key + "REGEDIT4\n"},
      {"empty key path", "[]\n" + key},
      {"empty component", "[" + kProviders + "\\\\Mine]\n"},
      {"key deletion", "[-" + kProviders + "\\Mine]\n"},
      {"NUL byte", key + std::string("\"a\"=\"b\0c\"\n", 11)},
      {"text after a value", key + "\"a\"=\"b\" x\n"},
      {"default value", key + "@=\"b\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Registry::fromText(c.text).subkeyNames(kProviders), kDefaultProviders) << c.name;
  }
  // The counterpart: the same key line alone is accepted, so the refusals above come from what was
  // added to it.
  EXPECT_EQ(Registry::fromText(key).subkeyNames(kProviders), std::vector<std::string>{"Mine"});
}

// Values of other types are skipped, wherever they stand and however their
// bytes are laid out; the text values around them are read.
TEST_F(RegistryTest, SkipsValuesOfOtherTypesAndReadsTheRest) {
  const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor";
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"dword", "\"Skipped\"=dword:00000018\r\n"},
      {"dword of fewer digits", "\"Skipped\"=dword:1F\n"},
      {"bytes", "\"Skipped\"=hex:00,01,ff,FE\r\n"},
      {"no bytes", "\"Skipped\"=hex:\r\n"},
      {"expandable text over three lines",
       "\"Skipped\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,\\\r\n"
       "  74,00,25,00,5c,00,72,00,73,00,61,00,65,00,6e,00,68,00,2e,00,64,00,6c,00,6c,\\\r\n"
       "  00,00,00\r\n"},
      {"several texts", "\"Skipped\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"},
      {"a quadword", "\"Skipped\"=hex(b):01,00,00,00,00,00,00,00\n"},
      {"blanks between the bytes", "\"Skipped\" = hex:01 , 02,\\\n  03\n"},
      {"a name with escapes", "\"Skipped \\\"x\\\" \\\\\"=dword:00000001\n"},
  };
  for (const auto& c : cases) {
    // The line under test stands between two text values and a further key. If its continuation
    // lines were cut short or read too far, After or Sub would be lost.
    const Registry registry = Registry::fromText("Windows Registry Editor Version 5.00\r\n\r\n[" +
                                                 key + "]\r\n\"Before\"=\"1\"\r\n" + c.line +
                                                 "\"After\"=\"2\"\r\n[" + key + "\\Sub]\r\n");
    EXPECT_EQ(registry.value(key, "Before"), "1") << c.name;
    // In the case of the name with escapes the name is longer than Skipped, so there it is After
    // and Sub that show the line was read properly.
    EXPECT_EQ(registry.value(key, "Skipped"), std::nullopt) << c.name;
    EXPECT_EQ(registry.value(key, "After"), "2") << c.name;
    EXPECT_EQ(registry.subkeyNames(key), std::vector<std::string>{"Sub"}) << c.name;
  }
}

TEST_F(RegistryTest, AKeyTheFileNamesReplacesItsDefault) {
  userDirs("XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n");
  const std::string downloads = home_.path() + "/Baixados";
  const char* const value = Registry::kDownloadDirectoryValue;
  EXPECT_EQ(Registry::fromText("").value(kIeMain, value), downloads);
  EXPECT_EQ(Registry::fromText("").subkeyNames(kProviders), kDefaultProviders);
  // A parent key named leaves the default in place.
  EXPECT_EQ(Registry::fromText("[HKEY_CURRENT_USER\\Software]\n").value(kIeMain, value), downloads);
  EXPECT_EQ(Registry::fromText("[HKEY_LOCAL_MACHINE\\SOFTWARE]\n").subkeyNames(kProviders),
            kDefaultProviders);
  // Matching goes by whole path components: a key that merely begins with the same characters does
  // not replace the default.
  EXPECT_EQ(Registry::fromText("[" + kProviders + " Sibling\\X]\n").subkeyNames(kProviders),
            kDefaultProviders);
  // The key itself, or one of its subkeys, replaces it.
  EXPECT_EQ(Registry::fromText("[" + kIeMain + "]\n").value(kIeMain, value), std::nullopt);
  // Naming a subkey brings its parent into being, so the parent answers from the file, where it
  // has no values, and the default no longer applies.
  EXPECT_EQ(Registry::fromText("[" + kIeMain + "\\Sub]\n").value(kIeMain, value), std::nullopt);
  // The key now exists without subkeys, hence an empty list, neither nullopt nor the default
  // provider.
  EXPECT_EQ(Registry::fromText("[" + kProviders + "]\n").subkeyNames(kProviders),
            std::vector<std::string>{});
}

TEST_F(RegistryTest, TheDownloadDefaultIsTheLastAssignmentOfUserDirs) {
  const char* const value = Registry::kDownloadDirectoryValue;
  const std::string home = home_.path();
  // The last assignment decides even when it is unusable: the relative path "rel" gives nullopt
  // and does not fall back to the earlier $HOME/Primeiro.
  const struct {
    std::string userDirs;
    std::optional<std::string> downloads;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Primeiro\"\nXDG_DOWNLOAD_DIR=\"/srv/Segundo\"\n", "/srv/Segundo"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME\"\n", home},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Primeiro\"\nXDG_DOWNLOAD_DIR=\"rel\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/Mesa\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    userDirs(c.userDirs);
    // The Registry is built anew after the file is rewritten, so an answer remembered from an
    // earlier round would fail here.
    EXPECT_EQ(Registry::fromText("").value(kIeMain, value), c.downloads) << c.userDirs;
  }
}

// What stands at registry.reg or user-dirs.dirs in place of a regular file of
// a bounded size is not read: the defaults answer, at once.
TEST_F(RegistryTest, AFileThatIsNoBoundedRegularFileCountsAsAbsent) {
  namespace fs = std::filesystem;
  const std::string registryFile = home_.file(".quori-signer/registry.reg");
  const std::string userDirsFile = home_.file(".config/user-dirs.dirs");
  fs::create_directories(home_.file(".quori-signer"));
  const std::string mine = "[" + kProviders + "\\Mine]\n";
  // Padded with comment lines to the given size.
  const auto padded = [&](std::size_t size) {
    // A filler line takes 80 bytes: the semicolon, 78 letters and the line end. The loop stops
    // with 1 to 80 bytes to go, so the subtraction below cannot wrap. With 100 bytes to go it adds
    // one line, then a semicolon and 19 letters. The size must exceed the length of the key line.
    std::string text = mine;
    while (text.size() + 80 < size) text += ";" + std::string(78, 'c') + "\n";
    return text + ";" + std::string(size - text.size() - 1, 'c');
  };
  // The limit is inclusive: 4194304 bytes are still read, 4194305 are not.
  const std::size_t largest = 4 * 1024 * 1024;
  const std::string downloads = home_.path() + "/Baixados";
  const char* const value = Registry::kDownloadDirectoryValue;

  // A plain read would wait on a FIFO without a writer and never finish on /dev/zero.
  // /proc/self/environ passes for a regular file but reports size 0 whatever it holds, so its
  // reported size says nothing of its content.
  const struct {
    const char* name;
    // Returns void because ASSERT_EQ needs that. A failed ASSERT_EQ leaves only the lambda, and
    // the test goes on.
    std::function<void(const std::string&)> place;
    bool read;
  } cases[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       false},
      {"a link to a FIFO",
       [&](const std::string& path) {
         ASSERT_EQ(::mkfifo(home_.file("fifo").c_str(), 0600), 0);
         fs::create_symlink(home_.file("fifo"), path);
       },
       false},
      {"a link to /dev/zero",
       [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, false},
      {"a folder", [](const std::string& path) { fs::create_directory(path); }, false},
      {"a link to /proc/self/environ",
       [](const std::string& path) { fs::create_symlink("/proc/self/environ", path); }, false},
      {"a text of the largest size",
       [&](const std::string& path) { writeFile(path, padded(largest)); }, true},
      {"a text of one byte more",
       [&](const std::string& path) { writeFile(path, padded(largest + 1)); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.place(registryFile);
    EXPECT_EQ(Registry::load().subkeyNames(kProviders),
              c.read ? std::vector<std::string>{"Mine"} : kDefaultProviders);
    // Removes a link itself and not what it points to, so /dev/zero and the /proc file are
    // untouched.
    fs::remove_all(registryFile);
    // Only the linked case makes this FIFO, and removing a missing path is no error. Left behind,
    // it would make mkfifo fail when the second loop runs that case again.
    fs::remove_all(home_.file("fifo"));
  }

  // user-dirs.dirs, where the registry does not say.
  userDirs("XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n");
  // registry.reg was removed in the last round above, so the answer comes from user-dirs.dirs.
  // This shows that an ordinary file there is read before the odd ones take its place.
  EXPECT_EQ(Registry::load().value(kIeMain, value), downloads);
  for (const auto& c : cases) {
    if (c.read) continue;
    SCOPED_TRACE(std::string("user-dirs.dirs: ") + c.name);
    // Cleared before placing, because the file written above, or the last round's entry, still
    // stands there and mkfifo and create_symlink fail on an existing path.
    fs::remove_all(userDirsFile);
    c.place(userDirsFile);
    EXPECT_EQ(Registry::load().value(kIeMain, value), std::nullopt);
    fs::remove_all(home_.file("fifo"));
  }
}
