// The rule that keeps files a page or a save dialog names out of the host's
// own folders: judged on an open folder, and closed when the host's folders
// cannot be resolved.
#include "keystore/HostFolders.h"

#include "FileDescriptor.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

using quori::FileDescriptor;
using quori::test::ScopedEnvironment;
using quori::test::TempDir;
using QuorivaneLibrary::HostFolders;
using Verdict = HostFolders::Verdict;

namespace {

class HostFoldersTest : public ::testing::Test {
 protected:
  HostFoldersTest() { useHome(home()); }

  std::string home() const { return dir_.path() + "/home"; }
  void useHome(const std::string& home) {
    env_.set("HOME", home);
    env_.set("XDG_CONFIG_HOME", home + "/.config");
  }
  // folder (relative to the home folder) made with its parents and opened.
  FileDescriptor open(const std::string& folder) const {
    const std::string path = home() + (folder.empty() ? "" : "/" + folder);
    std::filesystem::create_directories(path);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fd.isOpen()) << path;
    return fd;
  }

  TempDir dir_;
  ScopedEnvironment env_;
};

TEST_F(HostFoldersTest, JudgesTheOpenFolderAndTheName) {
  const struct {
    const char* folder;  // relative to the home folder
    const char* name;
    Verdict verdict;
  } cases[] = {
      {"Documents", "x.p7s", Verdict::Outside},
      {"", "x.p7s", Verdict::Outside},
      {"Documents", "a.pfxk", Verdict::Outside},
      {"", "a.pfxk", Verdict::KeyPair},
      {".Quorivane", "repo.jks", Verdict::Inside},
      {".Quorivane/pending", "x.p7s", Verdict::Inside},
      {".config/Quorivane", "504752455050", Verdict::Inside},
      {"{71192FE0-B7F9-4B0D-762B-0FC432265431}", "x", Verdict::Inside},
      {".quori-signer/keys/user/box", "page.p7s", Verdict::Inside},
      {".Quorivane-not", "x.p7s", Verdict::Outside},
  };
  for (const auto& c : cases) {
    const FileDescriptor folder = open(c.folder);
    EXPECT_EQ(HostFolders::judgeEntry(folder.get(), c.name), c.verdict)
        << c.folder << "/" << c.name;
  }
}

TEST_F(HostFoldersTest, AFolderIsJudgedWhereItIsWhenJudged) {
  // Opened as the user's, then renamed into the place of the keystore's
  // folder, which did not exist before.
  const FileDescriptor box = open("box");
  ASSERT_EQ(HostFolders::judgeEntry(box.get(), "page.p7s"), Verdict::Outside);
  ASSERT_EQ(std::rename((home() + "/box").c_str(), (home() + "/.Quorivane").c_str()), 0);
  EXPECT_EQ(HostFolders::judgeEntry(box.get(), "page.p7s"), Verdict::Inside);
  // A folder reached through a link to one of the host's is one of them.
  ASSERT_EQ(::symlink((home() + "/.Quorivane").c_str(), (home() + "/innocent").c_str()), 0);
  EXPECT_TRUE(HostFolders().holds(home() + "/innocent"));
  EXPECT_FALSE(HostFolders().holds(home()));
}

TEST_F(HostFoldersTest, FailsClosedWhenAHostFolderCannotBeResolved) {
  const FileDescriptor documents = open("Documents");
  ASSERT_EQ(HostFolders::judgeEntry(documents.get(), "x.p7s"), Verdict::Outside);
  ASSERT_TRUE(HostFolders::resolveNow());
  const std::string loop = dir_.path() + "/loop";
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  const struct {
    const char* what;
    std::string home;
  } cases[] = {
      {"a relative home folder", "home"},
      {"a home folder whose lookup fails", loop + "/home"},
  };
  for (const auto& c : cases) {
    useHome(c.home);
    EXPECT_FALSE(HostFolders::resolveNow()) << c.what;
    EXPECT_EQ(HostFolders::judgeEntry(documents.get(), "x.p7s"), Verdict::Unresolved) << c.what;
    EXPECT_TRUE(HostFolders().holds(home() + "/Documents")) << c.what;
  }
}

}  // namespace
