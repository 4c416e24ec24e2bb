// The Java KeyStore reader: entries, certificate chains and protected keys.
// The input is a keystore body; its keyed digest (password "changeit") is added, so
// that a body that parses also reaches the entries' keys and chains.
#include "FuzzInput.h"
#include "keystore/CkCertChain.h"
#include "keystore/CkPrivateKey.h"
#include "keystore/ClsJavaKeyStore.h"

#include "OpenSslPtr.h"

#include <openssl/evp.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const unsigned char kPasswordUtf16[] = {0, 'c', 0, 'h', 0, 'a', 0, 'n',
                                                 0, 'g', 0, 'e', 0, 'i', 0, 't'};
  static const char kWhitener[] = "Mighty Aphrodite";
  static const std::string kPassword = "changeit";
  std::vector<unsigned char> bytes(data, data + size);
  const quori::EvpMdCtxPtr sha(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(sha.get(), kPasswordUtf16, sizeof kPasswordUtf16) != 1 ||
      EVP_DigestUpdate(sha.get(), kWhitener, sizeof kWhitener - 1) != 1 ||
      EVP_DigestUpdate(sha.get(), data, size) != 1 ||
      EVP_DigestFinal_ex(sha.get(), digest, &length) != 1) {
    return 0;
  }
  bytes.insert(bytes.end(), digest, digest + length);

  ClsJavaKeyStore keystore;
  if (!keystore.LoadFile(kPassword, bytes)) return 0;
  for (int i = 0; i < keystore.numPrivateKeys(); ++i) {
    (void)keystore.GetCertChain(i);
    (void)keystore.GetPrivateKey(kPassword, i);
  }
  std::vector<unsigned char> written;
  (void)keystore.ToBinary(kPassword, written);
  return 0;
}
