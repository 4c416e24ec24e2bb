#pragma once

#include "host/CommandMessage.h"

#include <memory>

namespace QuorivaneLibrary {

class JsonMessage : public CommandMessage {
 public:
  class Impl;
  // Parses text at once; ParseException when it is not a JSON object.
  explicit JsonMessage(std::string text);
  ~JsonMessage() override;
  std::string getText() override;
  Json::Value getJson() override;
  const Json::Value* parsedRoot() override;
  std::string toString() override;
  std::string get(std::string key) override;
  void setImpl(Impl* impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace QuorivaneLibrary
