// Wide texts of the certificate code (policy descriptions, store error texts)
// and their UTF-8 form. A wchar_t holds one Unicode code point on Linux.
#pragma once

#include <string>

namespace quori::signer {

// UTF-8 of the code points; a value that is no Unicode scalar value becomes U+FFFD.
std::string wideToUtf8(const std::wstring& text);

// Code points of UTF-8 text; each malformed sequence becomes U+FFFD.
std::wstring utf8ToWide(const std::string& text);

}  // namespace quori::signer
