/*
 * Moves bytes over file descriptors, hiding interrupted calls and short transfers from the
 * callers. The loops resume where the last call stopped, and writeFrame() puts a four-byte length
 * before the body.
 */
#include "host/ConsoleIO.h"

#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

namespace QuorivaneLibrary {

ssize_t readSome(int fd, void* data, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

size_t readFully(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = readSome(fd, data + done, size - done);
    // End of input and failure both stop here; a caller notices either by a count below size.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool writeFully(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string lengthPrefix(size_t length) {
  std::string bytes(4, '\0');
  // For example, 300 is 0x12C and gives the bytes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return bytes;
}

bool writeFrame(int fd, const std::string& body) {
  const std::string prefix = lengthPrefix(body.size());
  iovec parts[2] = {{const_cast<char*>(prefix.data()), prefix.size()},
                    {const_cast<char*>(body.data()), body.size()}};
  int first = 0;
  while (first < 2) {
    const ssize_t n = ::writev(fd, parts + first, 2 - first);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Past the parts written whole, into the one written in part.
    size_t written = static_cast<size_t>(n);
    while (first < 2 && written >= parts[first].iov_len) written -= parts[first++].iov_len;
    // With a 10-byte body and 6 bytes written, the prefix takes 4, so the body resumes at offset 2
    // with 8 left. An empty body is passed over together with the prefix.
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + written;
      parts[first].iov_len -= written;
    }
  }
  return true;
}

}  // namespace QuorivaneLibrary
