// Wiping of PINs, passwords and the buffers that held them (header only: the
// dialog library uses it too).
#pragma once

#include <string.h>

#include <string>
#include <tuple>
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

// Wipes the strings it was given when the scope ends, however it ends: for
// the PINs and passwords a function keeps in locals.
template <typename... Texts>
class WipeOnExit {
 public:
  explicit WipeOnExit(Texts&... texts) : texts_(texts...) {}
  ~WipeOnExit() {
    std::apply([](auto&... text) { (wipeSecret(text), ...); }, texts_);
  }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::tuple<Texts&...> texts_;
};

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
