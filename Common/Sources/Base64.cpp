#include "Base64.h"

#include "HugePages.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace Base64 {
const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

namespace {

constexpr int kForeign = -1;

const std::array<int, 256>& decodeTable() {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t;
    t.fill(kForeign);
    for (size_t i = 0; i < Base64::ALPHABET.size(); ++i) {
      t[static_cast<unsigned char>(Base64::ALPHABET[i])] = static_cast<int>(i);
    }
    return t;
  }();
  return table;
}

void appendGroup(const int* sextets, size_t count, std::vector<unsigned char>& out) {
  // count characters (2 to 4) give count - 1 bytes.
  const unsigned bits = (static_cast<unsigned>(sextets[0]) << 18) |
                        (static_cast<unsigned>(count > 1 ? sextets[1] : 0) << 12) |
                        (static_cast<unsigned>(count > 2 ? sextets[2] : 0) << 6) |
                        static_cast<unsigned>(count > 3 ? sextets[3] : 0);
  out.push_back(static_cast<unsigned char>(bits >> 16));
  if (count > 2) out.push_back(static_cast<unsigned char>(bits >> 8));
  if (count > 3) out.push_back(static_cast<unsigned char>(bits));
}

}  // namespace

std::string base64_encode(const unsigned char* bytes, unsigned int length) {
  // Written in place into the text's final size: content may be megabytes.
  std::string out((static_cast<size_t>(length) + 2) / 3 * 4, '=');
  const char* alphabet = Base64::ALPHABET.data();
  char* o = out.data();
  unsigned int i = 0;
  for (; i + 2 < length; i += 3, o += 4) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    o[0] = alphabet[(v >> 18) & 63];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  if (i < length) {  // one or two bytes left; the padding is already there
    const unsigned v = (bytes[i] << 16) | (i + 1 < length ? bytes[i + 1] << 8 : 0);
    o[0] = alphabet[(v >> 18) & 63];
    o[1] = alphabet[(v >> 12) & 63];
    if (i + 1 < length) o[2] = alphabet[(v >> 6) & 63];
  }
  return out;
}

std::vector<unsigned char> base64_decode(const std::string& text) {
  const auto& table = decodeTable();
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3 + 3);
  int group[4];
  size_t count = 0;
  for (unsigned char c : text) {
    const int value = table[c];
    if (value == kForeign) break;
    group[count++] = value;
    if (count == 4) {
      appendGroup(group, 4, out);
      count = 0;
    }
  }
  if (count >= 2) appendGroup(group, count, out);
  return out;
}

bool base64_decode_strict(const std::string& text, std::vector<unsigned char>& out) {
  const auto& table = decodeTable();
  out.clear();
  out.reserve(text.size() / 4 * 3 + 3);
  int group[4];
  size_t count = 0;
  size_t padding = 0;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return false;  // data after padding
    const int value = table[c];
    if (value == kForeign) return false;
    group[count++] = value;
    if (count == 4) {
      appendGroup(group, 4, out);
      count = 0;
    }
  }
  if (count == 1) return false;
  if (padding > 0 && (count == 0 || count + padding != 4)) return false;
  if (count >= 2) appendGroup(group, count, out);
  return true;
}

namespace {

// Sextet of each byte; kNotInAlphabet (bit 8) for every byte outside the
// alphabet, so one OR over a group tells whether any of it was foreign.
constexpr std::uint32_t kNotInAlphabet = 0x100;

const std::array<std::uint32_t, 256>& sextetTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t;
    t.fill(kNotInAlphabet);
    for (size_t i = 0; i < Base64::ALPHABET.size(); ++i) {
      t[static_cast<unsigned char>(Base64::ALPHABET[i])] = static_cast<std::uint32_t>(i);
    }
    return t;
  }();
  return table;
}

}  // namespace

namespace {

// Decodes groups of four alphabet characters into three bytes each. Returns
// the OR of every sextet read: kNotInAlphabet is set in it when any
// character was foreign.
std::uint32_t decodeGroups(const unsigned char* in, std::size_t groups, unsigned char* out) {
  const auto& table = sextetTable();
  std::uint32_t foreign = 0;
  for (std::size_t g = 0; g < groups; ++g, in += 4, out += 3) {
    const std::uint32_t a = table[in[0]], b = table[in[1]], c = table[in[2]], d = table[in[3]];
    foreign |= a | b | c | d;
    const std::uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
    out[0] = static_cast<unsigned char>(bits >> 16);
    out[1] = static_cast<unsigned char>(bits >> 8);
    out[2] = static_cast<unsigned char>(bits);
  }
  return foreign;
}

// The 2 or 3 characters before the padding, into 1 or 2 bytes; as decodeGroups.
std::uint32_t decodeRest(const unsigned char* in, std::size_t rest, unsigned char* out) {
  const auto& table = sextetTable();
  const std::uint32_t a = table[in[0]], b = table[in[1]], c = rest == 3 ? table[in[2]] : 0;
  const std::uint32_t bits = (a << 18) | (b << 12) | (c << 6);
  out[0] = static_cast<unsigned char>(bits >> 16);
  if (rest == 3) out[1] = static_cast<unsigned char>(bits >> 8);
  return a | b | c;
}

// The shape of a padded text: whole groups, then 0, 2 or 3 characters before
// the padding. False when the length cannot be padded Base64.
struct PaddedShape {
  std::size_t groups = 0;
  std::size_t rest = 0;
  std::size_t decodedSize() const { return groups * 3 + (rest == 0 ? 0 : rest - 1); }
};

bool paddedShape(const char* text, std::size_t length, PaddedShape& shape) {
  if (length == 0 || length % 4 != 0) return false;
  const std::size_t padding = text[length - 1] != '=' ? 0 : text[length - 2] == '=' ? 2 : 1;
  const std::size_t dataLength = length - padding;
  shape.groups = dataLength / 4;
  shape.rest = dataLength % 4;
  return true;
}

}  // namespace

bool base64_decode_padded(const char* text, std::size_t length, std::vector<unsigned char>& out) {
  out.clear();
  PaddedShape shape;
  if (!paddedShape(text, length, shape)) return false;
  // Written in place into its final size: content may be megabytes.
  const std::size_t size = shape.decodedSize();
  out.reserve(size);
  quori::adviseHugePages(out.data(), size);
  out.resize(size);
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  std::uint32_t foreign = decodeGroups(in, shape.groups, out.data());
  if (shape.rest != 0) {
    foreign |= decodeRest(in + shape.groups * 4, shape.rest, out.data() + shape.groups * 3);
  }
  if ((foreign & kNotInAlphabet) != 0) {
    out.clear();
    return false;
  }
  return true;
}

bool base64_decode_padded_to(const char* text, std::size_t length,
                             const std::function<void(const unsigned char*, std::size_t)>& sink) {
  PaddedShape shape;
  if (!paddedShape(text, length, shape)) return false;
  // Small enough to stay in the cache between decoding and the sink.
  constexpr std::size_t kGroupsPerSlice = 16 * 1024;
  std::vector<unsigned char> slice(kGroupsPerSlice * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t done = 0; done < shape.groups;) {
    const std::size_t groups = std::min(kGroupsPerSlice, shape.groups - done);
    if ((decodeGroups(in + done * 4, groups, slice.data()) & kNotInAlphabet) != 0) return false;
    sink(slice.data(), groups * 3);
    done += groups;
  }
  if (shape.rest != 0) {
    if ((decodeRest(in + shape.groups * 4, shape.rest, slice.data()) & kNotInAlphabet) != 0) {
      return false;
    }
    sink(slice.data(), shape.rest - 1);
  }
  return true;
}
