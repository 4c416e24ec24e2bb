// Wiping of PINs, passwords and the buffers that held them (header only: the
// dialog library uses it too).
#pragma once

#include <string.h>

#include <string>
#include <utility>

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

// A text that holds a secret (a password, a private key's PEM), wiped when it goes.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  ~SecretText() { wipeSecret(text_); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  std::string& get() { return text_; }
  const std::string& get() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  std::size_t size() const { return text_.size(); }

 private:
  std::string text_;
};

}  // namespace QuorivaneLibrary
