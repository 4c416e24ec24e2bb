// The tests' HTTP and HTTPS server (local_http_server.py) on 127.0.0.1.
#pragma once

#include <string>
#include <sys/types.h>

namespace quori::test {

class LocalHttpServer {
 public:
  // Starts the server; /files/NAME serves filesDir/NAME. Throws when it does
  // not come up.
  explicit LocalHttpServer(const std::string& filesDir);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::string httpUrl(const std::string& path) const;
  std::string httpsUrl(const std::string& path) const;
  std::string selfSignedUrl(const std::string& path) const;
  int httpPort() const { return httpPort_; }
  int httpsPort() const { return httpsPort_; }

  // Certificates and keys made for the tests (see make_fixtures.sh).
  static std::string fixture(const std::string& name);

 private:
  void stop();

  pid_t pid_ = -1;
  int input_ = -1;
  int httpPort_ = 0;
  int httpsPort_ = 0;
  int selfSignedPort_ = 0;
};

}  // namespace quori::test
