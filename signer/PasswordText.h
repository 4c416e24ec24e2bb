// PINs and passwords as the backends receive them. Commands widen the bytes the
// user typed one by one (each byte becomes the wide unit of the same value);
// the backends narrow them again before handing them to the crypto library, so
// the library sees exactly the bytes that were typed.
#pragma once

#include "SecretWipe.h"

#include <string>

namespace quori::signer {

// Each byte becomes the wide unit of its value.
std::wstring widenPassword(const std::string& password);

// The inverse of widenPassword. Text holding a unit above 0xFF cannot come
// from widenPassword; it is taken as code points and written as UTF-8.
std::string narrowPassword(const std::wstring& password);

// narrowPassword into a text that is wiped when it goes.
QuorivaneLibrary::SecretText narrowedPassword(const std::wstring& password);

}  // namespace quori::signer
