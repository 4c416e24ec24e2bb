// One key container on disk: a folder named by the percent-encoded container
// name under the user's or the machine's containers folder, with at most one
// key per slot ("exchange", "signature") as PKCS#8 DER and a line telling
// whether the key may be exported. Creating, filling and deleting hold the
// containers folder's lock; a key is never replaced.
#pragma once

#include "OpenSslPtr.h"
#include "platform/WinCryptTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

class KeyContainer {
 public:
  // The provider every container belongs to (MS_ENH_RSA_AES_PROV_W).
  static constexpr const char* kProviderName =
      "Microsoft Enhanced RSA and AES Cryptographic Provider";

  struct StoredKey {
    quori::SharedPkey key;
    bool exportable = false;
  };

  // name is UTF-8. Names whose folder name would be too long are refused by
  // validName.
  KeyContainer(std::string name, bool machine);

  static bool validName(const std::string& name);
  const std::string& name() const { return name_; }
  bool machine() const { return machine_; }

  bool exists() const;
  // Creates the container, on disk when this returns; false when it exists
  // already. A failure throws and leaves no container.
  bool create() const;
  // Deletes the container and its keys; false when there was none.
  bool destroy() const;
  // The key in slot keySpec (AT_KEYEXCHANGE or AT_SIGNATURE), or nothing.
  std::optional<StoredKey> key(DWORD keySpec) const;
  // Stores a key in an empty slot; false when the slot holds a key (or the
  // container is gone). A failure, a failed flush among them, throws and
  // leaves the slot without a key.
  bool storeKey(DWORD keySpec, EVP_PKEY* key, bool exportable) const;

  // Every container of the user's or the machine's folder.
  static std::vector<KeyContainer> all(bool machine);

 private:
  std::string folder() const;
  static std::string encodeName(const std::string& name);
  static std::optional<std::string> decodeName(const std::string& folderName);

  std::string name_;
  bool machine_;
};

}  // namespace platform
