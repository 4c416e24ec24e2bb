#include "commands/SignatureOutputFile.h"

#include "host/ConsoleIO.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace QuorivaneLibrary {

namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

SignatureOutputFile::SignatureOutputFile(std::string target) : target_(std::move(target)) {}

SignatureOutputFile::~SignatureOutputFile() { discard(); }

bool SignatureOutputFile::create() {
  if (target_.empty() || target_.back() == '/') return false;
  const std::string folder = folderOf(target_);
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "/.quori-%08x.tmp", static_cast<unsigned>(random()));
    const std::string candidate = folder + name;
    // The usual permissions of a new file (0666 less the umask).
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_ = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool SignatureOutputFile::write(const void* bytes, std::size_t size) {
  return fd_ >= 0 && writeFully(fd_, static_cast<const char*>(bytes), size);
}

bool SignatureOutputFile::commit() {
  if (fd_ < 0) return false;
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0 || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}

void SignatureOutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace QuorivaneLibrary
