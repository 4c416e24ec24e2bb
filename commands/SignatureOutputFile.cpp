#include "commands/SignatureOutputFile.h"

#include "host/ConsoleIO.h"

#include <cerrno>
#include <sys/stat.h>

namespace QuorivaneLibrary {

namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

SignatureOutputFile::SignatureOutputFile(std::string target) : target_(std::move(target)) {}

SignatureOutputFile::~SignatureOutputFile() = default;

bool SignatureOutputFile::targetIsReplaceable(const std::string& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

bool SignatureOutputFile::create() {
  if (target_.empty() || target_.back() == '/') return false;
  // The usual permissions of a new file (0666 less the umask).
  file_ = std::make_unique<quori::UnnamedFile>(folderOf(target_), 0666);
  return file_->isOpen();
}

bool SignatureOutputFile::write(const void* bytes, std::size_t size) {
  return file_ && file_->isOpen() && writeFully(file_->fd(), static_cast<const char*>(bytes), size);
}

bool SignatureOutputFile::commit() {
  if (!file_ || !file_->isOpen() || !targetIsReplaceable(target_)) return false;
  // A new name is linked as it is; an existing regular file is replaced in
  // one step (the link replaces the name, it is never followed).
  const bool published =
      file_->publishExclusively(target_) ||
      (errno == EEXIST && targetIsReplaceable(target_) && file_->publishReplacing(target_));
  const bool closed = file_->close();
  file_.reset();
  return published && closed;
}

}  // namespace QuorivaneLibrary
