// The volume serial number of the system drive, on Linux the id of the root
// file system (statfs("/").f_fsid, whose first word `stat -f -c %i /` prints
// as its upper half).
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The system volume's serial number; nothing when statfs fails or the file
// system reports no id (both words 0).
std::optional<std::int32_t> systemVolumeSerialNumber();

// The serial number of a file system id given as its two words, as above.
std::optional<std::int32_t> volumeSerialFromFsid(std::int32_t first, std::int32_t second);

}  // namespace platform
