#include "UnnamedFile.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quori {

namespace {

constexpr int kNameAttempts = 16;
constexpr int kRandomLetters = 6;

// Random bytes from the kernel; should it ever refuse them, a mix of the
// clock, the process and a counter, which still differs from name to name:
// drawing a name never fails (a name taken is drawn again).
void randomBytes(unsigned char* bytes, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::getrandom(bytes + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (done == size) return;
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t mix =
      static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
      (static_cast<std::uint64_t>(::getpid()) << 17) ^ (counter++ * 0x9E3779B97F4A7C15u);
  for (; done < size; ++done) {
    mix ^= mix >> 33;
    mix *= 0xFF51AFD7ED558CCDu;
    mix ^= mix >> 29;
    bytes[done] = static_cast<unsigned char>(mix);
  }
}

std::string randomName() noexcept {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kRandomLetters];
  randomBytes(random, sizeof random);
  std::string name = UnnamedFile::kTemporaryPrefix;
  for (const unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

UnnamedFile::UnnamedFile(const std::string& folder, mode_t mode)
    : ownFolder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      folder_(ownFolder_.get()) {
  createIn(mode);
}

UnnamedFile::UnnamedFile(int folderFd, mode_t mode) : folder_(folderFd) { createIn(mode); }

void UnnamedFile::createIn(mode_t mode) {
  if (folder_ < 0) {
    if (errno == 0) errno = EBADF;
    failAt(Step::Create);
    return;
  }
  fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd_ >= 0) return;
  // Only a file system without unnamed files gets a named one; any other
  // failure (no permission, no space) is the answer.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    failAt(Step::Create);
    return;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = randomName();
    fd_ = ::openat(folder_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   mode);
    if (fd_ >= 0) {
      named_ = candidate;
      return;
    }
    if (errno != EEXIST) break;
  }
  failAt(Step::Create);
}

UnnamedFile::~UnnamedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!named_.empty()) ::unlinkat(folder_, named_.c_str(), 0);
}

bool UnnamedFile::failAt(Step step) {
  failed_ = step;
  return false;
}

bool UnnamedFile::linkTo(const std::string& name) {
  if (!named_.empty()) return ::linkat(folder_, named_.c_str(), folder_, name.c_str(), 0) == 0;
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd_);
  if (::linkat(AT_FDCWD, procPath, folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  const int error = errno;
  if (error == EEXIST) return false;
  // Without /proc: the same by descriptor (needs CAP_DAC_READ_SEARCH).
  if (::linkat(fd_, "", folder_, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  errno = error;
  return false;
}

bool UnnamedFile::flushFile() {
  if (fd_ < 0) {
    errno = EBADF;
    return failAt(Step::FlushFile);
  }
  return ::fsync(fd_) == 0 || failAt(Step::FlushFile);
}

bool UnnamedFile::flushFolder() { return ::fsync(folder_) == 0 || failAt(Step::FlushFolder); }

bool UnnamedFile::publishExclusively(const std::string& name) {
  failed_ = Step::None;
  if (!flushFile()) return false;
  if (!linkTo(name)) return failAt(Step::Name);
  if (!named_.empty()) {
    ::unlinkat(folder_, named_.c_str(), 0);
    named_.clear();
  }
  if (flushFolder()) return true;
  // The name was this call's own making: it goes again, but only while it
  // still holds this file (the open descriptor keeps its identity).
  const int error = errno;
  struct stat mine {};
  struct stat named {};
  if (::fstat(fd_, &mine) == 0 &&
      ::fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(mine, named)) {
    ::unlinkat(folder_, name.c_str(), 0);
  }
  errno = error;
  return false;
}

bool UnnamedFile::publishReplacing(const std::string& name) {
  failed_ = Step::None;
  if (!flushFile()) return false;
  if (!named_.empty()) {
    if (::renameat(folder_, named_.c_str(), folder_, name.c_str()) != 0) return failAt(Step::Name);
    named_.clear();
    return flushFolder();
  }
  // A hidden name for the moment between the link and the rename: one no
  // other entry has, so the rename moves this file and no other.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = randomName();
    if (!linkTo(candidate)) {
      if (errno == EEXIST) continue;
      return failAt(Step::Name);
    }
    if (::renameat(folder_, candidate.c_str(), folder_, name.c_str()) != 0) {
      const int error = errno;
      ::unlinkat(folder_, candidate.c_str(), 0);
      errno = error;
      return failAt(Step::Name);
    }
    return flushFolder();
  }
  errno = EEXIST;
  return failAt(Step::Name);
}

bool UnnamedFile::close() {
  if (fd_ < 0) return true;
  const int closed = ::close(fd_);
  fd_ = -1;
  return closed == 0;
}

bool UnnamedFile::isTemporaryName(const std::string& name) {
  const std::string prefix = kTemporaryPrefix;
  if (name.size() != prefix.size() + kRandomLetters ||
      name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

}  // namespace quori
