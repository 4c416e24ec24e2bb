#pragma once

#include <string>

namespace QuorivaneLibrary::net {

// What the server said about the last response; a header it did not send
// leaves its field at the default.
struct ResponseInfo {
  long long contentLength = 0;
  long statusCode = 0;
  std::string lastModified;
  std::string location;
  std::string cacheControl;
};

}  // namespace QuorivaneLibrary::net
