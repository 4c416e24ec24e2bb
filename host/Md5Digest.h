#pragma once

#include <string>

// The raw 16-byte MD5 digest (RFC 1321) of the text's bytes.
std::string md5Digest(const std::string& text);
