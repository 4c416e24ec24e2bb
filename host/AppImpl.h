#pragma once

#include "host/QuoriApplication.h"
#include "host/QuoriSignerFactory.h"

#include <memory>
#include <string>

namespace QuorivaneLibrary {

class ChannelAdapter;
class Message;
class ReadStrategy;
class Receiver;
class SimpleChannel;
class WriteStrategy;

class QuoriApplication::AppImpl {
 public:
  explicit AppImpl(QuoriApplication* owner);
  virtual ~AppImpl();
  virtual std::string write();
  virtual std::string response();
  virtual bool process(std::string request);

  bool init(int argc, char** argv);
  std::string read();
  std::string emptyText() { return ""; }
  std::string programPath();

 private:
  QuoriApplication* owner_;
  QuoriSignerFactory factory_;
  SimpleChannel* channel_;
  ChannelAdapter* adapter_;
  Receiver* receiver_;
  std::unique_ptr<ReadStrategy> reader_;
  std::unique_ptr<WriteStrategy> writer_;
  char** argv_ = nullptr;
  int argc_ = 0;
  std::string requestText_;
  std::string responseText_;
  std::unique_ptr<Message> pendingRequest_;
  std::unique_ptr<Message> pendingResponse_;
};

}  // namespace QuorivaneLibrary
