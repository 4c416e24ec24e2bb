#pragma once

#include "host/Command.h"

namespace QuorivaneLibrary {

// "check": answers true whatever the request holds (the host is present).
class CheckCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
