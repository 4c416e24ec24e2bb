#include "signer/X509Extensions.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace quori::signer {

void* decodeFirstExtension(const X509* certificate, int nid) {
  if (certificate == nullptr) return nullptr;
  const int index = X509_get_ext_by_NID(certificate, nid, -1);
  if (index < 0) return nullptr;
  void* value = X509V3_EXT_d2i(X509_get_ext(certificate, index));
  if (value == nullptr) ERR_clear_error();
  return value;
}

}  // namespace quori::signer
