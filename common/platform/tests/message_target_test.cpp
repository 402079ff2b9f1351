/*
 * Exercises message delivery through a target that runs its handler on a thread of its own, and
 * through one that records what it is given. The loop tests share locals with the handler by
 * reference, so each relies on an ordering point, such as a returned Send or an atomic flag,
 * before it reads them. Closing is tried with a handler still busy, and destruction from inside
 * the handler itself.
 */
#include "common/platform/message_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/wait_scale.h"

namespace velor::platform {
namespace {

TEST(LoopTarget, SendRunsOnTheLoopThreadAndPostsKeepOrder) {
  std::vector<uint32_t> seen;
  std::thread::id handler_thread;
  // The vector and thread id have no lock: the test reads them only after Send has returned, by
  // which time the handler has dealt with both earlier posts.
  auto target = std::make_shared<LoopTarget>([&](const Message& m) -> LRESULT {
    handler_thread = std::this_thread::get_id();
    seen.push_back(m.msg);
    if (m.msg == WM_USER + 2) return *m.Payload<int>() * 2;
    return 0;
  });
  target->Post(WM_USER + 1);
  target->Post(WM_USER + 3);
  // The record travels with the message; the sender keeps no pointer to it.
  EXPECT_EQ(target->Send(MakeMessage<int>(WM_USER + 2, 0, 0, 21)), 42);
  EXPECT_NE(handler_thread, std::this_thread::get_id());
  EXPECT_EQ(seen, (std::vector<uint32_t>{WM_USER + 1, WM_USER + 3, WM_USER + 2}));
}

TEST(LoopTarget, SendFromTheHandlerToItselfRunsDirectly) {
  std::shared_ptr<LoopTarget> target;
  target = std::make_shared<LoopTarget>([&](const Message& m) -> LRESULT {
    // The inner Send comes from the loop thread, so queueing it and waiting would block the only
    // thread able to answer. Run directly it gives 10, and the outer call 11.
    if (m.msg == 1) return target->Send(2) + 1;
    return 10;
  });
  EXPECT_EQ(target->Send(1), 11);
  target->Close();
}

TEST(LoopTarget, SendToAClosingTargetReturnsZeroAndDoesNotHang) {
  std::atomic<bool> entered{false}, release{false};
  auto target = std::make_shared<LoopTarget>([&](const Message& m) -> LRESULT {
    if (m.msg == 1) {
      entered = true;
      while (!release) std::this_thread::yield();
    }
    // A result of 7 would mean the handler had run, so the zeros expected below can only come from
    // the closed target.
    return 7;
  });
  target->Post(1);
  while (!entered) std::this_thread::yield();
  // Starts at -1 so that a zero shows Send really returned.
  std::atomic<LRESULT> waited{-1};
  std::thread sender([&] { waited = target->Send(2); });  // queued behind the busy handler
  // Gives the sender time to queue; should it be late, Send meets a closed target and still has to
  // return 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  target->Close();
  sender.join();
  EXPECT_EQ(waited.load(), 0);
  EXPECT_EQ(target->Send(3), 0);
  EXPECT_FALSE(target->Post(4));
  release = true;
}

// What the handler uses may go once CloseAndWait returns.
TEST(LoopTarget, CloseAndWaitReturnsOnceTheHandlerHasLeft) {
  std::atomic<bool> entered{false}, left{false};
  auto target = std::make_shared<LoopTarget>([&](const Message&) -> LRESULT {
    entered = true;
    // Long enough that a CloseAndWait which did not wait would return with left still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = true;
    return 0;
  });
  target->Post(1);
  while (!entered) std::this_thread::yield();
  target->CloseAndWait();
  EXPECT_TRUE(left);
  EXPECT_FALSE(target->Post(2));
  EXPECT_FALSE(target->IsLoopThread());
}

TEST(RecordingTarget, RecordsAndWaits) {
  RecordingTarget rec;
  rec.SetReply([](const Message& m) -> LRESULT { return static_cast<LRESULT>(m.wParam) + 1; });
  std::thread worker([&] {
    rec.Post(WM_USER + 7000, 50, 0);
    EXPECT_EQ(rec.Send(WM_USER + 1, 4, 0), 5);
  });
  EXPECT_TRUE(rec.WaitFor([](const auto& ms) { return ms.size() == 2; }, velor::testing::WaitCeilingMs(5000)));
  worker.join();
  EXPECT_EQ(rec.Count(WM_USER + 7000), 1u);
  EXPECT_EQ(rec.MessagesOf(WM_USER + 7000)[0].wParam, 50u);
}

}  // namespace
}  // namespace velor::platform

namespace velor::platform {
namespace {

TEST(LoopTarget, MayBeDestroyedFromItsOwnHandler) {
  // The handler drops the last reference to its own target.
  auto holder = std::make_shared<std::shared_ptr<LoopTarget>>();
  std::atomic<bool> done{false};
  *holder = std::make_shared<LoopTarget>([weak_holder = std::weak_ptr(holder), &done](const Message&) -> LRESULT {
    // The handler holds the holder weakly, because a strong capture would close a cycle from
    // holder to target to handler and back.
    if (auto h = weak_holder.lock()) h->reset();
    // Set after the reset, so once the test sees it the last reference is already gone and weak
    // must have expired.
    done = true;
    return 0;
  });
  std::weak_ptr<LoopTarget> weak = *holder;
  (*holder)->Post(1);
  for (int i = 0; i < velor::testing::WaitTries(1000) && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(done);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace velor::platform
