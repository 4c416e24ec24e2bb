#include "platform/ImportedKeyContainers.h"

#include "PrivateFiles.h"
#include "platform/ApiErrors.h"
#include "platform/CertProperties.h"
#include "platform/CertStoreObject.h"
#include "platform/FolderLock.h"
#include "platform/HandleTable.h"
#include "platform/StoreFolder.h"
#include "platform/StoreLocations.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {

ImportedKeyContainers::ImportedKeyContainers(HCERTSTORE imported) {
  const auto store =
      HandleTable<CertStoreObject>::instance().find(reinterpret_cast<std::uintptr_t>(imported));
  if (!store) return;
  for (const auto& entry : store->entries()) {
    if (const auto& link = entry->properties.keyProvider) {
      containers_.emplace_back(link->container, (link->flags & CRYPT_MACHINE_KEYSET) != 0);
    }
  }
}

BOOL ImportedKeyContainers::removeUnreferenced() const try {
  if (containers_.empty()) return TRUE;
  const std::string personal = StoreLocations::storeFolder("MY");
  // Without the store's folder no certificate refers to anything. The store
  // is only read (nothing made or flushed): a disk that failed the import may
  // fail a write again.
  std::set<std::pair<std::string, bool>> referenced;
  std::optional<FolderLock> lock;  // held until the containers are gone
  if (quori::PrivateFiles::exists(personal)) {
    lock.emplace(personal);
    for (const KeyProviderInfo& link : StoreFolder(personal).keyProviders()) {
      referenced.emplace(link.container, (link.flags & CRYPT_MACHINE_KEYSET) != 0);
    }
  }
  for (const KeyContainer& container : containers_) {
    if (referenced.count({container.name(), container.machine()}) == 0) container.destroy();
  }
  return TRUE;
} catch (...) {
  return ApiErrors::fail(ApiErrors::current(), FALSE);
}

}  // namespace platform
