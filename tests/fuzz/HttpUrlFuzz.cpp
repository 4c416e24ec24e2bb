// The address of a signature download, as a request names it.
#include "FuzzInput.h"
#include "commands/net/HttpUrl.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    (void)QuorivaneLibrary::net::HttpUrl::parse(quori::fuzz::text(data, size));
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
