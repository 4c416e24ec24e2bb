// An exclusive lock on a folder of the stores, held while this object lives,
// so that hosts running at the same time change the folder one after the
// other. Readers need no lock: every file is replaced atomically.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

class FolderLock {
 public:
  // Waits for the lock file ".lock" of folder (created 0600 when missing).
  // A thread that holds the folder's lock already gets it at once: a change
  // made under a lock taken around it (a test and the change it decides)
  // takes the same lock again. Throws std::system_error when the lock file
  // cannot be opened, and when it is a symbolic link or no regular file
  // (nothing is created through a link); its text names the lock file by
  // the folder's own name ("MY/.lock"), never the folders above it.
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  // The lock file, which names the lock this object holds.
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace platform
