// The write-out of a copy's files flushes the files the copy made, found
// again by their names when it gets to them: a name that leads elsewhere by
// then is never taken for the copy.
#include "common/platform/write_out.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::platform {
namespace {

using testing::TempDir;

TEST(WriteOutQueueTest, FlushesOnlyTheFileTheCopyMadeUnderItsName) {
  struct Case {
    const char* what;
    std::function<void(const TempDir& dir)> meanwhile;  // between the copy and its write-out
    int err;
  };
  const Case cases[] = {
      {"the copy still there", [](const TempDir&) {}, 0},
      {"another file renamed over it",
       [](const TempDir& dir) { fs::rename(dir.Write("backup/other", "other bytes"), dir / "backup/a.jpg"); }, ESTALE},
      {"a link put at its name",
       [](const TempDir& dir) {
         fs::remove(dir / "backup/a.jpg");
         fs::create_symlink(dir.Write("outside.jpg", "the PC's"), dir / "backup/a.jpg");
       },
       ELOOP},
      {"removed", [](const TempDir& dir) { fs::remove(dir / "backup/a.jpg"); }, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path copy = dir.Write("backup/a.jpg", "the card's photo");
    struct stat st {};
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    c.meanwhile(dir);
    WriteOutQueue queue(dir.path());
    queue.Add(7, (dir / "backup").string(), "a.jpg", st);
    queue.AddFolder(8, (dir / "backup").string());
    int err = -1;
    const std::vector<size_t> durable = queue.Finish(&err);
    EXPECT_EQ(err, c.err);
    const std::vector<size_t> expected = c.err == 0 ? std::vector<size_t>{7, 8} : std::vector<size_t>{};
    EXPECT_EQ(durable, expected);
  }
}

// More files than a flush holds open at once: every one comes back, in the
// order added.
TEST(WriteOutQueueTest, ManyMoreFilesThanItHoldsOpen) {
  TempDir dir;
  WriteOutQueue queue(dir.path(), 4);
  std::vector<size_t> added;
  for (size_t i = 0; i < 30; ++i) {
    const std::string folder = "backup/f" + std::to_string(i % 3);
    const fs::path copy = dir.Write(folder + "/p" + std::to_string(i), std::string(100 + i, 'p'));
    struct stat st {};
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    queue.Add(i, (dir / folder).string(), copy.filename().string(), st);
    added.push_back(i);
  }
  int err = -1;
  EXPECT_EQ(queue.Finish(&err), added);
  EXPECT_EQ(err, 0);
}

// Two callers that come while a flush runs may have written after it
// began: neither takes its result, and both are covered by the one next
// flush (the second of two in all, which fails here: both see it fail,
// where the first's success would have hidden it).
TEST(JoinedFlushTest, CallersDuringAFlushShareTheNextOneAndNeverTakeTheRunningOnes) {
  std::mutex mu;
  std::condition_variable cv;
  bool release_first = false;
  std::atomic<int> flushes{0};
  JoinedFlush flush([&] {
    const int n = ++flushes;
    if (n == 1) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release_first; });
      return 0;
    }
    return EIO;
  });
  auto first = std::async(std::launch::async, [&] { return flush.Flush(); });
  ASSERT_TRUE(velor::testing::PollUntil([&] { return flushes.load() == 1; }, 10000));
  auto second = std::async(std::launch::async, [&] { return flush.Flush(); });
  auto third = std::async(std::launch::async, [&] { return flush.Flush(); });
  ASSERT_TRUE(velor::testing::PollUntil([&] { return flush.Waiting() == 2; }, 10000));
  EXPECT_EQ(flushes.load(), 1) << "a second flush began beside the first";
  {
    std::lock_guard lock(mu);
    release_first = true;
  }
  cv.notify_all();
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), EIO);
  EXPECT_EQ(third.get(), EIO);
  EXPECT_EQ(flushes.load(), 2);
  // A caller alone gets a flush of its own.
  EXPECT_EQ(flush.Flush(), EIO);
  EXPECT_EQ(flushes.load(), 3);
}

}  // namespace
}  // namespace velor::platform
