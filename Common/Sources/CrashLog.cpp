#include "CrashLog.h"

#include <easylogging++.h>

namespace {

// The library's default crash handling: the crash line (with a stack trace)
// through the default logger, then the end of the process.
void logCrashAndAbort(int signal) {
  el::Helpers::logCrashReason(signal, true);
  el::Helpers::crashAbort(signal);
}

}  // namespace

void installCrashLog() { el::Helpers::setCrashHandler(logCrashAndAbort); }
