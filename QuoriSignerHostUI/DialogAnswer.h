#pragma once

#include "SecretWipe.h"

#include <string>
#include <utility>

namespace quori::ui {

// What one dialog call brought back. Its texts are wiped when it goes.
struct DialogAnswer {
  enum class Kind {
    Text,      // a text typed or chosen (PIN, password, path, "a|b|c")
    Cancel,    // the user cancelled
    Pair,      // a path and its password
    Verbatim,  // a reply handed back as it stands
    None       // no answer at all
  };

  DialogAnswer() = default;
  DialogAnswer(Kind k, std::string a = "", std::string b = "")
      : kind(k), first(std::move(a)), second(std::move(b)) {}
  DialogAnswer(DialogAnswer&& other) noexcept
      : kind(other.kind), first(std::move(other.first)), second(std::move(other.second)) {
    other.clear();
  }
  DialogAnswer& operator=(DialogAnswer&& other) noexcept {
    if (this != &other) {
      clear();
      kind = other.kind;
      first = std::move(other.first);
      second = std::move(other.second);
      other.clear();
    }
    return *this;
  }
  DialogAnswer(const DialogAnswer&) = delete;
  DialogAnswer& operator=(const DialogAnswer&) = delete;
  ~DialogAnswer() { clear(); }

  bool answered() const { return kind != Kind::Cancel && kind != Kind::None; }
  // The chosen text: the text, the path of a pair, the verbatim line; "" when
  // nothing was answered.
  const std::string& text() const {
    static const std::string kNothing;
    return answered() ? first : kNothing;
  }

  Kind kind = Kind::None;
  std::string first;
  std::string second;

 private:
  void clear() {
    QuorivaneLibrary::wipeSecret(first);
    QuorivaneLibrary::wipeSecret(second);
  }
};

}  // namespace quori::ui
