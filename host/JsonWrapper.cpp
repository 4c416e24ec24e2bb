#include "host/JsonWrapper.h"

#include "host/ParseException.h"

#include <json/reader.h>
#include <json/writer.h>

#include <stdexcept>

namespace QuorivaneLibrary {

Json::Value JsonWrapper::parse(std::string text) {
  Json::Value root;
  std::string errors;
  if (!parseObject(text, root, &errors)) {
    throw ParseException("Error while parsing request: " + text + "\n" + errors);
  }
  return root;
}

bool JsonWrapper::parseObject(const std::string& text, Json::Value& root, std::string* errors) {
  // The reader with its default features: comments allowed, text after the
  // root ignored (the Firefox read pads the request with NUL bytes), no
  // trailing commas, no byte-order mark, no leading '+'. Its own nesting limit
  // (1000 levels) ends a deep text with an exception long before the stack
  // runs out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader reader;
#pragma GCC diagnostic pop
  Json::Value parsed;
  std::string messages;
  bool ok = false;
  try {
    ok = reader.parse(text.data(), text.data() + text.size(), parsed, false);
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

std::string JsonWrapper::getString(Json::Value value, std::string key) {
  return memberText(value, key);
}

Json::Value JsonWrapper::getValue(Json::Value value, std::string key) {
  return memberValue(value, key);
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

std::string JsonWrapper::toCompactText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = false;
  builder["commentStyle"] = "None";
  return Json::writeString(builder, value) + "\n";
}

}  // namespace QuorivaneLibrary
