#include "OpenSslProviders.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <mutex>

namespace quori {

namespace {

OSSL_PROVIDER* defaultProvider = nullptr;
OSSL_PROVIDER* legacyProvider = nullptr;

// Runs before OpenSSL's own clean-up at exit (registered later, so run earlier).
void unloadProviders() {
  if (legacyProvider) OSSL_PROVIDER_unload(legacyProvider);
  if (defaultProvider) OSSL_PROVIDER_unload(defaultProvider);
  legacyProvider = defaultProvider = nullptr;
}

}  // namespace

void OpenSslProviders::loadLegacy() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Loading "legacy" explicitly stops the automatic loading of "default",
    // so both are loaded. They stay loaded until the process ends.
    defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");  // absent: only legacy archives fail
    ERR_clear_error();
    std::atexit(unloadProviders);
  });
}

}  // namespace quori
