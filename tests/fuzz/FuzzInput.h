// Helpers shared by the fuzz targets.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace quori::fuzz {

// A memory file holding the bytes, open at offset 0 (close-on-exec); the
// caller closes it.
inline int memoryFile(const char* name, const uint8_t* data, size_t size) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  return fd;
}

// Makes the bytes the process's standard input (a memory file at offset 0),
// as a browser would write them; the previous input is closed.
inline void useAsStandardInput(const uint8_t* data, size_t size) {
  const int fd = memoryFile("fuzz-stdin", data, size);
  if (dup2(fd, STDIN_FILENO) < 0) std::abort();
  close(fd);
}

inline std::string text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace quori::fuzz
