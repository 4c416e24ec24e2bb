#pragma once

#include "host/ReadStrategy.h"

namespace QuorivaneLibrary {

// The IE flavour ("-IE"): never yields a request.
class ReadFromConsoleIE : public ReadStrategy {
 public:
  using ReadStrategy::ReadStrategy;
  std::string read() override {
    buffer_.clear();
    return buffer_;
  }
};

}  // namespace QuorivaneLibrary
