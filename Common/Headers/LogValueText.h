// How a value shows in the log: long values are summarised, never written whole.
#pragma once

#include <cstddef>
#include <string>

// Values longer than this many bytes are logged as their length and SHA-256:
// they may be documents to sign, keys or anything a page sent.
constexpr std::size_t kMaxLoggedValueLength = 256;
// value itself when it is at most kMaxLoggedValueLength bytes long, else
// "[N bytes, SHA-256 <64 hexadecimal digits>]".
std::string logValueText(const std::string& value);
// The same for the size bytes at data, read where they lie (a value may be
// megabytes).
std::string logValueText(const char* data, std::size_t size);
