// The registry file the provider list and the download folder read.
#include "FuzzInput.h"
#include "platform/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::Registry registry = platform::Registry::fromText(quori::fuzz::text(data, size));
  (void)registry.subkeyNames(platform::Registry::kProvidersKey);
  (void)registry.value(platform::Registry::kInternetExplorerMainKey,
                       platform::Registry::kDownloadDirectoryValue);
  (void)registry.subkeyNames("HKEY_CURRENT_USER\\Software");
  return 0;
}
