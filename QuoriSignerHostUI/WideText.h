#pragma once

#include <string>

namespace quori::ui {

// Conversions between UTF-8 and wide text (UTF-32 on Linux) for the W entry
// points; a byte or code point that cannot be converted becomes U+FFFD.
class WideText {
 public:
  static std::string toUtf8(const std::wstring& text);
  static std::wstring toWide(const std::string& text);
};

}  // namespace quori::ui
