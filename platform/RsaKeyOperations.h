// The RSA operations behind the key handles, on OpenSSL: key generation,
// PKCS#1 v1.5 signing and decryption, and the key blobs of the legacy
// interface. Signatures come out most significant byte first.
#pragma once

#include "OpenSslPtr.h"
#include "platform/WinCryptTypes.h"

#include <optional>
#include <string>

namespace platform {

class RsaKeyOperations {
 public:
  // A new RSA key of exactly bits bits (public exponent 65537); null on failure.
  static quori::SharedPkey generate(unsigned bits);
  // PKCS#1 v1.5 signature of digest: with md, over the DigestInfo (NULL
  // parameters) of digest, whose length must be md's; without md, over the
  // bytes as given. Nothing on failure.
  static std::optional<std::string> sign(EVP_PKEY* key, const EVP_MD* md,
                                         const std::string& digest);
  // PKCS#1 v1.5 decryption; nothing when the data does not decrypt.
  static std::optional<std::string> decrypt(EVP_PKEY* key, const std::string& data);
  // The key's size in bytes (of its modulus).
  static size_t size(EVP_PKEY* key);
  static bool isRsa(EVP_PKEY* key);
  // Whether two keys have the same public key.
  static bool samePublicKey(EVP_PKEY* a, EVP_PKEY* b);
  // PUBLICKEYBLOB / PRIVATEKEYBLOB of the key with algorithm id algId.
  static std::optional<std::string> publicBlob(EVP_PKEY* key, ALG_ID algId);
  static std::optional<std::string> privateBlob(EVP_PKEY* key, ALG_ID algId);
};

}  // namespace platform
