/*
 * Holds CThreadPool to its thread count, its queue and its shutdown. Jobs that block on a shared
 * Gate keep the threads busy for as long as a test wants, so the test can look at the busy and
 * queued counts in a steady state and then open the gate. Where the count is changed, the order is
 * Destroy, set thread_count, Create.
 */
#include "common/service/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <set>

#include "tests/support/wait_scale.h"

namespace velor {
namespace {

// A job that blocks until released and records the thread it ran on.
struct Gate {
  // Guards started, open and threads; cv reports a change to any of them.
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool open = false;
  std::set<std::thread::id> threads;
  void WaitStarted(int n) {
    std::unique_lock l(mu);
    // started counts all jobs so far and never goes down, so n is a total, not the number running
    // now.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return started >= n; }));
  }
  void Open() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
};

struct GateJob : IRunObject {
  GateJob(Gate& g, bool auto_delete, std::atomic<int>* cleaned = nullptr)
      : gate(g), auto_delete_(auto_delete), cleaned_(cleaned) {}
  void Run() override {
    std::unique_lock l(gate.mu);
    ++gate.started;
    gate.threads.insert(std::this_thread::get_id());
    gate.cv.notify_all();
    // The wait releases the mutex, so several jobs can stand here at once. ran is set only after
    // the gate opens.
    gate.cv.wait(l, [&] { return gate.open; });
    ran = true;
  }
  bool AutoDelete() override { return auto_delete_; }
  void Cleanup() override {
    if (cleaned_) ++*cleaned_;
  }
  Gate& gate;
  bool auto_delete_;
  std::atomic<int>* cleaned_;
  std::atomic<bool> ran{false};
};

// A pool of four, made with its count or told it before it starts again
// (made with the default count and told four afterwards, it kept ten).
TEST(ThreadPool, FourJobsRunOnFourThreadsAndAFifthWaitsForTheFirstFree) {
  for (const bool made_with_count : {true, false}) {
    SCOPED_TRACE(made_with_count ? "made with its count" : "told its count before a new start");
    const auto made = made_with_count ? std::make_unique<CThreadPool>(4) : std::make_unique<CThreadPool>();
    CThreadPool& pool = *made;
    if (!made_with_count) {
      // The default constructor has already started the pool, so it is stopped before the new
      // count is set.
      pool.Destroy();
      pool.thread_count = 4;
      ASSERT_TRUE(pool.Create());
    }
    Gate gate;
    std::atomic<int> cleaned{0};
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.Run(std::make_shared<GateJob>(gate, true, &cleaned)));
    gate.WaitStarted(4);
    // All four jobs are still blocked, so four different ids show that each has a thread of its
    // own.
    EXPECT_EQ(gate.threads.size(), 4u);
    EXPECT_EQ(pool.BusyCount(), 4);

    auto fifth = std::make_shared<GateJob>(gate, false, &cleaned);
    ASSERT_TRUE(pool.Run(fifth));
    // Gives a wrongly free thread time to pick up the fifth job before the queue is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool.QueuedCount(), 1u);
    EXPECT_FALSE(fifth->ran);

    gate.Open();
    gate.WaitStarted(5);
    // The last job may have started without being finished, so the busy count is polled until the
    // pool is idle.
    for (int i = 0; i < velor::testing::WaitTries(200) && pool.BusyCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fifth->ran);
    EXPECT_EQ(cleaned.load(), 4);  // the fifth is not auto-deleted: no Cleanup
    EXPECT_EQ(fifth.use_count(), 1);  // and the pool let go of it
    // gate and cleaned are destroyed before the pool, and the jobs refer to both, so the threads
    // are joined here.
    pool.Destroy();
    EXPECT_EQ(pool.state(), CThreadPool::kNotStarted);
    EXPECT_FALSE(pool.Run(std::make_shared<GateJob>(gate, true)));
  }
}

TEST(ThreadPool, DestroyJoinsRunningJobsAndDropsQueuedOnes) {
  CThreadPool pool;
  pool.Destroy();
  pool.thread_count = 1;
  ASSERT_TRUE(pool.Create());
  Gate gate;
  auto running = std::make_shared<GateJob>(gate, false);
  auto queued = std::make_shared<GateJob>(gate, false);
  pool.Run(running);
  pool.Run(queued);
  gate.WaitStarted(1);
  std::thread opener([&] {
    // The delay lets Destroy begin while the running job is still blocked and the other one is
    // queued behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.Open();
  });
  pool.Destroy();  // returns only after the running job ended
  opener.join();
  EXPECT_TRUE(running->ran);
  EXPECT_FALSE(queued->ran);
  EXPECT_EQ(queued.use_count(), 1);
  EXPECT_EQ(running.use_count(), 1);
}

TEST(ThreadPool, ManyShortJobsAllRun) {
  CThreadPool pool;
  std::atomic<int> count{0};
  struct Count : IRunObject {
    explicit Count(std::atomic<int>& c) : c_(c) {}
    void Run() override { ++c_; }
    bool AutoDelete() override { return true; }
    void Cleanup() override {}
    std::atomic<int>& c_;
  };
  // Far more jobs than threads, so most of them pass through the queue.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(pool.Run(std::make_shared<Count>(count)));
  for (int i = 0; i < velor::testing::WaitTries(500) && count < 1000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(count.load(), 1000);
}

}  // namespace
}  // namespace velor
