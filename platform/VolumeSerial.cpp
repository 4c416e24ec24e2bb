#include "platform/VolumeSerial.h"

#include <sys/vfs.h>

namespace platform {

std::optional<std::int32_t> systemVolumeSerialNumber() {
  struct statfs info {};
  if (statfs("/", &info) != 0) return std::nullopt;
  return volumeSerialFromFsid(info.f_fsid.__val[0], info.f_fsid.__val[1]);
}

std::optional<std::int32_t> volumeSerialFromFsid(std::int32_t first, std::int32_t second) {
  if (first == 0 && second == 0) return std::nullopt;
  return first;
}

}  // namespace platform
