// Logging of the host: one process-wide logger ("default") configured from the
// INI file beside the executable. Nothing is ever written to standard output.
#pragma once

#include <cstddef>
#include <string>

namespace el {
class Logger;
}

// Reads "<executable>.ini" and configures every logger: logging is on only when
// the file exists and QuorLog.LogLevel is not 0. Lines go to "<executable>.log",
// created readable and writable by its owner only (0600); a log that cannot
// be made so is not written.
// With logging off the logging library is left unstarted.
void configureLogging(const char* argv0);
// Whether the logging library has been started (by configureLogging with
// logging on, or by startLoggingLibrary); nothing of it may be used before.
bool loggingStarted();
// Starts the logging library with every logger off and away from standard output.
void startLoggingLibrary();

// Names of the configuration and log file for a program path (see QuoriLog.cpp).
std::string iniPathFor(const std::string& programPath);
std::string logPathFor(const std::string& programPath, const std::string& argv0,
                       const std::string& logPathSetting);

// The process-wide logger handle; null until the application's init sets it.
el::Logger* quoriLogger();
void setQuoriLogger(el::Logger* logger);

// Values longer than this many bytes are logged as their length and SHA-256:
// they may be documents to sign, keys or anything a page sent.
constexpr std::size_t kMaxLoggedValueLength = 256;
// value itself when it is at most kMaxLoggedValueLength bytes long, else
// "[N bytes, SHA-256 <64 hexadecimal digits>]".
std::string logValueText(const std::string& value);

// One line at info level; "%v" in the format stands for the value (as
// logValueText shows it).
void logInfo(const char* format, const std::string& value);
void logInfo(const char* format, const char* value);
// One line at info level with a message already prepared for the log (every
// long value of it summarised, see host/RequestLogText.h), however long.
void logInfoMessage(const char* format, const std::string& preparedText);
void logInfo(const char* format, long long value);
void logInfoText(const char* text);
// Whether info lines reach the log at all (to skip preparing costly values).
bool logInfoEnabled();
