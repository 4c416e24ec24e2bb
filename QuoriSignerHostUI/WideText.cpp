/*
 * Converts text one code point at a time between wchar_t strings and UTF-8, keeping no state
 * between calls. Input that cannot be converted yields U+FFFD and the conversion goes on, so
 * neither direction reports an error. Both directions apply the same code point test.
 */
#include "QuoriSignerHostUI/WideText.h"

namespace quori::ui {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Surrogates have no UTF-8 form of their own. A negative wchar_t turns into a huge char32_t and
// fails the upper bound.
bool validCodePoint(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

}  // namespace

std::string WideText::toUtf8(const std::wstring& text) {
  std::string out;
  for (const wchar_t w : text) {
    char32_t c = static_cast<char32_t>(w);
    if (!validCodePoint(c)) c = kReplacement;
    // For example U+20AC takes the three-byte branch and gives E2 82 AC.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::wstring WideText::toWide(const std::string& text) {
  std::wstring out;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    // C0, C1, F5 and above, and stray continuation bytes match no branch and leave length at 0.
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
    }
    // Checked before the loop, so a sequence cut off by the end of the text is not read past it.
    bool ok = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // Over-long forms and surrogates are not valid UTF-8.
    static const char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && c >= kSmallest[length] && validCodePoint(c);
    if (!ok) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      // Skips one byte only, so E2 41 gives U+FFFD and then "A".
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += length;
  }
  return out;
}

}  // namespace quori::ui
