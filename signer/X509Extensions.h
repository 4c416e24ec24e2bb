#pragma once

#include <openssl/x509.h>

namespace quori::signer {

// The decoded value of the certificate's first extension with this library
// number, or null when there is none or its value does not decode. The caller
// frees the value with the free function of its type.
void* decodeFirstExtension(const X509* certificate, int nid);

}  // namespace quori::signer
