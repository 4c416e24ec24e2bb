#include "LogConfiguration.h"

#include "CrashLog.h"
#include "PathNames.h"

#include <easylogging++.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <climits>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// The library's storage is made only when logging is on: a run with logging
// off (the usual case) pays nothing for it at start-up.
SHARE_EASYLOGGINGPP(nullptr)

namespace {

// Times the whole run once logging is on; its report goes to the
// "performance" logger, whose performance tracking configureLogging switches off.
std::unique_ptr<el::base::PerformanceTracker> g_runTracker;

// Replaces the first occurrence of from in the file name of path (the text
// after its last '/'); the folders are left as they are.
bool replaceFirstInFileName(std::string& path, const std::string& from, const std::string& to) {
  const auto slash = path.find_last_of('/');
  const auto nameStart = slash == std::string::npos ? 0 : slash + 1;
  const auto pos = path.find(from, nameStart);
  if (pos == std::string::npos) return false;
  path.replace(pos, from.size(), to);
  return true;
}

std::string runningExecutable() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  return std::string(buffer, static_cast<size_t>(n));
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The log holds what pages asked for: it is made (or, left by an earlier
// version, made again) readable by its owner only. False when it cannot be.
bool makeLogFilePrivate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
  if (ok && (info.st_mode & 07777) != 0600) ok = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string iniPathFor(const std::string& programPath) {
  std::string ini = programPath;
  if (replaceFirstInFileName(ini, ".exe", ".ini")) return ini;
  if (replaceFirstInFileName(ini, ".dll", ".ini")) return ini;
  return programPath + ".ini";
}

std::string logPathFor(const std::string& programPath, const std::string& argv0,
                       const std::string& logPathSetting) {
  std::string log = programPath;
  if (replaceFirstInFileName(log, ".exe", ".log")) return log;
  // The folder setting is followed by the program's file name, never by a
  // whole path, so the log stays inside that folder.
  if (!logPathSetting.empty()) log = logPathSetting + quori::fileNameOf(argv0);
  if (replaceFirstInFileName(log, ".dll", ".log")) return log;
  return log + ".log";
}

bool loggingStarted() { return el::Helpers::storage() != nullptr; }

void startLoggingLibrary() {
  if (loggingStarted()) return;
  el::Helpers::setStorage(
      std::make_shared<el::base::Storage>(el::LogBuilderPtr(new el::base::DefaultLogBuilder())));
  // The library's stock defaults write to standard output, which carries the
  // framed answer and nothing else. Switch that off before anything can log.
  el::Configurations quiet;
  quiet.setToDefault();
  quiet.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
  quiet.setGlobally(el::ConfigurationType::ToFile, "false");
  quiet.setGlobally(el::ConfigurationType::Enabled, "false");
  el::Loggers::setDefaultConfigurations(quiet, true);
  el::Loggers::getLogger("performance");
}

void configureLogging(const char* argv0) {
  const std::string programArg = argv0 ? argv0 : "";
  std::string path = runningExecutable();
  if (path.empty()) path = programArg;

  long logLevel = 0;
  std::string logPath;
  const std::string ini = iniPathFor(path);
  if (exists(ini)) {
    // A file that cannot be read or parsed counts as absent: logging stays off.
    try {
      boost::property_tree::ptree tree;
      boost::property_tree::read_ini(ini, tree);
      logLevel = tree.get<long>("QuorLog.LogLevel");
      logPath = tree.get<std::string>("QuorLog.LogPath", "");
    } catch (const std::exception&) {
      logLevel = 0;
      logPath.clear();
    }
  }
  std::string logFile = logPathFor(path, programArg, logPath);
  if (logFile == path) logFile += ".log";
  if (logLevel != 0 && !makeLogFilePrivate(logFile)) logLevel = 0;

  // With logging off the library is not even started: no logger, no file.
  if (logLevel == 0) return;
  startLoggingLibrary();
  g_runTracker = std::make_unique<el::base::PerformanceTracker>(
      "QuoriApplication", el::base::TimestampUnit::Millisecond, "performance", true,
      el::Level::Info);
  el::Configurations conf;
  conf.setToDefault();
  conf.setGlobally(el::ConfigurationType::Enabled, "true");
  conf.setGlobally(el::ConfigurationType::ToFile, "true");
  conf.setGlobally(el::ConfigurationType::PerformanceTracking, "false");
  conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
  conf.setGlobally(el::ConfigurationType::MaxLogFileSize, "26214400");
  conf.setGlobally(el::ConfigurationType::Filename, logFile);
  conf.setGlobally(el::ConfigurationType::Format, "%host %user - %datetime --> ( %level) - %msg");
  el::Loggers::setDefaultConfigurations(conf, true);
  installCrashLog();
}
