#include "host/JsonMessage.h"

#include "host/MessageImpl.h"
#include "host/RequestLimits.h"

namespace QuorivaneLibrary {

class JsonMessage::Impl : public MessageImpl {
  using MessageImpl::MessageImpl;
};

// The text is kept once, by the implementation: a request may be megabytes.
JsonMessage::JsonMessage(std::string text)
    : CommandMessage(std::string()), impl_(new Impl(std::move(text))) {}
JsonMessage::~JsonMessage() = default;

void JsonMessage::setImpl(Impl* impl) { impl_.reset(impl); }

std::string JsonMessage::getText() { return impl_->givenText(); }

Json::Value JsonMessage::getJson() { return impl_->root; }

const Json::Value* JsonMessage::parsedRoot() { return &impl_->root; }

std::string JsonMessage::toString() { return JsonWrapper::toCompactText(impl_->root); }

std::string JsonMessage::get(std::string key) {
  // Array and object members come back as their compact JSON text, cut to a
  // bound: a page may make one of megabytes.
  const Json::Value* member = JsonWrapper::findMember(impl_->root, key);
  if (member != nullptr && (member->isArray() || member->isObject())) {
    return JsonWrapper::toCompactTextPrefix(*member, kMaxMemberTextBytes);
  }
  return JsonWrapper::memberText(impl_->root, key);
}

}  // namespace QuorivaneLibrary
