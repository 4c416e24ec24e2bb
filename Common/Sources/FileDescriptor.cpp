#include "FileDescriptor.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace quori {

namespace {

// configfs has no name in the kernel's public headers.
constexpr long kConfigFsMagic = 0x62656570;

// File systems whose files the kernel makes up as they are read: their sizes
// say nothing (/proc/self/pagemap calls itself 256 GiB, most of /sys 4096
// bytes) and reading some of them has effects or never ends.
constexpr long kPseudoFileSystems[] = {PROC_SUPER_MAGIC,   SYSFS_MAGIC,        DEBUGFS_MAGIC,
                                       TRACEFS_MAGIC,      SECURITYFS_MAGIC,   kConfigFsMagic,
                                       CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC};

bool onPseudoFileSystem(int fd) noexcept {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return true;
  const long type = static_cast<long>(info.f_type);
  return std::find(std::begin(kPseudoFileSystems), std::end(kPseudoFileSystems), type) !=
         std::end(kPseudoFileSystems);
}

}  // namespace

FileDescriptor FileDescriptor::openRegularForReading(const std::string& path) noexcept {
  if (std::memchr(path.data(), '\0', path.size()) != nullptr) return FileDescriptor();
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (file.isOpen() &&
      (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || onPseudoFileSystem(file.get()))) {
    file.reset();
  }
  return file;
}

FileDescriptor FileDescriptor::openLockFile(const std::string& path) noexcept {
  if (std::memchr(path.data(), '\0', path.size()) != nullptr) {
    errno = EINVAL;
    return FileDescriptor();
  }
  // O_NOFOLLOW: a symbolic link in the lock file's place fails with ELOOP.
  FileDescriptor file(::open(
      path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file.isOpen()) return file;
  struct stat st;
  if (::fstat(file.get(), &st) != 0) {
    const int error = errno;
    file.reset();
    errno = error;
  } else if (!S_ISREG(st.st_mode)) {
    file.reset();
    errno = EINVAL;
  }
  return file;
}

std::string FileDescriptor::lockFileFault(int error) {
  if (error == ELOOP) return "it is a symbolic link";
  if (error == EINVAL) return "it is not a regular file";
  return std::strerror(error);
}

void FileDescriptor::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace quori
