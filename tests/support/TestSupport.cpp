/*
 * Gives tests their temporary folders, file access, message framing and child processes. Child
 * processes come in two kinds: one runs test code in a fork and so insists on a single thread, the
 * other execs a program and may be used from several threads. The second prepares everything
 * before the fork, then feeds input and collects both outputs in one poll loop until they close or
 * time runs out. Shell commands are built on it.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quori::test {

namespace {

// The host loads only PKCS#11 modules that nobody but root can have put in
// place; the tests' mock modules are built by whoever runs the tests, so every
// test process (and every host it starts) names their folder through the
// test aid the README describes. A test may point it elsewhere.
[[maybe_unused]] const bool g_mockModulesTrusted = [] {
  // Runs during static initialisation, before main. The final 0 keeps a value that is already set.
  setenv("QUORI_TEST_PKCS11_MODULE_DIR", QUORI_BIN_DIR, 0);
  return true;
}();

}  // namespace

// An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X's in place, so pattern holds
// the real path only after the call.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quori-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

std::string binDir() { return QUORI_BIN_DIR; }
std::string hostExecutable() { return binDir() + "/QuoriSignerHost"; }
std::string sourceDir() { return QUORI_SOURCE_DIR; }

// Puts the length in front as four bytes, lowest first: 300 is 0x012C, so the prefix is 2C 01 00
// 00.
std::string frame(const std::string& text) {
  std::string bytes(4, '\0');
  const size_t n = text.size();
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return bytes + text;
}

std::string unframe(const std::string& bytes) {
  if (bytes.size() < 4) {
    ADD_FAILURE() << "frame shorter than its length prefix: " << bytes.size() << " bytes";
    return "";
  }
  size_t n = 0;
  // Goes from the highest byte down; the cast keeps bytes above 0x7F from turning negative. 2C 01
  // 00 00 gives 0, 0, 1, then 256 + 44 = 300.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(bytes[i]);
  if (n != bytes.size() - 4) {
    // A wrong length fails the test but doesn't stop here: the bytes that did arrive are still
    // returned.
    ADD_FAILURE() << "frame announces " << n << " bytes but carries " << bytes.size() - 4;
  }
  return bytes.substr(4);
}

// A file that can't be opened reads as "", the same as an empty one; use fileExists() to tell them
// apart.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int shell(const std::string& commandLine, std::string* output) {
  // Empty input with closeInput gives the command end of file at once, so one that reads standard
  // input doesn't wait. The limit is five minutes.
  RunResult r = runProgram("/bin/sh", {"/bin/sh", "-c", commandLine + " 2>&1"},
                           RunOptions{.input = "",
                                      .env = {},
                                      .unsetEnv = {},
                                      .timeout = std::chrono::milliseconds(300000),
                                      .workingDir = "",
                                      .closeInput = true});
  if (output) *output = r.out;
  return r.exitStatus;
}

unsigned fileMode(const std::string& path) {
  struct stat st;
  // Keeps the permission bits alone: 0100600 becomes 0600. A failed stat also gives 0.
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A folder that can't be opened gives an empty list. Names are sorted because readdir promises no
// order.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

pid_t forkSingleThreaded() {
  // Linux lists one entry per thread here. With other threads running, a lock one of them held at
  // the fork would stay locked in the child.
  const size_t threads = folderEntries("/proc/self/task").size();
  if (threads != 1) {
    throw std::logic_error("a child that runs test code needs the test's thread alone; " +
                           std::to_string(threads) + " threads run");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

// Returns the body's exit code, 98 if it threw, or 128 plus the signal number: a child ended by
// SIGSEGV (11) gives 139. Exit codes keep only their low eight bits.
int runInChild(const std::function<int()>& body) {
  const pid_t pid = forkSingleThreaded();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    // Leaves without running exit handlers, static destructors or stdio flushes, which belong to
    // the parent. The parent's objects, such as a TempDir, aren't destroyed here either.
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of programs started by other threads at the same moment; a
  // stray copy of a write end would hold back end of file. The dup2 copies in the child don't
  // carry the flag.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Inherited entries that options.env sets are dropped, so no name appears twice. As those are
    // added afterwards, a name in both env and unsetEnv ends up set.
    bool drop = options.env.count(name) > 0;
    for (const auto& u : options.unsetEnv) drop = drop || u == name;
    if (!drop) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : options.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // These pointers reach into envStrings, so it must not grow or change from here until the exec.
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* workingDir = options.workingDir.empty() ? nullptr : options.workingDir.c_str();

  // Tests start programs from several threads at once. The child of a
  // process with threads may only make async-signal-safe calls until it
  // execs: an allocation can wait forever on a lock another thread held at
  // the fork (the sanitizer build's allocator takes none around it). So
  // everything the child needs is made above, and it only execs.
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (workingDir && chdir(workingDir) != 0) _exit(126);
    // execve doesn't search PATH, so program must be a path. The exit codes follow the shell's
    // custom: 126 when the working folder can't be entered, 127 when the exec fails.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends: with the write ends open here, the reads
  // below would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Writing to a child that has closed its input then fails with EPIPE instead of ending the test
  // process. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  // A blocking write of large input could stall on a full pipe while the child stalls on its own
  // unread output.
  setNonBlocking(in[1]);
  setNonBlocking(out[0]);
  setNonBlocking(err[0]);

  RunResult result;
  size_t written = 0;
  int inFd = in[1];
  // With closeInput false the child's input stays open, even when empty, until the loop is over.
  if (options.input.empty() && options.closeInput) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // Ends when both outputs are closed, not when the child exits, so output still in the pipes
  // isn't lost.
  while (outOpen || errOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      // Unless the child had already exited, the wait below then reports 128 + 9 = 137.
      kill(pid, SIGKILL);
      break;
    }
    // poll skips negative descriptors and sets their revents to 0, so closed streams and finished
    // input need no separate handling.
    std::array<pollfd, 3> fds{
        {{outOpen ? out[0] : -1, POLLIN, 0},
         {errOpen ? err[0] : -1, POLLIN, 0},
         {(inFd >= 0 && written < options.input.size()) ? inFd : -1, POLLOUT, 0}}};
    poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
    char buf[65536];
    if (fds[0].revents) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      // A hang-up without data also lands here: read returns 0 and the stream counts as closed.
      // EAGAIN only means nothing is ready yet.
      if (n > 0)
        result.out.append(buf, static_cast<size_t>(n));
      else if (n == 0 || errno != EAGAIN)
        outOpen = false;
    }
    if (fds[1].revents) {
      const ssize_t n = read(err[0], buf, sizeof buf);
      if (n > 0)
        result.err.append(buf, static_cast<size_t>(n));
      else if (n == 0 || errno != EAGAIN)
        errOpen = false;
    }
    if (inFd >= 0 && fds[2].revents) {
      if (fds[2].revents & (POLLERR | POLLHUP)) {
        close(inFd);
        inFd = -1;
      } else {
        const ssize_t n =
            write(inFd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // A failed write counts the rest as sent, which stops polling for it and lets the next
        // check close the pipe.
        if (n < 0 && errno != EAGAIN) written = options.input.size();
        if (written == options.input.size() && options.closeInput) {
          close(inFd);
          inFd = -1;
        }
      }
    }
  }
  // Must come before waitpid: a child that has closed its outputs but still reads its input needs
  // this end of file to finish.
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    result.exitStatus = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exitStatus = 128 + WTERMSIG(status);
  return result;
}

}  // namespace quori::test
