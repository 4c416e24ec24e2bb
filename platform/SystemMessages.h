// The English system texts of the error codes the store and key interfaces
// report, and a text for every other code.
#pragma once

#include "platform/WinCryptTypes.h"

#include <string>

namespace platform {

class SystemMessages {
 public:
  // The system's text for code without the trailing line break, or null when
  // the system has none. A Win32 code wrapped as an HRESULT (0x8007xxxx) has
  // the text of the Win32 code.
  static const char* find(DWORD code);
  // The text of find, or "Unknown error 0x%08X" when there is none.
  static std::string describe(DWORD code);
};

}  // namespace platform
