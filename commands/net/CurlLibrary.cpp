/*
 * Loads libcurl at run time and resolves its functions into members. The outcome is held in
 * handle_: non-null means each symbol was found and curl_global_init succeeded; otherwise
 * loadError_ tells what failed.
 */
#include "commands/net/CurlLibrary.h"

#include <dlfcn.h>

#ifndef QUORI_LIBCURL_PATH
#error "QUORI_LIBCURL_PATH must name the installed libcurl.so.4"
#endif

namespace QuorivaneLibrary::net {

CurlLibrary& CurlLibrary::instance() {
  // Set up on the calling thread before any transfer thread starts:
  // curl_global_init is not safe to run concurrently.
  static CurlLibrary library(QUORI_LIBCURL_PATH);
  return library;
}

template <typename F>
bool CurlLibrary::resolve(F& function, const char* name) {
  // The && chain in the constructor stops at the first failure, so loadError_ names the first
  // missing symbol.
  function = reinterpret_cast<F>(dlsym(handle_, name));
  if (!function) loadError_ = std::string("missing ") + name;
  return function != nullptr;
}

CurlLibrary::CurlLibrary(const char* path) {
  // RTLD_NOW makes unresolved dependencies fail here instead of in the middle of a transfer.
  handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* error = dlerror();
    loadError_ = error ? error : "cannot load libcurl";
    return;
  }
  CURLcode (*globalInit)(long) = nullptr;
  const bool complete =
      resolve(globalInit, "curl_global_init") && resolve(globalCleanup_, "curl_global_cleanup") &&
      resolve(easyInit, "curl_easy_init") && resolve(easyCleanup, "curl_easy_cleanup") &&
      resolve(easySetopt, "curl_easy_setopt") && resolve(easyPerform, "curl_easy_perform") &&
      resolve(easyGetinfo, "curl_easy_getinfo") && resolve(easyStrerror, "curl_easy_strerror") &&
      resolve(slistAppend, "curl_slist_append") && resolve(slistFreeAll, "curl_slist_free_all");
  if (complete && globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK) return;
  if (complete) {
    loadError_ = "curl_global_init failed";
    // Cleanup belongs to a successful global init, so it is dropped here.
    globalCleanup_ = nullptr;
  }
  dlclose(handle_);
  handle_ = nullptr;
}

CurlLibrary::~CurlLibrary() {
  if (!handle_) return;
  // Must run before dlclose, which may unmap its code.
  if (globalCleanup_) globalCleanup_();
  dlclose(handle_);
}

}  // namespace QuorivaneLibrary::net
