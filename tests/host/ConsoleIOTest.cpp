// A frame (length, then body) reaches the reader whole, however the output
// takes it in parts.
#include "host/ConsoleIO.h"

#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <thread>
#include <unistd.h>

namespace {

using QuorivaneLibrary::lengthPrefix;
using QuorivaneLibrary::readFully;
using QuorivaneLibrary::writeFrame;

// What writeFrame wrote into a pipe, read by another thread (a large frame
// fills the pipe and is written in several parts).
std::string framed(const std::string& body) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  std::string received(4 + body.size(), '\0');
  std::size_t got = 0;
  std::thread reader([&] { got = readFully(ends[0], received.data(), received.size()); });
  EXPECT_TRUE(writeFrame(ends[1], body));
  ::close(ends[1]);
  reader.join();
  char extra = 0;
  EXPECT_EQ(::read(ends[0], &extra, 1), 0) << "bytes after the frame";
  ::close(ends[0]);
  received.resize(got);
  return received;
}

TEST(ConsoleIOTest, AFrameIsItsLengthThenItsBody) {
  for (const std::size_t size : {0u, 21u, 65536u, 3u * 1024u * 1024u + 7u}) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(framed(body), lengthPrefix(size) + body) << size;
  }
}

TEST(ConsoleIOTest, AFrameToAClosedOutputFails) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  // SIGPIPE is ignored by the host; here too, so the write fails instead.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(writeFrame(ends[1], "{}"));
  std::signal(SIGPIPE, previous);
  ::close(ends[1]);
}

}  // namespace
