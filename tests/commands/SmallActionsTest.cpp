// setloglevel and check in process and through the host; getDownload and
// listCsp through the host, with the user's folders and registry file in a
// home folder of the test's own (getDownload against `xdg-user-dir`).
#include "commands/CommandTestSupport.h"
#include "commands/ConfigurationLogCommand.h"
#include "support/ShellOracle.h"

#include <gtest/gtest.h>

#include <map>

using namespace quori::test;
using QuorivaneLibrary::ConfigurationLogCommand;
using QuorivaneLibrary::logLevelSetting;

namespace {

// The one provider answered when there is no registry file or when the file is ignored.
const std::string kDefaultProvider = "Microsoft Enhanced RSA and AES Cryptographic Provider";
// The providers are the subkeys of this key, so the tests append a backslash and a name to it.
const std::string kProviders =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";
const std::string kIeMain = "HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main";

// Each provider is answered as an object with the one member "provider", not as a bare text.
Json::Value providers(std::initializer_list<std::string> names) {
  Json::Value list(Json::arrayValue);
  for (const std::string& name : names) {
    Json::Value entry(Json::objectValue);
    entry["provider"] = name;
    list.append(entry);
  }
  return list;
}

// .reg text for a string value (backslashes and quotes escaped).
std::string regText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Backslash and quote are the two characters with a meaning inside a quoted .reg text: a\b is
    // written a\\b. Unescaped, a quote in a folder name would end the value early.
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Providers and the browser's settings as regedit exports them: every
// provider key has dword values, one a path as an expandable text (hex(2))
// over three lines; the browser's key has a long byte value before the
// download folder.
std::string exportedRegistry(const std::string& downloads) {
  // The text starts with a UTF-8 byte order mark and ends its lines with CR LF, and a backslash at
  // a line's end continues the byte list on the next line. A reader that missed a continuation
  // would take the indented bytes for a line of their own and fail on the whole file.
  return "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
         "\r\n"
         "[" +
         kProviders +
         "\\Microsoft Base Cryptographic Provider v1.0]\r\n"
         "\"Image Path\"=\"rsaenh.dll\"\r\n"
         "\"SigInFile\"=dword:00000000\r\n"
         "\"Type\"=dword:00000001\r\n"
         "\r\n"
         "[" +
         kProviders +
         "\\Microsoft Enhanced RSA and AES Cryptographic Provider]\r\n"
         "\"Image Path\"=\"rsaenh.dll\"\r\n"
         "\"SigInFile\"=dword:00000000\r\n"
         "\"Type\"=dword:00000018\r\n"
         "\r\n"
         "[" +
         kProviders +
         "\\Vendor Token CSP]\r\n"
         "\"Image Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,\\\r\n"
         "  74,00,25,00,5c,00,76,00,65,00,6e,00,64,00,6f,00,72,00,2e,00,64,00,6c,00,6c,\\\r\n"
         "  00,00,00\r\n"
         "\"Type\"=dword:00000001\r\n"
         "\"Signature\"=hex:00,01,02,03\r\n"
         "\r\n"
         "[" +
         kIeMain +
         "]\r\n"
         "\"Window_Placement\"=hex:2c,00,00,00,00,00,00,00,01,00,00,00,ff,ff,ff,ff,ff,ff,ff,\\\r\n"
         "  ff,ff,ff,ff,ff,ff,ff,ff,ff,2c,00,00,00,00,00,00,00\r\n"
         "\"Default Download Directory\"=\"" +
         regText(downloads) +
         "\"\r\n"
         "\"Start Page\"=\"https://www.example.org/\"\r\n"
         "\r\n";
}

// The smallest registry file that sets the download folder. An empty directory still writes the
// value, with an empty text.
std::string downloadValue(const std::string& directory) {
  return "Windows Registry Editor Version 5.00\r\n\r\n[" + kIeMain + "]\r\n" +
         "\"Default Download Directory\"=\"" + regText(directory) + "\"\r\n";
}

}  // namespace

// The level may be a number or a text. A text is read like C's atoi: leading blanks are skipped
// and reading stops at the first character that is no digit, so " 3x" is 3 and "abc" is 0.
// Anything outside 0 to 3 is stored as 1. The value 4294967298 is 2^32 + 2 and would pass as 2 if
// it were cut to 32 bits, so the range has to be checked before narrowing.
TEST(SetLogLevelTest, StoresALevelFromZeroToThreeAndAnswersTrue) {
  const struct {
    Json::Value level;
    int stored;
  } cases[] = {{"2", 2},
               {2, 2},
               {"7", 1},
               {"-1", 1},
               {"99", 1},
               {"4294967298", 1},
               {"2147483648", 1},
               {"-4294967295", 1},
               {"99999999999999999999", 1},
               {"abc", 0},
               {" 3x", 3},
               {"0", 0}};
  for (const auto& c : cases) {
    // The setting is shared by the whole process, so each case starts from a known level whichever
    // test ran before.
    logLevelSetting = 1;
    ConfigurationLogCommand command;
    Json::Value members(Json::objectValue);
    members["level"] = c.level;
    EXPECT_EQ(answerInProcess(command, actionRequest("setloglevel", members)), resultAnswer(true))
        << c.level;
    EXPECT_EQ(logLevelSetting, c.stored) << c.level;
  }
}

// An absent level and an empty one are both refused, and the refusal must leave the stored level
// untouched.
TEST(SetLogLevelTest, AnswersErrorWithoutALevel) {
  const Json::Value missing = actionRequest("setloglevel");
  Json::Value empty(Json::objectValue);
  empty["level"] = "";
  for (const Json::Value& request : {missing, actionRequest("setloglevel", empty)}) {
    logLevelSetting = 1;
    ConfigurationLogCommand command;
    EXPECT_EQ(answerInProcess(command, request), errorAnswer("error"));
    EXPECT_EQ(logLevelSetting, 1);
  }
}

TEST(SmallActionsThroughHostTest, CheckAndSetLogLevelAnswerTrue) {
  HostHome home;
  Json::Value members(Json::objectValue);
  members["x"] = Json::Value(Json::arrayValue);
  // Indexing a member that does not exist yet creates it as an object. check has to answer true
  // whatever the types of the members it is sent.
  members["level"]["a"] = 1;
  EXPECT_EQ(home.ask(actionRequest("check", members)), resultAnswer(true));
  // Replaces the object by a text that is a valid level; the unrelated array member stays in the
  // request and must not disturb the action.
  members["level"] = "1";
  EXPECT_EQ(home.ask(actionRequest("setloglevel", members)), resultAnswer(true));
}

class GetDownloadTest : public ::testing::Test {
 protected:
  // Each call asks the host anew, so an answer reflects the files written just before it.
  Json::Value answer() const { return home_.ask(actionRequest("getDownload")); }
  // What `xdg-user-dir NAME` says in the same home.
  std::string xdgUserDir(const std::string& name) const {
    // Puts the host's environment in front of the command as assignments, so that xdg-user-dir
    // reads the same user-dirs.dirs as the host. The values are quoted for the shell, as a path
    // may hold characters with a meaning there.
    std::string command;
    for (const auto& [variable, value] : home_.environment()) {
      command += variable + "=" + shellWord(value) + " ";
    }
    std::string out = oracle(command + "xdg-user-dir " + name);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  HostHome home_;
};

// The host is compared with xdg-user-dir, and xdg-user-dir with the written-out folder, so a
// setting that the tool did not read cannot pass unnoticed.
TEST_F(GetDownloadTest, AnswersTheDownloadFolderAsTheShellReadsIt) {
  const std::string home = home_.path();
  home_.writeUserDirs("XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n");
  EXPECT_EQ(answer(), resultAnswer(xdgUserDir("DOWNLOAD")));
  EXPECT_EQ(xdgUserDir("DOWNLOAD"), home + "/Baixados");

  // The file is shell text, in which a later assignment replaces an earlier one, so the last line
  // decides.
  home_.writeUserDirs("XDG_DOWNLOAD_DIR=\"$HOME/Primeiro\"\nXDG_DOWNLOAD_DIR=\"/srv/Último\"\n");
  EXPECT_EQ(answer(), resultAnswer(xdgUserDir("DOWNLOAD")));
  EXPECT_EQ(xdgUserDir("DOWNLOAD"), "/srv/Último");
}

// The order is the download folder, then the documents folder, then Documents in the home folder.
TEST_F(GetDownloadTest, FallsBackToTheDocumentsFolder) {
  const std::string home = home_.path();
  home_.writeUserDirs(
      "XDG_DOCUMENTS_DIR=\"$HOME/Outros\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n");
  EXPECT_EQ(answer(), resultAnswer(xdgUserDir("DOCUMENTS")));
  EXPECT_EQ(xdgUserDir("DOCUMENTS"), home + "/Documentos");

  // A relative folder counts as no download folder, so the documents folder is answered although a
  // download line exists.
  home_.writeUserDirs("XDG_DOWNLOAD_DIR=\"rel\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n");
  EXPECT_EQ(answer(), resultAnswer(home + "/Documentos"));

  // With neither folder configured the answer is the built-in name Documents under the home
  // folder.
  home_.writeUserDirs("");
  EXPECT_EQ(answer(), resultAnswer(home + "/Documents"));
}

// A registry value goes before the user's folders and is answered letter by letter: variables are
// not expanded and a relative folder is not refused. The browser's key takes effect by being
// there, even if only through a subkey, and without a usable value it leads to the documents
// folder.
TEST_F(GetDownloadTest, AnswersTheRegistryValueAsStored) {
  const std::string home = home_.path();
  // The download folder is configured on purpose: an answer of Downloads means that the registry
  // had no say, and Documents means that the key was there without a value.
  home_.writeUserDirs("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  const struct {
    std::string registry;
    std::string answer;
  } cases[] = {
      {downloadValue(home + "/Baixados"), home + "/Baixados"},
      {downloadValue("$HOME/Baixados"), "$HOME/Baixados"},
      {downloadValue("%USERPROFILE%\\Downloads"), "%USERPROFILE%\\Downloads"},
      {downloadValue("rel"), "rel"},
      // An empty value, a key without the value, counts as absent; the key
      // replaces its default, so the documents folder is answered.
      {downloadValue(""), home + "/Documents"},
      {"[" + kIeMain + "]\n", home + "/Documents"},
      {"[" + kIeMain + "\\Sub]\n", home + "/Documents"},
      // An unparsable file counts as absent: the default holds.
      {downloadValue(home + "/Baixados") + "\"x\"=dword:0000000g\n", home + "/Downloads"},
  };
  for (const auto& c : cases) {
    home_.writeRegistry(c.registry);
    EXPECT_EQ(answer(), resultAnswer(c.answer)) << c.registry;
  }
}

// A registry exported by regedit is read: its text values answer listCsp and
// getDownload, and each value of another type is skipped with a log line.
TEST(RegistryExportTest, AnswersFromTheTextValuesAndLogsTheOthers) {
  HostHome home;
  // Has to come before the first request, as a run made earlier would leave nothing in the log.
  const std::string log = home.logToFile();
  home.writeUserDirs("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  home.writeRegistry(exportedRegistry(home.path() + "/Baixados"));
  // The providers are found by their key names, so a key stays listed although some of its values
  // are skipped.
  EXPECT_EQ(home.ask(actionRequest("listCsp")),
            resultAnswer(providers({"Microsoft Base Cryptographic Provider v1.0",
                                    "Microsoft Enhanced RSA and AES Cryptographic Provider",
                                    "Vendor Token CSP"})));
  EXPECT_EQ(home.ask(actionRequest("getDownload")), resultAnswer(home.path() + "/Baixados"));

  const std::string text = readFile(log);
  // Ends with the opening bracket, so each entry below continues with the key, the closing
  // bracket, the value's name and its type. The line feed added in the search makes sure that the
  // type is matched to its end.
  const std::string skipped = "Registry value skipped, its type is not read - [";
  for (const std::string& value : {
           kProviders + "\\Microsoft Base Cryptographic Provider v1.0] \"SigInFile\" (dword)",
           kProviders + "\\Vendor Token CSP] \"Image Path\" (hex(2))",
           kProviders + "\\Vendor Token CSP] \"Signature\" (hex)",
           kIeMain + "] \"Window_Placement\" (hex)",
       }) {
    EXPECT_NE(text.find(skipped + value + "\n"), std::string::npos) << value << "\n" << text;
  }
  // A skipped value must not make the whole file count as unreadable.
  EXPECT_EQ(text.find("Registry file ignored"), std::string::npos) << text;
}

TEST(RegistryExportTest, AFileThatIsNotRegTextIsIgnoredWithALogLine) {
  HostHome home;
  const std::string log = home.logToFile();
  home.writeRegistry("Windows Registry Editor Version 5.00\r\n\r\n[" + kProviders +
                     "\\Mine]\r\n\"Type\"=dword:00000001\r\n\"Path\"=c:\\mine.dll\r\n");
  EXPECT_EQ(home.ask(actionRequest("listCsp")), resultAnswer(providers({kDefaultProvider})));
  const std::string text = readFile(log);
  EXPECT_NE(text.find("Registry file ignored: line 5 is not .reg text\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Registry value skipped"), std::string::npos) << text;
}

class ListCspTest : public ::testing::Test {
 protected:
  // A null filter leaves csps out of the request, which asks for the full list.
  Json::Value listCsp(const Json::Value& csps = Json::Value()) const {
    Json::Value members(Json::objectValue);
    if (!csps.isNull()) members["csps"] = csps;
    return home_.ask(actionRequest("listCsp", members));
  }
  HostHome home_;
};

TEST_F(ListCspTest, ListsTheDefaultProviderWithoutARegistryFile) {
  EXPECT_EQ(listCsp(), resultAnswer(providers({kDefaultProvider})));
}

// The filter is split at semicolons, and a provider is selected when a piece contains its full
// name with the same case: "xProv Bx" selects Prov B, while "Prov" and "prov a" select nothing. A
// filter that selects nothing is an error, but an empty one selects all. The answer is sorted by
// name, whatever the order in the file or the filter.
TEST_F(ListCspTest, SelectsTheProvidersNamedInAPieceOfTheFilter) {
  // Vendor CSP has no section of its own; it exists through its subkey Details and must be listed
  // under its own name, once.
  home_.writeRegistry("REGEDIT4\n; providers of the test\n[" + kProviders + "\\Prov B]\n[" +
                      kProviders + "\\Prov A]\n\"Type\"=\"1\"\n[" + kProviders +
                      "\\Vendor CSP\\Details]\n");
  // The same filter given as a JSON array of names instead of one text.
  Json::Value listed(Json::arrayValue);
  listed.append("Prov A");
  const struct {
    Json::Value csps;
    Json::Value answer;
  } cases[] = {
      {Json::Value(), resultAnswer(providers({"Prov A", "Prov B", "Vendor CSP"}))},
      {"", resultAnswer(providers({"Prov A", "Prov B", "Vendor CSP"}))},
      {"Vendor CSP;Prov A", resultAnswer(providers({"Prov A", "Vendor CSP"}))},
      {"xProv Bx", resultAnswer(providers({"Prov B"}))},
      {listed, resultAnswer(providers({"Prov A"}))},
      {"Prov", errorAnswer("error")},
      {";;;", errorAnswer("error")},
      {"prov a", errorAnswer("error")},
  };
  for (const auto& c : cases) EXPECT_EQ(listCsp(c.csps), c.answer) << c.csps;
}

// A provider key in the file replaces the built-in default even when it is empty, so there is
// nothing to list. An ignored file would have answered the default provider instead.
TEST_F(ListCspTest, AnswersErrorForAProviderKeyWithoutSubkeys) {
  home_.writeRegistry("[" + kProviders + "]\n");
  EXPECT_EQ(listCsp(), errorAnswer("error"));
}
