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
  // The member as JsonWrapper::memberText reads it; a list or object as its
  // compact text (a line feed at the end), or, when that is longer than
  // kMaxMemberTextBytes, its first kMaxMemberTextBytes bytes. A caller that
  // needs all of a longer one writes it from parsedRoot.
  std::string get(std::string key) override;
  void setImpl(Impl* impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace QuorivaneLibrary
