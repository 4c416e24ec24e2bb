/*
 * Turns a parsed address and its settings into an HttpRequest and keeps the resulting stream.
 * getStream performs a transfer when the sub-path differs from the cached one, and responseInfo
 * reads from that same stream, requesting it first if there is none.
 */
#include "commands/net/HttpClientDownloaderImpl.h"

#include "commands/net/CurlLibrary.h"
#include "commands/net/HttpUrl.h"

#include <cerrno>
#include <cstdlib>

namespace QuorivaneLibrary::net {

namespace {

// Milliseconds a whole download may take, connecting included; default 60000.
constexpr const char* kTimeoutSetting = "QUORI_HTTP_TIMEOUT_MS";
// One hour.
constexpr unsigned long kMaxTimeout = 3600000;

std::uint32_t timeoutSetting(std::uint32_t fallback) {
  const char* text = std::getenv(kTimeoutSetting);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  // strtoul reports overflow through errno and does not clear it, so an old error would reject a
  // good value. "1500" gives 1500; "15s", "0" and "3600001" give the fallback.
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value == 0 || value > kMaxTimeout) return fallback;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

HttpClientDownloaderImpl::HttpClientDownloaderImpl(const std::string& url) {
  const HttpUrl parts = HttpUrl::parse(url);
  host = parts.host;
  port = parts.port;
  path = parts.path;
  secure = parts.secure;
  timeout = timeoutSetting(kDefaultTimeout);
  // No exception here: a library that cannot be loaded fails the request.
  valid = CurlLibrary::instance().available();
}

HttpRequest HttpClientDownloaderImpl::describe(const std::string& subPath) const {
  HttpRequest request;
  request.secure = secure;
  request.followRedirects = followRedirects;
  request.verb = method == 1 ? "POST" : "GET";
  request.host = host;
  request.port = port;
  request.objectName = path;
  // "/a" with "b" becomes "/a/b"; "/a/" already ends in a slash and gets no second one.
  if (!path.empty() && !subPath.empty() && path.back() != '/') request.objectName += "/";
  request.objectName += subPath;
  request.body = body;
  request.acceptTypes = acceptTypes;
  request.headers = headers;
  request.timeout = timeout;
  return request;
}

std::istream& HttpClientDownloaderImpl::getStream(const std::string& subPath) {
  // The cached stream goes on from where reading stopped; it is not rewound.
  if (cachedStream_ && subPath == cachedSubPath_) return *cachedStream_;
  // Built before the cache is touched: if the transfer throws, the earlier stream and its sub-path
  // stay. On success the old stream is destroyed, and references to it become invalid.
  auto stream =
      std::make_unique<boost::iostreams::stream<HttpSource>>(HttpSource(describe(subPath)));
  cachedStream_ = std::move(stream);
  cachedSubPath_ = subPath;
  return *cachedStream_;
}

ResponseInfo HttpClientDownloaderImpl::responseInfo() {
  if (!cachedStream_) getStream(cachedSubPath_);
  return (*cachedStream_)->responseInfo();
}

}  // namespace QuorivaneLibrary::net
