#include "host/JsonWrapper.h"

#include "host/ParseException.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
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
  // Comments allowed, text after the root ignored (the Firefox read pads the
  // request with NUL bytes), nesting bounded so no text can exhaust the stack.
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = 256;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string messages;
  bool ok = false;
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &messages);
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
