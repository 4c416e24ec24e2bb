// Private keys exported by the key containers, in the published key-blob
// layout: BLOBHEADER {type, version, reserved, algorithm}, a 32-bit magic and
// bit length, then the key's numbers least significant byte first.
#pragma once

#include "OpenSslPtr.h"

#include <cstddef>

namespace quori::signer {

// The key of a PRIVATEKEYBLOB: RSA ("RSA2": public exponent, modulus, prime1,
// prime2, exponent1, exponent2, coefficient, private exponent) or DSA ("DSS2":
// p, q, g, x, seed). A header that is not a private key's throws
// std::runtime_error ("Invalid length of key", "Invalid key type", "Expecting
// private key", "Invalid version", "Invalid magic number"); a blob too short
// for its numbers, or numbers the library refuses, give null.
EvpPkeyPtr privateKeyFromBlob(const unsigned char* blob, std::size_t length);

}  // namespace quori::signer
