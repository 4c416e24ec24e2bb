#include "FileDescriptor.h"
#include "UserFolders.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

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
  return openRegularForReadingAt(AT_FDCWD, path);
}

FileDescriptor FileDescriptor::openRegularForReadingAt(int folder,
                                                       const std::string& name) noexcept {
  if (std::memchr(name.data(), '\0', name.size()) != nullptr) {
    errno = EINVAL;
    return FileDescriptor();
  }
  // O_NONBLOCK: opening a FIFO does not wait for a writer; O_NOCTTY: a
  // terminal never becomes the process's own.
  FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.isOpen()) return file;
  struct stat st;
  if (::fstat(file.get(), &st) != 0) {
    const int error = errno;
    file.reset();
    errno = error;
  } else if (!S_ISREG(st.st_mode) || onPseudoFileSystem(file.get())) {
    file.reset();
    errno = EINVAL;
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

namespace {

[[noreturn]] void failReading(int error, const std::string& path, const std::string& reason) {
  throw std::system_error(error, std::generic_category(),
                          "read " + UserFolders::withinProfile(path) + reason);
}

}  // namespace

std::optional<std::string> readRegularFileAt(int folder, const std::string& name,
                                             std::size_t maxBytes, const std::string& path,
                                             FileDescriptor* held) {
  FileDescriptor file = FileDescriptor::openRegularForReadingAt(folder, name);
  if (!file.isOpen()) {
    const int error = errno;
    if (error == ENOENT) return std::nullopt;
    failReading(error, path, error == EINVAL ? " (it is not a regular file)" : "");
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) failReading(errno, path, "");
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > maxBytes) {
    failReading(
        EFBIG, path,
        " (" + std::to_string(size) + " bytes, at most " + std::to_string(maxBytes) + " are read)");
  }
  // The size it had when it was opened: a file replaced whole is read in one
  // call, and one that grows meanwhile is read no further.
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(file.get(), &bytes[done], size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failReading(errno, path, "");
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  if (held != nullptr) *held = std::move(file);
  return bytes;
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes,
                                           FileDescriptor* held) {
  return readRegularFileAt(AT_FDCWD, path, maxBytes, path, held);
}

bool syncFolder(const std::string& folder) noexcept {
  const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.isOpen() && ::fsync(dir.get()) == 0;
}

void FileDescriptor::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace quori
