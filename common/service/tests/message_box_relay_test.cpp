// The message box relay across threads, without windows: a thread of its own
// plays the UI thread. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/service/MessageBox.h"

namespace velor {
namespace {

// A UI thread: runs queued jobs in order until stopped.
class FakeUi {
 public:
  FakeUi() : thread_([this] { Run(); }) {}
  ~FakeUi() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool Post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      if (stop_) return false;
      jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
    return true;
  }
  bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  MessageBoxRelay::Ui Ui(std::function<int(int, const std::string&, int, void*)> show) {
    return {[this] { return OnThread(); }, [this](std::function<void()> j) { return Post(std::move(j)); },
            std::move(show)};
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

TEST(MessageBoxRelay, WorkersGetTheAnswerFromTheUiThread) {
  FakeUi ui;
  std::atomic<int> shown_elsewhere{0};
  MessageBoxRelay relay(ui.Ui([&](int kind, const std::string&, int, void*) {
    if (!ui.OnThread()) ++shown_elsewhere;
    return kind == 2 ? kMbResultRetry : kMbResultNo;
  }));
  std::vector<std::thread> workers;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) {
        const int kind = (i + k) % 2 ? 2 : 1;
        const int want = kind == 2 ? kMbResultRetry : kMbResultNo;
        if (ShowMessageBox(kind, "질문") != want) ++wrong;
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(shown_elsewhere.load(), 0);
  EXPECT_EQ(relay.Waiting(), 0u);
}

TEST(MessageBoxRelay, RemovingTheHostAnswersWaitingWorkersAsAClosedBox) {
  FakeUi ui;
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool release = false;
  std::atomic<int> started{0};
  auto relay = std::make_unique<MessageBoxRelay>(ui.Ui([&](int, const std::string&, int, void*) {
    // The box stays open until the test lets it close.
    ++started;
    std::unique_lock lock(gate_mu);
    gate_cv.wait(lock, [&] { return release; });
    return kMbResultOk;
  }));
  std::vector<int> answers(6, -1);
  std::vector<std::thread> workers;
  const int kinds[] = {0, 1, 2, 3, 12, 18};
  for (int i = 0; i < 6; ++i) workers.emplace_back([&, i] { answers[i] = ShowMessageBox(kinds[i], "안내"); });
  while (relay->Waiting() < 6) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Removed while one box is open and five wait: every worker gets the
  // answer of a closed box, "아니오" where the kind has one.
  relay.reset();
  for (auto& w : workers) w.join();
  {
    std::lock_guard lock(gate_mu);
    release = true;
  }
  gate_cv.notify_all();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(answers[i], ClosedBoxAnswer(kinds[i])) << "kind " << kinds[i];
  EXPECT_EQ(ClosedBoxAnswer(3), kMbResultNo);
  EXPECT_EQ(ClosedBoxAnswer(0), kMbResultOk);
  EXPECT_EQ(GetMessageBoxHost(), nullptr);
}

TEST(MessageBoxRelay, NoHostAnswersAsAClosedBox) {
  ASSERT_EQ(GetMessageBoxHost(), nullptr);
  EXPECT_EQ(ShowMessageBox(1, "포맷하시겠습니까?", 2), kMbResultNo);
  EXPECT_EQ(ShowMessageBox(0, "안내"), kMbResultOk);
}

// A host that another thread removes and destroys while calls run: the
// removal waits for the calls inside the host, so none of them reaches a
// destroyed host.
class CountingHost : public IMessageBoxHost {
 public:
  int Show(int, const std::string&, int, void*) override {
    ++calls;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    return alive.load() ? kMbResultRetry : -100;
  }
  std::atomic<int> calls{0};
  std::atomic<bool> alive{true};
};

TEST(MessageBoxRelay, HostStaysAliveForACallWhileAnotherThreadRemovesIt) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      while (!stop) {
        const int r = ShowMessageBox(1, "q");
        if (r != kMbResultRetry && r != kMbResultNo) ++bad;
      }
    });
  for (int round = 0; round < 200; ++round) {
    auto host = std::make_unique<CountingHost>();
    SetMessageBoxHost(host.get());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    SetMessageBoxHost(nullptr);
    host->alive = false;  // a call that got here after removal would see it
    host.reset();
  }
  stop = true;
  for (auto& c : callers) c.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace velor
