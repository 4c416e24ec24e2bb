#pragma once

#include "commands/net/HttpRequest.h"
#include "commands/net/ResponseInfo.h"

#include <boost/iostreams/concepts.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace QuorivaneLibrary::net {

// The body of one response as an input source. The constructor performs the
// whole transfer on a worker thread and waits for it, so a failed, refused or
// truncated transfer is a HostNotFoundException there and never a short body.
class HttpSource : public boost::iostreams::source {
 public:
  // Largest body accepted.
  static constexpr std::size_t kMaxBodySize = 16u << 20;

  explicit HttpSource(const HttpRequest& request);

  std::streamsize read(char* buffer, std::streamsize count);
  const ResponseInfo& responseInfo() const { return transfer_->info; }

  // What one transfer received (shared by the copies the stream makes).
  struct Transfer {
    std::vector<unsigned char> body;
    std::size_t position = 0;
    ResponseInfo info;
  };

 private:
  std::shared_ptr<Transfer> transfer_;
};

}  // namespace QuorivaneLibrary::net
