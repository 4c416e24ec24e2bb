/*
 * Sends the application's answer to standard output through writeFrame, logging it on the way. The
 * first command-line argument decides whether the browser's size limit applies, both in write and
 * in largestAnswer.
 */
#include "host/WriteConsoleChrome.h"

#include "QuoriLog.h"
#include "host/ConsoleIO.h"
#include "host/QuoriApplication.h"
#include "host/RequestLimits.h"
#include "host/RequestLogText.h"
#include "host/TextConversion.h"

#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace QuorivaneLibrary {

// Only an exact match in the first argument counts; argc_ and the pointers are tested first
// because strcmp needs a real string.
bool WriteConsoleChrome::textual() const {
  return argc_ > 1 && argv_ != nullptr && argv_[1] != nullptr &&
         std::strcmp(argv_[1], "-textual") == 0;
}

std::size_t WriteConsoleChrome::largestAnswer() const {
  return textual() ? WriteStrategy::largestAnswer() : kMaxBrowserMessageBytes;
}

std::string WriteConsoleChrome::write() {
  buffer_ = toUtf8(owner_->response());
  // A browser drops a larger message; a request given on the command line
  // gets the whole answer.
  if (!textual()) buffer_ = answerForBrowser(std::move(buffer_));
  // Logged after the limit is applied, so size and text are those of the answer sent, which may be
  // the error put in its place.
  logInfo("Bytes write in console %v", static_cast<long long>(buffer_.size()));
  logInfoMessage("Write message to client %v", requestLogText(buffer_));
  if (!writeFrame(STDOUT_FILENO, buffer_)) {
    throw std::runtime_error("The answer could not be written");
  }
  return buffer_;
}

}  // namespace QuorivaneLibrary
