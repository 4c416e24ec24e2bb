#pragma once

#include "host/JsonTarget.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace QuorivaneLibrary {

// Parses texts into JSON objects and reads their members.
class JsonWrapper : public JsonTarget {
 public:
  // The root of text, which must be a JSON object; else ParseException.
  Json::Value parse(std::string text) override;
  // The member as text: "" when absent or null; numbers and booleans as their
  // text; an array or object member throws std::runtime_error.
  std::string getString(Json::Value value, std::string key) override;
  // A copy of the member, or the string "" when absent.
  Json::Value getValue(Json::Value value, std::string key) override;

  // The member of object named key where it lies, or null when object is no
  // object or has no such member.
  static const Json::Value* findMember(const Json::Value& object, const std::string& key);

  // The same two readings without copying the object they read from (a
  // request may carry megabytes of content).
  static std::string memberText(const Json::Value& object, const std::string& key);
  static Json::Value memberValue(const Json::Value& object, const std::string& key);

  // parse without copying the text.
  static Json::Value parseText(const std::string& text);

  // parseText without copying the long strings of a large text (megabytes of
  // content): the root's strings point into text, each ended by a NUL written
  // over its closing quote, whose offset is added to cutQuotes. text must
  // neither change nor go while the root or any copy of it lives.
  static Json::Value parseInPlace(std::string& text, std::vector<std::size_t>& cutQuotes);

  // Reads text as parse does; false (root untouched, errors filled) where
  // parse would throw.
  static bool parseObject(const std::string& text, Json::Value& root,
                          std::string* errors = nullptr);

  // The bounds a request's text is held to before any tree is built.
  struct ReadingBounds {
    std::size_t maxValues;       // JSON values, counted as exceededReadingBound says
    std::size_t maxNameBytes;    // bytes of a member name, between its quotes
    std::size_t maxNumberChars;  // characters of a number
    std::size_t maxDepth;        // lists and objects one inside another, the root included
  };
  enum class ReadingBound { kNone, kValues, kMemberName, kNumber, kDepth };

  // The first of bounds that text, as the reader reads it (strings and
  // comments skipped), exceeds, or kNone. One pass over the text, nothing
  // allocated, before any tree is built. Values are counted as every '[',
  // '{' and ',' outside strings and comments, plus one: the number of values
  // plus one for each empty list or object. A number is measured as the run
  // of digits, '.', 'e', 'E', '+' and '-' that starts at a digit or '-'; one
  // too large for a double (1e999), which the reader cannot hold, is over
  // the number bound whatever its length. Depth is counted on the same
  // brackets: each '[' and '{' opens a level, each ']' and '}' closes one.
  static ReadingBound exceededReadingBound(const std::string& text, const ReadingBounds& bounds);

  // The compact text of a value: no blanks, members in byte order of their
  // names, non-ASCII escaped, one line feed at the end.
  static std::string toCompactText(const Json::Value& value);
  // toCompactText(value) handed to sink a piece at a time, in order, never
  // held whole: a value may be megabytes.
  static void writeCompactText(const Json::Value& value,
                               const std::function<void(const char*, std::size_t)>& sink);
  // The size of toCompactText(value), counted without writing it.
  static std::size_t compactTextSize(const Json::Value& value);
  // The bytes the string [begin, end) takes in a compact text, its quotes
  // included, counted without copying or writing it.
  static std::size_t compactStringSize(const char* begin, const char* end);
  // toCompactText of value, or its first maxBytes bytes when it is longer: at
  // a cost that follows maxBytes, however large value is.
  static std::string toCompactTextPrefix(const Json::Value& value, std::size_t maxBytes);
};

}  // namespace QuorivaneLibrary
