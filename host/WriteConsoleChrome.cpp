#include "host/WriteConsoleChrome.h"

#include "QuoriLog.h"
#include "host/ConsoleIO.h"
#include "host/QuoriApplication.h"
#include "host/TextConversion.h"

#include <stdexcept>
#include <unistd.h>

namespace QuorivaneLibrary {

std::string WriteConsoleChrome::write() {
  buffer_ = toUtf8(owner_->response());
  const std::string frame = lengthPrefix(buffer_.size()) + buffer_;
  logInfo("Bytes write in console %v", static_cast<long long>(buffer_.size()));
  logInfo("Write message to client %v", buffer_);
  if (!writeFully(STDOUT_FILENO, frame.data(), frame.size())) {
    throw std::runtime_error("The answer could not be written");
  }
  return buffer_;
}

}  // namespace QuorivaneLibrary
