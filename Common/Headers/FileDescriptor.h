// The one owner of a file descriptor: closes it on scope exit.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

namespace quori {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  // A regular file opened for reading (non-blocking, close-on-exec). Anything
  // else (missing, a folder, a device, a pipe, a file of a file system the
  // kernel makes up as it is read, such as /proc or /sys, a name holding NUL)
  // gives a closed descriptor: it could be endless or never answer. On
  // failure errno tells why: EINVAL for anything but such a regular file,
  // else the system's own reason (ENOENT: nothing of that name).
  static FileDescriptor openRegularForReading(const std::string& path) noexcept;
  // openRegularForReading of name looked up in the open folder folder (a
  // whole path is taken as it is; AT_FDCWD: the current folder).
  static FileDescriptor openRegularForReadingAt(int folder, const std::string& name) noexcept;

  // The lock file at path opened for reading and writing (created 0600 when
  // missing, close-on-exec), never through a symbolic link. A link there,
  // even one to nothing, or anything but a regular file gives a closed
  // descriptor and creates nothing. On failure errno tells why: ELOOP for a
  // link, EINVAL for no regular file, else the system's own reason;
  // lockFileFault words it.
  static FileDescriptor openLockFile(const std::string& path) noexcept;
  // Why openLockFile failed with error, for a message.
  static std::string lockFileFault(int error);

  int get() const noexcept { return fd_; }
  bool isOpen() const noexcept { return fd_ >= 0; }
  // Hands the descriptor over; this owner is closed afterwards.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and takes fd.
  void reset(int fd = -1) noexcept;

 private:
  int fd_;
};

// Whether two files' status names one file: the same device and inode (hard
// links are one file).
inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Flushes folder's entries to disk (after a file in it was named, renamed or
// made): false with errno when the folder cannot be opened or flushed.
bool syncFolder(const std::string& folder) noexcept;

// The whole content of the regular file at path, read as
// openRegularForReading opens it (so a FIFO, a device or a link to one fails
// at once, never blocks nor reads forever) and never beyond maxBytes: a file
// of more is refused unread. Nothing when no file has that name. Throws
// std::system_error (generic category; its text names path, within the
// profile folder when it lies there: see UserFolders::withinProfile): EINVAL for
// anything but a regular file, EFBIG for a file of more than maxBytes, else
// the system's own reason. held, when given, receives the open descriptor of
// the file read: while it is held the file is never freed, so no other file
// gets its device and inode (which file it was: fstat it, see sameFile).
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes,
                                           FileDescriptor* held = nullptr);

// readRegularFile of name looked up in the open folder folder; path is the
// file's whole path, for messages.
std::optional<std::string> readRegularFileAt(int folder, const std::string& name,
                                             std::size_t maxBytes, const std::string& path,
                                             FileDescriptor* held = nullptr);

}  // namespace quori
