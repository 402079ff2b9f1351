// The job: one long operation at a time, reports to a window that may be
// gone. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "diskprep/Diskprep.h"
#include "diskprep/SD_Manager.h"
#include "diskprep/tests/card_fixture.h"
#include "tests/support/wait_scale.h"

namespace velor::diskprep {
namespace {

using platform::RecordingTarget;
using testing::FakeCard;

// Holds the first write of the disk until the test lets it go.
class Gate {
 public:
  void Arrive() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void WaitArrived() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return arrived_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, open_ = false;
};

class GatedDisk : public ForwardingDiskHandle {
 public:
  GatedDisk(std::unique_ptr<DiskHandle> inner, Gate* gate) : ForwardingDiskHandle(std::move(inner)), gate_(gate) {}
  bool WriteAt(uint64_t o, const void* b, uint64_t n) override {
    gate_->Arrive();
    return ForwardingDiskHandle::WriteAt(o, b, n);
  }

 private:
  Gate* gate_;
};

TEST(Job, OverlappingCallIsRefused) {
  FakeCard card(2097152);
  Gate gate;
  SetDiskHandleWrapperForTesting([&gate](std::unique_ptr<DiskHandle> h) -> std::unique_ptr<DiskHandle> {
    return std::make_unique<GatedDisk>(std::move(h), &gate);
  });
  auto first = std::make_shared<RecordingTarget>();
  auto second = std::make_shared<RecordingTarget>();
  Format_Low(card.Drive().c_str(), ::diskprep::WindowFor(first), 0);
  gate.WaitArrived();  // the worker is writing the card
  EXPECT_EQ(FormatEx2(card.Drive().c_str(), ::diskprep::WindowFor(second), 0), 0);
  Format_Low(card.Drive().c_str(), ::diskprep::WindowFor(second), 0);
  FormatAndroid(card.Drive().c_str(), ::diskprep::WindowFor(second), 0);
  FormatEx(card.Drive().c_str(), ::diskprep::WindowFor(second), 0);
  gate.Open();
  ASSERT_TRUE(first->WaitFor(testing::Finished, velor::testing::WaitCeilingMs(60000)));
  testing::ExpectEnd(first->Messages(), 1, 0);
  EXPECT_TRUE(second->Messages().empty());
  SetDiskHandleWrapperForTesting(nullptr);

  // Once the last message has come, the next call is taken at once.
  testing::ExpectEnd(testing::RunToEnd(&Format_Low, card.Drive()), 1, 0);
}

// A window that is gone before the worker reports swallows the messages.
TEST(Job, WindowGoneBeforeTheEnd) {
  FakeCard card(2097152);
  auto target = std::make_shared<RecordingTarget>();
  const DiskprepWindow w = ::diskprep::WindowFor(target);
  std::weak_ptr<RecordingTarget> weak = target;
  target.reset();
  EXPECT_TRUE(weak.expired());
  Format_Low(card.Drive().c_str(), w, 0);
  // The job ends on its own; the next call is accepted and reports normally.
  auto next = std::make_shared<RecordingTarget>();
  // Calls made while the first job runs are refused; one of them is taken.
  for (int i = 0; i < 600; ++i) {
    Format_Low(card.Drive().c_str(), ::diskprep::WindowFor(next), 0);
    if (next->WaitFor(testing::Finished, 100)) break;
  }
  testing::ExpectEnd(next->Messages(), 1, 0);
}

}  // namespace
}  // namespace velor::diskprep
