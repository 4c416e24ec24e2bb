/*
 * Runs a command line as a child process and gathers its standard output through a pipe.
 * runProcess opens the descriptors and hands the write ends to createChildProcess, which spawns
 * the program and closes them in the host. The host then reads until end of file, reaps the child
 * and passes the trimmed text on.
 */
#include "host/ProcessRunner.h"
#include "FileDescriptor.h"

#include "QuoriLog.h"

#include <boost/algorithm/string/trim.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Quotes have no meaning here: prog "a b" gives the three words prog, "a and b".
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
  // The pointers refer into words, which must stay unchanged until the spawn is done.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made on 1 and 2 lack the close-on-exec flag, so they survive into the program while
  // the pipe's own descriptors do not.
  posix_spawn_file_actions_adddup2(&actions, outputWriteEnd, 1);
  posix_spawn_file_actions_adddup2(&actions, errorWriteEnd, 2);

  // The host ignores SIGPIPE (it checks its own writes); the child starts
  // with the default disposition, as a program expects.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaultSignals;
  sigemptyset(&defaultSignals);
  sigaddset(&defaultSignals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
  // Without this flag the signal set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  ChildProcess child;
  // With no words argv[0] is null, so the spawn is skipped and counted as a failure.
  const int rc = words.empty() ? ENOENT
                               : posix_spawnp(&child.pid, argv[0], &actions, &attributes,
                                              argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errorWriteEnd);
  ::close(outputWriteEnd);
  if (rc != 0) std::exit(1);
  return child;
}

std::string runProcess(const std::string& commandLine,
                       const std::function<void(std::string)>& onOutput) {
  // The child's standard error is discarded: it goes to /dev/null, so a child
  // that writes there first neither blocks nor dies of a closed pipe.
  FileDescriptor errorWrite(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!errorWrite.isOpen()) return "";
  int outputPipe[2];
  if (pipe2(outputPipe, O_CLOEXEC) != 0) return "";
  FileDescriptor outputRead(outputPipe[0]);
  FileDescriptor outputWrite(outputPipe[1]);

  // Both write ends change owner here. Were the host to keep outputWrite open, the loop below
  // would never see end of file.
  const ChildProcess child =
      createChildProcess(commandLine, errorWrite.release(), outputWrite.release());
  std::string output;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(outputRead.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the cap the loop still reads but drops the data, so the child does not block on a full
    // pipe.
    if (output.size() < kMaxProcessOutput) output.append(chunk, static_cast<size_t>(n));
  }
  // Closed before the wait: after a read error, a child still writing would otherwise block on the
  // full pipe and waitpid would never return.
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
