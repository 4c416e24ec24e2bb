#pragma once

#include "host/JsonWrapper.h"

#include <json/value.h>

#include <cstddef>
#include <string>
#include <vector>

namespace QuorivaneLibrary {

// State shared by the two JSON message classes: the text, its root and the
// wrapper that reads members. The root's long strings may point into the
// text (a request may carry megabytes of content), so the two are kept
// together and never copied.
struct MessageImpl {
  // Parses text; ParseException when it is not a JSON object.
  explicit MessageImpl(std::string text) : text(std::move(text)) {
    root = JsonWrapper::parseInPlace(this->text, cutQuotes);
  }
  // A root already parsed (or built) and its text.
  MessageImpl(std::string text, Json::Value root) : text(std::move(text)), root(std::move(root)) {}
  MessageImpl(const MessageImpl&) = delete;
  MessageImpl& operator=(const MessageImpl&) = delete;

  // The text as it was given.
  std::string givenText() const {
    std::string given = text;
    for (std::size_t quote : cutQuotes) given[quote] = '"';
    return given;
  }

  // The text, with a NUL over the closing quote of each string the root
  // points into (at the offsets in cutQuotes).
  std::string text;
  std::vector<std::size_t> cutQuotes;
  JsonWrapper wrapper;
  Json::Value root;
};

}  // namespace QuorivaneLibrary
