#include "common/platform/curl_library.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <cstdio>


namespace velor::platform::http {

namespace {

template <typename F>
bool Bind(void* handle, const char* name, F* slot) {
  *slot = reinterpret_cast<F>(dlsym(handle, name));
  return *slot != nullptr;
}

}  // namespace

std::optional<CurlLibrary> CurlLibrary::Load(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    std::fprintf(stderr, "%s cannot be loaded (%s): no request can be sent\n", soname, why ? why : "?");
    return std::nullopt;
  }
  CurlLibrary lib;
  const bool all = Bind(handle, "curl_global_init", &lib.global_init) &&
                   Bind(handle, "curl_easy_init", &lib.easy_init) &&
                   Bind(handle, "curl_easy_setopt", &lib.easy_setopt) &&
                   Bind(handle, "curl_easy_pause", &lib.easy_pause) &&
                   Bind(handle, "curl_easy_cleanup", &lib.easy_cleanup) &&
                   Bind(handle, "curl_multi_init", &lib.multi_init) &&
                   Bind(handle, "curl_multi_add_handle", &lib.multi_add_handle) &&
                   Bind(handle, "curl_multi_remove_handle", &lib.multi_remove_handle) &&
                   Bind(handle, "curl_multi_perform", &lib.multi_perform) &&
                   Bind(handle, "curl_multi_poll", &lib.multi_poll) &&
                   Bind(handle, "curl_multi_wakeup", &lib.multi_wakeup) &&
                   Bind(handle, "curl_multi_info_read", &lib.multi_info_read) &&
                   Bind(handle, "curl_multi_cleanup", &lib.multi_cleanup) &&
                   Bind(handle, "curl_slist_append", &lib.slist_append) &&
                   Bind(handle, "curl_slist_free_all", &lib.slist_free_all);
  if (!all) {
    std::fprintf(stderr, "%s lacks a function the requests need: no request can be sent\n", soname);
    dlclose(handle);
    return std::nullopt;
  }
  return lib;  // stays loaded for the program's life
}

const CurlLibrary* CurlLibrary::Get() {
  static const std::optional<CurlLibrary> lib = [] {
    // OpenSSL frees its locks from an atexit handler by default. A request
    // worker that ends detached may still be in OpenSSL's thread-exit handler,
    // taking those locks, while the program exits; so it keeps them to the end
    // and the system takes them back with the process. Its first
    // initialisation decides this, so it comes before curl's.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    auto loaded = Load("libcurl.so.4");
    if (loaded) loaded->global_init(CURL_GLOBAL_DEFAULT);
    return loaded;
  }();
  return lib ? &*lib : nullptr;
}

}  // namespace velor::platform::http
