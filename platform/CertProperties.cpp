/*
 * Converts certificate properties to and from "name=value" lines. serialize() escapes each text
 * value so that it stays on one line, and parse() splits at line ends and at the first '=', then
 * undoes the escapes. A malformed line makes parse() reject the whole text, while an unknown name
 * is skipped.
 */
#include "platform/CertProperties.h"
#include "Hex.h"

#include "platform/CryptoKeys.h"

#include <sstream>

namespace platform {

namespace {

// Escaping line feeds keeps one value on one line, and escaping '%' keeps the result unambiguous:
// "50%" plus a line feed becomes "50%25%0A". Bytes from 0x80 up, as in UTF-8 text, pass unchanged.
std::string escape(const std::string& value) {
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '%' || byte < 0x20 || byte == 0x7F) {
      out += '%';
      quori::appendHex(out, &byte, 1, quori::HexCase::Upper);
    } else {
      out += c;
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> unescape(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    // Both digits must be present: in "%4" i + 2 is 2 and the size is 2, so it is rejected, while
    // "%41" passes and gives 'A'.
    if (i + 2 >= value.size()) return std::nullopt;
    const int high = hexValue(value[i + 1]);
    const int low = hexValue(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<DWORD> number(const std::string& text) {
  // Ten digits are enough for the largest DWORD, and the limit keeps the sum far from overflowing
  // 64 bits. So 4294967295 is accepted and 4294967296 fails the range check below.
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<DWORD>(value);
}

// A value other than AT_SIGNATURE, 0 included, is written as "exchange" and so reads back as
// AT_KEYEXCHANGE.
const char* keySpecName(DWORD spec) { return spec == AT_SIGNATURE ? "signature" : "exchange"; }

}  // namespace

bool KeyProviderInfo::operator==(const KeyProviderInfo& other) const {
  return container == other.container && provider == other.provider &&
         providerType == other.providerType && flags == other.flags && keySpec == other.keySpec;
}

std::string CertProperties::serialize() const {
  std::ostringstream out;
  if (friendlyName) out << "friendly-name=" << escape(*friendlyName) << "\n";
  if (keyProvider) {
    out << "key-container=" << escape(keyProvider->container) << "\n"
        << "key-provider=" << escape(keyProvider->provider) << "\n"
        << "key-provider-type=" << keyProvider->providerType << "\n"
        << "key-flags=" << keyProvider->flags << "\n"
        << "key-spec=" << keySpecName(keyProvider->keySpec) << "\n";
  }
  return out.str();
}

std::optional<CertProperties> CertProperties::parse(const std::string& text) {
  CertProperties properties;
  KeyProviderInfo key;
  bool hasContainer = false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Only the first '=' separates, so a value may contain more of them without escaping.
    const auto equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string name = line.substr(0, equals);
    // Decoded before the name is looked at, so a bad escape rejects the text even on a line with
    // an unknown name.
    const auto value = unescape(line.substr(equals + 1));
    if (!value) return std::nullopt;
    if (name == "friendly-name") {
      properties.friendlyName = *value;
    } else if (name == "key-container") {
      key.container = *value;
      hasContainer = true;
    } else if (name == "key-provider") {
      key.provider = *value;
    } else if (name == "key-provider-type" || name == "key-flags") {
      const auto n = number(*value);
      if (!n) return std::nullopt;
      (name == "key-flags" ? key.flags : key.providerType) = *n;
    } else if (name == "key-spec") {
      if (*value == "exchange") {
        key.keySpec = AT_KEYEXCHANGE;
      } else if (*value == "signature") {
        key.keySpec = AT_SIGNATURE;
      } else {
        return std::nullopt;
      }
    }
    // Lines with other names are left for later versions of this file.
  }
  // Without a key-container line the other key lines are checked but dropped. A repeated name
  // keeps its last value.
  if (hasContainer) properties.keyProvider = key;
  return properties;
}

}  // namespace platform
