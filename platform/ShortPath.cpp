#include "platform/ShortPath.h"

#include <sys/stat.h>

namespace platform {

std::string shortPathName(const std::string& path) {
  struct stat info {};
  if (path.empty() || path.find('\0') != std::string::npos) return "";
  return stat(path.c_str(), &info) == 0 ? path : "";
}

}  // namespace platform
