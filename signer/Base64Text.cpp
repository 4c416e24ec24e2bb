/*
 * Converts between bytes and Base64 text: encoding is left to base64_encode, while decoding runs
 * here, pushing the 6 bits of each character through a small bit buffer.
 */
#include "signer/Base64Text.h"

#include "Base64.h"

#include <stdexcept>

namespace quori::signer {

namespace {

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
  return base64_encode(bytes.data(), static_cast<unsigned int>(bytes.size()));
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
    // Four characters give three bytes: after two, 12 bits are held, one byte leaves and 4 bits
    // stay. The mask only drops bits already written.
    bits = ((bits << 6) | static_cast<unsigned>(value)) & 0xFFFF;
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes.push_back(static_cast<unsigned char>((bits >> bitCount) & 0xFF));
    }
  }
  if (padding > bytes.size()) throw std::invalid_argument("Base64 text has more padding than data");
  // "TQ==" decodes to 4D 00 00; its two "=" remove the two zero bytes.
  bytes.resize(bytes.size() - padding);
  return bytes;
}

}  // namespace quori::signer
