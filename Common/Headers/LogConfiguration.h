// The log's configuration: the INI file beside the executable says whether the
// host logs and where the log goes; the logging library is started only when
// it logs.
#pragma once

#include <string>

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

// Names of the configuration and log file for a program path (see
// LogConfiguration.cpp).
std::string iniPathFor(const std::string& programPath);
std::string logPathFor(const std::string& programPath, const std::string& argv0,
                       const std::string& logPathSetting);
