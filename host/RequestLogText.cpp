#include "host/RequestLogText.h"

#include "LogValueText.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"

#include <algorithm>
#include <cctype>

namespace QuorivaneLibrary {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One JSON string starting at the quote at begin: its decoded text (code
// units above 0x7F only as placeholders), where it ends (after the closing
// quote, or at the end of the text), and where, in the raw text, its first
// "?" or "#" starts (npos when none).
struct StringToken {
  std::string decoded;
  std::size_t end = 0;
  std::size_t query = std::string::npos;
  char queryMark = '?';
  bool closed = false;
};

StringToken scanString(const std::string& text, std::size_t begin) {
  StringToken token;
  std::size_t i = begin + 1;
  while (i < text.size()) {
    const std::size_t start = i;
    char c = text[i];
    if (c == '"') {
      token.closed = true;
      ++i;
      break;
    }
    if (c == '\\' && i + 1 < text.size()) {
      const char e = text[i + 1];
      i += 2;
      if (e == 'u' && i + 4 <= text.size()) {
        int value = 0;
        for (int k = 0; k < 4 && value >= 0; ++k) {
          const int h = hexValue(text[i + k]);
          value = h < 0 ? -1 : value * 16 + h;
        }
        if (value >= 0) i += 4;
        c = value >= 0 && value < 0x80 ? static_cast<char>(value) : '\x7f';
      } else {
        c = e;
      }
    } else {
      ++i;
    }
    if ((c == '?' || c == '#') && token.query == std::string::npos) {
      token.query = start;
      token.queryMark = c;
    }
    // Only keys and the download address are compared: a long decoded text
    // is never needed whole.
    if (token.decoded.size() <= kMaxLoggedValueLength) token.decoded.push_back(c);
  }
  token.end = i;
  return token;
}

bool structural(char c) {
  return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' ||
         std::isspace(static_cast<unsigned char>(c));
}

// A string token as logged: its raw text, or its length and digest when the
// text between the quotes is too long.
void appendString(std::string& out, const std::string& text, std::size_t begin, std::size_t end,
                  bool closed) {
  const std::size_t contentEnd = closed ? end - 1 : end;
  const std::size_t length = contentEnd - (begin + 1);
  if (length <= kMaxLoggedValueLength) {
    out.append(text, begin, end - begin);
    return;
  }
  out += '"';
  out += logValueText(text.data() + begin + 1, length);
  if (closed) out += '"';
}

}  // namespace

std::string requestLogText(const std::string& text) {
  if (!logInfoEnabled()) return std::string();
  const std::string& key = DictionaryFields::URL_DOWNLOADP7S_FIELD;
  std::string out;
  out.reserve(std::min<std::size_t>(text.size(), 1u << 20));
  bool keyRead = false;    // the key was the last token
  bool valueNext = false;  // the key and its colon were the last tokens
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const StringToken token = scanString(text, i);
      if (valueNext && token.query != std::string::npos) {
        std::string shown = text.substr(i, token.query - i);
        shown += token.queryMark;
        shown += "***";
        if (token.closed) shown += '"';
        appendString(out, shown, 0, shown.size(), token.closed);
      } else {
        appendString(out, text, i, token.end, token.closed);
      }
      keyRead = !valueNext && token.decoded == key;
      valueNext = false;
      i = token.end;
      continue;
    }
    if (!structural(c)) {
      // A number, a literal or anything that is not JSON, up to the next
      // structural character.
      std::size_t end = i;
      while (end < text.size() && text[end] != '"' && !structural(text[end])) ++end;
      if (end - i <= kMaxLoggedValueLength) {
        out.append(text, i, end - i);
      } else {
        out += logValueText(text.data() + i, end - i);
      }
      keyRead = false;
      valueNext = false;
      i = end;
      continue;
    }
    if (c == ':' && keyRead) {
      valueNext = true;
      keyRead = false;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      keyRead = false;
      valueNext = false;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

Json::Value withLongValuesSummarised(const Json::Value& value) {
  if (value.isObject()) {
    Json::Value summary(Json::objectValue);
    for (auto member = value.begin(); member != value.end(); ++member) {
      const char* nameEnd = nullptr;
      const char* name = member.memberName(&nameEnd);
      summary[logValueText(name, static_cast<std::size_t>(nameEnd - name))] =
          withLongValuesSummarised(*member);
    }
    return summary;
  }
  if (value.isArray()) {
    Json::Value summary(Json::arrayValue);
    for (const Json::Value& element : value) summary.append(withLongValuesSummarised(element));
    return summary;
  }
  const char* begin = nullptr;
  const char* end = nullptr;
  if (value.getString(&begin, &end)) {
    return Json::Value(logValueText(begin, static_cast<std::size_t>(end - begin)));
  }
  return value;
}

}  // namespace QuorivaneLibrary
