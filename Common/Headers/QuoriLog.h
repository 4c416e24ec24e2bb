// Logging of the host: one process-wide logger ("default") configured from the
// INI file beside the executable (LogConfiguration.h). Nothing is ever written
// to standard output.
#pragma once

#include <string>

namespace el {
class Logger;
}

// The process-wide logger handle; null until the application's init sets it.
el::Logger* quoriLogger();
void setQuoriLogger(el::Logger* logger);

// One line at info level; "%v" in the format stands for the value (as
// logValueText of LogValueText.h shows it).
void logInfo(const char* format, const std::string& value);
void logInfo(const char* format, const char* value);
// One line at info level with a message already prepared for the log (every
// long value of it summarised, see host/RequestLogText.h), however long.
void logInfoMessage(const char* format, const std::string& preparedText);
void logInfo(const char* format, long long value);
void logInfoText(const char* text);
// Whether info lines reach the log at all (to skip preparing costly values).
bool logInfoEnabled();
