#pragma once

#include "commands/net/HttpRequest.h"
#include "commands/net/HttpSource.h"

#include <boost/iostreams/stream.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace QuorivaneLibrary::net {

// State of one downloader: the parsed address, the request settings and the
// last response's stream.
class HttpClientDownloaderImpl {
 public:
  // Throws std::invalid_argument for an address it cannot use (HttpUrl).
  explicit HttpClientDownloaderImpl(const std::string& url);

  std::istream& getStream(const std::string& subPath);
  ResponseInfo responseInfo();

  bool valid = true;
  std::string host;
  std::uint16_t port = 80;
  std::string path;
  bool secure = false;
  int method = 0;  // 0 GET, 1 POST
  std::vector<unsigned char> body;
  std::vector<std::string> acceptTypes;
  std::unordered_map<std::string, std::string> headers;
  std::uint32_t timeout = kDefaultTimeout;
  bool followRedirects = true;

  static constexpr std::uint32_t kDefaultTimeout = 60000;

 private:
  HttpRequest describe(const std::string& subPath) const;

  std::string cachedSubPath_;
  std::unique_ptr<boost::iostreams::stream<HttpSource>> cachedStream_;
};

}  // namespace QuorivaneLibrary::net
