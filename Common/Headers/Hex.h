// Hexadecimal text of bytes: the one encoder of the project.
#pragma once

#include <cstddef>
#include <string>

namespace quori {

enum class HexCase { Lower, Upper };

// Two digits per byte, appended to out; separator (when not '\0') goes
// between pairs ("ae b2 …").
inline void appendHex(std::string& out, const unsigned char* bytes, std::size_t length,
                      HexCase letters = HexCase::Lower, char separator = '\0') {
  const char* digits = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  out.reserve(out.size() + length * (separator ? 3 : 2));
  for (std::size_t i = 0; i < length; ++i) {
    if (separator && i > 0) out += separator;
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
}

inline std::string toHex(const unsigned char* bytes, std::size_t length,
                         HexCase letters = HexCase::Lower, char separator = '\0') {
  std::string out;
  appendHex(out, bytes, length, letters, separator);
  return out;
}

// Any contiguous byte container (std::string, std::vector, std::array).
template <typename Bytes>
std::string toHex(const Bytes& bytes, HexCase letters = HexCase::Lower, char separator = '\0') {
  return toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), letters,
               separator);
}

}  // namespace quori
