/*
 * Keeps log entries short: a small value appears verbatim, a larger one as its byte count and
 * SHA-256 digest.
 */
#include "LogValueText.h"

#include "Hex.h"

#include <openssl/sha.h>

std::string logValueText(const std::string& value) {
  return logValueText(value.data(), value.size());
}

std::string logValueText(const char* data, std::size_t size) {
  // A value of exactly kMaxLoggedValueLength bytes is still copied whole.
  if (size <= kMaxLoggedValueLength) return std::string(data, size);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data), size, digest);
  return "[" + std::to_string(size) + " bytes, SHA-256 " + quori::toHex(digest, sizeof digest) +
         "]";
}
