#include "host/QuoriOSUtility.h"

#include "UserFolders.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

#ifndef QUORI_VERSION
#error "QUORI_VERSION must be defined by the build"
#endif

namespace QuorivaneLibrary {

class QuoriOSUtility::Impl {
 public:
  virtual ~Impl() = default;
  // The product version is compiled in from the build; Linux executables have
  // no version resource.
  virtual std::string getVersion() { return QUORI_VERSION; }
};

std::string specialFolderPath(std::string name) {
  if (name == "CSIDL_DESKTOPDIRECTORY") return quori::UserFolders::desktop();
  if (name == "CSIDL_PROFILE") return quori::UserFolders::profile();
  if (name == "CSIDL_PERSONAL") return quori::UserFolders::documents();
  throw "Error retrieving path.";
}

QuoriOSUtility::QuoriOSUtility() : impl_(new Impl()) {}
QuoriOSUtility::~QuoriOSUtility() = default;

QuoriOSUtility* QuoriOSUtility::getInstance() {
  static QuoriOSUtility instance;
  return &instance;
}

HMODULE QuoriOSUtility::loadLibrary(std::string name) {
  // Only absolute paths: a library is never looked up through a search path.
  if (name.empty() || name[0] != '/') return nullptr;
  return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

BOOL QuoriOSUtility::freeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

void* QuoriOSUtility::getProcAddress(HMODULE module, std::string name) {
  return module ? dlsym(module, name.c_str()) : nullptr;
}

std::string QuoriOSUtility::getSpecialFolderPath(std::string name) {
  return specialFolderPath(name);
}

std::string QuoriOSUtility::getVersion() { return impl_->getVersion(); }

std::string QuoriOSUtility::executableFolder() {
  // The executable does not move while it runs: looked up once (every
  // Command's factory asks for it when the host starts).
  static const std::string folder = [] {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string(".");
    std::string path(buffer, static_cast<size_t>(n));
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
  }();
  return folder;
}

}  // namespace QuorivaneLibrary
