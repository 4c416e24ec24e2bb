#pragma once

#include "host/CommandMessage.h"

#include <memory>

namespace QuorivaneLibrary {

class ResponseJsonMessage : public CommandMessage {
 public:
  class Impl;
  // Parses text at once; ParseException when it is not a JSON object.
  explicit ResponseJsonMessage(std::string text);
  ~ResponseJsonMessage() override;
  Json::Value getJson() override;
  std::string toString() override;
  std::string get(std::string key) override;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace QuorivaneLibrary
