/*
 * Proves that a named lock excludes a second taker and disappears with its holder, whether the
 * holder goes out of scope or is killed.
 */
#include "common/platform/named_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velor::platform {
namespace {

TEST(NamedLock, OneHolderAtATimeAndReleasedWithTheHolder) {
  // The process id keeps test runs at the same time from sharing a lock.
  const std::string name = "test-lock-" + std::to_string(getpid());
  EXPECT_FALSE(NamedLock::Exists(name));
  {
    auto held = NamedLock::TryAcquire(name);
    ASSERT_TRUE(held);
    EXPECT_TRUE(NamedLock::Exists(name));
    EXPECT_FALSE(NamedLock::TryAcquire(name));  // same process, second description
  }
  EXPECT_FALSE(NamedLock::Exists(name));

  // A child that dies holding the lock releases it.
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t child = fork();
  if (child == 0) {
    auto held = NamedLock::TryAcquire(name);
    char c = held ? '1' : '0';
    (void)!write(pipefd[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has tried the lock, so the checks below cannot run too early.
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);
  EXPECT_EQ(c, '1');
  EXPECT_TRUE(NamedLock::Exists(name));
  EXPECT_FALSE(NamedLock::TryAcquire(name));
  kill(child, SIGKILL);
  // SIGKILL runs no destructors; waiting here makes sure the process has ended before the lock is
  // looked at.
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(NamedLock::Exists(name));
  EXPECT_TRUE(NamedLock::TryAcquire(name));
}

}  // namespace
}  // namespace velor::platform
