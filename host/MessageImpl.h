#pragma once

#include "host/JsonWrapper.h"

#include <json/value.h>

#include <string>

namespace QuorivaneLibrary {

// State shared by the two JSON message classes: the text, its root and the
// wrapper that reads members.
struct MessageImpl {
  explicit MessageImpl(std::string text)
      : text(std::move(text)), root(JsonWrapper::parseText(this->text)) {}
  // A root already parsed (or built) and its text.
  MessageImpl(std::string text, Json::Value root) : text(std::move(text)), root(std::move(root)) {}
  std::string text;
  JsonWrapper wrapper;
  Json::Value root;
};

}  // namespace QuorivaneLibrary
