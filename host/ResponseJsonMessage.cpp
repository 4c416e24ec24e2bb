#include "host/ResponseJsonMessage.h"

#include "host/MessageImpl.h"

namespace QuorivaneLibrary {

class ResponseJsonMessage::Impl : public MessageImpl {
  using MessageImpl::MessageImpl;
};

ResponseJsonMessage::ResponseJsonMessage(std::string text)
    : CommandMessage(text), impl_(new Impl(text)) {}
ResponseJsonMessage::~ResponseJsonMessage() = default;

Json::Value ResponseJsonMessage::getJson() { return impl_->root; }

std::string ResponseJsonMessage::toString() { return JsonWrapper::toCompactText(impl_->root); }

std::string ResponseJsonMessage::get(std::string key) {
  return impl_->wrapper.getString(impl_->root, key);
}

}  // namespace QuorivaneLibrary
