#pragma once

#include "host/WriteStrategy.h"

namespace QuorivaneLibrary {

// The bare answer text as UTF-8, no length.
class WriteConsoleFireFox : public WriteStrategy {
 public:
  using WriteStrategy::WriteStrategy;
  std::string write() override;
  std::size_t largestAnswer() const override;
};

}  // namespace QuorivaneLibrary
