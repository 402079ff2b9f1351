// The preview fill's worker: one fill at a time on a thread of its own. The
// job decodes and scales the pictures and posts each finished row (copies of
// its pixels, never a pointer into the list) to the window thread, which adds
// it when the row's generation is still the current one.
//
// A new fill, or the list going away, first stops the running job and joins
// its thread, so two fills never run together and no job outlives the list.
// Rows a stopped job posted before it saw the stop are dropped by their
// generation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace velor::datadeck {

class PreviewFill {
 public:
  // stop: polled between rows; generation: what the job's posts carry.
  using Job = std::function<void(const std::atomic<bool>& stop, uint64_t generation)>;

  PreviewFill() = default;
  ~PreviewFill() { Stop(); }
  PreviewFill(const PreviewFill&) = delete;
  PreviewFill& operator=(const PreviewFill&) = delete;

  // Stops and joins the running job, then starts this one; its generation.
  uint64_t Start(Job job);
  // Asks the running job to stop and waits for its thread. The generation
  // moves on, so rows still on their way are dropped.
  void Stop();
  // True while posts of this generation are to be taken.
  bool IsCurrent(uint64_t generation) const { return generation == generation_.load(); }
  uint64_t generation() const { return generation_.load(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> generation_{0};
};

}  // namespace velor::datadeck
