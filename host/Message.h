#pragma once

#include <json/value.h>

#include <string>

namespace QuorivaneLibrary {

// A request or an answer travelling on the message bus: the text it was built
// from and its parsed JSON root.
class Message {
 public:
  virtual void* reserved() { return nullptr; }
  virtual std::string getText() = 0;
  virtual Json::Value getJson() = 0;
  virtual std::string toString() = 0;
  virtual std::string get(std::string key) = 0;
  virtual ~Message() = default;
  // The parsed root itself, to read without copying it (a request may carry
  // megabytes of content); null where the message has none. Valid as long as
  // the message lives.
  virtual const Json::Value* parsedRoot() { return nullptr; }
};

// A request's root read where it lies (Message::parsedRoot), or, for a
// message that keeps none, from a copy of it (getJson). Valid as long as the
// message lives.
class RequestRoot {
 public:
  explicit RequestRoot(Message& message) : root_(message.parsedRoot()) {
    if (root_ == nullptr) {
      copy_ = message.getJson();
      root_ = &copy_;
    }
  }
  RequestRoot(const RequestRoot&) = delete;
  RequestRoot& operator=(const RequestRoot&) = delete;

  const Json::Value& get() const { return *root_; }

 private:
  Json::Value copy_;
  const Json::Value* root_;
};

}  // namespace QuorivaneLibrary
