// Which PKCS#11 modules the host may load. A module is code run inside the
// host, and its path comes from a web page's request: one rule decides, for the
// loader and for the module listing alike.
#pragma once

#include <string>

namespace quori::signer {

// Empty when path names a module the host may load; otherwise the reason it
// may not (for the log, never for the page). Nothing is loaded or run here.
std::string pkcs11ModuleRefusal(const std::string& path);

// True when the host may load the module at path.
inline bool isLoadablePkcs11Module(const std::string& path) {
  return pkcs11ModuleRefusal(path).empty();
}

}  // namespace quori::signer
