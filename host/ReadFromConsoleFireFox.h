#pragma once

#include "host/ReadFromConsoleChrome.h"

namespace QuorivaneLibrary {

// The Firefox flavour ("-FIREFOX"): the bare request text in one block of
// 10240 bytes, padded with NUL characters; no length prefix.
class ReadFromConsoleFireFox : public ReadFromConsoleChrome {
 public:
  using ReadFromConsoleChrome::ReadFromConsoleChrome;
  std::string read() override;

  static constexpr size_t kBlockSize = 10240;

 protected:
  std::string readConsole() override;
};

}  // namespace QuorivaneLibrary
