#include "host/TextConversion.h"

std::string toUtf8(const std::string& text) { return text; }
std::string toAnsi(const std::string& text) { return text; }
