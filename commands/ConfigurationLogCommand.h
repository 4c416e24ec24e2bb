#pragma once

#include "host/Command.h"

#include <cstdint>

namespace QuorivaneLibrary {

// The log level the extension last set (0 to 3), kept for the process only:
// nothing reads it, the logger keeps its own configuration. Starts at 3.
extern std::int32_t logLevelSetting;

// "setloglevel": stores "level" (its leading decimal number, 0 when it has
// none) in logLevelSetting when that is 0 to 3, and answers true; a missing
// or empty "level" answers "error".
class ConfigurationLogCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
