// Certificates parsed from DER, shared for the life of the process. Reading a
// certificate's public key costs the crypto library far more than finding the
// parsed certificate again, and a listing meets each certificate of the stores
// several times (the store, the chain, the caller's own copy).
#pragma once

#include <openssl/x509.h>

#include <cstddef>

namespace quori {

// A new reference to the certificate that the first DER element of the bytes
// encodes (the caller frees it with X509_free), or null when the bytes start
// with no certificate. *used, when given, receives the element's length.
// Parsed certificates are shared: they must never be changed.
X509* parseCertificateDer(const unsigned char* der, std::size_t length,
                          std::size_t* used = nullptr);

// The same, parsed without decoding the public key (a tenth of the cost):
// X509_get0_pubkey gives null, and the flags that depend on the key
// (EXFLAG_SS) are never set. For reading names, dates and extensions only,
// never for signatures, chains or key comparisons. Accepts and refuses the
// same bytes as parseCertificateDer.
X509* parseCertificateDerWithoutKey(const unsigned char* der, std::size_t length,
                                    std::size_t* used = nullptr);

}  // namespace quori
