#include "upgrader/jobs/ProgressSaver.h"

namespace velor::upgrader {

CProgressSaver::CProgressSaver(std::function<bool()> save) : save_(std::move(save)) {
  thread_ = std::thread([this] { Loop(); });
}

CProgressSaver::~CProgressSaver() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CProgressSaver::Save(std::function<void(bool saved)> then) {
  {
    std::lock_guard lock(mu_);
    ++asked_;
    if (then) after_.emplace_back(asked_, std::move(then));
  }
  wake_.notify_one();
}

void CProgressSaver::Drain() {
  std::unique_lock lock(mu_);
  const uint64_t asked = asked_;
  served_.wait(lock, [&] { return served_up_to_ >= asked; });
}

void CProgressSaver::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return asked_ > served_up_to_ || ending_; });
    if (asked_ == served_up_to_) return;  // ending, nothing left to write
    // Every request made so far is served by this write: the state it reads
    // is the one those requests left, or a later one.
    const uint64_t serves = asked_;
    lock.unlock();
    const bool saved = save_();
    lock.lock();
    std::vector<std::function<void(bool)>> due;
    std::vector<std::pair<uint64_t, std::function<void(bool)>>> later;
    for (auto& step : after_) {
      if (step.first <= serves)
        due.push_back(std::move(step.second));
      else
        later.push_back(std::move(step));
    }
    after_ = std::move(later);
    if (!due.empty()) {
      lock.unlock();
      for (auto& step : due) step(saved);
      lock.lock();
    }
    served_up_to_ = serves;
    served_.notify_all();
  }
}

}  // namespace velor::upgrader
