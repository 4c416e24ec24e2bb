// The download client against a real HTTP and HTTPS server on 127.0.0.1.
#include "LocalHttpServer.h"
#include "commands/net/HostNotFoundException.h"
#include "commands/net/HttpClientDownloader.h"
#include "commands/net/HttpUrl.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

using namespace quori::test;
using QuorivaneLibrary::net::HostNotFoundException;
using QuorivaneLibrary::net::HttpClientDownloader;
using QuorivaneLibrary::net::HttpUrl;

namespace {

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

struct Fetched {
  bool ok = false;
  std::string body;
  std::string error;
  long status = 0;
};

Fetched fetch(const std::string& url) {
  Fetched f;
  try {
    HttpClientDownloader downloader(url);
    downloader.setMethod(0);
    std::istream& in = downloader.getStream();
    f.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    f.status = downloader.responseInfo().statusCode;
    f.ok = true;
  } catch (const HostNotFoundException& e) {
    f.error = e.what();
  } catch (const std::exception& e) {
    f.error = std::string("other exception: ") + e.what();
  }
  return f;
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new TempDir();
    server_ = new LocalHttpServer(files_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete files_;
  }
  void SetUp() override {
    for (const char* name : kProxyVariables) unsetenv(name);
    setenv("QUORI_HTTP_CA_FILE", LocalHttpServer::fixture("ca.pem").c_str(), 1);
    // The deadline of a whole download: long enough for a busy machine (or
    // a sanitizer build); tests of servers that never finish set a short one.
    setenv("QUORI_HTTP_TIMEOUT_MS", "20000", 1);
  }
  static const LocalHttpServer& server() { return *server_; }

  static TempDir* files_;
  static LocalHttpServer* server_;
};
TempDir* HttpClientTest::files_ = nullptr;
LocalHttpServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, DownloadsWhatTheServerAnswers) {
  const LocalHttpServer& s = server();
  const std::string http = "127.0.0.1:" + std::to_string(s.httpPort());
  struct Case {
    const char* name;
    std::string url;
    std::string body;
  } cases[] = {
      {"200", s.httpUrl("/ok"), "hello"},
      {"200 over https, peer verified with the test CA", s.httpsUrl("/ok"), "hello"},
      {"302 to 200", s.httpUrl("/redirect"), "hello"},
      {"https 302 to https", s.httpsUrl("/redirect"), "hello"},
      {"304 is not a failure", s.httpUrl("/not-modified"), ""},
      {"scheme in capitals", "HTTP://" + http + "/ok", "hello"},
      {"no scheme: plain http on the given port", http + "/ok", "hello"},
      {"query reaches the server", s.httpUrl("/echo?a=1&b=two"), "/echo?a=1&b=two"},
      {"\"://\" inside the query", s.httpUrl("/echo?next=ftp://elsewhere/x"),
       "/echo?next=ftp://elsewhere/x"},
      {"body of exactly the largest size", s.httpUrl("/exact-limit"), std::string(16 << 20, 'y')},
  };
  for (const Case& c : cases) {
    const Fetched f = fetch(c.url);
    EXPECT_TRUE(f.ok) << c.name << ": " << f.error;
    EXPECT_EQ(f.body.size(), c.body.size()) << c.name;
    EXPECT_TRUE(f.body == c.body) << c.name << ": " << f.body.substr(0, 100);
  }
}

TEST_F(HttpClientTest, RefusesFailedRefusedAndIncompleteTransfers) {
  const LocalHttpServer& s = server();
  const std::string http = "127.0.0.1:" + std::to_string(s.httpPort());
  const std::string https = "127.0.0.1:" + std::to_string(s.httpsPort());
  struct Case {
    const char* name;
    std::string url;
    std::string error;  // the whole text, or a part of it
    bool endsAtTheDeadline = false;
  } cases[] = {
      {"404", s.httpUrl("/missing"),
       "127.0.0.1:(404) " + std::to_string(s.httpPort()) + "/missing: Http Error"},
      {"401", s.httpUrl("/unauthorized"), "(401)"},
      {"https redirected to http", s.httpsUrl("/redirect-to-http"),
       https + "/redirect-to-http | ("},
      {"self-signed server", s.selfSignedUrl("/ok"), "| (60) "},
      {"slow server", s.httpUrl("/slow"), http + "/slow | (28) ", true},
      {"server silent in the middle of the body", s.httpUrl("/stall-body"), "| (28) ", true},
      {"server sending a byte at a time", s.httpUrl("/drip"), "| (28) ", true},
      {"oversize body, announced", s.httpUrl("/oversize-declared"), "| (63) "},
      {"oversize body, chunked", s.httpUrl("/oversize-chunked"), "| (63) "},
      {"truncated chunked body", s.httpUrl("/truncated-chunked"), http + "/truncated-chunked | ("},
      {"body shorter than announced", s.httpUrl("/truncated-length"), "| (18) "},
      {"redirect loop", s.httpUrl("/redirect-loop"), "| (47) "},
      {"nobody listening", "http://127.0.0.1:1/ok", "127.0.0.1:1/ok | (7) "},
  };
  for (const Case& c : cases) {
    // Short for the servers that never finish: they end at the deadline.
    setenv("QUORI_HTTP_TIMEOUT_MS", c.endsAtTheDeadline ? "1000" : "20000", 1);
    const auto start = std::chrono::steady_clock::now();
    const Fetched f = fetch(c.url);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(f.ok) << c.name << ": got " << f.body.size() << " bytes";
    EXPECT_NE(f.error.find(c.error), std::string::npos) << c.name << ": " << f.error;
    EXPECT_EQ(f.error.size() - f.error.rfind(": Http Error"), 12u) << c.name << ": " << f.error;
    // A transfer at its deadline ends within 5 s in every build (its 1 s
    // took up to 1.01 s); any other is work, only guarded in the sanitizer
    // build.
    const double bound =
        c.endsAtTheDeadline ? 5.0 : workBound(std::chrono::seconds(5)).count() / 1000.0;
    EXPECT_LT(seconds, bound) << c.name << " took too long";
  }
}

TEST_F(HttpClientTest, NeitherTheQueryNorARedirectTargetAppearsInMessages) {
  const Fetched missing = fetch(server().httpUrl("/missing?X-Signature=QUERY-SECRET"));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("/missing?***: Http Error"), std::string::npos) << missing.error;
  EXPECT_EQ(missing.error.find("QUERY-SECRET"), std::string::npos) << missing.error;

  const Fetched downgraded = fetch(server().httpsUrl("/redirect-to-http"));
  EXPECT_FALSE(downgraded.ok);
  EXPECT_EQ(downgraded.error.find("REDIRECT-SECRET"), std::string::npos) << downgraded.error;
  EXPECT_EQ(downgraded.error.find(std::to_string(server().httpPort())), std::string::npos)
      << downgraded.error;
}

TEST_F(HttpClientTest, TrustsOnlyTheSystemStoreWithoutTheTestCa) {
  unsetenv("QUORI_HTTP_CA_FILE");
  const Fetched f = fetch(server().httpsUrl("/ok"));
  EXPECT_FALSE(f.ok);
  EXPECT_NE(f.error.find("| (60) "), std::string::npos) << f.error;
}

TEST_F(HttpClientTest, UsesTheProxyAndItsCredentialsFromTheEnvironment) {
  const std::string proxy = "127.0.0.1:" + std::to_string(server().httpPort());
  // The proxy is the test server itself; the target is never contacted.
  const std::string target = "http://quori-target.invalid/document.p7s";
  struct Case {
    const char* name;
    std::string proxyUrl;
    bool ok;
  } cases[] = {
      {"no credentials", "http://" + proxy, false},
      {"wrong password", "http://quori:wrong@" + proxy, false},
      {"right credentials", "http://quori:proxy-secret@" + proxy, true},
  };
  for (const Case& c : cases) {
    setenv("http_proxy", c.proxyUrl.c_str(), 1);
    const Fetched f = fetch(target);
    EXPECT_EQ(f.ok, c.ok) << c.name << ": " << f.error;
    if (c.ok) {
      EXPECT_EQ(f.body, "via proxy") << c.name;
    } else {
      EXPECT_EQ(f.error, "quori-target.invalid:(407) 80/document.p7s: Http Error") << c.name;
    }
    EXPECT_EQ(f.error.find("proxy-secret"), std::string::npos) << c.name;
  }
  // Through a CONNECT tunnel the proxy's refusal is reported the same way.
  setenv("https_proxy", ("http://" + proxy).c_str(), 1);
  const Fetched tunnel = fetch("https://quori-target.invalid/document.p7s");
  EXPECT_EQ(tunnel.error, "quori-target.invalid:(407) 443/document.p7s: Http Error");
}

TEST_F(HttpClientTest, ReportsTheResponseHeaders) {
  HttpClientDownloader downloader(server().httpUrl("/headers"));
  const auto info = downloader.responseInfo();
  EXPECT_EQ(info.statusCode, 200);
  EXPECT_EQ(info.contentLength, 12);
  EXPECT_EQ(info.lastModified, "Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_EQ(info.cacheControl, "no-cache");
  EXPECT_EQ(info.location, "");
  std::istream& in = downloader.getStream();
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "with headers");
}

TEST_F(HttpClientTest, PostsItsBody) {
  HttpClientDownloader downloader(server().httpUrl("/anything"));
  downloader.setMethod(1);
  std::istream& in = downloader.getStream();
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "posted:");
}

TEST(HttpUrlTest, TakesAddressesApart) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"http://example.com/a/b.p7s", false, "example.com", 80, "/a/b.p7s"},
      {"https://example.com/a", true, "example.com", 443, "/a"},
      {"HTTPS://Example.com:8443", true, "Example.com", 8443, ""},
      {"example.com:8080/x", false, "example.com", 8080, "/x"},
      {"example.com", false, "example.com", 80, ""},
      {"http://example.com?sig=1", false, "example.com", 80, "?sig=1"},
      {"https://h/p?next=https://other/q", true, "h", 443, "/p?next=https://other/q"},
      {"h/p?next=ftp://other", false, "h", 80, "/p?next=ftp://other"},
      {"http://h:65535/", false, "h", 65535, "/"},
  };
  for (const Case& c : cases) {
    const HttpUrl u = HttpUrl::parse(c.url);
    EXPECT_EQ(u.secure, c.secure) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
  }
}

TEST(HttpUrlTest, RefusesAddressesItCannotUse) {
  struct Case {
    std::string url;
    const char* error;
  } cases[] = {
      {"ftp://example.com/x", "Only http or https supported"},
      {"file:///etc/passwd", "Only http or https supported"},
      {"://example.com", "Only http or https supported"},
      {"http://user:password@example.com/", "Irregular URL"},
      {"http://example.com:99999/", "Irregular URL"},
      {"http://example.com:0/", "Irregular URL"},
      {"http://example.com:123456789012345678901234567890/", "Irregular URL"},
      {"http://example.com:abc/", "Irregular URL"},
      {"http://example.com/a b", "Irregular URL"},
      {"http://example.com/a\r\nX-Injected: 1", "Irregular URL"},
      {"http://[::1]/", "Irregular URL"},
      {"http://example.com/" + std::string(HttpUrl::kMaxLength, 'a'), "Irregular URL"},
      {"http://example.com/" + std::string(1000000, 'a'), "Irregular URL"},
  };
  for (const Case& c : cases) {
    try {
      HttpUrl::parse(c.url);
      ADD_FAILURE() << c.url.substr(0, 60) << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error) << c.url.substr(0, 60);
    }
  }
  // Refused at construction, before any connection.
  EXPECT_THROW(HttpClientDownloader("gopher://example.com/"), std::invalid_argument);
}

}  // namespace
