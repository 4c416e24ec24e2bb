#include "signer/Pkcs11ModulePolicy.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace quori::signer {

namespace {

// Names a folder whose modules are loaded when they belong to root or to the
// user running the host and nobody else may change them: the tests' mock
// modules, built by whoever runs the tests. A test aid; browsers never set it.
constexpr const char* kTestModuleFolderSetting = "QUORI_TEST_PKCS11_MODULE_DIR";

// p11-kit's system configuration: the files that register modules, and the
// folder of the modules they name without a folder (Debian's multiarch path).
const char* const kP11KitConfigFolders[] = {"/etc/pkcs11/modules", "/usr/share/p11-kit/modules"};
constexpr const char* kP11KitModuleFolder = "/usr/lib/x86_64-linux-gnu/pkcs11";

bool writableByOthers(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string trimmed(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Why the file at realPath (no symbolic link in it) is not one only root can
// have put there and only root can change; empty when it is.
std::string rootOwnershipFault(const std::string& realPath) {
  struct stat info {};
  if (lstat(realPath.c_str(), &info) != 0) return "cannot be examined";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_uid != 0) return "not owned by root";
  if (writableByOthers(info)) return "writable by its group or others";
  std::string folder = realPath;
  do {
    folder = parentOf(folder);
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return "folder " + folder + " cannot be examined";
    }
    if (info.st_uid != 0) return "folder " + folder + " not owned by root";
    if (writableByOthers(info)) return "folder " + folder + " writable by its group or others";
  } while (folder != "/");
  return {};
}

// Whether the test setting names the folder that holds realPath, and both
// belong to root or to this user and are writable by nobody else.
bool inTestModuleFolder(const std::string& realPath) {
  const char* setting = std::getenv(kTestModuleFolderSetting);
  if (setting == nullptr || *setting == '\0') return false;
  const std::optional<std::string> folder = realPathOf(setting);
  if (!folder || *folder != parentOf(realPath)) return false;
  const uid_t self = geteuid();
  for (const std::string& path : {realPath, *folder}) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return false;
    if ((info.st_uid != 0 && info.st_uid != self) || writableByOthers(info)) return false;
  }
  return true;
}

// The real paths of the modules that p11-kit's configuration files, those
// root owns and nobody else can change, register.
std::vector<std::string> p11KitRegistrations() {
  std::vector<std::string> modules;
  for (const char* folder : kP11KitConfigFolders) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) continue;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : names) {
      if (name.size() <= 7 || name.compare(name.size() - 7, 7, ".module") != 0) continue;
      const std::string config = std::string(folder) + "/" + name;
      if (!rootOwnershipFault(config).empty()) continue;
      std::ifstream in(config);
      std::string line;
      while (std::getline(in, line)) {
        if (line.compare(0, 7, "module:") != 0) continue;
        std::string module = trimmed(line.substr(7));
        if (module.empty()) continue;
        if (module[0] != '/') module = std::string(kP11KitModuleFolder) + "/" + module;
        if (std::optional<std::string> real = realPathOf(module)) modules.push_back(*real);
      }
    }
  }
  return modules;
}

}  // namespace

std::optional<std::string> realPathOf(const std::string& path) {
  if (std::memchr(path.data(), '\0', path.size()) != nullptr) return std::nullopt;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text(resolved);
  std::free(resolved);
  return text;
}

std::string pkcs11ModuleRefusal(const std::string& path) {
  return Pkcs11ModuleRule().refusal(path);
}

bool Pkcs11ModuleRule::registeredByP11Kit(const std::string& realPath) {
  if (!registered_) registered_ = p11KitRegistrations();
  return std::find(registered_->begin(), registered_->end(), realPath) != registered_->end();
}

std::string Pkcs11ModuleRule::refusal(const std::string& path) {
  // Taken only from a file the caller names completely, never looked up
  // through the library search path; a NUL would cut the name short.
  if (std::memchr(path.data(), '\0', path.size()) != nullptr) return "the path holds a NUL";
  if (path.empty() || path[0] != '/') return "not an absolute path";
  const std::optional<std::string> real = realPathOf(path);
  if (!real) return "no such file";
  struct stat info {};
  if (stat(real->c_str(), &info) != 0) return "no such file";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  // A module runs inside the host as soon as it is loaded (its constructors
  // before any of its functions is looked up): only a library that the
  // system's administrator installed qualifies, one that nobody else could
  // have put there or changed since. p11-kit's registrations are held to the
  // same rule: a registration does not make a file others can change safe.
  if (inTestModuleFolder(*real)) return {};
  const std::string fault = rootOwnershipFault(*real);
  if (fault.empty()) return {};
  if (registeredByP11Kit(*real)) return "registered by p11-kit, but " + fault + " (" + *real + ")";
  return fault + " (" + *real + ")";
}

}  // namespace quori::signer
