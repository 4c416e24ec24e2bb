// The last-error and message functions of WinError.h.
#include "platform/WinError.h"

#include "platform/SystemMessages.h"
#include "platform/WideText.h"

#include <cstdlib>
#include <cstring>

namespace {

// One copy per thread, so a failure on one thread does not overwrite the code another is about to
// read.
thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

DWORD FormatMessageW(DWORD flags, const void* /*source*/, DWORD messageId, DWORD /*languageId*/,
                     LPWSTR buffer, DWORD size, va_list* /*arguments*/) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = platform::SystemMessages::find(messageId);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // Dereferenced untested, which relies on the table's texts being valid UTF-8.
  std::u16string wide = *platform::WideText::fromUtf8(text);
  wide += u"\r\n";
  const DWORD units = static_cast<DWORD>(wide.size());
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // Comes from malloc because LocalFree releases it with free; the extra unit is for the
    // terminator.
    auto* allocated = static_cast<WCHAR*>(std::malloc((wide.size() + 1) * sizeof(WCHAR)));
    if (!allocated) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(allocated, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    *reinterpret_cast<WCHAR**>(buffer) = allocated;
    return units;
  }
  // units leaves out the terminator: "Bad UID." and its line break are 10 units and need a size of
  // at least 11.
  if (size < units + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return units;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}
