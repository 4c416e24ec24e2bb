// The JSON reader behind requests and the host's reading of dialog replies.
#include "FuzzInput.h"
#include "host/JsonWrapper.h"

#include <json/json.h>

using namespace QuorivaneLibrary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json::Value root;
  if (!JsonWrapper::parseObject(quori::fuzz::text(data, size), root)) return 0;
  // Read back every member as the Commands do: as text when it can be one.
  for (const std::string& name : root.getMemberNames()) {
    const Json::Value& member = root[name];
    if (member.isString() || member.isNumeric() || member.isBool()) (void)member.asString();
  }
  (void)Json::writeString(Json::StreamWriterBuilder(), root);
  return 0;
}
