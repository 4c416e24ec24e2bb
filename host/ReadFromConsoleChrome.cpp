#include "host/ReadFromConsoleChrome.h"

#include "HugePages.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "host/ConsoleIO.h"
#include "host/JsonWrapper.h"
#include "host/ParseException.h"
#include "host/RequestLimits.h"
#include "host/RequestLogText.h"

#include <cstdint>
#include <stdexcept>
#include <unistd.h>

namespace QuorivaneLibrary {

namespace {

// From this size a request counts as large (as for the JSON reader).
constexpr std::uint32_t kLargeRequestBytes = 256 * 1024;
// Room for the buffers of a large request, as for a listing.
constexpr std::size_t kLargeRequestHeap = 16 * 1024 * 1024;

// Whether text is over a bound of the reader; the log says which.
bool overReadingBound(const std::string& text) {
  switch (JsonWrapper::exceededReadingBound(
      text, {kMaxRequestValues, kMaxMemberNameBytes, kMaxNumberChars, kMaxRequestDepth})) {
    case JsonWrapper::ReadingBound::kValues:
      logInfo("Request of more than %v values refused", static_cast<long long>(kMaxRequestValues));
      return true;
    case JsonWrapper::ReadingBound::kMemberName:
      logInfo("Request with a member name of more than %v bytes refused",
              static_cast<long long>(kMaxMemberNameBytes));
      return true;
    case JsonWrapper::ReadingBound::kNumber:
      logInfo("Request with a number of more than %v characters refused",
              static_cast<long long>(kMaxNumberChars));
      return true;
    case JsonWrapper::ReadingBound::kDepth:
      logInfo("Request nested more than %v levels deep refused",
              static_cast<long long>(kMaxRequestDepth));
      return true;
    case JsonWrapper::ReadingBound::kNone:
      break;
  }
  return false;
}

}  // namespace

void ReadFromConsoleChrome::checkArguments(int minArgc, int maxArgc) {
  logInfo("Parameter number (%v)", static_cast<long long>(argc_));
  // With "-textual" an argument is the request: masked like every request line.
  for (int i = 0; i < argc_; ++i) logInfo("Parameter (%v)", requestLogText(argv_[i]));
  if (argc_ < minArgc || argc_ > maxArgc) {
    logInfoText("invalid parameter number (should be only 2)");
    throw std::runtime_error("invalid parameter number (should be only 2)");
  }
}

std::string ReadFromConsoleChrome::read() {
  checkArguments(2, 3);
  return readRequest();
}

std::string ReadFromConsoleChrome::readRequest() {
  const bool textual = argc_ >= 2 && CommandLine::TEXTUAL_OPTION == argv_[1];
  try {
    buffer_.clear();
    if (textual) {
      if (argc_ >= 3) buffer_ = argv_[2];
    } else {
      buffer_ = readConsole();
    }
    if (buffer_.empty()) {
      logInfoText("Empty request");
      throw ParseException("Empty request.");
    }
    // Measured before any tree is built: each value costs the reader time and
    // memory, whatever the request's size, and a member name or a number is
    // copied several times.
    if (overReadingBound(buffer_)) throw ParseException("Request over a bound.");
  } catch (...) {
    buffer_.clear();
  }
  // Handed on, not copied: a request may be megabytes.
  return std::move(buffer_);
}

std::string ReadFromConsoleChrome::readConsole() {
  unsigned char prefix[4] = {0, 0, 0, 0};
  // A prefix cut short by the end of input announces nothing.
  const size_t got = readFully(STDIN_FILENO, reinterpret_cast<char*>(prefix), sizeof prefix);
  const std::uint32_t length = got == sizeof prefix
                                   ? static_cast<std::uint32_t>(prefix[0]) |
                                         (static_cast<std::uint32_t>(prefix[1]) << 8) |
                                         (static_cast<std::uint32_t>(prefix[2]) << 16) |
                                         (static_cast<std::uint32_t>(prefix[3]) << 24)
                                   : 0;
  logInfo("Bytes in console %v", static_cast<long long>(length));
  if (length == 0) return "";
  if (length > kMaxRequestBytes) {
    logInfo("Request of %v bytes refused", static_cast<long long>(length));
    return "";
  }
  // A large request makes buffers of about its size several times over (its
  // decoded content, the signature, the answer): they come from a heap backed
  // by huge pages, rather than each being faulted in 4 KiB at a time.
  if (length >= kLargeRequestBytes) quori::reserveHeapWithHugePages(kLargeRequestHeap);
  // Bytes that never arrive stay blanks.
  std::string text;
  text.reserve(length);
  quori::adviseHugePages(text.data(), length);
  text.resize(length, ' ');
  readFully(STDIN_FILENO, text.data(), text.size());
  logInfo("Bytes read from console %v", static_cast<long long>(text.size()));
  logInfoMessage("Read console %v", requestLogText(text));
  return text;
}

}  // namespace QuorivaneLibrary
