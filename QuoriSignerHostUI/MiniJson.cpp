/*
 * Parses JSON by recursive descent into a tree of values, and writes strings back as JSON
 * literals. One reader walks the text with a single position that its methods share: each starts
 * at the current position and leaves it behind what it accepted. The first false ends the whole
 * parse, so no method restores the position on failure. Texts in the tree may be secrets, hence
 * the tree is wiped rather than just dropped.
 */
#include "QuoriSignerHostUI/MiniJson.h"

#include "SecretWipe.h"
#include "Utf8Wide.h"

#include <cstdio>

namespace quori::ui {

using QuorivaneLibrary::wipeSecret;

namespace {

// Holds only a reference to the text, which must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  bool document(MiniJson::Value& out) {
    skipBlanks();
    if (!value(out, 0)) return false;
    skipBlanks();
    // Anything left over makes the document invalid: "1 2" fails here although "1" was read.
    return pos_ == text_.size();
  }

 private:
  bool value(MiniJson::Value& out, int depth) {
    // The outermost value has depth 0 and each array or object adds one. The limit bounds the
    // recursion, so a long run of "[" can't exhaust the stack.
    if (depth > MiniJson::kMaxDepth || pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out.type = MiniJson::Type::String;
      return string(out.text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    if (literal("null")) {
      out.type = MiniJson::Type::Null;
      return true;
    }
    for (const char* word : {"true", "false"}) {
      if (literal(word)) {
        out.type = MiniJson::Type::Boolean;
        out.text = word;
        return true;
      }
    }
    return false;
  }

  // Called with the position on the opening brace. Members are kept in written order, duplicates
  // included; member() later picks among them.
  bool object(MiniJson::Value& out, int depth) {
    out.type = MiniJson::Type::Object;
    ++pos_;  // '{'
    skipBlanks();
    if (peek('}')) return ++pos_, true;
    for (;;) {
      skipBlanks();
      std::string name;
      // After a comma a name is required, so {"a":1,} is refused.
      if (!peek('"') || !string(name)) return false;
      skipBlanks();
      if (!peek(':')) return false;
      ++pos_;
      skipBlanks();
      MiniJson::Value member;
      if (!value(member, depth + 1)) return false;
      out.members.emplace_back(std::move(name), std::move(member));
      skipBlanks();
      if (peek(',')) {
        ++pos_;
        continue;
      }
      if (peek('}')) return ++pos_, true;
      return false;
    }
  }

  bool array(MiniJson::Value& out, int depth) {
    out.type = MiniJson::Type::Array;
    ++pos_;  // '['
    skipBlanks();
    if (peek(']')) return ++pos_, true;
    for (;;) {
      skipBlanks();
      MiniJson::Value item;
      // A closing bracket starts no value, so "[1,]" fails here.
      if (!value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      skipBlanks();
      if (peek(',')) {
        ++pos_;
        continue;
      }
      if (peek(']')) return ++pos_, true;
      return false;
    }
  }

  // Checks the form and keeps the characters as written, without converting them, so no range or
  // precision is lost.
  bool number(MiniJson::Value& out) {
    const size_t start = pos_;
    if (peek('-')) ++pos_;
    // A leading zero stands alone: of "01" only "0" is taken, and the caller then stumbles over
    // the "1".
    if (peek('0')) {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (peek('.')) {
      ++pos_;
      if (!digits()) return false;
    }
    if (peek('e') || peek('E')) {
      ++pos_;
      if (peek('+') || peek('-')) ++pos_;
      if (!digits()) return false;
    }
    out.type = MiniJson::Type::Number;
    out.text = text_.substr(start, pos_ - start);
    return true;
  }

  bool digits() {
    const size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  // Decodes into out, which may hold a partial text when the result is false.
  bool string(std::string& out) {
    ++pos_;  // opening quote
    out.clear();
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      // Raw control characters, line breaks included, must be written as escapes.
      if (c < 0x20) return false;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u':
          if (!unicodeEscape(out)) return false;
          break;
        default:
          return false;
      }
    }
    return false;
  }

  // After "\u": four hexadecimal digits, a surrogate pair as two escapes.
  bool unicodeEscape(std::string& out) {
    unsigned unit = 0;
    if (!hex4(unit)) return false;
    unsigned long code = unit;
    // A high surrogate must be followed at once by a low one. For D83D and DE00 the sum is 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (text_.compare(pos_, 2, "\\u") != 0) return false;
      pos_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A low surrogate without its high one is no character.
      return false;
    }
    // The code point goes through one wchar_t, which must therefore be wide enough for values
    // above 0xFFFF, as it is on Linux.
    out += quori::wideToUtf8(std::wstring(1, static_cast<wchar_t>(code)));
    return true;
  }

  bool hex4(unsigned& unit) {
    if (pos_ + 4 > text_.size()) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      unit <<= 4;
      if (h >= '0' && h <= '9') {
        unit |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        unit |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        unit |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  bool literal(const char* word) {
    const std::string w = word;
    // Only the start is compared, so "nullx" passes here and fails at the "x" in the caller.
    if (text_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }

  // The bounds check makes this usable at the end of the text, where it is false.
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  const std::string& text_;
  size_t pos_ = 0;
};

}  // namespace

const MiniJson::Value* MiniJson::Value::member(const std::string& name) const {
  if (type != Type::Object) return nullptr;
  // Searching from the back lets the last duplicate win: {"a":1,"a":2} gives 2.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

std::string MiniJson::Value::memberText(const std::string& name) const {
  const Value* m = member(name);
  // An absent member, a number and an empty string all give "", so callers can't tell them apart
  // here.
  return m && m->type == Type::String ? m->text : "";
}

// Works down the tree first and clears the lists afterwards; clearing first would free the texts
// before they were overwritten.
void MiniJson::Value::wipe() {
  wipeSecret(text);
  for (Value& item : items) item.wipe();
  for (auto& [name, value] : members) {
    wipeSecret(name);
    value.wipe();
  }
  items.clear();
  members.clear();
  type = Type::Null;
}

bool MiniJson::parse(const std::string& text, Value& out) {
  // Earlier content goes first, so text must not be a string inside out.
  out.wipe();
  Reader reader(text);
  if (reader.document(out)) return true;
  // A failed parse may have filled part of the tree; the caller gets an empty Null value instead.
  out.wipe();
  return false;
}

std::string MiniJson::quote(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // As unsigned, the bytes of UTF-8 sequences are 0x80 or more and pass through; a signed char
    // would make them negative and below 0x20.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quori::ui
