// Loads OpenSSL's "legacy" provider beside "default" once per process, so
// PKCS#12 archives protected with RC2 or 3DES open.
#pragma once

namespace quori {

class OpenSslProviders {
 public:
  // Safe to call from any thread, any number of times.
  static void loadLegacy();
};

}  // namespace quori
