#include "host/JsonWrapper.h"

#include "host/ParseException.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <stdexcept>

namespace QuorivaneLibrary {

Json::Value JsonWrapper::parse(std::string text) {
  // Comments allowed, text after the root ignored (the Firefox read pads the
  // request with NUL bytes), nesting bounded so no text can exhaust the stack.
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = 256;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  bool ok = false;
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception& e) {  // nesting beyond the limit
    errors = e.what();
  }
  if (!ok || !root.isObject()) {
    if (ok) errors.clear();
    throw ParseException("Error while parsing request: " + text + "\n" + errors);
  }
  return root;
}

std::string JsonWrapper::getString(Json::Value value, std::string key) {
  if (!value.isObject() || !value.isMember(key)) return "";
  const Json::Value& member = value[key];
  if (member.isArray() || member.isObject()) {
    throw std::runtime_error("Type is not convertible to string");
  }
  return member.asString();
}

Json::Value JsonWrapper::getValue(Json::Value value, std::string key) {
  if (!value.isObject() || !value.isMember(key)) return Json::Value("");
  return value[key];
}

std::string JsonWrapper::toCompactText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = false;
  builder["commentStyle"] = "None";
  return Json::writeString(builder, value) + "\n";
}

}  // namespace QuorivaneLibrary
