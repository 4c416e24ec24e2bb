// The user's special folders on Linux: the profile is $HOME (else the password
// database), desktop, documents and downloads come from the XDG user dirs
// (~/.config/user-dirs.dirs), roaming application data is $XDG_CONFIG_HOME.
#pragma once

#include <optional>
#include <string>

namespace quori {

class UserFolders {
 public:
  static std::string profile();
  static std::string desktop();
  static std::string documents();
  static std::string downloads();
  static std::string roamingAppData();
  // The folder user-dirs.dirs sets for XDG_<key>_DIR, read as the shell reads
  // the file (the last assignment wins), when it is absolute or under $HOME;
  // nothing otherwise.
  static std::optional<std::string> xdgUserDirSetting(const std::string& key);

  // path as messages name it: the part within the profile folder
  // (".quori-signer/MY" for $HOME/.quori-signer/MY) when it lies there, "~"
  // for the profile folder itself, else path itself. A page reading a
  // message learns no more of the user's folders than the name it gave.
  static std::string withinProfile(const std::string& path);
  // The part of path within the profile folder ("a/b" for $HOME/a/b);
  // nothing for the profile folder itself and for a path outside it.
  static std::optional<std::string> inProfile(const std::string& path);
  // Whether path names the profile folder itself ("/home/ana" or
  // "/home/ana/" for a profile of /home/ana).
  static bool isProfile(const std::string& path);

 private:
  // xdgUserDirSetting(key), else $HOME/<fallback>.
  static std::string xdgUserDir(const std::string& key, const std::string& fallback);
};

}  // namespace quori
