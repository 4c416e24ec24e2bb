#pragma once

#include <vector>

namespace quori::signer {

// Data to sign, digests, signatures, ciphertexts, DER encodings.
using Bytes = std::vector<unsigned char>;

}  // namespace quori::signer
