/*
 * Builds the whole message in the constructor, so what() only hands out a pointer to stored text.
 */
#include "signer/CapiException.h"

#include "Utf8Wide.h"

namespace quori::signer {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Windows message texts usually end in a line break, which would otherwise stand between the text
// and the function name.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

CapiException::CapiException(const std::wstring& systemText, const std::string& function)
    : message_(trimmed(wideToUtf8(systemText))) {
  if (!function.empty()) message_ += " (" + function + ")";
}

const char* CapiException::what() const noexcept { return message_.c_str(); }

}  // namespace quori::signer
