#pragma once

#include <cstdint>
#include <string>

namespace QuorivaneLibrary::net {

// An http or https address taken apart: [scheme "://"] host [":" port] path.
// Without a scheme the address is plain http.
struct HttpUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string path;  // empty, or starting with "/", "?" or "#"
  bool secure = false;

  // Longest address accepted.
  static constexpr std::size_t kMaxLength = 8192;

  // Throws std::invalid_argument "Irregular URL" for an address that is too
  // long, holds blanks or control characters, names a user, or whose host or
  // port is malformed, and "Only http or https supported" for another scheme.
  static HttpUrl parse(const std::string& url);
};

}  // namespace QuorivaneLibrary::net
