#include "platform/FolderLock.h"

#include "FileDescriptor.h"
#include "PathNames.h"

#include <algorithm>
#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace platform {

namespace {

// A lock this thread holds: its lock file's descriptor (closing it releases
// the lock) and how many FolderLock objects of the thread hold it.
struct HeldLock {
  dev_t device;
  ino_t inode;
  quori::FileDescriptor file;
  int holders;
};

// Two descriptors of one lock file lock each other out, within a process
// too; so a thread takes each lock once and counts who holds it.
thread_local std::vector<HeldLock> heldLocks;

std::vector<HeldLock>::iterator findHeld(dev_t device, ino_t inode) {
  return std::find_if(heldLocks.begin(), heldLocks.end(), [&](const HeldLock& held) {
    return held.device == device && held.inode == inode;
  });
}

}  // namespace

FolderLock::FolderLock(const std::string& folder) {
  const std::string path = folder + "/.lock";
  // Messages may reach a page: they name the lock within its store
  // ("MY/.lock"), never the folders above it.
  const std::string shown = quori::fileNameOf(folder) + "/.lock";
  quori::FileDescriptor file = quori::FileDescriptor::openLockFile(path);
  if (!file.isOpen()) {
    const int error = errno;
    throw std::system_error(error, std::generic_category(),
                            "Cannot open the lock file " + shown + " (" +
                                quori::FileDescriptor::lockFileFault(error) + ")");
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) {
    const int error = errno;
    throw std::system_error(error, std::generic_category(), "stat " + shown);
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  const auto held = findHeld(device_, inode_);
  if (held != heldLocks.end()) {
    ++held->holders;
    return;
  }
  while (::flock(file.get(), LOCK_EX) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    throw std::system_error(error, std::generic_category(), "lock " + shown);
  }
  heldLocks.push_back(HeldLock{device_, inode_, std::move(file), 1});
}

FolderLock::~FolderLock() {
  const auto held = findHeld(device_, inode_);
  if (held != heldLocks.end() && --held->holders == 0) heldLocks.erase(held);
}

}  // namespace platform
