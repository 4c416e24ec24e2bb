/*
 * Derives a 32-bit number for the root file system from two sources in turn. The UUID is read with
 * an ioctl on "/" and folded; a failed read gives an empty vector, which folds to nothing and so
 * leads on to the statfs id. No result is cached, so each call asks the kernel again.
 */
#include "platform/VolumeSerial.h"

#include "FileDescriptor.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <algorithm>

namespace platform {

namespace {

// The file system UUID request of Linux 6.5, for kernel headers older than it
// (Debian 12's): the same structure and request number as <linux/fs.h> gives.
#ifndef FS_IOC_GETFSUUID
struct fsuuid2 {
  __u8 len;
  __u8 uuid[16];
};
#define FS_IOC_GETFSUUID _IOR(0x15, 0, struct fsuuid2)
#endif

}  // namespace

std::optional<std::int32_t> systemVolumeSerialNumber() {
  if (const auto serial = volumeSerialFromUuid(rootFileSystemUuid())) return serial;
  struct statfs info {};
  if (statfs("/", &info) != 0) return std::nullopt;
  return volumeSerialFromFsid(info.f_fsid.__val[0], info.f_fsid.__val[1]);
}

std::vector<unsigned char> rootFileSystemUuid() {
  const quori::FileDescriptor root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.isOpen()) return {};
  struct fsuuid2 answer {};
  if (::ioctl(root.get(), FS_IOC_GETFSUUID, &answer) != 0) return {};
  // Bounds the reported length by the array, so the copy cannot run past its 16 bytes.
  const std::size_t length = std::min<std::size_t>(answer.len, sizeof answer.uuid);
  return std::vector<unsigned char>(answer.uuid, answer.uuid + length);
}

std::optional<std::int32_t> volumeSerialFromUuid(const std::vector<unsigned char>& uuid) {
  if (std::all_of(uuid.begin(), uuid.end(), [](unsigned char b) { return b == 0; })) {
    return std::nullopt;
  }
  std::uint32_t folded = 0;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Bytes 0 to 3 shift by 24, 16, 8 and 0; byte 4 shifts by 24 again and is XORed onto byte 0.
    folded ^= static_cast<std::uint32_t>(uuid[i]) << (8 * (3 - i % 4));
  }
  return static_cast<std::int32_t>(folded);
}

std::optional<std::int32_t> volumeSerialFromFsid(std::int32_t first, std::int32_t second) {
  if (first == 0 && second == 0) return std::nullopt;
  return first;
}

}  // namespace platform
