// The user's special folders on Linux: the profile is $HOME (else the password
// database), desktop, documents and downloads come from the XDG user dirs
// (~/.config/user-dirs.dirs), roaming application data is $XDG_CONFIG_HOME.
#pragma once

#include <string>

namespace quori {

class UserFolders {
 public:
  static std::string profile();
  static std::string desktop();
  static std::string documents();
  static std::string downloads();
  static std::string roamingAppData();

 private:
  // The folder named by XDG_<key>_DIR in user-dirs.dirs, else $HOME/<fallback>.
  static std::string xdgUserDir(const std::string& key, const std::string& fallback);
};

}  // namespace quori
