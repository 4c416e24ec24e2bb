#include "LogValueText.h"

#include "Hex.h"

#include <openssl/sha.h>

std::string logValueText(const std::string& value) {
  if (value.size() <= kMaxLoggedValueLength) return value;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(value.data()), value.size(), digest);
  return "[" + std::to_string(value.size()) + " bytes, SHA-256 " +
         quori::toHex(digest, sizeof digest) + "]";
}
