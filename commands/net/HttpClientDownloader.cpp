/*
 * Forwards calls to one shared implementation, so a method set or bytes read through one copy
 * affect the others.
 */
#include "commands/net/HttpClientDownloader.h"

#include "commands/net/HttpClientDownloaderImpl.h"

namespace QuorivaneLibrary::net {

HttpClientDownloader::HttpClientDownloader(const std::string& url)
    : impl_(std::make_shared<HttpClientDownloaderImpl>(url)) {}

// Applies to later requests; a stream already cached is not fetched again.
void HttpClientDownloader::setMethod(int method) { impl_->method = method; }

std::istream& HttpClientDownloader::getStream(const std::string& subPath) {
  return impl_->getStream(subPath);
}

ResponseInfo HttpClientDownloader::responseInfo() { return impl_->responseInfo(); }

}  // namespace QuorivaneLibrary::net
