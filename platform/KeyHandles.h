// The plain records behind the key handles (HCRYPTPROV, HCRYPTKEY,
// HCRYPTHASH, NCRYPT_KEY_HANDLE); each lives in its HandleTable until it is
// released. Their behaviour is in CryptoKeysApi.cpp.
#pragma once

#include "OpenSslPtr.h"
#include "platform/KeyContainer.h"
#include "platform/WinCryptTypes.h"

#include <memory>
#include <string>

namespace platform {

// An open key container.
struct CryptProviderObject {
  KeyContainer container;
  bool silent = false;
};

// A key of a container, as CryptGenKey returned it.
struct CryptKeyObject {
  std::shared_ptr<CryptProviderObject> provider;
  quori::SharedPkey key;
  DWORD keySpec = 0;
  bool exportable = false;
};

// A running hash of the legacy interface; finished once signed.
struct CryptHashObject {
  std::shared_ptr<CryptProviderObject> provider;
  const EVP_MD* md = nullptr;
  quori::EvpMdCtxPtr context;
  bool finished = false;
  std::string value;  // the hash value once finished
};

// A private key opened through the key-storage interface.
struct NCryptKeyObject {
  quori::SharedPkey key;
};

}  // namespace platform
