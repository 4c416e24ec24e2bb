// The volume serial number of the system drive. Windows sets it when a volume
// is formatted; here it comes from the root file system's UUID, which mkfs
// writes: it survives reboots and differs between two file systems. Only a
// file system that reports no UUID falls back to its statfs id.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// The system volume's serial number: volumeSerialFromUuid of the root file
// system's UUID when it has one, else volumeSerialFromFsid of statfs("/");
// nothing when neither gives a number.
std::optional<std::int32_t> systemVolumeSerialNumber();

// The UUID of the file system mounted at "/", as the kernel reports it
// (the FS_IOC_GETFSUUID ioctl, Linux 6.5 and later); empty when the kernel or
// the file system reports none. No privileges are needed.
std::vector<unsigned char> rootFileSystemUuid();

// A UUID folded to 32 bits with every byte counted: byte i is XORed into byte
// i % 4 of a big-endian word. For 16 bytes that is the XOR of the four 32-bit
// words as the UUID's text shows them: 01234567-89ab-cdef-0011-223344556677
// gives 01234567 ^ 89abcdef ^ 00112233 ^ 44556677. Nothing for an empty or
// all-zero UUID (the nil UUID names no file system).
std::optional<std::int32_t> volumeSerialFromUuid(const std::vector<unsigned char>& uuid);

// The serial number of a statfs file system id given as its two words: the
// first word (the upper half of what `stat -f -c %i` prints); nothing when both
// words are 0 (the file system reports no id).
std::optional<std::int32_t> volumeSerialFromFsid(std::int32_t first, std::int32_t second);

}  // namespace platform
