#include "LogConfiguration.h"

#include <gtest/gtest.h>

namespace {

TEST(LoggingPathsTest, ConfigurationFileSitsBesideTheProgram) {
  EXPECT_EQ(iniPathFor("C:\\X\\QuoriSignerHost.exe"), "C:\\X\\QuoriSignerHost.ini");
  EXPECT_EQ(iniPathFor("/opt/quori/QuoriSignerHost"), "/opt/quori/QuoriSignerHost.ini");
  EXPECT_EQ(iniPathFor("/opt/quori/plugin.dll"), "/opt/quori/plugin.ini");
  // An upper-case extension is not ".exe".
  EXPECT_EQ(iniPathFor("/opt/HOST.EXE"), "/opt/HOST.EXE.ini");
  // Only the file name counts: an extension-like folder name is no extension.
  EXPECT_EQ(iniPathFor("/opt/x.exe.d/QuoriSignerHost"), "/opt/x.exe.d/QuoriSignerHost.ini");
  EXPECT_EQ(iniPathFor("/opt/lib.dll/host.dll"), "/opt/lib.dll/host.ini");
  EXPECT_EQ(iniPathFor("/opt/x.exe.d/host.exe"), "/opt/x.exe.d/host.ini");
}

TEST(LoggingPathsTest, LogFileNames) {
  struct Case {
    const char* path;
    const char* argv0;
    const char* logPath;
    const char* expected;
  } cases[] = {
      {"C:\\X\\QuoriSignerHost.exe", "QuoriSignerHost.exe", "D:\\logs\\",
       "C:\\X\\QuoriSignerHost.log"},
      {"/opt/quori/QuoriSignerHost", "/opt/quori/QuoriSignerHost", "",
       "/opt/quori/QuoriSignerHost.log"},
      {"/opt/quori/host", "host.dll", "/var/log/", "/var/log/host.log"},
      // The folder setting keeps the log inside it, whatever argv[0] holds.
      {"/opt/quori/host", "/opt/quori/host", "/var/log/", "/var/log/host.log"},
      // Folder names are never taken for the file's extension.
      {"/opt/x.exe.d/QuoriSignerHost", "/opt/x.exe.d/QuoriSignerHost", "",
       "/opt/x.exe.d/QuoriSignerHost.log"},
      {"/opt/x.exe.d/host.exe", "host.exe", "", "/opt/x.exe.d/host.log"},
      {"/opt/quori/host", "/opt/lib.dll/host", "/var/log.dll/", "/var/log.dll/host.log"},
      {"/opt/quori/host", "host.dll", "/var/log.dll/", "/var/log.dll/host.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logPathFor(c.path, c.argv0, c.logPath), c.expected) << c.path;
  }
}

}  // namespace
