// A small JSON reader and string writer: enough for the script lines and the
// command requests the dialogs read, without a library of its own (the host
// loads this library on every start).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quori::ui {

class MiniJson {
 public:
  enum class Type { Null, Boolean, Number, String, Array, Object };

  struct Value {
    Type type = Type::Null;
    std::string text;          // String: the decoded text; Number and Boolean: as written
    std::vector<Value> items;  // Array
    std::vector<std::pair<std::string, Value>> members;  // Object, in written order

    // The last member of that name, or null when absent or not an object.
    const Value* member(const std::string& name) const;
    // The member's text when it is a string, else "".
    std::string memberText(const std::string& name) const;
    // Overwrites every text it holds (they may be secrets) and empties it.
    void wipe();
  };

  // Reads text as exactly one JSON value (white space around it allowed).
  // False for anything else, including nesting deeper than kMaxDepth.
  static bool parse(const std::string& text, Value& out);

  // The JSON string literal of text: quotes, backslashes and control
  // characters escaped, other bytes as they are.
  static std::string quote(const std::string& text);

  static constexpr int kMaxDepth = 64;
};

}  // namespace quori::ui
