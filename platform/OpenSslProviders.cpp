#include "platform/OpenSslProviders.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>

namespace platform {

void OpenSslProviders::loadLegacy() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Loading "legacy" explicitly stops the automatic loading of "default",
    // so both are loaded. The providers stay loaded until the process ends.
    OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER_load(nullptr, "legacy");  // absent: only legacy archives fail
    ERR_clear_error();
  });
}

}  // namespace platform
