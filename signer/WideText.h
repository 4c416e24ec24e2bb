// Wide texts of the certificate code (policy descriptions, store error texts)
// and their UTF-8 form. A wchar_t holds one Unicode code point on Linux.
#pragma once

#include <string>

namespace quori::signer {

// UTF-8 of the code points; a value that is no Unicode scalar value becomes U+FFFD.
std::string wideToUtf8(const std::wstring& text);

// Code points of UTF-8 text; each malformed sequence becomes U+FFFD.
std::wstring utf8ToWide(const std::string& text);

// PINs, passwords and module paths cross the wide interfaces byte for byte:
// each byte becomes the wide character of the same value (0 to 255), and
// narrowBytes gives back exactly those bytes. Characters above 255 cannot
// come from widenBytes; narrowBytes keeps their low byte.
std::wstring widenBytes(const std::string& bytes);
std::string narrowBytes(const std::wstring& text);

}  // namespace quori::signer
