// Wiping of PINs, passwords and the buffers that held them (header only: the
// dialog library uses it too).
#pragma once

#include <string.h>

#include <string>

namespace QuorivaneLibrary {

inline void wipeSecret(void* buffer, std::size_t size) {
  if (buffer) explicit_bzero(buffer, size);
}

// Overwrites every byte the string owns (its whole capacity) and empties it.
template <typename Char>
void wipeSecret(std::basic_string<Char>& text) {
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size() * sizeof(Char));
  text.clear();
}

}  // namespace QuorivaneLibrary
