#include "keystore/ExportTargets.h"

#include "FileDescriptor.h"
#include "PathNames.h"
#include "keystore/HostFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace QuorivaneLibrary {

namespace {

// One target as its file would be named: its folder, open, and that
// folder's status, its name in that folder and the status of the file
// bearing that name, when one does.
struct Examined {
  std::string path;
  quori::FileDescriptor folderFd;
  struct stat folder {};
  std::string name;
  std::optional<struct stat> file;
};

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw std::runtime_error("Export target " + path + " refused: " + why);
}

std::string systemReason(int error) { return std::generic_category().message(error); }

std::string kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// The folder of target.path, opened: a folder the user may make entries in.
void examineFolder(Examined& target) {
  const std::string folder = quori::folderOf(target.path);
  target.folderFd =
      quori::FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target.folderFd.isOpen()) {
    const int error = errno;
    struct stat status {};
    if (error == ENOTDIR && ::stat(folder.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
      refuse(target.path, folder + " is no folder");
    }
    refuse(target.path, "its folder " + folder + ": " + systemReason(error));
  }
  if (::fstat(target.folderFd.get(), &target.folder) != 0) {
    const int error = errno;
    refuse(target.path, "its folder " + folder + ": " + systemReason(error));
  }
  if (::faccessat(target.folderFd.get(), ".", W_OK | X_OK, 0) != 0) {
    const int error = errno;
    refuse(target.path, "no file can be made in " + folder + ": " + systemReason(error));
  }
}

// The folder opened and the name in it: none the host keeps for itself.
void judge(const std::string& path, int folderFd, const std::string& name) {
  const HostFolders::Verdict verdict = HostFolders::judgeEntry(folderFd, name);
  if (verdict != HostFolders::Verdict::Outside) refuse(path, HostFolders::reason(verdict));
}

// The name of target.path: a name, absent or that of a regular file.
void examineName(Examined& target) {
  target.name = quori::fileNameOf(target.path);
  if (target.name.empty() || target.name == "." || target.name == "..") {
    refuse(target.path, "it names no file");
  }
  struct stat file {};
  if (::fstatat(target.folderFd.get(), target.name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    if (error != ENOENT) refuse(target.path, systemReason(error));
    return;
  }
  if (!S_ISREG(file.st_mode)) refuse(target.path, kindOf(file.st_mode) + " bears its name");
  target.file = file;
}

// Whether a and b would name one file: the same name in one folder, or one
// existing file under two names.
bool nameOneFile(const Examined& a, const Examined& b) {
  if (quori::sameFile(a.folder, b.folder) && a.name == b.name) return true;
  return a.file && b.file && quori::sameFile(*a.file, *b.file);
}

}  // namespace

void ExportTargets::judgeAgain() const {
  for (const Target& target : targets_) judge(target.path, target.folder.get(), target.name);
}

ExportTargets checkExportTargets(const std::vector<std::string>& targets) {
  std::vector<Examined> examined;
  for (const std::string& path : targets) {
    Examined target;
    target.path = path;
    examineFolder(target);
    judge(path, target.folderFd.get(), quori::fileNameOf(path));
    examineName(target);
    for (const Examined& earlier : examined) {
      if (nameOneFile(earlier, target)) {
        throw std::runtime_error("Export targets " + earlier.path + " and " + path +
                                 " name one file");
      }
    }
    examined.push_back(std::move(target));
  }
  ExportTargets held;
  for (Examined& target : examined) {
    held.targets_.push_back({target.path, target.name, std::move(target.folderFd)});
  }
  return held;
}

}  // namespace QuorivaneLibrary
