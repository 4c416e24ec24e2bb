// Passwords as the Java KeyStore format digests them: the UTF-16 big-endian
// code units of the text, no terminator, no byte-order mark.
#pragma once

#include "keystore/SecureBytes.h"

#include <string>

// The password arrives as the UTF-8 the user typed; it is decoded to UTF-16 as
// keytool does with its char[] passwords (characters beyond U+FFFF become
// surrogate pairs). A byte that does not start a well-formed UTF-8 sequence
// stands for the character of its own value (Latin-1), as a byte-wise
// widening would give. The text is never trimmed.
SecureBytes jksPasswordBytes(const std::string& password);
