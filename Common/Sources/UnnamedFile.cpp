#include "UnnamedFile.h"
#include "FileDescriptor.h"
#include "PathNames.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace quori {

namespace {

constexpr int kNameAttempts = 16;

std::string randomName(const std::string& folder) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = folder + "/" + UnnamedFile::kTemporaryPrefix;
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

UnnamedFile::UnnamedFile(const std::string& folder, mode_t mode) {
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd_ >= 0) return;
  // Only a file system without unnamed files gets a named one; any other
  // failure (no such folder, no permission) is the answer.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = randomName(folder);
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      named_ = candidate;
      return;
    }
    if (errno != EEXIST) return;
  }
}

UnnamedFile::~UnnamedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!named_.empty()) ::unlink(named_.c_str());
}

bool UnnamedFile::linkTo(const std::string& path) {
  if (!named_.empty()) return ::link(named_.c_str(), path.c_str()) == 0;
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd_);
  if (::linkat(AT_FDCWD, procPath, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  const int error = errno;
  if (error == EEXIST) return false;
  // Without /proc: the same by descriptor (needs CAP_DAC_READ_SEARCH).
  if (::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  errno = error;
  return false;
}

bool UnnamedFile::flush() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::fsync(fd_) == 0;
}

bool UnnamedFile::publishExclusively(const std::string& path) {
  if (!flush() || !linkTo(path)) return false;
  if (!named_.empty()) {
    ::unlink(named_.c_str());
    named_.clear();
  }
  return syncFolder(folderOf(path));
}

bool UnnamedFile::publishReplacing(const std::string& path) {
  if (!flush()) return false;
  if (!named_.empty()) {
    if (::rename(named_.c_str(), path.c_str()) != 0) return false;
    named_.clear();
    return syncFolder(folderOf(path));
  }
  // A hidden name for the moment between the link and the rename: one no
  // other entry has, so the rename moves this file and no other.
  const std::string folder = folderOf(path);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = randomName(folder);
    if (!linkTo(candidate)) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::rename(candidate.c_str(), path.c_str()) != 0) {
      const int error = errno;
      ::unlink(candidate.c_str());
      errno = error;
      return false;
    }
    return syncFolder(folder);
  }
  errno = EEXIST;
  return false;
}

bool UnnamedFile::close() {
  if (fd_ < 0) return true;
  const int closed = ::close(fd_);
  fd_ = -1;
  return closed == 0;
}

bool UnnamedFile::isTemporaryName(const std::string& name) {
  const std::string prefix = kTemporaryPrefix;
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

}  // namespace quori
