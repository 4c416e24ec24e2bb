/*
 * Carries passwords between byte text and wide text, one unit per byte, with UTF-8 as the way out
 * for wider units.
 */
#include "signer/PasswordText.h"

#include "Utf8Wide.h"

#include <algorithm>

namespace quori::signer {

std::wstring widenPassword(const std::string& password) {
  std::wstring wide;
  wide.reserve(password.size());
  // Without the step through unsigned char, a byte such as 0xE9 would be sign-extended where char
  // is signed, and narrowPassword would no longer recognise it as a byte.
  for (const char c : password) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

std::string narrowPassword(const std::wstring& password) {
  const bool bytes = std::all_of(password.begin(), password.end(),
                                 [](wchar_t c) { return static_cast<unsigned long>(c) <= 0xFF; });
  if (!bytes) return wideToUtf8(password);
  std::string narrow;
  narrow.reserve(password.size());
  for (const wchar_t c : password) narrow += static_cast<char>(static_cast<unsigned char>(c));
  return narrow;
}

QuorivaneLibrary::SecretText narrowedPassword(const std::wstring& password) {
  return QuorivaneLibrary::SecretText(narrowPassword(password));
}

}  // namespace quori::signer
