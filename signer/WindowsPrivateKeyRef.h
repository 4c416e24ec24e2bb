#pragma once

#include "signer/Repository.h"

#include "platform/CryptoKeys.h"

namespace quori::signer {

// The private-key handle of the certificate stores: a key of the key-storage
// interface (ncryptKey), or else a key container's provider with the key's
// slot. Handles the caller must free are released when the last KeyRef
// sharing this object goes, so a key can sign any number of times.
class WindowsPrivateKeyRef : public KeyObject {
 public:
  WindowsPrivateKeyRef() = default;
  ~WindowsPrivateKeyRef() override;
  WindowsPrivateKeyRef(const WindowsPrivateKeyRef&) = delete;
  WindowsPrivateKeyRef& operator=(const WindowsPrivateKeyRef&) = delete;

  NCRYPT_KEY_HANDLE ncryptKey = 0;  // 0 for a key of the legacy interface
  HCRYPTPROV provider = 0;
  DWORD keySpec = 0;  // AT_KEYEXCHANGE, AT_SIGNATURE or CERT_NCRYPT_KEY_SPEC
  BOOL callerMustFree = FALSE;
};

}  // namespace quori::signer
