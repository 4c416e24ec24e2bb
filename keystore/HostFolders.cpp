#include "keystore/HostFolders.h"

#include "FileDescriptor.h"
#include "QuoriLog.h"
#include "UserFolders.h"
#include "host/QuoriOSUtility.h"
#include "keystore/KeystoreStorage.h"
#include "platform/StoreLocations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace QuorivaneLibrary {

namespace {

namespace fs = std::filesystem;

const std::string kKeyPairEnding = ".pfxk";

// The host's own folders as their owners name them; nothing when one cannot
// be named (the keystore refuses a relative home folder).
std::optional<std::vector<std::string>> ownFolders() {
  std::vector<std::string> folders = {platform::StoreLocations::dataFolder(),
                                      QuoriOSUtility::executableFolder()};
  try {
    for (const std::string& folder : quori::signer::ext::KeystoreStorage::instance().ownFolders())
      folders.push_back(folder);
  } catch (const std::exception& e) {
    logInfo("HostFolders: the keystore's folders cannot be named: %v", std::string(e.what()));
    return std::nullopt;
  }
  return folders;
}

// folder resolved as far as it exists, the rest taken as it is written;
// nothing for a relative folder or a failed lookup.
std::optional<fs::path> resolvedFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') {
    logInfo("HostFolders: %v is no absolute folder", folder);
    return std::nullopt;
  }
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(folder, error);
  if (error || resolved.empty() || !resolved.is_absolute()) {
    logInfo("HostFolders: %v", folder + " cannot be resolved: " + error.message());
    return std::nullopt;
  }
  return resolved;
}

// path is inside, or is, folder: whole components compared.
bool within(const fs::path& path, const fs::path& folder) {
  auto inPath = path.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++inPath) {
    if (part->empty()) continue;  // the empty last element of a trailing '/'
    if (inPath == path.end() || *inPath != *part) return false;
  }
  return true;
}

bool withinAny(const fs::path& path, const std::vector<fs::path>& folders) {
  for (const fs::path& own : folders) {
    if (within(path, own)) return true;
  }
  return false;
}

// The path the open folder folderFd has now, read from the descriptor
// itself; nothing when it cannot be read or no longer names that folder
// (removed, or renamed meanwhile).
std::optional<fs::path> openFolderPath(int folderFd) {
  const std::string link = "/proc/self/fd/" + std::to_string(folderFd);
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || buffer[0] != '/')
    return std::nullopt;
  const std::string path(buffer, static_cast<std::size_t>(n));
  struct stat held {};
  struct stat named {};
  if (::fstat(folderFd, &held) != 0 || !S_ISDIR(held.st_mode) ||
      ::stat(path.c_str(), &named) != 0 || !quori::sameFile(held, named)) {
    return std::nullopt;
  }
  return fs::path(path);
}

bool endsWith(const std::string& name, const std::string& ending) {
  return name.size() >= ending.size() &&
         name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

std::optional<std::vector<fs::path>> HostFolders::resolveNow() {
  const std::optional<std::vector<std::string>> own = ownFolders();
  if (!own) return std::nullopt;
  std::vector<fs::path> resolved;
  for (const std::string& folder : *own) {
    std::optional<fs::path> one = resolvedFolder(folder);
    if (!one) return std::nullopt;
    resolved.push_back(std::move(*one));
  }
  return resolved;
}

bool HostFolders::holds(const std::string& folder) {
  if (!lookedUp_) {
    resolved_ = resolveNow();
    lookedUp_ = true;
  }
  if (!resolved_) return true;
  std::error_code error;
  const fs::path resolved = fs::canonical(folder, error);
  if (error) return false;
  return withinAny(resolved, *resolved_);
}

HostFolders::Verdict HostFolders::judgeEntry(int folderFd, const std::string& name) {
  const std::optional<fs::path> folder = openFolderPath(folderFd);
  if (!folder) return Verdict::Unresolved;
  const std::optional<std::vector<fs::path>> own = resolveNow();
  if (!own) return Verdict::Unresolved;
  if (withinAny(*folder, *own)) return Verdict::Inside;
  if (endsWith(name, kKeyPairEnding)) {
    const std::optional<fs::path> home = resolvedFolder(quori::UserFolders::profile());
    if (!home) return Verdict::Unresolved;
    if (within(*folder, *home) && within(*home, *folder)) return Verdict::KeyPair;
  }
  return Verdict::Outside;
}

const char* HostFolders::reason(Verdict verdict) {
  switch (verdict) {
    case Verdict::Outside:
      return "";
    case Verdict::Inside:
      return "it lies in the host's own folders";
    case Verdict::KeyPair:
      return "a waiting key pair bears its name";
    case Verdict::Unresolved:
      return "the host's own folders or its folder cannot be resolved";
  }
  return "";
}

}  // namespace QuorivaneLibrary
