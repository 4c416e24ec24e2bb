#include "platform/ShortPath.h"

#include <sys/stat.h>

namespace platform {

std::string shortPathName(const std::string& path) {
  // c_str() would end the name at an embedded NUL and name another file.
  if (path.empty() || path.find('\0') != std::string::npos) return "";
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? path : std::string();
}

}  // namespace platform
