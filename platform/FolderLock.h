// An exclusive lock on a folder of the stores, held while this object lives,
// so that hosts running at the same time change the folder one after the
// other. Readers need no lock: every file is replaced atomically.
#pragma once

#include <string>

namespace platform {

class FolderLock {
 public:
  // Waits for the lock file ".lock" of folder (created 0600 when missing).
  // Throws std::system_error when it cannot be opened, and when it is a
  // symbolic link or no regular file (nothing is created through a link).
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace platform
