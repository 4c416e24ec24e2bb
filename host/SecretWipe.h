// Wiping of PINs, passwords and the buffers that held them.
#pragma once

#include <string.h>

#include <string>

namespace QuorivaneLibrary {

inline void wipeSecret(void* buffer, std::size_t size) {
  if (buffer) explicit_bzero(buffer, size);
}

// Overwrites every byte the string owns (its whole capacity) and empties it.
inline void wipeSecret(std::string& text) {
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace QuorivaneLibrary
