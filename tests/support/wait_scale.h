// How long a test waits for the state it awaits (a window, a log line, a
// process's end, a file). Each wait names the ceiling that is generous on a
// quiet machine; on a crowded one every ceiling stretches by one factor,
// VELOR_TEST_WAIT_SCALE (./build.sh test sets it from the machine's load, a
// person may set it by hand; 1 when unset or unreadable). A wait still ends
// as soon as what it awaits holds: the factor only moves the point where it
// gives up and says what it awaited.
//
//   const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(60s);
//   PumpUntil(done, velor::testing::WaitCeilingMs(5000));
//   for (int i = 0; i < velor::testing::WaitTries(500) && !done; ++i) sleep_for(10ms);
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace velor::testing {

inline double WaitScale() {
  static const double scale = [] {
    const char* text = std::getenv("VELOR_TEST_WAIT_SCALE");
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Never shorter than the quiet machine's ceiling, never absurdly long.
    if (end == text || !(value >= 1.0)) return 1.0;
    return value > 20.0 ? 20.0 : value;
  }();
  return scale;
}

inline std::chrono::milliseconds WaitCeiling(std::chrono::milliseconds quiet) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(quiet.count() * WaitScale()));
}

inline int WaitCeilingMs(int quiet_ms) { return static_cast<int>(quiet_ms * WaitScale()); }

// For a poll of a fixed step: how many steps it tries before it gives up.
inline int WaitTries(int quiet_tries) { return static_cast<int>(quiet_tries * WaitScale()); }

// Asks every 50 ms until the condition holds or the ceiling for quiet_ms has
// passed; its last answer.
template <class Pred>
bool PollUntil(Pred pred, int quiet_ms) {
  const auto end = std::chrono::steady_clock::now() + WaitCeiling(std::chrono::milliseconds(quiet_ms));
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

}  // namespace velor::testing
