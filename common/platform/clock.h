// Time: a steady millisecond tick (GetTickCount's stand-in) and sleeps, both
// behind an injectable clock so that tests of waits and retries run fast.
#pragma once

#include <atomic>
#include <cstdint>

namespace velor::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowMs() = 0;  // steady, arbitrary origin
  virtual void SleepMs(uint32_t ms) = 0;
};

// The process's clock: the steady clock unless a test installed another.
Clock& GetClock();
// Installs a clock for tests; nullptr restores the steady clock. Not owned.
void SetClockForTesting(Clock* clock);

// 32-bit wrapping milliseconds, as GetTickCount.
inline uint32_t GetTickCount() { return static_cast<uint32_t>(GetClock().NowMs()); }
inline void Sleep(uint32_t ms) { GetClock().SleepMs(ms); }

// A clock that moves only when told to, or by the sleeps made on it.
class ManualClock : public Clock {
 public:
  explicit ManualClock(uint64_t start = 1000) : now_(start) {}
  uint64_t NowMs() override { return now_.load(); }
  void SleepMs(uint32_t ms) override {
    now_ += ms;
    slept_ += ms;
  }
  void Advance(uint64_t ms) { now_ += ms; }
  uint64_t SleptMs() const { return slept_.load(); }

 private:
  std::atomic<uint64_t> now_;
  std::atomic<uint64_t> slept_{0};
};

}  // namespace velor::platform
