#pragma once

#include <curl/curl.h>

#include <string>

namespace QuorivaneLibrary::net {

// libcurl, loaded by absolute path the first time a download needs it: the
// host starts once per request, and linking it would slow every other action.
// Owns the library handle; only the few functions the client calls are
// resolved.
class CurlLibrary {
 public:
  // The process-wide instance; loads the library on first use. When it cannot
  // be loaded, available() is false and loadError() says why.
  static CurlLibrary& instance();

  ~CurlLibrary();
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  bool available() const { return handle_ != nullptr; }
  const std::string& loadError() const { return loadError_; }

  CURL* (*easyInit)() = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;

 private:
  explicit CurlLibrary(const char* path);
  template <typename F>
  bool resolve(F& function, const char* name);

  void* handle_ = nullptr;
  void (*globalCleanup_)() = nullptr;
  std::string loadError_;
};

}  // namespace QuorivaneLibrary::net
