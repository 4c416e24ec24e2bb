#pragma once

#include "host/ReadStrategy.h"

namespace QuorivaneLibrary {

// The Chrome flavour (the default): a 4-byte length, least significant byte
// first, then that many bytes of text. Chromium passes one argument (the
// caller's origin), Firefox two; "-textual" REQUEST takes the request from the
// command line instead.
class ReadFromConsoleChrome : public ReadStrategy {
 public:
  using ReadStrategy::ReadStrategy;
  std::string read() override;

 protected:
  // Logs the arguments; throws std::runtime_error when their count is wrong.
  void checkArguments(int minArgc, int maxArgc);
  // The request from the command line or the console; "" on any failure.
  std::string readRequest();
  virtual std::string readConsole();
};

}  // namespace QuorivaneLibrary
