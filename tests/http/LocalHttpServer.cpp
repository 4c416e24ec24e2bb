#include "LocalHttpServer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QUORI_HTTP_FIXTURES
#error "QUORI_HTTP_FIXTURES must name the folder of the test certificates"
#endif

namespace quori::test {

std::string LocalHttpServer::fixture(const std::string& name) {
  return std::string(QUORI_HTTP_FIXTURES) + "/" + name;
}

LocalHttpServer::LocalHttpServer(const std::string& filesDir) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  // As runProgram's, the child only execs: whatever it needs is made before
  // the fork, so no other thread of the test can leave it waiting on a lock.
  const std::string script = std::string(QUORI_HTTP_SERVER_SCRIPT);
  const std::string fixtures = QUORI_HTTP_FIXTURES;
  char* const argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(fixtures.c_str()), const_cast<char*>(filesDir.c_str()),
                        nullptr};
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (null >= 0) dup2(null, 2);
    execv("/usr/bin/python3", argv);
    _exit(127);
  }
  if (null >= 0) close(null);
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  signal(SIGPIPE, SIG_IGN);

  // Wait for "ports HTTP HTTPS SELF".
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (std::sscanf(line.c_str(), "ports %d %d %d", &httpPort_, &httpsPort_, &selfSignedPort_) != 3) {
    stop();
    throw std::runtime_error("the test HTTP server did not start: " + line);
  }
}

LocalHttpServer::~LocalHttpServer() { stop(); }

void LocalHttpServer::stop() {
  if (input_ >= 0) close(input_);  // the server stops when its input closes
  input_ = -1;
  if (pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(100000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  pid_ = -1;
}

std::string LocalHttpServer::httpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
}
std::string LocalHttpServer::httpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort_) + path;
}
std::string LocalHttpServer::selfSignedUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(selfSignedPort_) + path;
}

}  // namespace quori::test
