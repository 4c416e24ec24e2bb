#include "host/ReadFromConsoleFireFox.h"

#include "QuoriLog.h"
#include "host/ConsoleIO.h"
#include "host/RequestLogText.h"

#include <cstring>
#include <unistd.h>

namespace QuorivaneLibrary {

std::string ReadFromConsoleFireFox::read() {
  checkArguments(3, 4);
  return readRequest();
}

std::string ReadFromConsoleFireFox::readConsole() {
  logInfo("Bytes in console %v", 0LL);
  std::string text(kBlockSize, '\0');
  // Nothing at all on the input is no request, not a block of NUL characters.
  if (readFully(STDIN_FILENO, text.data(), text.size()) == 0) return "";
  logInfo("Bytes read from console %v", static_cast<long long>(text.size()));
  logInfoMessage("Read console %v", requestLogText(std::string(text.c_str())));
  return text;
}

}  // namespace QuorivaneLibrary
