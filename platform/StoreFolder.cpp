#include "platform/StoreFolder.h"

#include "PrivateFiles.h"
#include "platform/FolderLock.h"
#include "platform/StoreLocations.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace platform {

namespace {

constexpr const char* kCertificateSuffix = ".cer";
constexpr const char* kPropertiesSuffix = ".properties";

bool isThumbprintFileName(const std::string& name) {
  const std::string suffix = kCertificateSuffix;
  if (name.size() != 40 + suffix.size() || name.compare(40, suffix.size(), suffix) != 0)
    return false;
  return std::all_of(name.begin(), name.begin() + 40,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Certificates read from the stores' folders in this process, by thumbprint.
// A stored certificate's file is named by its content's thumbprint and never
// rewritten, so once read and checked it need not be read and parsed again
// when the folder is listed anew; its properties always are.
class ReadCertificates {
 public:
  static ReadCertificates& instance() {
    // Never destroyed: entries may be needed until the very end.
    static ReadCertificates* const cache = new ReadCertificates;
    return *cache;
  }

  // A new entry (no properties) for a certificate read before, or null.
  std::shared_ptr<CertificateEntry> find(const std::string& thumbprint) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = byThumbprint_.find(thumbprint);
    return found == byThumbprint_.end() ? nullptr : found->second->sameCertificate();
  }

  void remember(const CertificateEntry& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (byThumbprint_.size() < kMaxRemembered)
      byThumbprint_.emplace(entry.thumbprint(), entry.sameCertificate());
  }

 private:
  // Enough for the largest stores; beyond it, certificates are read anew.
  static constexpr std::size_t kMaxRemembered = 100000;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const CertificateEntry>> byThumbprint_;
};

}  // namespace

std::string StoreFolder::certificatePath(const std::string& thumbprint) const {
  return path_ + "/" + thumbprint + kCertificateSuffix;
}

std::string StoreFolder::propertiesPath(const std::string& thumbprint) const {
  return path_ + "/" + thumbprint + kPropertiesSuffix;
}

std::shared_ptr<CertificateEntry> StoreFolder::loadOne(const std::string& thumbprint) const {
  auto der = quori::PrivateFiles::read(certificatePath(thumbprint));
  if (!der) return nullptr;
  auto entry = CertificateEntry::fromDer(std::move(*der));
  if (!entry) return nullptr;
  applyProperties(quori::PrivateFiles::read(propertiesPath(thumbprint)), *entry);
  return entry;
}

std::shared_ptr<CertificateEntry> StoreFolder::loadListed(const quori::PrivateFolder& folder,
                                                          const std::string& thumbprint,
                                                          bool withProperties) const {
  std::shared_ptr<CertificateEntry> entry = ReadCertificates::instance().find(thumbprint);
  if (!entry) {
    auto der = folder.read(thumbprint + kCertificateSuffix);
    if (!der) return nullptr;
    entry = CertificateEntry::fromDer(std::move(*der));
    // A file whose name is not its content's thumbprint was not written here.
    if (!entry || entry->thumbprint() != thumbprint) return nullptr;
    ReadCertificates::instance().remember(*entry);
  }
  if (withProperties) applyProperties(folder.read(thumbprint + kPropertiesSuffix), *entry);
  return entry;
}

void StoreFolder::applyProperties(const std::optional<std::string>& text, CertificateEntry& entry) {
  // A properties file that cannot be read leaves the certificate without
  // properties; its key container is untouched and can be found again.
  if (!text) return;
  if (auto properties = CertProperties::parse(*text)) entry.properties = *properties;
}

std::vector<std::shared_ptr<CertificateEntry>> StoreFolder::load() const {
  // An opened store exists; one found is only read (its writers make sure
  // it is on disk before they write into it).
  if (!quori::PrivateFiles::exists(path_)) ensureMade();
  const quori::PrivateFolder folder(path_);
  std::vector<std::string> names = folder.list();
  std::sort(names.begin(), names.end());
  std::vector<std::shared_ptr<CertificateEntry>> entries;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (!isThumbprintFileName(name)) continue;
    const std::string thumbprint = name.substr(0, 40);
    // Properties are written before their certificate and removed after it,
    // so they are listed with it; any added while the folder was being listed
    // are seen by the next listing.
    const bool withProperties =
        std::binary_search(names.begin(), names.end(), thumbprint + kPropertiesSuffix);
    auto entry = loadListed(folder, thumbprint, withProperties);
    if (!entry) continue;
    if (seen.insert(entry->thumbprint()).second) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<KeyProviderInfo> StoreFolder::keyProviders() const {
  const quori::PrivateFolder folder(path_);
  const std::vector<std::string> names = folder.list();
  const std::set<std::string> present(names.begin(), names.end());
  std::vector<KeyProviderInfo> links;
  for (const std::string& name : names) {
    if (!isThumbprintFileName(name)) continue;
    // Properties belong to a certificate only while its file is there too.
    const std::string properties = name.substr(0, 40) + kPropertiesSuffix;
    if (present.count(properties) == 0) continue;
    const auto text = folder.read(properties);
    const auto parsed = text ? CertProperties::parse(*text) : std::nullopt;
    if (parsed && parsed->keyProvider) links.push_back(*parsed->keyProvider);
  }
  return links;
}

void StoreFolder::writeProperties(const std::string& thumbprint,
                                  const CertProperties& properties) const {
  if (properties.empty()) {
    quori::PrivateFiles::remove(propertiesPath(thumbprint));
  } else {
    quori::PrivateFiles::writeAtomically(propertiesPath(thumbprint), properties.serialize());
  }
}

void StoreFolder::ensureMade() const {
  quori::PrivateFiles::ensureFolder(path_, StoreLocations::userFolder());
}

bool StoreFolder::add(const CertificateEntry& entry) const {
  ensureMade();
  FolderLock lock(path_);
  // What a writer killed between naming and renaming its file left behind.
  quori::PrivateFiles::removeTemporaryFiles(path_);
  if (quori::PrivateFiles::exists(certificatePath(entry.thumbprint()))) return false;
  writeProperties(entry.thumbprint(), entry.properties);
  quori::PrivateFiles::writeAtomically(certificatePath(entry.thumbprint()), entry.der());
  return true;
}

std::optional<CertProperties> StoreFolder::updateProperties(
    const std::string& thumbprint, const std::function<void(CertProperties&)>& change) const {
  ensureMade();
  FolderLock lock(path_);
  quori::PrivateFiles::removeTemporaryFiles(path_);
  if (!quori::PrivateFiles::exists(certificatePath(thumbprint))) return std::nullopt;
  CertProperties properties;
  if (const auto text = quori::PrivateFiles::read(propertiesPath(thumbprint))) {
    if (auto stored = CertProperties::parse(*text)) properties = *stored;
  }
  change(properties);
  writeProperties(thumbprint, properties);
  return properties;
}

bool StoreFolder::remove(const std::string& thumbprint) const {
  ensureMade();
  FolderLock lock(path_);
  const bool removed = quori::PrivateFiles::remove(certificatePath(thumbprint));
  quori::PrivateFiles::remove(propertiesPath(thumbprint));
  return removed;
}

}  // namespace platform
