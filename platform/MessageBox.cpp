#include "platform/MessageBox.h"

#include <climits>
#include <cstdint>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// The export's signature (QuoriSignerHostUI/QuoriSignerHostUI.h).
using MessageBoxProc = std::int32_t(void* owner, const char* text, const char* caption,
                                    std::uint32_t type);

const char* const kDialogLibrary = "libQuoriSignerHostUI.so";

// The folder of the running executable; the dialog library is loaded from
// there by absolute path, never through a search path.
std::string executableFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  const std::string path(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The export, looked up once; the library stays loaded until the process ends.
MessageBoxProc* messageBoxExport() {
  static MessageBoxProc* const proc = []() -> MessageBoxProc* {
    const std::string folder = executableFolder();
    if (folder.empty()) return nullptr;
    void* library = ::dlopen((folder + "/" + kDialogLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<MessageBoxProc*>(::dlsym(library, "MessageBoxA"));
  }();
  return proc;
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  MessageBoxProc* const proc = messageBoxExport();
  if (proc == nullptr) return 0;
  return proc(owner, text, caption, type);
}
