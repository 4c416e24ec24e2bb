// Reads the key blobs of the legacy key interface back into OpenSSL keys, by
// the published layout, so the tests can check what CryptExportKey wrote.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace certstore_test {

struct ParsedBlob {
  int type = 0;  // 6 public, 7 private
  unsigned algId = 0;
  unsigned bits = 0;
  std::shared_ptr<EVP_PKEY> key;  // null when the blob is malformed
};

ParsedBlob readKeyBlob(const std::string& blob);
// PEM of a key's public part.
std::string publicPem(EVP_PKEY* key);

}  // namespace certstore_test
