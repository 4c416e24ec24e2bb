#include "FileDescriptor.h"
#include "host/ProcessRunner.h"

#include "QuoriLog.h"

#include <boost/algorithm/string/trim.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::vector<std::string> splitWords(const std::string& commandLine) {
  std::istringstream in(commandLine);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

using quori::FileDescriptor;

}  // namespace

ChildProcess createChildProcess(const std::string& commandLine, int errorWriteEnd,
                                int outputWriteEnd) {
  std::vector<std::string> words = splitWords(commandLine);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outputWriteEnd, 1);
  posix_spawn_file_actions_adddup2(&actions, errorWriteEnd, 2);

  ChildProcess child;
  const int rc = words.empty() ? ENOENT
                               : posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(),
                                              environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errorWriteEnd);
  ::close(outputWriteEnd);
  if (rc != 0) std::exit(1);
  return child;
}

std::string runProcess(const std::string& commandLine,
                       const std::function<void(std::string)>& onOutput) {
  int errorPipe[2];
  int outputPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) return "";
  FileDescriptor errorRead(errorPipe[0]);
  FileDescriptor errorWrite(errorPipe[1]);
  if (pipe2(outputPipe, O_CLOEXEC) != 0) return "";
  FileDescriptor outputRead(outputPipe[0]);
  FileDescriptor outputWrite(outputPipe[1]);
  // The child's standard error is discarded.
  errorRead.reset();

  const ChildProcess child = createChildProcess(commandLine, errorWrite.release(),
                                                outputWrite.release());
  std::string output;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(outputRead.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() < kMaxProcessOutput) output.append(chunk, static_cast<size_t>(n));
  }
  outputRead.reset();
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }

  logInfo("lineRead from console - %v", output);
  boost::algorithm::trim(output);
  logInfoText("Aplicando parser");
  if (onOutput) onOutput(output);
  return output;
}
