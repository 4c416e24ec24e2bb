/*
 * Turns password text into two bytes per UTF-16 unit, high byte first. jksPasswordBytes walks the
 * text, decodeUtf8 measures and decodes the sequence at each position, and putUnit appends the
 * units. A malformed sequence does not stop the walk: one byte is taken as it is and decoding
 * resumes at the next.
 */
#include "keystore/JksPassword.h"

namespace {

void putUnit(SecureBytes& out, unsigned int unit) {
  out.push_back(static_cast<unsigned char>(unit >> 8));
  out.push_back(static_cast<unsigned char>(unit & 0xFF));
}

// Length of the well-formed UTF-8 sequence at text[i] and its code point;
// 0 when the bytes there do not form one.
size_t decodeUtf8(const std::string& text, size_t i, unsigned int& codePoint) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  unsigned int minimum;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (codePoint < minimum || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

}  // namespace

SecureBytes jksPasswordBytes(const std::string& password) {
  SecureBytes out;
  size_t i = 0;
  while (i < password.size()) {
    unsigned int codePoint = 0;
    const size_t length = decodeUtf8(password, i, codePoint);
    if (length == 0) {
      putUnit(out, static_cast<unsigned char>(password[i]));
      ++i;
      continue;
    }
    if (codePoint >= 0x10000) {
      // U+1F600 gives v = 0xF600, hence the pair D83D DE00.
      const unsigned int v = codePoint - 0x10000;
      putUnit(out, 0xD800 + (v >> 10));
      putUnit(out, 0xDC00 + (v & 0x3FF));
    } else {
      putUnit(out, codePoint);
    }
    codePoint = 0;
    i += length;
  }
  return out;
}
