/*
 * Keeps one process-wide logger and passes information messages to it. Until setQuoriLogger
 * supplies a logger, messages are silently dropped and logInfoEnabled answers false.
 */
#include "QuoriLog.h"

#include "LogValueText.h"

#include <easylogging++.h>

namespace {

el::Logger* g_logger = nullptr;

}  // namespace

el::Logger* quoriLogger() { return g_logger; }
void setQuoriLogger(el::Logger* logger) { g_logger = logger; }

void logInfo(const char* format, const std::string& value) {
  if (g_logger) g_logger->info(format, logValueText(value));
}
void logInfo(const char* format, const char* value) {
  // A null pointer is logged as empty text.
  if (g_logger) g_logger->info(format, logValueText(value ? value : ""));
}
// Unlike logInfo for strings, this skips logValueText, so preparedText must already be fit for the
// log.
void logInfoMessage(const char* format, const std::string& preparedText) {
  if (g_logger) g_logger->info(format, preparedText);
}
void logInfo(const char* format, long long value) {
  if (g_logger) g_logger->info(format, value);
}
void logInfoText(const char* text) {
  if (g_logger) g_logger->info(text);
}
bool logInfoEnabled() { return g_logger && g_logger->enabled(el::Level::Info); }
