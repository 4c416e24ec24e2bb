#include "keystore/ExportTargets.h"

#include "FileDescriptor.h"
#include "PathNames.h"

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

// One target as its file would be named: its folder's status (links
// followed), its name in that folder and the status of the file bearing that
// name, when one does.
struct Target {
  std::string path;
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

// The folder of target.path: a folder the user may make entries in.
void examineFolder(Target& target) {
  const std::string folder = quori::folderOf(target.path);
  if (::stat(folder.c_str(), &target.folder) != 0) {
    const int error = errno;
    refuse(target.path, "its folder " + folder + ": " + systemReason(error));
  }
  if (!S_ISDIR(target.folder.st_mode)) refuse(target.path, folder + " is no folder");
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    const int error = errno;
    refuse(target.path, "no file can be made in " + folder + ": " + systemReason(error));
  }
}

// The name of target.path: a name, absent or that of a regular file.
void examineName(Target& target) {
  target.name = quori::fileNameOf(target.path);
  if (target.name.empty() || target.name == "." || target.name == "..") {
    refuse(target.path, "it names no file");
  }
  struct stat file {};
  if (::lstat(target.path.c_str(), &file) != 0) {
    const int error = errno;
    if (error != ENOENT) refuse(target.path, systemReason(error));
    return;
  }
  if (!S_ISREG(file.st_mode)) refuse(target.path, kindOf(file.st_mode) + " bears its name");
  target.file = file;
}

// Whether a and b would name one file: the same name in one folder, or one
// existing file under two names.
bool nameOneFile(const Target& a, const Target& b) {
  if (quori::sameFile(a.folder, b.folder) && a.name == b.name) return true;
  return a.file && b.file && quori::sameFile(*a.file, *b.file);
}

}  // namespace

void checkExportTargets(const std::vector<std::string>& targets) {
  std::vector<Target> examined;
  for (const std::string& path : targets) {
    Target target;
    target.path = path;
    examineFolder(target);
    examineName(target);
    for (const Target& earlier : examined) {
      if (nameOneFile(earlier, target)) {
        throw std::runtime_error("Export targets " + earlier.path + " and " + path +
                                 " name one file");
      }
    }
    examined.push_back(std::move(target));
  }
}

}  // namespace QuorivaneLibrary
