// Where the certificate stores and key containers live:
//   $HOME/.quori-signer/certificates/<store>/   one store per folder
//   $HOME/.quori-signer/keys/user/<container>/   the user's key containers
//   $HOME/.quori-signer/keys/machine/<container>/
#pragma once

#include <optional>
#include <string>

namespace platform {

class StoreLocations {
 public:
  // "$HOME/.quori-signer" ($HOME from the environment, else the password database).
  static std::string dataFolder();
  // The folder of the user's the data folder lies in: the home folder. The
  // way from a folder of the data folder up to it is the host's own, flushed
  // whenever it is found (see quori::PrivateFiles::ensureFolder).
  static std::string userFolder();
  // The store's canonical name ("MY", "AddressBook", "CA", "ROOT") for a name
  // in any letter case; nothing for any other name.
  static std::optional<std::string> canonicalStoreName(const std::string& name);
  // The folder of a store given by its canonical name.
  static std::string storeFolder(const std::string& canonicalName);
  // The folder that holds the user's or the machine's key containers.
  static std::string keyContainersFolder(bool machine);
};

}  // namespace platform
