// Conversions between the system's ANSI code page and UTF-8. On Linux the
// system's code page is UTF-8, so both are identities, whatever the locale.
#pragma once

#include <string>

std::string toUtf8(const std::string& text);
// The same without a copy, for answers of megabytes.
std::string toUtf8(std::string&& text);
std::string toAnsi(const std::string& text);
