// The properties a stored certificate carries besides its DER: the link to its
// private key (key-provider information) and its friendly name. Saved beside
// the certificate as a small text file, one "name=value" line each, values
// UTF-8 with '%', control characters and DEL written as %XX.
#pragma once

#include "platform/WinCryptTypes.h"

#include <optional>
#include <string>

namespace platform {

struct KeyProviderInfo {
  std::string container;  // UTF-8
  std::string provider;   // UTF-8
  DWORD providerType = 0;
  DWORD flags = 0;    // CRYPT_MACHINE_KEYSET or CRYPT_SILENT bits
  DWORD keySpec = 0;  // AT_KEYEXCHANGE or AT_SIGNATURE

  bool operator==(const KeyProviderInfo& other) const;
};

class CertProperties {
 public:
  std::optional<KeyProviderInfo> keyProvider;
  std::optional<std::string> friendlyName;  // UTF-8

  bool empty() const { return !keyProvider && !friendlyName; }
  std::string serialize() const;
  // Nothing when text is not a properties file.
  static std::optional<CertProperties> parse(const std::string& text);
};

}  // namespace platform
