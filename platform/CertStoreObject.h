// The store behind an HCERTSTORE: one of the user's persistent stores (a view
// of its folder taken when opened, plus this handle's own changes) or a
// temporary store in memory (the result of a PKCS#12 import).
#pragma once

#include "platform/CertificateEntry.h"
#include "platform/StoreFolder.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class CertStoreObject {
 public:
  // Loads the store (canonical name); throws std::system_error on a file failure.
  static std::shared_ptr<CertStoreObject> openSystem(const std::string& canonicalName);
  static std::shared_ptr<CertStoreObject> inMemory();

  bool persistent() const { return folder_.has_value(); }
  const std::string& name() const { return name_; }

  // The first live certificate after `after` (the first of all for null).
  std::shared_ptr<CertificateEntry> next(const CertificateEntry* after) const;
  // Every live certificate, in store order.
  std::vector<std::shared_ptr<CertificateEntry>> entries() const;

  // Adds a certificate (DER and properties). Returns the entry the store holds
  // for it and whether it was added now (false: the store held it already).
  std::pair<std::shared_ptr<CertificateEntry>, bool> add(const CertificateEntry& candidate);
  // Removes a certificate; false when the store no longer held it.
  bool remove(const std::shared_ptr<CertificateEntry>& entry);
  // Changes an entry's properties, in the folder too for a persistent store;
  // false when the store no longer holds the certificate.
  bool updateProperties(CertificateEntry& entry,
                        const std::function<void(CertProperties&)>& change);

 private:
  CertStoreObject() = default;
  std::string name_;
  std::optional<StoreFolder> folder_;
  std::vector<std::shared_ptr<CertificateEntry>> entries_;
};

}  // namespace platform
