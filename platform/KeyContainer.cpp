#include "platform/KeyContainer.h"
#include "Hex.h"

#include "PrivateFiles.h"
#include "platform/CryptoKeys.h"
#include "platform/FolderLock.h"
#include "platform/StoreLocations.h"

#include <algorithm>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace platform {

namespace {

const char* slotName(DWORD keySpec) { return keySpec == AT_SIGNATURE ? "signature" : "exchange"; }

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

KeyContainer::KeyContainer(std::string name, bool machine)
    : name_(std::move(name)), machine_(machine) {}

// Every byte but letters, digits, '-' and '_' is written as %XX, so no name can
// leave the containers folder or clash with a file of ours.
std::string KeyContainer::encodeName(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      quori::appendHex(out, &byte, 1, quori::HexCase::Upper);
    }
  }
  return out;
}

std::optional<std::string> KeyContainer::decodeName(const std::string& folderName) {
  std::string out;
  for (size_t i = 0; i < folderName.size(); ++i) {
    const auto c = static_cast<unsigned char>(folderName[i]);
    if (unreserved(c)) {
      out += folderName[i];
      continue;
    }
    if (c != '%' || i + 2 >= folderName.size()) return std::nullopt;
    const std::string hex = folderName.substr(i + 1, 2);
    if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) return std::nullopt;
    out += static_cast<char>(std::stoi(hex, nullptr, 16));
    i += 2;
  }
  return out;
}

bool KeyContainer::validName(const std::string& name) {
  return !name.empty() && encodeName(name).size() <= 255;
}

std::string KeyContainer::folder() const {
  return StoreLocations::keyContainersFolder(machine_) + "/" + encodeName(name_);
}

bool KeyContainer::exists() const { return quori::PrivateFiles::exists(folder()); }

bool KeyContainer::create() const {
  const std::string parent = StoreLocations::keyContainersFolder(machine_);
  quori::PrivateFiles::ensureFolder(parent, StoreLocations::userFolder());
  FolderLock lock(parent);
  // Made and flushed into its parent, or not there: a failed flush throws
  // with the new folder removed again (see makeFolder).
  return quori::PrivateFiles::makeFolder(folder());
}

bool KeyContainer::destroy() const {
  // Nothing is made or flushed to take a container away: a disk that failed
  // a write may fail the next.
  if (!quori::PrivateFiles::exists(folder())) return false;
  FolderLock lock(StoreLocations::keyContainersFolder(machine_));
  if (!quori::PrivateFiles::exists(folder())) return false;
  // The keys first: a key never stays without its flags line.
  std::vector<std::string> names = quori::PrivateFiles::list(folder());
  std::stable_partition(names.begin(), names.end(), [](const std::string& name) {
    return name.size() > 3 && name.compare(name.size() - 3, 3, ".p8") == 0;
  });
  for (const std::string& name : names) quori::PrivateFiles::remove(folder() + "/" + name);
  quori::PrivateFiles::removeFolder(folder());
  return true;
}

std::optional<KeyContainer::StoredKey> KeyContainer::key(DWORD keySpec) const {
  const std::string base = folder() + "/" + slotName(keySpec);
  const auto der = quori::PrivateFiles::read(base + ".p8");
  if (!der) return std::nullopt;
  const auto* cursor = reinterpret_cast<const unsigned char*>(der->data());
  quori::Pkcs8InfoPtr info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der->size())));
  EVP_PKEY* key = info ? EVP_PKCS82PKEY(info.get()) : nullptr;
  ERR_clear_error();
  if (!key) return std::nullopt;
  StoredKey stored;
  stored.key = quori::sharePkey(key);
  const auto flags = quori::PrivateFiles::read(base + ".info");
  stored.exportable = flags && flags->rfind("exportable=1", 0) == 0;
  return stored;
}

bool KeyContainer::storeKey(DWORD keySpec, EVP_PKEY* key, bool exportable) const {
  quori::Pkcs8InfoPtr info(EVP_PKEY2PKCS8(key));
  if (!info) throw std::runtime_error("PKCS#8 encoding failed");
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  if (length <= 0) throw std::runtime_error("PKCS#8 encoding failed");
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_clear_free(der, static_cast<size_t>(length));

  const std::string parent = StoreLocations::keyContainersFolder(machine_);
  quori::PrivateFiles::ensureFolder(parent, StoreLocations::userFolder());
  bool stored = false;
  {
    FolderLock lock(parent);
    const std::string base = folder() + "/" + slotName(keySpec);
    if (quori::PrivateFiles::exists(folder()) && !quori::PrivateFiles::exists(base + ".p8")) {
      // A container found made by a run killed before its flush is on disk
      // before a key in it is answered as stored.
      quori::PrivateFiles::syncIntoParents(folder(), StoreLocations::userFolder());
      // What a writer killed between naming and renaming its file left behind.
      quori::PrivateFiles::removeTemporaryFiles(folder());
      // The flags line first: the key never appears without it.
      quori::PrivateFiles::writeAtomically(base + ".info",
                                           exportable ? "exportable=1\n" : "exportable=0\n");
      // Named only where no key is, and taken away again when its folder's
      // flush fails: a failure leaves no key behind.
      quori::PrivateFiles::createExclusively(base + ".p8", bytes);
      stored = true;
    }
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return stored;
}

std::vector<KeyContainer> KeyContainer::all(bool machine) {
  std::vector<KeyContainer> containers;
  for (const std::string& folderName :
       quori::PrivateFiles::list(StoreLocations::keyContainersFolder(machine))) {
    if (const auto name = decodeName(folderName); name && encodeName(*name) == folderName) {
      containers.emplace_back(*name, machine);
    }
  }
  return containers;
}

}  // namespace platform
