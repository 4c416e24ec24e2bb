// A dialog library that exports only "GetUserPin", which always answers
// "partial-pin": the host must fall back for every other entry point.
#include <cstdint>
#include <cstring>

extern "C" __attribute__((visibility("default"))) std::int32_t GetUserPin(char* buffer, const char*,
                                                                          const char*) {
  std::strcpy(buffer, "partial-pin");
  return 1;
}
