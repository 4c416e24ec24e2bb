// The lock of a store's folder: one holder at a time across descriptors,
// processes and threads, and taken again at once by the thread holding it.
#include "platform/FolderLock.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using platform::FolderLock;
using quori::test::TempDir;

namespace {

// Whether another holder (a descriptor of its own, as another host has)
// could take the folder's lock now.
bool freeForOthers(const TempDir& dir) {
  const int fd = ::open(dir.file(".lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return taken;
}

TEST(FolderLockTest, TheHoldingThreadTakesItAgainAndOthersWaitForTheOutermost) {
  TempDir dir;
  std::atomic<bool> taken{false};
  std::thread other;
  {
    FolderLock outer(dir.path());
    EXPECT_FALSE(freeForOthers(dir));
    {
      FolderLock inner(dir.path());
      FolderLock spelledOtherwise(dir.path() + "/.");
      EXPECT_FALSE(freeForOthers(dir));
    }
    // The inner holders let go; the outer one still holds it.
    EXPECT_FALSE(freeForOthers(dir));
    other = std::thread([&] {
      FolderLock again(dir.path());
      taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(taken) << "another thread took the lock while it was held";
  }
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(freeForOthers(dir));
}

}  // namespace
