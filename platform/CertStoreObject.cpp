/*
 * Keeps a list of shared certificate entries as one handle's view of a store and, for a persistent
 * store, passes changes on to its folder. Removal only sets a flag and leaves the entry in the
 * list, so an enumeration can go on from an entry removed in the meantime. Without a folder the
 * list alone decides what the store holds.
 */
#include "platform/CertStoreObject.h"

#include "platform/StoreLocations.h"

namespace platform {

std::shared_ptr<CertStoreObject> CertStoreObject::openSystem(const std::string& canonicalName) {
  std::shared_ptr<CertStoreObject> store(new CertStoreObject);
  store->name_ = canonicalName;
  store->folder_.emplace(StoreLocations::storeFolder(canonicalName));
  store->entries_ = store->folder_->load();
  return store;
}

std::shared_ptr<CertStoreObject> CertStoreObject::inMemory() {
  return std::shared_ptr<CertStoreObject>(new CertStoreObject);
}

std::shared_ptr<CertificateEntry> CertStoreObject::next(const CertificateEntry* after) const {
  size_t i = 0;
  if (after) {
    while (i < entries_.size() && entries_[i].get() != after) ++i;
    // An entry this store never listed ends the enumeration instead of starting it over.
    if (i == entries_.size()) return nullptr;
    ++i;
  }
  for (; i < entries_.size(); ++i) {
    if (!entries_[i]->removed) return entries_[i];
  }
  return nullptr;
}

std::vector<std::shared_ptr<CertificateEntry>> CertStoreObject::entries() const {
  std::vector<std::shared_ptr<CertificateEntry>> live;
  for (const auto& entry : entries_) {
    if (!entry->removed) live.push_back(entry);
  }
  return live;
}

std::pair<std::shared_ptr<CertificateEntry>, bool> CertStoreObject::add(
    const CertificateEntry& candidate) {
  std::shared_ptr<CertificateEntry> known;
  for (const auto& entry : entries_) {
    if (!entry->removed && entry->sha1() == candidate.sha1()) known = entry;
  }
  if (folder_) {
    // The folder decides: another host may have added or removed it meanwhile.
    if (!folder_->add(candidate)) {
      if (!known) {
        // The folder holds the certificate but this view does not, so the entry is loaded and
        // joins the view.
        known = folder_->loadOne(candidate.thumbprint());
        if (known) entries_.push_back(known);
      }
      return {known, false};
    }
    if (known) known->removed = true;  // gone from the folder since the view was taken
  } else if (known) {
    return {known, false};
  }
  // The store gets an entry of its own, so later changes to the candidate's properties do not
  // reach it.
  auto added = CertificateEntry::fromDer(candidate.der());
  added->properties = candidate.properties;
  entries_.push_back(added);
  return {added, true};
}

bool CertStoreObject::remove(const std::shared_ptr<CertificateEntry>& entry) {
  if (entry->removed) return false;
  // Set before the folder is asked: the entry leaves this view even when the folder no longer had
  // it.
  entry->removed = true;
  if (folder_) return folder_->remove(entry->thumbprint());
  return true;
}

bool CertStoreObject::updateProperties(CertificateEntry& entry,
                                       const std::function<void(CertProperties&)>& change) {
  if (entry.removed) return false;
  if (!folder_) {
    change(entry.properties);
    return true;
  }
  // The entry takes over whatever properties the folder returns; with no result it keeps its old
  // ones.
  const auto saved = folder_->updateProperties(entry.thumbprint(), change);
  if (!saved) return false;
  entry.properties = *saved;
  return true;
}

}  // namespace platform
