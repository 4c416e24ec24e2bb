// Conversions between UTF-8 and the UTF-16 wide text of the store and key
// interfaces. Nothing goes through the environment's locale.
#pragma once

#include "platform/WinCryptTypes.h"

#include <optional>
#include <string>

namespace platform {

class WideText {
 public:
  // UTF-16 of a UTF-8 text; nothing when text is not valid UTF-8.
  static std::optional<std::u16string> fromUtf8(const std::string& text);
  // UTF-8 of length units of text; nothing on an unpaired surrogate.
  static std::optional<std::string> toUtf8(const WCHAR* text, size_t length);
  // UTF-8 of a zero-terminated wide text (null reads as empty).
  static std::optional<std::string> toUtf8(const WCHAR* text);
  // Units before the terminator (0 for null).
  static size_t length(const WCHAR* text);
};

}  // namespace platform
