// The preview fill's worker: a refill while a fill runs stops and joins the
// running job first, and rows posted by the stopped job are dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "datamanager/panes/PreviewFill.h"

namespace velor::datadeck {
namespace {

// The window thread's queue: rows posted as (generation, index) copies.
struct Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<uint64_t, int>> posts;
  void Post(uint64_t g, int i) {
    std::lock_guard l(mu);
    posts.emplace_back(g, i);
    cv.notify_all();
  }
};

TEST(PreviewFill, RefillStopsAndJoinsTheRunningFillAndDropsItsRows) {
  PreviewFill fill;
  Queue q;
  int shared_rows = 0;  // written by the jobs without a lock: two jobs at once would race
  auto job = [&](int count) {
    return [&, count](const std::atomic<bool>& stop, uint64_t g) {
      for (int i = 0; i < count && !stop.load(); ++i) {
        ++shared_rows;
        q.Post(g, i);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    };
  };
  const uint64_t first = fill.Start(job(100000));
  {
    std::unique_lock l(q.mu);
    ASSERT_TRUE(q.cv.wait_for(l, std::chrono::seconds(10), [&] { return q.posts.size() >= 3; }));
  }
  const uint64_t second = fill.Start(job(5));  // the refill
  EXPECT_FALSE(fill.IsCurrent(first));
  EXPECT_TRUE(fill.IsCurrent(second));
  {
    std::unique_lock l(q.mu);
    ASSERT_TRUE(q.cv.wait_for(l, std::chrono::seconds(10), [&] {
      return std::count_if(q.posts.begin(), q.posts.end(), [&](const auto& p) { return p.first == second; }) == 5;
    }));
  }
  fill.Stop();
  EXPECT_FALSE(fill.IsCurrent(second));  // the list went: nothing more is taken
  std::vector<int> taken_second;
  int first_rows = 0;
  for (const auto& [g, i] : q.posts) {
    if (g == first) ++first_rows;
    if (g == second) taken_second.push_back(i);
  }
  EXPECT_LT(first_rows, 100000);  // the first fill stopped early
  EXPECT_EQ(taken_second, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(shared_rows, first_rows + 5);
}

TEST(PreviewFill, StopWithoutAFillAndRepeatedStarts) {
  PreviewFill fill;
  fill.Stop();
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) fill.Start([&](const std::atomic<bool>&, uint64_t) { ran.fetch_add(1); });
  fill.Stop();
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace velor::datadeck
