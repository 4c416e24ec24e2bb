/*
 * Derives the store and key container paths from the user's profile folder, and maps a store name
 * in any letter case to the one spelling used for its folder.
 */
#include "platform/StoreLocations.h"

#include "UserFolders.h"

#include <strings.h>

namespace platform {

namespace {

constexpr const char* kStoreNames[] = {"MY", "AddressBook", "CA", "ROOT"};

}  // namespace

std::string StoreLocations::dataFolder() { return userFolder() + "/.quori-signer"; }

std::string StoreLocations::userFolder() { return quori::UserFolders::profile(); }

std::optional<std::string> StoreLocations::canonicalStoreName(const std::string& name) {
  for (const char* known : kStoreNames) {
    // strcasecmp stops at a NUL character, so the length is compared too: "my" gives "MY", but
    // "MY" followed by a NUL and more text is refused.
    if (::strcasecmp(known, name.c_str()) == 0 &&
        name.size() == std::char_traits<char>::length(known)) {
      return std::string(known);
    }
  }
  return std::nullopt;
}

std::string StoreLocations::storeFolder(const std::string& canonicalName) {
  return dataFolder() + "/certificates/" + canonicalName;
}

std::string StoreLocations::keyContainersFolder(bool machine) {
  return dataFolder() + (machine ? "/keys/machine" : "/keys/user");
}

}  // namespace platform
