/*
 * Hands text back unchanged; the rvalue overload moves its buffer instead of copying.
 */
#include "host/TextConversion.h"

#include <utility>

std::string toUtf8(const std::string& text) { return text; }
std::string toUtf8(std::string&& text) { return std::move(text); }
std::string toAnsi(const std::string& text) { return text; }
