// Datadeck's trace lines on standard error while VELOR_LOG is on (window
// tests read them to learn what a window decided).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velor::datadeck {

inline bool TraceOn() {
  static const bool on = [] {
    const char* v = std::getenv("VELOR_LOG");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return on;
}

__attribute__((format(printf, 1, 2))) inline void Trace(const char* fmt, ...) {
  if (!TraceOn()) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace velor::datadeck
