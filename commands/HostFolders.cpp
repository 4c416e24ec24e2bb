#include "commands/HostFolders.h"

#include "QuoriLog.h"
#include "host/QuoriOSUtility.h"
#include "keystore/KeystoreStorage.h"
#include "platform/StoreLocations.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace QuorivaneLibrary {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> ownFolders() {
  std::vector<std::string> folders = {platform::StoreLocations::dataFolder(),
                                      QuoriOSUtility::executableFolder()};
  try {
    for (const std::string& folder : quori::signer::ext::KeystoreStorage::instance().ownFolders())
      folders.push_back(folder);
  } catch (const std::exception& e) {
    // Without a profile folder there is no keystore to protect.
    logInfo("HostFolders: no keystore folders: %v", std::string(e.what()));
  }
  return folders;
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

}  // namespace

bool HostFolders::holds(const std::string& folder) {
  std::error_code error;
  const fs::path resolved = fs::canonical(folder, error);
  if (error) return false;
  if (!resolved_) {
    resolved_.emplace();
    for (const std::string& own : ownFolders()) {
      // Resolved as far as it exists, the rest taken as it is written.
      fs::path ownResolved = fs::weakly_canonical(own, error);
      if (!error && !ownResolved.empty()) resolved_->push_back(std::move(ownResolved));
    }
  }
  for (const fs::path& own : *resolved_) {
    if (within(resolved, own)) return true;
  }
  return false;
}

}  // namespace QuorivaneLibrary
