// A folder held open for reading many of its files: names are looked up in
// the folder itself and can never lead out of it. Folders made inside a
// folder of the user's, and how messages name the user's folders.
#include "PrivateFiles.h"
#include "UserFolders.h"

#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

using quori::PrivateFiles;
using quori::PrivateFolder;
using quori::UserFolders;
using quori::test::ScopedEnvironment;
using quori::test::TempDir;
using quori::test::writeFile;

namespace {

TEST(PrivateFolder, ListsAndReadsItsFilesByName) {
  TempDir dir;
  writeFile(dir.file("a.cer"), std::string("\x30\x00 binary", 9));
  writeFile(dir.file("b.properties"), "");
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  const PrivateFolder folder(dir.path());

  std::vector<std::string> names = folder.list();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.cer", "b.properties", "sub"}));
  // Listing again starts from the first entry again.
  EXPECT_EQ(folder.list().size(), 3u);

  EXPECT_EQ(folder.read("a.cer"), std::string("\x30\x00 binary", 9));
  EXPECT_EQ(folder.read("b.properties"), std::string());
  EXPECT_EQ(folder.read("missing.cer"), std::nullopt);
  EXPECT_THROW(folder.read("sub"), std::system_error);
}

TEST(PrivateFolder, ReadsFilesOfEverySizeWhole) {
  // Sizes around and across the size of one read, where ending early or
  // reading past the end would show.
  TempDir dir;
  const PrivateFolder folder(dir.path());
  for (const std::size_t size : {1u, 8191u, 8192u, 8193u, 16384u, 3u * 8192u + 5u, 100000u}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + i / 7);
    const std::string name = std::to_string(size) + ".cer";
    writeFile(dir.file(name), content);
    EXPECT_EQ(folder.read(name), content) << size;
  }
}

TEST(PrivateFolder, ANameNeverLeadsOutOfTheFolder) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("store").c_str(), 0700), 0);
  writeFile(dir.file("outside"), "not the store's");
  const PrivateFolder folder(dir.file("store"));
  for (const std::string name : {"../outside", "/etc/passwd", "sub/../../outside"}) {
    EXPECT_THROW(folder.read(name), std::invalid_argument) << name;
  }
}

TEST(PrivateFolder, AMissingFolderHoldsNothing) {
  TempDir dir;
  const PrivateFolder folder(dir.file("never-made"));
  EXPECT_TRUE(folder.list().empty());
  EXPECT_EQ(folder.read("a.cer"), std::nullopt);
}

TEST(PrivateFiles, AFolderOutsideTheUserFolderGivenIsRefusedBeforeAnythingIsMade) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("home").c_str(), 0700), 0);
  // (folder, the user's folder it is said to lie in)
  const std::pair<std::string, std::string> rows[] = {
      {dir.file("elsewhere/made"), dir.file("home")},
      {dir.file("home-2/made"), dir.file("home")},
      {dir.file("made"), dir.file("home/inner")},
  };
  for (const auto& [folder, userFolder] : rows) {
    EXPECT_THROW(PrivateFiles::ensureFolder(folder, userFolder), std::invalid_argument) << folder;
    EXPECT_THROW(PrivateFiles::syncIntoParents(folder, userFolder), std::invalid_argument)
        << folder;
  }
  struct stat st {};
  for (const char* never : {"elsewhere", "home-2", "made"}) {
    EXPECT_NE(::stat(dir.file(never).c_str(), &st), 0) << never;
  }
  // The same paths, however their slashes are written, are inside.
  PrivateFiles::ensureFolder(dir.file("home//a/b/"), dir.file("home") + "/");
  EXPECT_TRUE(PrivateFiles::exists(dir.file("home/a/b")));
  PrivateFiles::ensureFolder(dir.file("home"), dir.file("home"));
}

TEST(UserFolders, MessagesNameTheHomeFolderAsATildeAndWhatLiesInItWithinIt) {
  ScopedEnvironment environment;
  environment.set("HOME", "/home/ana/");
  // (path, as messages name it)
  const std::pair<std::string, std::string> rows[] = {
      {"/home/ana", "~"},
      {"/home/ana/", "~"},
      {"/home/ana//", "~"},
      {"/home/ana/.quori-signer/MY", ".quori-signer/MY"},
      // $HOME + "/" + name, whatever slashes end $HOME.
      {"/home/ana//.quori-signer", ".quori-signer"},
      {"/home/ana///Desktop/", "Desktop"},
      {"/home/ana2/Desktop", "/home/ana2/Desktop"},
      {"/home", "/home"},
      {"/srv/desktop", "/srv/desktop"},
  };
  for (const auto& [path, named] : rows) EXPECT_EQ(UserFolders::withinProfile(path), named) << path;
}

}  // namespace
