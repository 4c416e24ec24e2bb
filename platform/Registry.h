// A read-only stand-in of the Windows registry: the keys of the user's
// ~/.quori-signer/registry.reg over a few defaults that mirror this build.
//
// The file is a subset of the .reg text format (UTF-8, an optional
// "Windows Registry Editor Version 5.00" or "REGEDIT4" first line):
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\Name]
//   "Value name"="text, with \\ for a backslash and \" for a quote"
//   ; a comment
// A file that cannot be read or holds anything else counts as absent.
//
// Defaults:
// - HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography\Defaults\Provider: one
//   subkey, the provider of the key containers (platform/KeyContainer.h);
// - HKEY_CURRENT_USER\Software\Microsoft\Internet Explorer\Main: "Default
//   Download Directory" = XDG_DOWNLOAD_DIR when user-dirs.dirs sets it.
// A key the file names, itself or through a subkey, replaces its default.
// Key and value names compare with case ignored.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Registry {
 public:
  static constexpr const char* kProvidersKey =
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";
  static constexpr const char* kInternetExplorerMainKey =
      "HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main";
  static constexpr const char* kDownloadDirectoryValue = "Default Download Directory";

  // The defaults under the user's file (read now).
  static Registry load();
  // The defaults under the keys of a file's text (for tests); an unparsable
  // text counts as absent.
  static Registry fromText(const std::string& fileText);

  // The names of the key's subkeys in enumeration order (sorted, case
  // ignored); nothing when the key does not exist.
  std::optional<std::vector<std::string>> subkeyNames(const std::string& keyPath) const;
  // A value of the key as stored (no expansion); nothing when the key or the
  // value is missing or the value is empty.
  std::optional<std::string> value(const std::string& keyPath, const std::string& name) const;

 private:
  // The keys of one source (the file or the defaults).
  class Keys {
   public:
    // False (nothing kept) when text is not of the accepted format.
    bool parse(const std::string& text);
    void addKey(const std::string& path);
    void setValue(const std::string& keyPath, const std::string& name, const std::string& value);
    // Whether the key or one of its subkeys is here.
    bool names(const std::string& keyPath) const;
    std::optional<std::vector<std::string>> subkeyNames(const std::string& keyPath) const;
    std::optional<std::string> value(const std::string& keyPath, const std::string& name) const;

   private:
    struct Key {
      std::string path;                           // as first written
      std::map<std::string, std::string> values;  // by folded name
    };
    std::map<std::string, Key> keys_;  // by folded path
  };

  Registry();
  const Keys& source(const std::string& keyPath) const;

  Keys defaults_;
  Keys file_;
};

}  // namespace platform
