#include "host/AppImpl.h"

#include "host/ChannelAdapter.h"
#include "host/JsonWrapper.h"
#include "host/ReadFromConsoleChrome.h"
#include "host/ReadFromConsoleFireFox.h"
#include "host/ReadFromConsoleIE.h"
#include "host/Receiver.h"
#include "host/SimpleChannel.h"
#include "host/TranslatorMessage.h"
#include "host/WriteConsoleChrome.h"
#include "host/WriteConsoleFireFox.h"
#include "host/WriteConsoleIE.h"

#include <algorithm>
#include <cctype>

namespace QuorivaneLibrary {

QuoriApplication::AppImpl::AppImpl(QuoriApplication* owner)
    : owner_(owner),
      channel_(factory_.getChannel()),
      adapter_(factory_.getChannelAdapter()),
      receiver_(factory_.getReceiver()) {}

QuoriApplication::AppImpl::~AppImpl() = default;

bool QuoriApplication::AppImpl::init(int argc, char** argv) {
  argc_ = argc;
  argv_ = argv;
  reader_.reset(new ReadFromConsoleChrome(argv, argc, owner_));
  writer_.reset(new WriteConsoleChrome(argv, argc, owner_));
  // Every argument, the program path included, may pick the flavour; the last
  // matching one wins, in any letter case.
  for (int i = 0; i < argc; ++i) {
    std::string upper = argv[i];
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "-FIREFOX") {
      reader_.reset(new ReadFromConsoleFireFox(argv, argc, owner_));
      writer_.reset(new WriteConsoleFireFox(argv, argc, owner_));
    } else if (upper == "-IE") {
      reader_.reset(new ReadFromConsoleIE(argv, argc, owner_));
      writer_.reset(new WriteConsoleIE(argv, argc, owner_));
    }
  }
  return true;
}

std::string QuoriApplication::AppImpl::read() {
  requestText_ = reader_->read();
  return requestText_;
}

bool QuoriApplication::AppImpl::process(std::string request) {
  if (pendingRequest_ || pendingResponse_) {
    pendingRequest_.reset();
    pendingResponse_.reset();
    return false;
  }
  std::unique_ptr<TranslatorMessage> translator(factory_.createTranslator(request));
  pendingRequest_.reset(translator->translate(request));
  adapter_->send(pendingRequest_.get());
  return true;
}

std::string QuoriApplication::AppImpl::response() {
  Message* answer = adapter_->lastMessage();
  if (answer && answer != pendingResponse_.get()) pendingResponse_.reset(answer);
  if (pendingResponse_) {
    responseText_ = pendingResponse_->toString();
  } else {
    // A Command that ended without answering still gets the caller an answer.
    Json::Value error(Json::objectValue);
    error["error"] = "error";
    responseText_ = JsonWrapper::toCompactText(error);
  }
  if (pendingRequest_) {
    adapter_->receive(nullptr);
    pendingRequest_.reset();
    pendingResponse_.reset();
  }
  return responseText_;
}

std::string QuoriApplication::AppImpl::write() { return writer_->write(); }

std::string QuoriApplication::AppImpl::programPath() {
  return argc_ > 0 && argv_ && argv_[0] ? argv_[0] : "";
}

}  // namespace QuorivaneLibrary
