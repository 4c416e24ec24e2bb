// A read-only stand-in of the Windows registry: the keys of the user's
// ~/.quori-signer/registry.reg over a few defaults that mirror this build.
//
// The file is a subset of the .reg text format (UTF-8, an optional
// "Windows Registry Editor Version 5.00" or "REGEDIT4" first line):
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\Name]
//   "Value name"="text, with \\ for a backslash and \" for a quote"
//   "Other"=dword:00000001
//   "Bytes"=hex(2):25,00,50,00,41,00,00,00
//   ; a comment
// Values of the types dword, hex and hex(N) (bytes, over several lines while a
// line ends in a backslash) are skipped, each with a log line naming its key
// and name: only text values are read. A file that cannot be read or holds
// anything else counts as absent (a log line names the first line that is not
// .reg text).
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
  // text counts as absent. Logs the values skipped, or why the text is ignored.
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
    // Keeps the keys and text values of a file's text and lists the values
    // skipped for their type in skipped, each as "[key] "name" (type)".
    // Returns 0, or the number of the first line that is not of the accepted
    // format (then nothing is kept).
    std::size_t parse(const std::string& text, std::vector<std::string>& skipped);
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
