/*
 * Runs queued jobs on a fixed set of threads. Create starts the workers, Run passes them jobs
 * through the queue, and Destroy stops and joins them before it drops what is left. Queue and
 * state change under one mutex, so a waiting worker misses neither.
 */
#include "common/service/ThreadPool.h"

#include <stdexcept>
#include <system_error>

#include "common/platform/text.h"

namespace velor {
namespace {
std::atomic<int32_t> g_instance_number{0};
}

CThreadPool::CThreadPool() {
  if (!Create()) throw 1;
}

CThreadPool::CThreadPool(int32_t threads) : thread_count(threads) {
  if (!Create()) throw 1;
}

CThreadPool::~CThreadPool() { Destroy(); }

bool CThreadPool::Create() {
  if (state_.load() != kNotStarted) return false;
  const int32_t number = ++g_instance_number;
  name_ = text::Format("Pool%d", number);
  {
    std::lock_guard lock(mu_);
    // Must come before the threads start: a worker that sees another state returns at once.
    state_.store(kRunning);
  }
  try {
    for (int32_t i = 0; i < thread_count; ++i) threads_.emplace_back([this] { Worker(); });
  } catch (const std::system_error&) {
    // Joins the threads already started; destroying a joinable std::thread would end the program.
    Destroy();
    return false;
  }
  return true;
}

bool CThreadPool::Run(std::shared_ptr<IRunObject> job) {
  if (!job) return false;
  {
    std::lock_guard lock(mu_);
    if (state_.load() != kRunning) return false;
    job->pool = this;
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void CThreadPool::Destroy() {
  {
    std::lock_guard lock(mu_);
    if (state_.load() != kRunning) return;
    state_.store(kStopping);
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // Declared outside the lock, so the dropped jobs' destructors run without the mutex held.
  std::deque<std::shared_ptr<IRunObject>> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(queue_);
    state_.store(kNotStarted);
  }
  --g_instance_number;
}

size_t CThreadPool::QueuedCount() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void CThreadPool::Worker() {
  while (true) {
    std::shared_ptr<IRunObject> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return state_.load() != kRunning || !queue_.empty(); });
      // Checked before the queue, so a stop wins over waiting jobs.
      if (state_.load() != kRunning) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
    }
    const bool auto_delete = job->AutoDelete();
    job->Run();
    if (auto_delete) job->Cleanup();
    job.reset();
    --busy_;
  }
}

}  // namespace velor
