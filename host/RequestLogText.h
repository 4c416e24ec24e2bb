#pragma once

#include <string>

namespace QuorivaneLibrary {

// A request as it may be written to the log: the query of a download address
// ("urlDownloadp7s") can carry a signature or a token, so what follows its
// "?" is replaced by "***". Works on the raw text, whether it is valid JSON
// or not. Empty when the log is off.
std::string requestLogText(const std::string& text);

}  // namespace QuorivaneLibrary
