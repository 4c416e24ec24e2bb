#pragma once

#include "host/JsonWrapper.h"

#include <json/value.h>

#include <string>

namespace QuorivaneLibrary {

// State shared by the two JSON message classes: the text, its root and the
// wrapper that reads members.
struct MessageImpl {
  explicit MessageImpl(std::string text) : text(std::move(text)), root(wrapper.parse(this->text)) {}
  std::string text;
  JsonWrapper wrapper;
  Json::Value root;
};

}  // namespace QuorivaneLibrary
