#include "commands/net/HttpUrl.h"

#include <cctype>
#include <stdexcept>
#include <strings.h>

namespace QuorivaneLibrary::net {

namespace {

[[noreturn]] void irregular() { throw std::invalid_argument("Irregular URL"); }

bool isControlOrBlank(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// Characters that would give the address another meaning than host and port
// (user information, an IPv6 literal, an escape).
bool allowedInHost(unsigned char c) {
  return !isControlOrBlank(c) && c != '@' && c != '[' && c != ']' && c != '\\' && c != '%';
}

}  // namespace

HttpUrl HttpUrl::parse(const std::string& url) {
  if (url.size() > kMaxLength) irregular();
  for (unsigned char c : url) {
    if (isControlOrBlank(c)) irregular();
  }

  HttpUrl result;
  std::size_t pos = 0;
  // The scheme is what stands before the first "://", unless a "/", "?" or
  // "#" comes first: then the "://" belongs to the path or query.
  const std::size_t separator = url.find("://");
  if (separator != std::string::npos && url.find_first_of("/?#") >= separator) {
    const std::string scheme = url.substr(0, separator);
    if (strcasecmp(scheme.c_str(), "http") == 0) {
      result.secure = false;
      result.port = 80;
    } else if (strcasecmp(scheme.c_str(), "https") == 0) {
      result.secure = true;
      result.port = 443;
    } else {
      throw std::invalid_argument("Only http or https supported");
    }
    pos = separator + 3;
  }

  const std::size_t hostEnd = url.find_first_of(":/?#", pos);
  result.host = url.substr(pos, hostEnd == std::string::npos ? std::string::npos : hostEnd - pos);
  for (unsigned char c : result.host) {
    if (!allowedInHost(c)) irregular();
  }
  pos = hostEnd == std::string::npos ? url.size() : hostEnd;

  if (pos < url.size() && url[pos] == ':') {
    std::size_t end = pos + 1;
    unsigned long port = 0;
    while (end < url.size() && std::isdigit(static_cast<unsigned char>(url[end]))) {
      port = port * 10 + static_cast<unsigned long>(url[end] - '0');
      if (port > 65535) irregular();
      ++end;
    }
    if (end == pos + 1 || port == 0) irregular();
    result.port = static_cast<std::uint16_t>(port);
    pos = end;
  }

  result.path = url.substr(pos);
  if (!result.path.empty() && result.path[0] != '/' && result.path[0] != '?' &&
      result.path[0] != '#') {
    irregular();
  }
  return result;
}

}  // namespace QuorivaneLibrary::net
