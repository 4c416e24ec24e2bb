/*
 * Converts between wide text and UTF-8, checks UTF-8 and shortens it without splitting a
 * character. Both conversions put U+FFFD in place of what they cannot represent instead of
 * failing; isUtf8 is the way to learn beforehand whether decoding would replace anything.
 */
#include "Utf8Wide.h"

#include <type_traits>

namespace quori {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t cp) {
  // Surrogates are replaced one by one; a pair is not joined into one character.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string wideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text)
    appendUtf8(out, static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c)));
  return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (its code point in
// cp), or 0 when none starts there: a stray or missing continuation byte, an
// overlong form, a surrogate or a value beyond U+10FFFF.
std::size_t decodeAt(const std::string& text, std::size_t i, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  // The smallest code point that needs this length. The bytes C0 80 decode to 0, below 0x80, and
  // are refused as overlong.
  char32_t minimum = 0;
  if (lead < 0x80) {
    length = 1, cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  }
  // Checked before the loop, which would otherwise read past the end of a truncated sequence.
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    // For C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::wstring utf8ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t length = decodeAt(text, i, cp);
    out += static_cast<wchar_t>(length != 0 ? cp : kReplacement);
    // A bad byte is skipped alone, so that decoding resumes at the next one: C3 28 gives U+FFFD
    // and then "(".
    i += length != 0 ? length : 1;
  }
  return out;
}

bool isUtf8(const std::string& text) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = decodeAt(text, i, cp);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string cutAtCharacter(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The size check above keeps text[end] in range. With bytes 61 C3 A9 and limit 2, text[2] is a
  // continuation byte, so end steps back to 1 and only "a" remains.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace quori
