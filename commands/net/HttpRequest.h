#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace QuorivaneLibrary::net {

// Everything one transfer needs, built by the downloader for every new stream.
struct HttpRequest {
  bool secure = false;
  bool followRedirects = true;
  std::string verb = "GET";
  std::string host;
  std::uint16_t port = 80;
  std::string objectName;  // path and sub-path
  std::vector<unsigned char> body;
  std::vector<std::string> acceptTypes;
  std::unordered_map<std::string, std::string> headers;
  std::uint32_t timeout = 60000;  // milliseconds

  // The address handed to the transfer.
  std::string url() const;
  // The object name as it may be shown in messages and logs: a query can
  // carry a signature or a token, so only its presence is shown.
  std::string shownObjectName() const;
};

}  // namespace QuorivaneLibrary::net
