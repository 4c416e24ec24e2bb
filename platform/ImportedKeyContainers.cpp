#include "platform/ImportedKeyContainers.h"

#include "PrivateFiles.h"
#include "platform/ApiErrors.h"
#include "platform/CertStoreObject.h"
#include "platform/FolderLock.h"
#include "platform/HandleTable.h"
#include "platform/StoreFolder.h"
#include "platform/StoreLocations.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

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
  const StoreFolder personal(StoreLocations::storeFolder("MY"));
  // Without the store's folder no certificate refers to anything.
  std::set<std::pair<std::string, bool>> referenced;
  std::optional<FolderLock> lock;
  if (quori::PrivateFiles::exists(personal.path())) {
    lock.emplace(personal.path());
    for (const auto& entry : personal.load()) {
      if (const auto& link = entry->properties.keyProvider) {
        referenced.emplace(link->container, (link->flags & CRYPT_MACHINE_KEYSET) != 0);
      }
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
