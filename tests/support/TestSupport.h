// Helpers shared by the tests of every area.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quori::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int exitStatus = -1;  // exit code, or 128 + signal
  bool timedOut = false;
  std::string out;  // standard output, byte for byte
  std::string err;
};

struct RunOptions {
  std::string input;                       // bytes on standard input, then end of input
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::vector<std::string> unsetEnv;
  std::chrono::milliseconds timeout{30000};
  std::string workingDir;
  bool closeInput = true;  // false: keep standard input open (never ends)
};

// A bound on the time a run takes: the bound where work is bounded by a
// clock, ten times it as a guard against a hang alone in the sanitizer
// build, whose instrumented runs take 14-18 times as long.
constexpr std::chrono::milliseconds workBound(std::chrono::milliseconds bound) {
  return QUORI_SANITIZED_BUILD ? 10 * bound : bound;
}

// Runs program with args (argv[0] is program), feeding options.input.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// The built programs.
std::string binDir();
std::string hostExecutable();
std::string sourceDir();

// A Chrome-flavour frame: 4-byte little-endian length, then the text.
std::string frame(const std::string& text);
// The text of a Chrome-flavour frame; fails the test when the frame is malformed.
std::string unframe(const std::string& bytes);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// Runs a shell command line (for test oracles such as openssl); returns the
// exit status and fills output with standard output and error.
int shell(const std::string& commandLine, std::string* output = nullptr);
// The permission bits of a file or folder (0 when it does not exist).
unsigned fileMode(const std::string& path);
// The names in a folder, sorted, without "." and ".." (none when it does not exist).
std::vector<std::string> folderEntries(const std::string& folder);

// fork() for a child that runs this program's own code instead of exec'ing
// another: the child of a process with threads may only make
// async-signal-safe calls, so this throws std::logic_error, forking nothing,
// while another thread runs.
pid_t forkSingleThreaded();

// Runs body in a forked child process (forkSingleThreaded) and answers its
// exit status: body's result, 98 when it throws, 128 + signal when the child
// was killed.
int runInChild(const std::function<int()>& body);

}  // namespace quori::test
