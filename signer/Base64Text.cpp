#include "signer/Base64Text.h"

#include <stdexcept>

namespace quori::signer {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 0;  // padding decodes as zero bits, removed below
  return -1;
}

}  // namespace

std::string toBase64(const Bytes& bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text += kAlphabet[(group >> 18) & 0x3F];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += kAlphabet[(group >> 6) & 0x3F];
    text += kAlphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned group = bytes[i] << 16;
    if (rest == 2) group |= bytes[i + 1] << 8;
    text += kAlphabet[(group >> 18) & 0x3F];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    text += '=';
  }
  return text;
}

Bytes fromBase64(const std::string& text) {
  Bytes bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  std::size_t padding = 0;
  unsigned bits = 0;
  int bitCount = 0;
  for (char c : text) {
    const int value = valueOf(c);
    if (value < 0) throw std::invalid_argument("attempt to decode a value not in base64 char set");
    if (c == '=') ++padding;
    bits = ((bits << 6) | static_cast<unsigned>(value)) & 0xFFFF;
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes.push_back(static_cast<unsigned char>((bits >> bitCount) & 0xFF));
    }
  }
  if (padding > bytes.size()) throw std::invalid_argument("Base64 text has more padding than data");
  bytes.resize(bytes.size() - padding);
  return bytes;
}

}  // namespace quori::signer
