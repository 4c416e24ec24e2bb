// Base64 of the certificate and request code (RFC 4648 alphabet).
#pragma once

#include "signer/Bytes.h"

#include <string>

namespace quori::signer {

// Four characters for every three bytes, "=" padded, no line breaks.
std::string toBase64(const Bytes& bytes);

// Strict decoding: any character outside the alphabet, line breaks and blanks
// included, throws std::invalid_argument("attempt to decode a value not in
// base64 char set"). Each "=" stands for one byte dropped from the end; text
// with more "=" than decoded bytes is refused as well.
Bytes fromBase64(const std::string& text);

}  // namespace quori::signer
