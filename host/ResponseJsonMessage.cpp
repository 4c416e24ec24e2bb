/*
 * Keeps one JSON message as text and parsed root in a single Impl object and serves reads from it.
 * One constructor parses the given text; the other takes a root with its compact text, and
 * textIsCompact_ records which was used.
 */
#include "host/ResponseJsonMessage.h"

#include "host/MessageImpl.h"

namespace QuorivaneLibrary {

class ResponseJsonMessage::Impl : public MessageImpl {
  using MessageImpl::MessageImpl;
};

// The text is kept once, by the implementation: a request may be megabytes.
ResponseJsonMessage::ResponseJsonMessage(std::string text)
    : CommandMessage(std::string()), impl_(new Impl(std::move(text))) {}
ResponseJsonMessage::ResponseJsonMessage(std::string compactText, Json::Value root)
    : CommandMessage(std::string()),
      impl_(new Impl(std::move(compactText), std::move(root))),
      textIsCompact_(true) {}
ResponseJsonMessage::~ResponseJsonMessage() = default;

std::string ResponseJsonMessage::getText() { return impl_->givenText(); }

Json::Value ResponseJsonMessage::getJson() { return impl_->root; }

// Points into this message, so it must not be used after the message is gone; getJson copies the
// whole tree instead.
const Json::Value* ResponseJsonMessage::parsedRoot() { return &impl_->root; }

std::string ResponseJsonMessage::toString() {
  // Text given for parsing may hold blanks between tokens, so its compact form is written anew
  // from the root on each call.
  return textIsCompact_ ? impl_->text : JsonWrapper::toCompactText(impl_->root);
}

std::string ResponseJsonMessage::get(std::string key) {
  return JsonWrapper::memberText(impl_->root, key);
}

}  // namespace QuorivaneLibrary
