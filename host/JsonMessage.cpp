#include "host/JsonMessage.h"

#include "host/MessageImpl.h"

namespace QuorivaneLibrary {

class JsonMessage::Impl : public MessageImpl {
  using MessageImpl::MessageImpl;
};

JsonMessage::JsonMessage(std::string text) : CommandMessage(text), impl_(new Impl(text)) {}
JsonMessage::~JsonMessage() = default;

void JsonMessage::setImpl(Impl* impl) { impl_.reset(impl); }

Json::Value JsonMessage::getJson() { return impl_->root; }

std::string JsonMessage::toString() { return JsonWrapper::toCompactText(impl_->root); }

std::string JsonMessage::get(std::string key) {
  // Array and object members come back as their compact JSON text.
  try {
    return JsonWrapper::memberText(impl_->root, key);
  } catch (...) {
    return JsonWrapper::toCompactText(JsonWrapper::memberValue(impl_->root, key));
  }
}

}  // namespace QuorivaneLibrary
