#pragma once

#include "host/WriteStrategy.h"

namespace QuorivaneLibrary {

// The answer as UTF-8, preceded by its length in 4 bytes, least significant first.
class WriteConsoleChrome : public WriteStrategy {
 public:
  using WriteStrategy::WriteStrategy;
  std::string write() override;
};

}  // namespace QuorivaneLibrary
