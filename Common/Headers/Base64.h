// Base64 (RFC 4648) of the Commands and the keystore.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Base64 {
extern const std::string ALPHABET;
}

// Four characters for every three bytes, "=" padded, no line breaks.
std::string base64_encode(const unsigned char* bytes, unsigned int length);

// Decodes from the start up to the first "=" or foreign character; what
// follows is ignored. Never fails.
std::vector<unsigned char> base64_decode(const std::string& text);

// Strict form for request data: white space is skipped, padding must be
// well-formed and anything else is refused (returns false).
bool base64_decode_strict(const std::string& text, std::vector<unsigned char>& out);

// Canonical form for request data that must match it exactly: groups of four
// characters of the alphabet, the last one "="-padded where it carries one or
// two bytes, nothing else (no white space). Checked and decoded in one pass;
// false for anything else.
bool base64_decode_padded(const char* text, std::size_t length, std::vector<unsigned char>& out);

// base64_decode_padded without keeping the bytes (content of megabytes that
// is only digested): the same acceptance, the same bytes handed to sink in
// order, a slice of at most 48 KiB at a time. False for any text
// base64_decode_padded refuses, possibly after part of the bytes went to sink.
bool base64_decode_padded_to(const char* text, std::size_t length,
                             const std::function<void(const unsigned char*, std::size_t)>& sink);
