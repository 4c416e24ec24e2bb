#include "commands/SignatureOutputFile.h"

#include "FileDescriptor.h"
#include "PathNames.h"
#include "host/ConsoleIO.h"
#include "keystore/HostFolders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace QuorivaneLibrary {

namespace {

// Times the name is looked at again when other writers change it between
// the look and the link.
constexpr int kPublishAttempts = 8;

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
  name_ = quori::fileNameOf(target_);
  folder_ = quori::FileDescriptor(
      ::open(quori::folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_.isOpen()) return false;
  // The usual permissions of a new file (0666 less the umask).
  file_ = std::make_unique<quori::UnnamedFile>(folder_.get(), 0666);
  return file_->isOpen();
}

bool SignatureOutputFile::write(const void* bytes, std::size_t size) {
  return file_ && file_->isOpen() && writeFully(file_->fd(), static_cast<const char*>(bytes), size);
}

SignatureOutputFile::Commit SignatureOutputFile::commit(const ReplaceCheck& mayReplace) {
  if (!file_ || !file_->isOpen()) return Commit::Failed;
  if (HostFolders::judgeEntry(folder_.get(), name_) != HostFolders::Verdict::Outside) {
    file_.reset();
    return Commit::InHostFolder;
  }
  const Commit outcome = publish(mayReplace);
  const bool closed = file_->close();
  file_.reset();
  return outcome == Commit::Written && !closed ? Commit::Failed : outcome;
}

SignatureOutputFile::Commit SignatureOutputFile::publish(const ReplaceCheck& mayReplace) {
  for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
    // A free name is linked as it is, never over a file another writer put
    // there meanwhile.
    if (file_->publishExclusively(name_)) return Commit::Written;
    if (errno != EEXIST) return Commit::Failed;
    struct stat named {};
    if (::fstatat(folder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return Commit::Failed;
    }
    if (!S_ISREG(named.st_mode)) return Commit::NotRegular;
    const quori::FileDescriptor existing =
        quori::FileDescriptor::openRegularForReadingAt(folder_.get(), name_);
    struct stat opened {};
    if (!existing.isOpen()) {
      if (::fstatat(folder_.get(), name_.c_str(), &opened, AT_SYMLINK_NOFOLLOW) != 0 ||
          !quori::sameFile(opened, named)) {
        continue;
      }
      return Commit::Unreadable;
    }
    // The descriptor must hold the file the name held (not one a link put
    // there meanwhile).
    if (::fstat(existing.get(), &opened) != 0 || !quori::sameFile(opened, named)) continue;
    if (!mayReplace(existing.get())) return Commit::Refused;
    // The decision stands only for the file judged: the name must still hold
    // it just before it is replaced (the link replaces the name, it is never
    // followed). Every writer of this kind replaces a signature only by one
    // of the same data, so what another one slips in here is of that data too.
    struct stat now {};
    if (::fstatat(folder_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !quori::sameFile(now, named)) {
      continue;
    }
    return file_->publishReplacing(name_) ? Commit::Written : Commit::Failed;
  }
  return Commit::Failed;
}

}  // namespace QuorivaneLibrary
