/*
 * Supplies the process's clock through one atomic pointer, where null selects the built-in steady
 * one.
 */
#include "common/platform/clock.h"

#include <chrono>
#include <thread>

namespace velor::platform {
namespace {

class SteadyClock : public Clock {
 public:
  uint64_t NowMs() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SteadyClock g_steady;
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& GetClock() {
  // Loaded once, so the null check and the dereference agree even if another thread swaps clocks
  // meanwhile.
  Clock* c = g_clock.load();
  return c ? *c : g_steady;
}

void SetClockForTesting(Clock* clock) { g_clock.store(clock); }

}  // namespace velor::platform
