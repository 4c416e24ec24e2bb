#pragma once

#include "host/WriteStrategy.h"

namespace QuorivaneLibrary {

// The answer as UTF-8, preceded by its length in 4 bytes, least significant first.
class WriteConsoleChrome : public WriteStrategy {
 public:
  using WriteStrategy::WriteStrategy;
  std::string write() override;
  // A browser's limit; none for a request given on the command line
  // ("-textual"), which is no browser's.
  std::size_t largestAnswer() const override;

 private:
  bool textual() const;
};

}  // namespace QuorivaneLibrary
