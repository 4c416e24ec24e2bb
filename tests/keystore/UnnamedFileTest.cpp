// Files written before they get a name: nothing of them shows in their folder
// until they are published, and nothing stays when the writer is killed.
#include "PrivateFiles.h"
#include "UnnamedFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using quori::PrivateFiles;
using quori::UnnamedFile;
using quori::test::folderEntries;
using quori::test::readFile;
using quori::test::TempDir;

namespace {

bool writeText(const UnnamedFile& file, const std::string& text) {
  return ::write(file.fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

TEST(UnnamedFile, HasNoNameUntilPublished) {
  TempDir dir;
  {
    UnnamedFile first(dir.path(), 0600);
    ASSERT_TRUE(first.isOpen());
    ASSERT_TRUE(writeText(first, "first"));
    EXPECT_TRUE(folderEntries(dir.path()).empty()) << "visible while being written";
    ASSERT_TRUE(first.publishExclusively("target"));
    EXPECT_TRUE(first.close());
  }
  EXPECT_EQ(readFile(dir.file("target")), "first");

  UnnamedFile second(dir.path(), 0600);
  ASSERT_TRUE(writeText(second, "second"));
  EXPECT_FALSE(second.publishExclusively("target"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(readFile(dir.file("target")), "first");
  ASSERT_TRUE(second.publishReplacing("target"));
  EXPECT_EQ(readFile(dir.file("target")), "second");
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"target"});
  {
    UnnamedFile dropped(dir.path(), 0600);
    ASSERT_TRUE(writeText(dropped, "never published"));
  }
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"target"});
}

TEST(UnnamedFile, AWriterKilledHalfWayLeavesNothing) {
  TempDir dir;
  PrivateFiles::writeAtomically(dir.file("repo.jks"), "the keystore");
  // The child dies (no destructor, no clean-up) in the middle of a write.
  const int status = quori::test::runInChild([&] {
    UnnamedFile file(dir.path(), 0600);
    writeText(file, std::string(1 << 20, 'k'));
    _exit(9);
    return 0;
  });
  EXPECT_EQ(status, 9);
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"repo.jks"});
  EXPECT_EQ(readFile(dir.file("repo.jks")), "the keystore");
}

TEST(UnnamedFile, AReplacementTouchesNoHiddenNameItDidNotMake) {
  TempDir dir;
  // Files of the names hidden files take, another writer's or the user's own;
  // ".tmp-i5gZ2D" is the one a scheme deriving it from the target's name
  // (FNV-1a of "target") would take.
  const std::vector<std::string> others = {".tmp-i5gZ2D", ".tmp-Ab12Cd", ".tmp-XXXXXX",
                                           ".tmp-target"};
  for (const std::string& name : others) quori::test::writeFile(dir.file(name), "kept " + name);
  for (int n = 0; n < 50; ++n) {
    UnnamedFile file(dir.path(), 0600);
    ASSERT_TRUE(writeText(file, "version " + std::to_string(n)));
    ASSERT_TRUE(file.publishReplacing("target"));
  }
  EXPECT_EQ(readFile(dir.file("target")), "version 49");
  for (const std::string& name : others) EXPECT_EQ(readFile(dir.file(name)), "kept " + name);
  std::vector<std::string> expected = others;
  expected.push_back("target");
  std::vector<std::string> entries = folderEntries(dir.path());
  std::sort(entries.begin(), entries.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
}

TEST(UnnamedFile, NamesItsFileInTheFolderItWasMadeIn) {
  // The folder is held from the start: one moved away and another put at its
  // path meanwhile gets nothing.
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0700), 0);
  UnnamedFile exclusive(dir.file("out"), 0600);
  UnnamedFile replacing(dir.file("out"), 0600);
  ASSERT_TRUE(writeText(exclusive, "exclusive"));
  ASSERT_TRUE(writeText(replacing, "replacing"));
  ASSERT_EQ(::rename(dir.file("out").c_str(), dir.file("moved").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0700), 0);
  ASSERT_TRUE(exclusive.publishExclusively("a"));
  ASSERT_TRUE(replacing.publishReplacing("b"));
  EXPECT_TRUE(folderEntries(dir.file("out")).empty());
  EXPECT_EQ(readFile(dir.file("moved/a")), "exclusive");
  EXPECT_EQ(readFile(dir.file("moved/b")), "replacing");
  EXPECT_EQ(exclusive.failedStep(), UnnamedFile::Step::None);
}

TEST(UnnamedFile, AFolderThatCannotBeOpenedIsACreateFailure) {
  TempDir dir;
  UnnamedFile file(dir.file("missing"), 0600);
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(file.failedStep(), UnnamedFile::Step::Create);
}

TEST(UnnamedFile, OnlyTheNamesOfTemporaryFilesAreTakenForThem) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {".tmp-Ab12Cd", true},     {".tmp-XXXXXX", true},  {".tmp-Ab12C", false},
      {".tmp-Ab12Cde", false},   {".tmp-Ab 2Cd", false}, {"tmp-Ab12Cd", false},
      {".tmp-notes.txt", false}, {"repo.jks", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UnnamedFile::isTemporaryName(c.name), c.temporary) << c.name;
}

}  // namespace
