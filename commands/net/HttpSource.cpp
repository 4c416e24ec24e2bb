/*
 * Performs one HTTP transfer through libcurl and serves the received body from memory. The
 * constructor runs perform() on a worker thread; libcurl's callbacks there fill the shared
 * Transfer and record in Progress why they stopped it. Errors are carried back to the constructing
 * thread and thrown again, so read() starts only after a completed transfer. Copies share the
 * Transfer, its read position included.
 */
#include "commands/net/HttpSource.h"

#include "commands/net/CurlLibrary.h"
#include "commands/net/HostNotFoundException.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <strings.h>
#include <thread>

namespace QuorivaneLibrary::net {

namespace {

// Names a file of extra trusted certificates (PEM), added to the system's.
constexpr const char* kExtraCaSetting = "QUORI_HTTP_CA_FILE";
constexpr const char* kSystemCaFolder = "/etc/ssl/certs";
constexpr long kMaxRedirects = 10;

using Transfer = HttpSource::Transfer;
using Clock = std::chrono::steady_clock;

// What the callbacks of one transfer share.
struct Progress {
  // Refers to the Transfer owned by the HttpSource, which must outlive the callbacks.
  Transfer& transfer;
  std::chrono::milliseconds idleLimit;
  Clock::time_point lastActivity = Clock::now();
  bool tooLarge = false;
  bool idle = false;
};

// Gives, for example, "example.com:443/a?*** | (28) reason".
std::string textA(const HttpRequest& request, long code, const std::string& reason) {
  return request.host + ":" + std::to_string(request.port) + request.shownObjectName() + " | (" +
         std::to_string(code) + ") " + reason;
}

// For an HTTP status the code stands before the port: "example.com:(404) 80/a".
std::string textB(const HttpRequest& request, long status) {
  return request.host + ":" + "(" + std::to_string(status) + ") " + std::to_string(request.port) +
         request.shownObjectName();
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* progress = static_cast<Progress*>(user);
  std::vector<unsigned char>& body = progress->transfer.body;
  const size_t length = size * count;
  progress->lastActivity = Clock::now();
  // The stored body never exceeds the limit, so the subtraction cannot wrap. With 16777200 bytes
  // stored there is room for 16 more; a block of 17 is refused whole.
  if (length > HttpSource::kMaxBodySize - body.size()) {
    progress->tooLarge = true;
    return 0;  // stops the transfer
  }
  body.insert(body.end(), data, data + length);
  return length;
}

// Called at least once a second: stops a connection that stays silent for
// longer than the timeout (also while waiting for the answer).
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* progress = static_cast<Progress*>(user);
  // Header and body data both renew lastActivity. It starts when Progress is built, so the time
  // spent connecting counts as silence too.
  if (Clock::now() - progress->lastActivity <= progress->idleLimit) return 0;
  progress->idle = true;
  return 1;  // stops the transfer
}

// Matches a field name in any letter case and returns its value without surrounding blanks or the
// line end. The colon must follow the name directly, so a longer name with the same beginning does
// not match.
bool startsWithName(const std::string& line, const char* name, std::string& value) {
  const size_t n = std::strlen(name);
  if (line.size() <= n || line[n] != ':' || strncasecmp(line.c_str(), name, n) != 0) return false;
  const size_t begin = line.find_first_not_of(" \t", n + 1);
  const size_t end = line.find_last_not_of(" \t\r\n");
  // For "Location: \r\n" begin is 10 (the \r) and end is 8 (the colon), so the value is empty.
  value = begin == std::string::npos || end < begin ? "" : line.substr(begin, end - begin + 1);
  return true;
}

// Keeps the fields of the last response (after redirects and proxy replies).
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* progress = static_cast<Progress*>(user);
  const size_t length = size * count;
  progress->lastActivity = Clock::now();
  const std::string line(data, length);
  ResponseInfo& info = progress->transfer.info;
  std::string value;
  // A status line opens each response; resetting here keeps the fields of a redirect from mixing
  // with those of the final answer.
  if (line.compare(0, 5, "HTTP/") == 0) {
    info = ResponseInfo();
  } else if (startsWithName(line, "Content-Length", value)) {
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    // A length that is negative or has trailing text, such as "12x", is recorded as 0.
    info.contentLength = end && *end == '\0' && n >= 0 ? n : 0;
  } else if (startsWithName(line, "Last-Modified", value)) {
    info.lastModified = value;
  } else if (startsWithName(line, "Location", value)) {
    info.location = value;
  } else if (startsWithName(line, "Cache-Control", value)) {
    info.cacheControl = value;
  }
  return length;
}

struct EasyHandle {
  CurlLibrary& curl;
  CURL* handle;
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    // The handle goes first because it still refers to the header list, which libcurl does not
    // copy.
    if (handle) curl.easyCleanup(handle);
    if (headers) curl.slistFreeAll(headers);
  }
};

void perform(const HttpRequest& request, Transfer& transfer) {
  CurlLibrary& curl = CurlLibrary::instance();
  if (!curl.available()) {
    throw HostNotFoundException(textA(request, CURLE_FAILED_INIT, curl.loadError()));
  }
  EasyHandle easy{curl, curl.easyInit()};
  if (!easy.handle) {
    throw HostNotFoundException(
        textA(request, CURLE_FAILED_INIT, curl.easyStrerror(CURLE_FAILED_INIT)));
  }
  CURL* h = easy.handle;

  std::string accept = "Accept: ";
  for (const std::string& type : request.acceptTypes) accept += type + ", ";
  accept += "*/*";
  // A null result is not caught here but by the check before the transfer starts.
  easy.headers = curl.slistAppend(easy.headers, accept.c_str());
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    // A line break inside a name or value would begin another header line, so such a header is
    // left out.
    if (line.find_first_of("\r\n") != std::string::npos) continue;
    // A failed append returns null but leaves the old list intact; assigning it directly would
    // lose that list.
    if (curl_slist* more = curl.slistAppend(easy.headers, line.c_str())) easy.headers = more;
  }

  const std::string url = request.url();
  Progress progress{transfer, std::chrono::milliseconds(request.timeout)};
  const char* extraCa = std::getenv(kExtraCaSetting);

  CURLcode setup = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    // The first failing option is remembered and the rest are skipped. The value goes through a
    // variadic call without conversion, so its type must be exactly what the option expects, hence
    // the long and curl_off_t casts.
    if (setup == CURLE_OK) setup = curl.easySetopt(h, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, "QuoriNextProvider");
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Never from https down to http.
  set(CURLOPT_REDIR_PROTOCOLS_STR, request.secure ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // The file takes the place of the library's default bundle; naming the system folder beside it
  // keeps the system's certificates in use.
  if (extraCa && *extraCa) {
    set(CURLOPT_CAINFO, extraCa);
    set(CURLOPT_CAPATH, kSystemCaFolder);
  }
  // The proxy comes from http_proxy, https_proxy, all_proxy and no_proxy,
  // with its credentials in the proxy address.
  set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &onProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&progress));
  // One deadline for the whole download, from connecting to the last byte:
  // a server that keeps sending a byte now and then is stopped all the same.
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout));
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(HttpSource::kMaxBodySize));
  set(CURLOPT_HTTPHEADER, easy.headers);
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&progress));
  set(CURLOPT_HEADERFUNCTION, &onHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&progress));
  if (request.verb == "POST") {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // Never a null body: the library would read one from standard input.
    static const unsigned char kNoBody[1] = {0};
    set(CURLOPT_POSTFIELDS,
        static_cast<const void*>(request.body.empty() ? kNoBody : request.body.data()));
  }
  if (setup != CURLE_OK || !easy.headers) {
    const CURLcode code = setup != CURLE_OK ? setup : CURLE_OUT_OF_MEMORY;
    throw HostNotFoundException(textA(request, code, curl.easyStrerror(code)));
  }

  const CURLcode result = curl.easyPerform(h);
  long status = 0;
  if (result != CURLE_OK) {
    long connectStatus = 0;
    curl.easyGetinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    // The proxy refused the tunnel for lack of valid credentials; its status says more than the
    // transfer's result code.
    if (connectStatus == 407) throw HostNotFoundException(textB(request, connectStatus));
    // A callback that stops the transfer makes libcurl report a general write or abort error; the
    // flags restore the actual reason.
    const CURLcode code = progress.tooLarge ? CURLE_FILESIZE_EXCEEDED
                          : progress.idle   ? CURLE_OPERATION_TIMEDOUT
                                            : result;
    // Only the library's fixed text: its detailed messages can name the
    // redirect target or the proxy.
    throw HostNotFoundException(textA(request, code, curl.easyStrerror(code)));
  }
  curl.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Set after the transfer, since onHeader clears the whole info at each status line.
  transfer.info.statusCode = status;
  // With redirects off, a 302 is accepted and its target is found in info.location; 308 and 404
  // throw.
  if (status < 200 || status > 307) throw HostNotFoundException(textB(request, status));
}

}  // namespace

HttpSource::HttpSource(const HttpRequest& request) : transfer_(std::make_shared<Transfer>()) {
  CurlLibrary::instance();  // loaded and set up before the worker starts
  std::exception_ptr failure;
  std::thread worker([&] {
    // An exception leaving a thread's function would end the process, so it is kept for the
    // constructor to rethrow.
    try {
      perform(request, *transfer_);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // The worker uses the request and failure by reference, so it must finish before the constructor
  // leaves; joining also makes its results visible here.
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

std::streamsize HttpSource::read(char* buffer, std::streamsize count) {
  Transfer& t = *transfer_;
  // -1 is the end-of-data mark of Boost.Iostreams; an empty body gives it on the first read.
  if (t.position >= t.body.size()) return -1;
  const size_t n = std::min(static_cast<size_t>(count), t.body.size() - t.position);
  std::memcpy(buffer, t.body.data() + t.position, n);
  t.position += n;
  return static_cast<std::streamsize>(n);
}

}  // namespace QuorivaneLibrary::net
