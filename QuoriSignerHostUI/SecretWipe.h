// Wiping of texts that may hold a PIN or a password.
#pragma once

#include <string.h>

#include <string>

namespace quori::ui {

// Overwrites every byte the string owns (its whole capacity) and empties it.
template <typename Char>
void wipe(std::basic_string<Char>& text) {
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size() * sizeof(Char));
  text.clear();
}

template <typename Char>
void wipe(Char* buffer, std::size_t count) {
  if (buffer) explicit_bzero(buffer, count * sizeof(Char));
}

}  // namespace quori::ui
