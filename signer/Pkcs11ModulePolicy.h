// Which PKCS#11 modules the host may load. A module is code run inside the
// host, and its path comes from a web page's request: one rule decides, for the
// loader and for the module listing alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quori::signer {

// Empty when path names a module the host may load; otherwise the reason it
// may not (for the log, never for the page). Nothing is loaded or run here.
//
// A module may be loaded when its real path (symbolic links resolved) is a
// regular file owned by root and writable by nobody else, in folders owned by
// root and writable by nobody else up to "/": a library only the system's
// administrator can have put there (p11-kit's registered modules are held to
// the same rule). As a test aid, QUORI_TEST_PKCS11_MODULE_DIR may name one
// more folder whose modules (and the folder itself) belong to root or to the
// user running the host and are writable by nobody else.
std::string pkcs11ModuleRefusal(const std::string& path);

// The same rule for many paths in a row (a listing of candidates): p11-kit's
// registrations are read once, when a refusal first needs them.
class Pkcs11ModuleRule {
 public:
  // As pkcs11ModuleRefusal(path).
  std::string refusal(const std::string& path);

 private:
  // Whether a configuration file of p11-kit that root owns (and nobody else
  // can change) registers the module at realPath.
  bool registeredByP11Kit(const std::string& realPath);

  // The real paths of the modules p11-kit registers; none until first read.
  std::optional<std::vector<std::string>> registered_;
};

// The path with every symbolic link, "." and ".." resolved; none when it does
// not exist (or holds a NUL). Load a module under this name, once the rule
// allowed it, so that no link can be changed between the check and the load.
std::optional<std::string> realPathOf(const std::string& path);

// True when the host may load the module at path.
inline bool isLoadablePkcs11Module(const std::string& path) {
  return pkcs11ModuleRefusal(path).empty();
}

}  // namespace quori::signer
