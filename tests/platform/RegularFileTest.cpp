// The bounded whole-file reader of the host's own files: a regular file of at
// most the bound is read whole; anything else fails at once, never blocking
// on a FIFO nor reading a device without end.
#include "FileDescriptor.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using quori::readRegularFile;
using quori::readRegularFileAt;
using quori::test::TempDir;
using quori::test::writeFile;

namespace {

// Each test lays out its files in a TempDir and hands them to readRegularFile by path, or to
// readRegularFileAt by folder descriptor and name. Three results are told apart: the content,
// std::nullopt for a name that does not exist, and a std::system_error whose errno errorOf
// extracts for comparison. kBound is the largest size still accepted, so sizes on both sides of it
// are tried.
constexpr std::size_t kBound = 64 * 1024;

// The errno readRegularFile threw (0 when it returned).
int errorOf(const std::function<void()>& read) {
  // Another exception type is not caught here: it escapes and fails the test.
  try {
    read();
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

std::string contentOf(std::size_t size) {
  std::string content(size, '\0');
  // The byte depends on the position, so a lost, repeated or swapped block changes the content: i
  // = 0 gives 0, while i = 8192 gives 8192 * 31 + 1170, which is 146 modulo 256.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + i / 7);
  return content;
}

TEST(RegularFileTest, ReadsARegularFileOfAtMostTheBoundWhole) {
  TempDir dir;
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{8192}, std::size_t{8193}, kBound - 1, kBound}) {
    const std::string content = contentOf(size);
    writeFile(dir.file("f"), content);
    EXPECT_EQ(readRegularFile(dir.file("f"), kBound), content) << size;
  }
  // Through a link to it, too.
  std::filesystem::create_symlink(dir.file("f"), dir.file("link"));
  // The last pass of the loop left kBound bytes in "f", hence the expected content.
  EXPECT_EQ(readRegularFile(dir.file("link"), kBound), contentOf(kBound));
  // A missing file is no error, and nullopt keeps it distinct from an empty file's empty string.
  EXPECT_EQ(readRegularFile(dir.file("missing"), kBound), std::nullopt);
}

TEST(RegularFileTest, AnythingElseFailsAtOnce) {
  TempDir dir;
  namespace fs = std::filesystem;
  // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.file("fifo"), dir.file("link to fifo"));
  fs::create_symlink("/dev/zero", dir.file("link to zero"));
  fs::create_directory(dir.file("folder"));
  writeFile(dir.file("one byte too many"), contentOf(kBound + 1));
  // The explicit length 3 keeps the NUL inside the path "a\0b"; as a C string it would end after
  // "a".
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {dir.file("fifo"), EINVAL},
      {dir.file("link to fifo"), EINVAL},
      {"/dev/zero", EINVAL},
      {dir.file("link to zero"), EINVAL},
      {"/dev/null", EINVAL},
      {dir.file("folder"), EINVAL},
      {"/proc/self/status", EINVAL},
      {std::string("a\0b", 3), EINVAL},
      {dir.file("one byte too many"), EFBIG},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { readRegularFile(c.path, kBound); }), c.error) << c.path;
  }
  // The message names the file.
  try {
    readRegularFile(dir.file("fifo"), kBound);
    ADD_FAILURE() << "a FIFO was read";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir.file("fifo")), std::string::npos) << e.what();
  }
}

TEST(RegularFileTest, ANameIsLookedUpInTheOpenFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("store"));
  writeFile(dir.file("store/a.cer"), "in the store");
  // The same name one folder up holds other text, so a lookup outside the open folder shows.
  writeFile(dir.file("a.cer"), "elsewhere");
  ASSERT_EQ(::mkfifo(dir.file("store/fifo.cer").c_str(), 0600), 0);
  // The test owns this descriptor: every call below reuses it, so the reader must leave it open.
  const int folder = ::open(dir.file("store").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(readRegularFileAt(folder, "a.cer", kBound, "shown"), "in the store");
  EXPECT_EQ(readRegularFileAt(folder, "b.cer", kBound, "shown"), std::nullopt);
  EXPECT_EQ(errorOf([&] { readRegularFileAt(folder, "fifo.cer", kBound, "shown"); }), EINVAL);
  ::close(folder);
}

}  // namespace
