#pragma once

#include <json/value.h>

#include <string>

namespace QuorivaneLibrary {

// A request or an answer as it may be written to the log: the query of a
// download address ("urlDownloadp7s") can carry a signature or a token, so
// what follows its "?" is replaced by "***"; a value longer than
// kMaxLoggedValueLength (a string's text between its quotes, or a run of
// anything else up to the next quote, blank or JSON punctuation) is replaced by
// its length and SHA-256 (logValueText): documents to sign and signatures are
// never logged whole. Works on the raw text, whether it is valid JSON or not.
// Empty when the log is off.
std::string requestLogText(const std::string& text);

// value with every string and member name longer than kMaxLoggedValueLength
// replaced by its length and SHA-256 (logValueText of its bytes), as the log
// shows long values; everything else as it is. Whether the log is on or not.
// The result owns all its texts: it never points into value.
Json::Value withLongValuesSummarised(const Json::Value& value);

}  // namespace QuorivaneLibrary
