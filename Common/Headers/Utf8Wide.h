// Wide texts (policy descriptions, store error texts, the dialog library's W calls)
// and their UTF-8 form; UTF-8 text cut to a size. A wchar_t holds one Unicode code point on Linux.
#pragma once

#include <cstddef>
#include <string>

namespace quori {

// UTF-8 of the code points; a value that is no Unicode scalar value becomes U+FFFD.
std::string wideToUtf8(const std::wstring& text);

// Code points of UTF-8 text; each malformed sequence becomes U+FFFD.
std::wstring utf8ToWide(const std::string& text);
// Whether text is well-formed UTF-8: no stray or missing continuation bytes,
// no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool isUtf8(const std::string& text);

// The longest start of text of at most limit bytes that does not end inside a
// UTF-8 sequence.
std::string cutAtCharacter(const std::string& text, std::size_t limit);

}  // namespace quori
