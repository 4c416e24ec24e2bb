// The crash log: on a fatal signal, the logging library's crash line (with a
// stack trace) through the default logger, then the end of the process.
#pragma once

// Installs the crash log's signal handlers. Only for a started logging library
// with logging on (configureLogging).
void installCrashLog();
