/*
 * Sets up OpenSSL once per process and computes digests chosen by name. computeDigest runs one
 * IncrementalDigest from start to end. Its constructor prepares library and context, update feeds
 * bytes in order, and finish closes the run.
 */
#include "signer/CryptoLibrary.h"

#include "OpenSslPtr.h"
#include "signer/SignatureException.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <mutex>

namespace quori::signer {

void initializeCryptoLibrary() {
  static std::once_flag once;
  // Concurrent callers wait here until the first one's set-up has ended.
  std::call_once(once, [] {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG,
                        nullptr);
  });
}

void loadCryptoErrorStrings() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); });
}

Bytes computeDigest(const unsigned char* data, std::size_t length, const std::string& hashName) {
  IncrementalDigest digest(hashName);
  digest.update(data, length);
  return digest.finish();
}

IncrementalDigest::IncrementalDigest(const std::string& hashName) {
  initializeCryptoLibrary();
  // The lookup by name relies on the set-up above; an empty name takes the null digest, whose size
  // is 0.
  const EVP_MD* md = hashName.empty() ? EVP_md_null() : EVP_get_digestbyname(hashName.c_str());
  if (md == nullptr) throw SignatureException("Invalid option for hash");
  context_.reset(EVP_MD_CTX_new());
  if (!context_ || EVP_DigestInit(context_.get(), md) != 1) {
    throw SignatureException("Cannot start digest process (EVP_DigestInit)");
  }
}

void IncrementalDigest::update(const unsigned char* data, std::size_t length) {
  if (EVP_DigestUpdate(context_.get(), data, length) != 1) {
    throw SignatureException("Cannot digest data (EVP_DigestUpdate)");
  }
}

Bytes IncrementalDigest::finish() {
  // The buffer starts at the largest digest size and is then cut to the size reported: SHA256
  // keeps 32 of 64 bytes.
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_DigestFinal(context_.get(), digest.data(), &size) != 1) {
    throw SignatureException("Cannot finalize digest (EVP_DigestFinal)");
  }
  digest.resize(size);
  return digest;
}

}  // namespace quori::signer
