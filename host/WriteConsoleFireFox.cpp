/*
 * Sends the application's answer to standard output as bare text, with no length before it, after
 * fitting it to the browser's limit.
 */
#include "host/WriteConsoleFireFox.h"

#include "QuoriLog.h"
#include "host/ConsoleIO.h"
#include "host/QuoriApplication.h"
#include "host/RequestLimits.h"
#include "host/RequestLogText.h"
#include "host/TextConversion.h"

#include <stdexcept>
#include <unistd.h>

namespace QuorivaneLibrary {

std::size_t WriteConsoleFireFox::largestAnswer() const { return kMaxBrowserMessageBytes; }

std::string WriteConsoleFireFox::write() {
  // The limit holds whatever the command line says: 1048576 bytes pass unchanged, 1048577 become
  // an error answer.
  buffer_ = answerForBrowser(toUtf8(owner_->response()));
  logInfoMessage("Write message to client %v", requestLogText(buffer_));
  // A failed write is thrown, so the returned text is one that was written in full.
  if (!writeFully(STDOUT_FILENO, buffer_.data(), buffer_.size())) {
    throw std::runtime_error("The answer could not be written");
  }
  return buffer_;
}

}  // namespace QuorivaneLibrary
