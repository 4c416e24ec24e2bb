// A private key opened from a Java KeyStore entry.
#pragma once

#include "OpenSslPtr.h"

#include <string>

class CkPrivateKey {
 public:
  explicit CkPrivateKey(quori::EvpPkeyPtr key) : key_(std::move(key)) {}

  // The unencrypted PKCS#8 private key as PEM ("BEGIN PRIVATE KEY").
  bool GetPkcs8Pem(std::string& out) const;

  EVP_PKEY* key() const { return key_.get(); }

 private:
  quori::EvpPkeyPtr key_;
};
