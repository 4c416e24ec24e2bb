/*
 * Builds the transfer's address, with the port written even when it is the default, and a form for
 * messages.
 */
#include "commands/net/HttpRequest.h"

namespace QuorivaneLibrary::net {

std::string HttpRequest::url() const {
  return std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) +
         objectName;
}

std::string HttpRequest::shownObjectName() const {
  const std::size_t query = objectName.find_first_of("?#");
  if (query == std::string::npos) return objectName;
  // "/a?k=1#b" is shown as "/a?***", "/a#b" as "/a".
  return objectName.substr(0, query) + (objectName[query] == '?' ? "?***" : "");
}

}  // namespace QuorivaneLibrary::net
