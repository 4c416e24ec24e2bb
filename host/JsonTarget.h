/*
 * Abstract parsing of JSON text and lookup of members by key.
 */
#pragma once

#include <json/value.h>

#include <string>

namespace QuorivaneLibrary {

class JsonTarget {
 public:
  virtual ~JsonTarget() = default;
  virtual Json::Value parse(std::string text) = 0;
  // Taking value by copy duplicates the whole tree for an lvalue argument.
  virtual std::string getString(Json::Value value, std::string key) = 0;
  virtual Json::Value getValue(Json::Value value, std::string key) = 0;
};

}  // namespace QuorivaneLibrary
