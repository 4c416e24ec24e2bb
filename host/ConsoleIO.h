// Reads and writes on file descriptors (the standard ones and files).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace QuorivaneLibrary {

// Reads up to size bytes, again when interrupted; 0 at the end, -1 on failure.
ssize_t readSome(int fd, void* data, size_t size);
// Reads until size bytes arrived or the input ended; returns the count read.
size_t readFully(int fd, char* data, size_t size);
// Writes every byte; false when the output failed.
bool writeFully(int fd, const char* data, size_t size);
// The four bytes of a length, least significant first.
std::string lengthPrefix(size_t length);
// Writes body behind its lengthPrefix, as one write where the output takes it
// (the body is not copied behind the prefix); false when the output failed.
bool writeFrame(int fd, const std::string& body);

// Requests above this size are refused (answered as empty) unread.
constexpr size_t kMaxRequestBytes = 64u * 1024u * 1024u;

}  // namespace QuorivaneLibrary
