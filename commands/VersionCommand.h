#pragma once

#include "host/Command.h"

namespace QuorivaneLibrary {

// "getVersion": answers the program's version text, {"result":"1.0.6.1"}.
class VersionCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
