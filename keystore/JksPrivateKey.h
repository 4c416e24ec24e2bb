// A private-key entry of a Java KeyStore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct JksPrivateKey {
  // The alias bytes as the file holds them (Java's modified UTF-8 is kept as it is).
  std::string alias;
  // Milliseconds since 1970-01-01 00:00 UTC.
  int64_t timestamp = 0;
  // DER certificates: the entry's own first, then towards the root. May be empty.
  std::vector<std::vector<unsigned char>> chain;
  // The protected key (see JksKeyProtector.h).
  std::vector<unsigned char> protectedKey;
};
