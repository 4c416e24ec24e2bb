// A trusted-certificate entry of a Java KeyStore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct JksTrustedCert {
  std::vector<unsigned char> cert;  // DER
  std::string alias;                // bytes as the file holds them
  std::string certType;             // kept for version 2 files ("X.509")
  int64_t timestamp = 0;            // milliseconds since 1970-01-01 00:00 UTC
};
