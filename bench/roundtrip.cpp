// Whole-process round trip of one framed getVersion request, exec to exit:
// the median over many runs of the host and of a trivial C++ program that
// answers the same frame, measured in the same run.
//
//   bench_roundtrip [runs] [host] [trivial]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string programFolder() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.find_last_of('/'));
}

// One run: start the program, write the frame, read the answer until end of
// output, wait for the exit. Returns milliseconds.
double roundTrip(const std::string& program, const std::string& request) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::exit(2);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execl(program.c_str(), program.c_str(), "chrome-extension://bench/",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string frame(4, '\0');
  frame[0] = static_cast<char>(request.size());
  frame += request;
  if (write(in[1], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) std::exit(3);
  char buf[4096];
  size_t total = 0;
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) total += static_cast<size_t>(n);
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  close(in[1]);
  close(out[0]);
  if (total < 5 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d, %zu bytes)\n", program.c_str(), status, total);
    std::exit(4);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string host = argc > 2 ? argv[2] : programFolder() + "/QuoriSignerHost";
  const std::string trivial = argc > 3 ? argv[3] : programFolder() + "/bench_trivial";
  const std::string request = "{\"action\":\"getVersion\"}";

  std::vector<double> hostTimes, trivialTimes;
  for (int i = 0; i < 10; ++i) {  // warm the page cache
    roundTrip(host, request);
    roundTrip(trivial, request);
  }
  // Interleaved, so both see the same machine load.
  for (int i = 0; i < runs; ++i) {
    hostTimes.push_back(roundTrip(host, request));
    trivialTimes.push_back(roundTrip(trivial, request));
  }
  const double h = median(hostTimes), t = median(trivialTimes);
  std::printf(
      "getVersion round trip over %d runs: host median %.3f ms, trivial median %.3f ms, ratio "
      "%.2f\n",
      runs, h, t, h / t);
  return 0;
}
