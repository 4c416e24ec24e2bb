// The folders that hold what the host keeps for the user: a file a page has
// written must never land there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace QuorivaneLibrary {

class HostFolders {
 public:
  // Whether folder, its symbolic links resolved, is or lies inside one of the
  // host's own folders: the keystore's, those of its secret's pieces, the
  // one of the certificate stores, key containers and registry text, and the
  // executable's own. The host's folders are compared as they would resolve
  // (those not made yet included); they are looked up on the first call and
  // kept for the object's life (one request). A folder that cannot be
  // resolved (it does not exist) holds nothing and is not one of them.
  bool holds(const std::string& folder);

 private:
  std::optional<std::vector<std::filesystem::path>> resolved_;
};

}  // namespace QuorivaneLibrary
