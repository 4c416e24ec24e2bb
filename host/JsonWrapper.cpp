#include "host/JsonWrapper.h"

#include "host/ParseException.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace QuorivaneLibrary {

Json::Value JsonWrapper::parse(std::string text) { return parseText(text); }

Json::Value JsonWrapper::parseText(const std::string& text) {
  Json::Value root;
  std::string errors;
  if (!parseObject(text, root, &errors)) {
    throw ParseException("Error while parsing request: " + text + "\n" + errors);
  }
  return root;
}

namespace {

// The reader with its default features: comments allowed, text after the root
// ignored (the Firefox read pads the request with NUL bytes), no trailing
// commas, no byte-order mark, no leading '+'. Its own nesting limit (1000
// levels) ends a deep text with an exception long before the stack runs out.
bool readObject(const char* begin, const char* end, Json::Value& root, std::string* errors) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader reader;
#pragma GCC diagnostic pop
  Json::Value parsed;
  std::string messages;
  bool ok = false;
  try {
    ok = reader.parse(begin, end, parsed, false);
    if (!ok) messages = reader.getFormattedErrorMessages();
  } catch (const std::exception& e) {  // nesting beyond the limit
    messages = e.what();
  }
  if (!ok || !parsed.isObject()) {
    if (errors) *errors = ok ? "" : messages;
    return false;
  }
  root = std::move(parsed);
  return true;
}

// Requests from this size on are read with their long strings set aside.
constexpr std::size_t kLargeText = 256 * 1024;
// A string literal from this length on is set aside.
constexpr std::size_t kLongLiteral = 4096;
// What stands for a set-aside literal in the short text: a raw control byte
// (which the reader keeps as it is) and the literal's number. A text holding
// that byte, raw or as "\u0001", is read whole, so no string of the request
// itself can pass for a stand-in.
constexpr char kStandInMark = '\x01';
const std::string kStandInPrefix = std::string(1, kStandInMark) + "quori-set-aside-";

struct LongLiteral {
  std::size_t begin;  // offset of the first character after the opening quote
  std::size_t end;    // offset of the closing quote
};

// Finds where each set-aside literal's stand-in is in the tree. False when
// the stand-ins found are not exactly the literals set aside once each (a
// stand-in as an object key, a request text holding one, a literal after the
// root).
class StandInFinder {
 public:
  explicit StandInFinder(std::size_t literalCount) : places_(literalCount, nullptr) {}

  // The value standing for each literal, by the literal's number.
  bool findIn(Json::Value& root) {
    if (!visit(root)) return false;
    return std::find(places_.begin(), places_.end(), nullptr) == places_.end();
  }
  const std::vector<Json::Value*>& places() const { return places_; }

 private:
  bool visit(Json::Value& value) {
    if (value.isArray() || value.isObject()) {
      for (Json::Value& member : value) {
        if (!visit(member)) return false;
      }
      return true;
    }
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value.getString(&begin, &end)) return true;
    const std::size_t length = static_cast<std::size_t>(end - begin);
    if (length < kStandInPrefix.size() ||
        kStandInPrefix.compare(0, std::string::npos, begin, kStandInPrefix.size()) != 0) {
      return true;
    }
    std::size_t index = 0;
    for (const char* c = begin + kStandInPrefix.size(); c != end; ++c) {
      if (*c < '0' || *c > '9' || index > places_.size()) return false;
      index = index * 10 + static_cast<std::size_t>(*c - '0');
    }
    if (index >= places_.size() || places_[index] != nullptr) return false;
    places_[index] = &value;
    return true;
  }

  std::vector<Json::Value*> places_;
};

// The first of '"', '\\', NUL and the stand-in mark in [from, end), or end.
const char* findStringStop(const char* from, const char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i mark = _mm_set1_epi8(kStandInMark);
  const __m128i nul = _mm_setzero_si128();
  for (; end - from >= 16; from += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                     _mm_or_si128(_mm_cmpeq_epi8(block, mark), _mm_cmpeq_epi8(block, nul)));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return from + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; from != end; ++from) {
    if (*from == '"' || *from == '\\' || *from == kStandInMark || *from == '\0') return from;
  }
  return end;
}

const char* skipComment(const char* c, const char* end);

// Reads a large text as the reader would, with each long string literal that
// holds no escape set aside: the reader then runs over a short text and the
// strings are put back afterwards (without escapes a literal's text is its
// value). inPlace null: they are put back as copies. Otherwise inPlace is
// the text itself, and each goes back as a reference into it, ended by a NUL
// written over its closing quote, whose offset is added to cutQuotes. False,
// root and text untouched, whenever the text is anything but plain: a '/'
// outside strings and comments that starts no comment, an unterminated
// string, a reading error or stand-ins that do not match; the caller then
// reads the whole text. Comments are skipped as the reader skips them.
bool readWithLongStringsSetAside(const std::string& text, Json::Value& root, std::string* inPlace,
                                 std::vector<std::size_t>* cutQuotes) {
  std::vector<LongLiteral> literals;
  std::string shortText;
  const char* const textStart = text.data();
  const char* const textEnd = textStart + text.size();
  const char* copied = textStart;
  for (const char* c = textStart; c != textEnd; ++c) {
    if (*c == kStandInMark) return false;
    if (*c == '/') {
      const char* const after = skipComment(c, textEnd);
      if (after == c + 1) return false;
      c = after - 1;
      continue;
    }
    if (*c != '"') continue;
    const char* const begin = c + 1;
    bool escaped = false;
    const char* close = findStringStop(begin, textEnd);
    while (close != textEnd && *close != '"') {
      // A raw NUL would end a string kept in place early.
      if (*close == kStandInMark || *close == '\0') return false;
      // A backslash: the character after it is escaped.
      escaped = true;
      if (++close == textEnd) return false;
      if (textEnd - close >= 5 && std::equal(close, close + 5, "u0001")) return false;
      close = findStringStop(close + 1, textEnd);
    }
    if (close == textEnd) return false;
    if (!escaped && static_cast<std::size_t>(close - begin) >= kLongLiteral) {
      shortText.append(copied, begin);
      shortText += kStandInPrefix;
      shortText += std::to_string(literals.size());
      literals.push_back({static_cast<std::size_t>(begin - textStart),
                          static_cast<std::size_t>(close - textStart)});
      copied = close;
    }
    c = close;
  }
  if (literals.empty()) return false;
  shortText.append(copied, textEnd);

  Json::Value parsed;
  if (!readObject(shortText.data(), shortText.data() + shortText.size(), parsed, nullptr)) {
    return false;
  }
  StandInFinder finder(literals.size());
  if (!finder.findIn(parsed)) return false;
  for (std::size_t i = 0; i < literals.size(); ++i) {
    Json::Value& place = *finder.places()[i];
    const LongLiteral& literal = literals[i];
    if (inPlace == nullptr) {
      place = Json::Value(textStart + literal.begin, textStart + literal.end);
    } else {
      (*inPlace)[literal.end] = '\0';
      cutQuotes->push_back(literal.end);
      place = Json::Value(Json::StaticString(inPlace->data() + literal.begin));
    }
  }
  root = std::move(parsed);
  return true;
}

// Where a comment that starts at c (a '/' outside strings) ends, as the
// reader skips it: "/*" up to the next "*/", "//" up to the next line end. A
// '/' that starts no comment is left to the reader (it refuses it).
const char* skipComment(const char* c, const char* end) {
  if (end - c < 2) return c + 1;
  if (c[1] == '*') {
    for (const char* at = c + 2; end - at >= 2; ++at) {
      if (at[0] == '*' && at[1] == '/') return at + 2;
    }
    return end;
  }
  if (c[1] == '/') {
    for (const char* at = c + 2; at != end; ++at) {
      if (*at == '\n' || *at == '\r') return at + 1;
    }
    return end;
  }
  return c + 1;
}

// Whether c can belong to a number as the reader reads one: digits, a
// fraction, an exponent.
bool isNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Whether the number of length characters at number is too large for a
// double, which the reader cannot hold: it ends the reading with an error.
// Without an exponent, a number of fewer than 309 characters is below the
// largest double.
bool beyondDoubleRange(const char* number, std::size_t length) {
  constexpr std::size_t kShortestOverflowingDigits = 309;
  const char* const end = number + length;
  const bool exponent =
      std::find_if(number, end, [](char c) { return c == 'e' || c == 'E'; }) != end;
  if (!exponent && length < kShortestOverflowingDigits) return false;
  // As the reader converts it: the C locale's strtod, infinite when too large.
  return std::isinf(std::strtod(std::string(number, length).c_str(), nullptr));
}

}  // namespace

JsonWrapper::ReadingBound JsonWrapper::exceededReadingBound(const std::string& text,
                                                            const ReadingBounds& bounds) {
  std::size_t count = 1;
  std::size_t depth = 0;
  const char* const end = text.data() + text.size();
  for (const char* c = text.data(); c != end;) {
    switch (*c) {
      case '"': {
        // As the reader reads a string: a backslash escapes the next byte.
        const char* close = findStringStop(c + 1, end);
        while (close != end && *close != '"') {
          if (*close == '\\' && ++close == end) break;
          close = findStringStop(close + 1, end);
        }
        if (close == end) return ReadingBound::kNone;  // the reader stops there
        const bool longString = static_cast<std::size_t>(close - c - 1) > bounds.maxNameBytes;
        c = close + 1;
        if (longString) {
          // A member name when a colon follows (blanks and comments between).
          const char* next = c;
          while (next != end && (std::isspace(static_cast<unsigned char>(*next)) || *next == '/')) {
            next = *next == '/' ? skipComment(next, end) : next + 1;
          }
          if (next != end && *next == ':') return ReadingBound::kMemberName;
        }
        continue;
      }
      case '/':
        c = skipComment(c, end);
        continue;
      case '[':
      case '{':
        if (++depth > bounds.maxDepth) return ReadingBound::kDepth;
        if (++count > bounds.maxValues) return ReadingBound::kValues;
        break;
      case ',':
        if (++count > bounds.maxValues) return ReadingBound::kValues;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        const char* const number = c;
        while (c != end && isNumberCharacter(*c)) ++c;
        const auto length = static_cast<std::size_t>(c - number);
        if (length > bounds.maxNumberChars || beyondDoubleRange(number, length)) {
          return ReadingBound::kNumber;
        }
        continue;
      }
      default:
        break;
    }
    ++c;
  }
  return ReadingBound::kNone;
}

bool JsonWrapper::parseObject(const std::string& text, Json::Value& root, std::string* errors) {
  if (text.size() >= kLargeText && readWithLongStringsSetAside(text, root, nullptr, nullptr)) {
    return true;
  }
  return readObject(text.data(), text.data() + text.size(), root, errors);
}

Json::Value JsonWrapper::parseInPlace(std::string& text, std::vector<std::size_t>& cutQuotes) {
  Json::Value root;
  if (text.size() >= kLargeText && readWithLongStringsSetAside(text, root, &text, &cutQuotes)) {
    return root;
  }
  return parseText(text);
}

std::string JsonWrapper::getString(Json::Value value, std::string key) {
  return memberText(value, key);
}

Json::Value JsonWrapper::getValue(Json::Value value, std::string key) {
  return memberValue(value, key);
}

const Json::Value* JsonWrapper::findMember(const Json::Value& object, const std::string& key) {
  return object.isObject() ? object.find(key.data(), key.data() + key.size()) : nullptr;
}

std::string JsonWrapper::memberText(const Json::Value& object, const std::string& key) {
  if (!object.isObject() || !object.isMember(key)) return "";
  const Json::Value& member = object[key];
  if (member.isArray() || member.isObject()) {
    throw std::runtime_error("Type is not convertible to string");
  }
  return member.asString();
}

Json::Value JsonWrapper::memberValue(const Json::Value& object, const std::string& key) {
  if (!object.isObject() || !object.isMember(key)) return Json::Value("");
  return object[key];
}

namespace {

const Json::StreamWriterBuilder& compactWriter() {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = false;
    b["commentStyle"] = "None";
    return b;
  }();
  return builder;
}

// The bytes the library's writer writes as they stand in a string.
constexpr std::array<bool, 256> kWrittenAsItStands = [] {
  std::array<bool, 256> table{};
  for (int byte = 0x20; byte < 0x7f; ++byte) table[byte] = byte != '"' && byte != '\\';
  return table;
}();

// The bytes the library's writer reads as one character at c: it decodes
// UTF-8 leniently, a lead byte taking the bytes its value announces whatever
// they are, provided the string holds that many; any other byte stands alone.
std::size_t characterLength(const char* c, const char* end) {
  const auto lead = static_cast<unsigned char>(*c);
  std::size_t length = 1;
  if (lead >= 0xF0 && lead < 0xF8) {
    length = 4;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
  } else if (lead >= 0x80 && lead < 0xE0) {
    length = 2;
  }
  return static_cast<std::size_t>(end - c) < length ? 1 : length;
}

// The code point the library's writer decodes from the character of length
// bytes at c (see characterLength), or U+FFFD where it finds none: a lead
// byte alone, an overlong form, a surrogate.
unsigned decodedCodePoint(const char* c, std::size_t length) {
  const auto byte = [c](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(c[i]));
  };
  constexpr unsigned kReplacement = 0xFFFD;
  const unsigned lead = byte(0);
  switch (length) {
    case 2: {
      const unsigned point = ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
      return point < 0x80 ? kReplacement : point;
    }
    case 3: {
      const unsigned point = ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
      if (point >= 0xD800 && point <= 0xDFFF) return kReplacement;
      return point < 0x800 ? kReplacement : point;
    }
    case 4: {
      const unsigned point = ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                             ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
      return point < 0x10000 ? kReplacement : point;
    }
    default:
      return lead < 0x80 ? lead : kReplacement;
  }
}

// The bytes the library's writer writes for each ASCII byte in a string: the
// byte itself, a short escape (\" \\ \b \f \n \r \t) or \u00XX for the other
// controls (DEL is written as it stands).
constexpr std::array<unsigned char, 128> kAsciiWrittenSize = [] {
  std::array<unsigned char, 128> table{};
  for (int byte = 0; byte < 128; ++byte) table[byte] = byte < 0x20 ? 6 : 1;
  for (const char shortEscape : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) {
    table[static_cast<unsigned char>(shortEscape)] = 2;
  }
  return table;
}();

// The bytes the library's writer writes for the character at c, whose first
// byte is not ASCII, and (in *length) the bytes it reads as that character:
// one \uXXXX, or a surrogate pair beyond the Basic Multilingual Plane.
std::size_t nonAsciiWrittenSize(const char* c, const char* end, std::size_t* length) {
  *length = characterLength(c, end);
  return *length == 4 && decodedCodePoint(c, 4) >= 0x10000 ? 12 : 6;
}

// The bytes the library's writer writes between the quotes of the string
// [begin, end), counted a block of bytes at a time: a block of ASCII is
// counted whole from how many of its bytes are escaped, and only characters
// that are not ASCII are decoded one by one.
std::size_t escapedSize(const char* begin, const char* end) {
  std::size_t size = 0;
  const char* c = begin;
#ifdef __SSE2__
  const __m128i firstPrintable = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lowestShort = _mm_set1_epi8('\b' - 1);
  const __m128i highestShort = _mm_set1_epi8('\r' + 1);
  const __m128i verticalTab = _mm_set1_epi8('\v');
  const __m128i one = _mm_set1_epi8(1);
  const __m128i four = _mm_set1_epi8(4);
  const __m128i five = _mm_set1_epi8(5);
  const __m128i lastBeforeNeverLead = _mm_set1_epi8(static_cast<char>(0xF7));
  while (end - c >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const auto nonAscii = static_cast<unsigned>(_mm_movemask_epi8(block));
    if (nonAscii == 0) {
      // Signed comparisons: every byte here is below 0x80.
      const __m128i control = _mm_cmplt_epi8(block, firstPrintable);
      const __m128i shortControl = _mm_andnot_si128(
          _mm_cmpeq_epi8(block, verticalTab),
          _mm_and_si128(_mm_cmpgt_epi8(block, lowestShort), _mm_cmplt_epi8(block, highestShort)));
      const __m128i quoted =
          _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash));
      // Each byte's size: 1, 5 more for a control, 4 fewer again for a short
      // escape, 1 more for '"' and '\\'; summed in two halves of 8.
      const __m128i sizes = _mm_sub_epi8(
          _mm_add_epi8(_mm_add_epi8(one, _mm_and_si128(control, five)), _mm_and_si128(quoted, one)),
          _mm_and_si128(shortControl, four));
      const __m128i halves = _mm_sad_epu8(sizes, _mm_setzero_si128());
      size += static_cast<std::size_t>(_mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4));
      c += 16;
      continue;
    }
    if (nonAscii == 0xFFFF &&
        _mm_movemask_epi8(_mm_cmpgt_epi8(block, lastBeforeNeverLead)) == 0xFFFF) {
      // Bytes from 0xF8 on lead no character: each is written as U+FFFD.
      size += 16 * 6;
      c += 16;
      continue;
    }
    // The ASCII bytes before the first that is not, then the characters
    // that are not ASCII, up to the next ASCII byte.
    for (const char* ascii = c + __builtin_ctz(nonAscii); c != ascii; ++c) {
      size += kAsciiWrittenSize[static_cast<unsigned char>(*c)];
    }
    while (c != end && static_cast<unsigned char>(*c) >= 0x80) {
      std::size_t length = 0;
      size += nonAsciiWrittenSize(c, end, &length);
      c += length;
    }
  }
#endif
  while (c != end) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x80) {
      size += kAsciiWrittenSize[byte];
      ++c;
    } else {
      std::size_t length = 0;
      size += nonAsciiWrittenSize(c, end, &length);
      c += length;
    }
  }
  return size;
}

// "\uXXXX" for a UTF-16 unit, in the library's lower-case digits.
template <typename Output>
void appendUnicodeEscape(Output& out, unsigned unit) {
  static const char kDigits[] = "0123456789abcdef";
  const char text[6] = {'\\',
                        'u',
                        kDigits[(unit >> 12) & 0xF],
                        kDigits[(unit >> 8) & 0xF],
                        kDigits[(unit >> 4) & 0xF],
                        kDigits[unit & 0xF]};
  out.append(text, text + sizeof text);
}

// Where CompactWriter counts the bytes it would write instead of keeping them.
class ByteCount {
 public:
  ByteCount& operator+=(char) {
    ++size_;
    return *this;
  }
  ByteCount& operator+=(const std::string& text) {
    size_ += text.size();
    return *this;
  }
  ByteCount& operator+=(const char* text) {
    size_ += std::char_traits<char>::length(text);
    return *this;
  }
  void append(const char* begin, const char* end) {
    size_ += static_cast<std::size_t>(end - begin);
  }
  void add(std::size_t bytes) { size_ += bytes; }
  void reserve(std::size_t) {}
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

// Where CompactWriter hands what it writes to a sink, in pieces of about
// kPieceBytes, instead of keeping it.
class SinkOutput {
 public:
  explicit SinkOutput(const std::function<void(const char*, std::size_t)>& sink) : sink_(sink) {}
  SinkOutput& operator+=(char c) {
    buffer_ += c;
    return written(1);
  }
  SinkOutput& operator+=(const std::string& text) {
    buffer_ += text;
    return written(text.size());
  }
  SinkOutput& operator+=(const char* text) { return *this += std::string(text); }
  void append(const char* begin, const char* end) {
    const auto length = static_cast<std::size_t>(end - begin);
    if (length < kPieceBytes) {
      buffer_.append(begin, end);
    } else {  // handed on where it lies
      flush();
      sink_(begin, length);
    }
    written(length);
  }
  void reserve(std::size_t) {}
  std::size_t size() const { return size_; }
  // Hands on what is still held.
  void flush() {
    if (!buffer_.empty()) sink_(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kPieceBytes = 64 * 1024;

  SinkOutput& written(std::size_t length) {
    size_ += length;
    if (buffer_.size() >= kPieceBytes) flush();
    return *this;
  }

  const std::function<void(const char*, std::size_t)>& sink_;
  std::string buffer_;
  std::size_t size_ = 0;
};

// Writes values as the library's compact writer does (without the final line
// feed) to out, a std::string, a ByteCount or a SinkOutput. With a limit, it stops soon after out
// holds more than limit bytes, having written at most a few times limit: what it wrote up to limit
// is the start of the whole text.
template <typename Output>
class CompactWriter {
 public:
  explicit CompactWriter(Output& out, std::size_t limit = std::numeric_limits<std::size_t>::max())
      : out_(out), limit_(limit) {}

  void write(const Json::Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (value.isObject()) {
      out_ += '{';
      bool first = true;
      for (auto member = value.begin(); member != value.end() && !full(); ++member) {
        if (!first) out_ += ',';
        first = false;
        const char* nameEnd = nullptr;
        const char* name = member.memberName(&nameEnd);
        quote(name, nameEnd);
        out_ += ':';
        write(*member);
      }
      out_ += '}';
    } else if (value.isArray()) {
      out_ += '[';
      // In order, without looking each index up again.
      bool first = true;
      for (auto element = value.begin(); element != value.end() && !full(); ++element) {
        if (!first) out_ += ',';
        first = false;
        write(*element);
      }
      out_ += ']';
    } else if (value.getString(&begin, &end)) {
      quote(begin, end);
    } else if (value.isBool()) {
      out_ += value.asBool() ? "true" : "false";
    } else if (value.isNull()) {
      out_ += "null";
    } else if (value.type() == Json::intValue) {
      out_ += std::to_string(value.asLargestInt());
    } else if (value.type() == Json::uintValue) {
      out_ += std::to_string(value.asLargestUInt());
    } else {  // real numbers: the library's own digits
      out_ += Json::writeString(compactWriter(), value);
    }
  }

  // The string [begin, end), quoted as write quotes a string value.
  void writeString(const char* begin, const char* end) { quote(begin, end); }

 private:
  bool full() const { return out_.size() > limit_; }

  // A quoted string as the library's writer quotes it. Printable ASCII other
  // than '"' and '\\' is written as it stands (the bulk of every large
  // answer), other ASCII as the library writes it, and
  // non-ASCII characters escaped as it escapes them: megabytes of bytes it
  // escapes cost their escaped size and no more. A ByteCount is given the
  // size alone (escapedSize), nothing being written.
  void quote(const char* begin, const char* end) {
    // Each byte is written as one byte or more, and a character's bytes are
    // written together: beyond the room left, its last character's bytes
    // (at most four) are all that is needed.
    if (limit_ != std::numeric_limits<std::size_t>::max()) {
      const std::size_t needed = full() ? 0 : limit_ - out_.size() + 4;
      if (static_cast<std::size_t>(end - begin) > needed) end = begin + needed;
    }
    if constexpr (std::is_same_v<Output, ByteCount>) {
      out_.add(2 + escapedSize(begin, end));  // and the quotes
      return;
    }
    const char* c = begin;
    while (c != end && kWrittenAsItStands[static_cast<unsigned char>(*c)]) ++c;
    if (c == end) {
      // Room for what usually closes an answer too, so that a string of
      // megabytes is copied once.
      out_.reserve(out_.size() + static_cast<std::size_t>(end - begin) + 64);
      out_ += '"';
      out_.append(begin, end);
      out_ += '"';
    } else {
      out_ += '"';
      while (begin != end) {
        const char* run = begin;
        while (run != end && kWrittenAsItStands[static_cast<unsigned char>(*run)]) ++run;
        out_.append(begin, run);
        begin = run;
        if (begin == end) break;
        const auto byte = static_cast<unsigned char>(*begin);
        if (byte < 0x80) {
          appendAsciiInString(byte);
          ++begin;
        } else {
          // Escaped as the library escapes it, beyond the Basic Multilingual
          // Plane as a surrogate pair.
          const std::size_t length = characterLength(begin, end);
          unsigned point = decodedCodePoint(begin, length);
          if (point < 0x10000) {
            appendUnicodeEscape(out_, point);
          } else {
            point -= 0x10000;
            appendUnicodeEscape(out_, 0xD800 + ((point >> 10) & 0x3FF));
            appendUnicodeEscape(out_, 0xDC00 + (point & 0x3FF));
          }
          begin += length;
        }
      }
      out_ += '"';
    }
  }

  // An ASCII byte the library's writer does not write as it stands, as it
  // writes it: the short escapes, \u00XX for the other controls, DEL as it is.
  void appendAsciiInString(unsigned char byte) {
    switch (byte) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (byte < 0x20) {
          appendUnicodeEscape(out_, byte);
        } else {
          out_ += static_cast<char>(byte);
        }
    }
  }

  Output& out_;
  const std::size_t limit_;
};

}  // namespace

std::string JsonWrapper::toCompactText(const Json::Value& value) {
  // The library's compact writer, byte for byte, without its per-character
  // stream output on large strings.
  std::string text;
  CompactWriter<std::string>(text).write(value);
  text += '\n';
  return text;
}

void JsonWrapper::writeCompactText(const Json::Value& value,
                                   const std::function<void(const char*, std::size_t)>& sink) {
  SinkOutput out(sink);
  CompactWriter<SinkOutput>(out).write(value);
  out += '\n';
  out.flush();
}

std::size_t JsonWrapper::compactTextSize(const Json::Value& value) {
  ByteCount count;
  CompactWriter<ByteCount>(count).write(value);
  return count.size() + 1;  // and the line feed
}

std::size_t JsonWrapper::compactStringSize(const char* begin, const char* end) {
  ByteCount count;
  CompactWriter<ByteCount>(count).writeString(begin, end);
  return count.size();
}

std::string JsonWrapper::toCompactTextPrefix(const Json::Value& value, std::size_t maxBytes) {
  std::string text;
  CompactWriter<std::string>(text, maxBytes).write(value);
  text += '\n';
  if (text.size() > maxBytes) text.resize(maxBytes);
  return text;
}

}  // namespace QuorivaneLibrary
