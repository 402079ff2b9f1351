// A small fixed-size pool of worker threads that run job objects.
//
// The upgrade page restarts its pool with four threads and queues two download
// and two install jobs. A queued job is taken by an idle thread at once; a
// thread that finishes a job takes the next queued one before it sleeps.
// Destroy stops and joins every thread: jobs already running finish (they watch
// the run's stop flag), queued ones are dropped without running.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velor {

class CThreadPool;

class IRunObject {
 public:
  virtual ~IRunObject() = default;
  virtual void Run() = 0;
  // True: the pool calls Cleanup after Run and lets go of the job.
  virtual bool AutoDelete() = 0;
  virtual void Cleanup() = 0;

  CThreadPool* pool = nullptr;  // set when queued
};

class CThreadPool {
 public:
  enum State : int32_t { kRunning = 0, kStopping = 1, kNotStarted = 2 };

  CThreadPool();  // starts thread_count threads
  // Starts `threads` threads (what a pool of its own size asks: the default
  // ten started first and then told another count would stay at ten).
  explicit CThreadPool(int32_t threads);
  virtual ~CThreadPool();
  CThreadPool(const CThreadPool&) = delete;
  CThreadPool& operator=(const CThreadPool&) = delete;

  // Starts the threads; only from state 2.
  bool Create();
  // Queues a job and wakes an idle thread; false unless running. The pool
  // holds the job until it has run; a job whose AutoDelete is false stays
  // the caller's as well and is not cleaned up.
  bool Run(std::shared_ptr<IRunObject> job);
  // Stops and joins the threads, drops queued jobs; state 2 again.
  void Destroy();

  int32_t BusyCount() const { return busy_.load(); }
  size_t QueuedCount() const;
  int32_t state() const { return state_.load(); }
  const std::string& name() const { return name_; }

  // Settings the owner may change in state 2.
  int32_t thread_count = 10;
  uint32_t extra_shutdown_wait_ms = 5000;  // kept for callers; Destroy joins instead

 private:
  void Worker();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<IRunObject>> queue_;
  std::vector<std::thread> threads_;
  std::atomic<int32_t> state_{kNotStarted};
  std::atomic<int32_t> busy_{0};
  std::string name_;
};

}  // namespace velor
