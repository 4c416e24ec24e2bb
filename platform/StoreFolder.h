// The files of one persistent store: "<thumbprint>.cer" (DER) and, when the
// certificate has properties, "<thumbprint>.properties". The properties file
// is written before the certificate appears and removed after it went, so a
// certificate is always seen with its own properties. Changes hold the
// folder's lock; reads take none.
#pragma once

#include "PrivateFiles.h"
#include "platform/CertificateEntry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class StoreFolder {
 public:
  // path is a store's folder in the data folder (StoreLocations::storeFolder).
  explicit StoreFolder(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Every readable certificate of the folder (created when missing); files
  // that are no certificate are passed over.
  std::vector<std::shared_ptr<CertificateEntry>> load() const;
  // The key provider links of the certificates the folder holds, read from
  // their properties alone: no certificate is parsed, and nothing is made
  // (a missing folder links nothing).
  std::vector<KeyProviderInfo> keyProviders() const;
  // The stored certificate with that thumbprint, or null.
  std::shared_ptr<CertificateEntry> loadOne(const std::string& thumbprint) const;
  // Writes the certificate with its properties unless the folder holds it
  // already; true when written.
  bool add(const CertificateEntry& entry) const;
  // Applies change to the stored properties of a certificate (as they are on
  // disk now, so a change made meanwhile by another host is kept) and saves
  // them; returns the new properties, or nothing when the folder no longer
  // holds the certificate.
  std::optional<CertProperties> updateProperties(
      const std::string& thumbprint, const std::function<void(CertProperties&)>& change) const;
  // Removes the certificate and its properties; false when it was not there.
  bool remove(const std::string& thumbprint) const;

 private:
  // Makes the folder when missing; on disk, with the way to it, either way.
  void ensureMade() const;
  std::string certificatePath(const std::string& thumbprint) const;
  std::string propertiesPath(const std::string& thumbprint) const;
  // The certificate of a file the folder's listing named: its file is read and
  // checked the first time in the process only; its properties are read when
  // the listing named their file too. Null when the file holds no certificate
  // or not the one its name says.
  std::shared_ptr<CertificateEntry> loadListed(const quori::PrivateFolder& folder,
                                               const std::string& thumbprint,
                                               bool withProperties) const;
  // Gives the entry the properties of a properties file's text, when there is
  // one that can be read.
  static void applyProperties(const std::optional<std::string>& text, CertificateEntry& entry);
  void writeProperties(const std::string& thumbprint, const CertProperties& properties) const;

  std::string path_;
};

}  // namespace platform
