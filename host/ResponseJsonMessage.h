#pragma once

#include "host/CommandMessage.h"

#include <memory>

namespace QuorivaneLibrary {

class ResponseJsonMessage : public CommandMessage {
 public:
  class Impl;
  // Parses text at once; ParseException when it is not a JSON object.
  explicit ResponseJsonMessage(std::string text);
  // An answer the host built: root and its compact text (JsonWrapper::
  // toCompactText), taken as they are; toString gives that text back.
  ResponseJsonMessage(std::string compactText, Json::Value root);
  ~ResponseJsonMessage() override;
  std::string getText() override;
  Json::Value getJson() override;
  const Json::Value* parsedRoot() override;
  std::string toString() override;
  std::string get(std::string key) override;

 private:
  std::unique_ptr<Impl> impl_;
  bool textIsCompact_ = false;
};

}  // namespace QuorivaneLibrary
