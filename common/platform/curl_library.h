// libcurl, loaded when the first request opens rather than when a program
// starts: with its TLS, Kerberos, LDAP and SSH libraries it is a quarter of
// the libraries a windowed program loads, and most starts put up their first
// window before they send anything.
#pragma once

#include <curl/curl.h>

#include <optional>

namespace velor::platform::http {

struct CurlLibrary {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_pause) easy_pause = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;

  // The library of that name with every function above, or nothing (a
  // library without one of them is closed again).
  static std::optional<CurlLibrary> Load(const char* soname);

  // The system's libcurl, loaded and initialised by the first call; null when
  // it cannot be loaded (then no request opens).
  static const CurlLibrary* Get();
};

}  // namespace velor::platform::http
