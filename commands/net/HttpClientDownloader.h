#pragma once

#include "commands/net/ResponseInfo.h"

#include <istream>
#include <memory>
#include <string>

namespace QuorivaneLibrary::net {

class HttpClientDownloaderImpl;

// Fetches one resource over http or https and hands its body over as an input
// stream. Peers are always verified (the system's trusted certificates, plus
// those of the file named by QUORI_HTTP_CA_FILE); an https address is never
// redirected to http; the body is bounded; a failure of any kind is a
// HostNotFoundException. Copies share one implementation.
class HttpClientDownloader {
 public:
  // Throws std::invalid_argument "Irregular URL" or "Only http or https
  // supported" for an address it cannot use.
  explicit HttpClientDownloader(const std::string& url);

  // 0 GET (the default), 1 POST.
  void setMethod(int method);

  // The body of the response for the address itself (or for subPath below
  // it). Performs the request the first time; the stream stays owned by the
  // downloader.
  std::istream& getStream(const std::string& subPath = "");

  // What the server said about the last response (requests it when needed).
  ResponseInfo responseInfo();

 private:
  std::shared_ptr<HttpClientDownloaderImpl> impl_;
};

}  // namespace QuorivaneLibrary::net
