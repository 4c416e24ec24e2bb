#include "signer/Pkcs11ModulePolicy.h"

#include <sys/stat.h>

#include <cstring>

namespace quori::signer {

std::string pkcs11ModuleRefusal(const std::string& path) {
  // Taken only from a file the caller names completely, never looked up
  // through the library search path; a NUL would cut the name short.
  if (std::memchr(path.data(), '\0', path.size()) != nullptr) return "the path holds a NUL";
  if (path.empty() || path[0] != '/') return "not an absolute path";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "no such file";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  return {};
}

}  // namespace quori::signer
