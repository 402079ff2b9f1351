// Recording stand-ins for the windows and operations the step machine
// drives: every call is written to one shared journal, in order.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/DlgManger.h"

namespace velor::upgrader::testing {

using Journal = std::vector<std::string>;

// IPage is a virtual base so that the derived pages can add a second page interface and have these
// overrides serve a shared IPage. The journal is held by reference and must outlive the page.
class RecordingPage : public virtual IPage {
 public:
  RecordingPage(Journal& j, std::string name) : j_(j), name_(std::move(name)) {}
  void Place(int x, int y, int w, int h) override {
    j_.push_back(name_ + ".Place(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                 std::to_string(h) + ")");
  }
  void ShowPage(bool show) override {
    shown = show;
    j_.push_back(name_ + (show ? ".Show" : ".Hide"));
  }
  // Not journaled, so repaints don't disturb the order a test expects.
  void Invalidate() override {}
  // The attempt is recorded even when destroyable is false and the call reports failure; the
  // object itself is not freed here.
  bool DestroyPage() override {
    j_.push_back(name_ + ".Destroy");
    return destroyable;
  }
  bool HasAdView() const override { return has_ad; }
  void CreateAdView() override {
    has_ad = true;
    j_.push_back(name_ + ".CreateAdView");
  }
  bool AdViewHidItself() const override { return ad_hid_itself; }
  void ShowAdView(bool show) override {
    ad_shown = show;
    j_.push_back(name_ + (show ? ".AdOn" : ".AdOff"));
  }

  // has_ad, ad_hid_itself and destroyable may be preset to steer the answers; shown and ad_shown
  // hold the last call's value.
  bool shown = false, has_ad = false, ad_hid_itself = false, ad_shown = false, destroyable = true;

 protected:
  Journal& j_;
  std::string name_;
};

// Starting a backup or jobs is only written down: no worker runs, and the test sets the worker
// states itself. The index w is 0 to 2 and isn't checked.
class RecordingUpgradePage : public RecordingPage, public IUpgradePage {
 public:
  explicit RecordingUpgradePage(Journal& j) : RecordingPage(j, "upgrade") {}
  void StartBackup(int32_t t) override { j_.push_back("StartBackup(" + std::to_string(t) + ")"); }
  void StartJobs(int32_t t) override { j_.push_back("StartJobs(" + std::to_string(t) + ")"); }
  void SetBackupDone(int32_t d) override { backup_done = d; }
  bool WorkerStarted(int w) const override { return started[w]; }
  // Plays a worker that ends after a set number of polls. With polls_left[0] = 2 the calls give
  // 259, 259, then 203. An unreadable code (nullopt) shows only once the polls are used up, and
  // started is not consulted.
  std::optional<int32_t> WorkerExitCode(int w) const override {
    if (polls_left[w] > 0) {
      --polls_left[w];
      return 259;  // still running
    }
    return readable[w] ? std::optional<int32_t>(final_codes[w]) : std::nullopt;
  }
  void SendTimer(int id) override { j_.push_back("SendTimer(" + std::to_string(id) + ")"); }
  void StartPageTimer(int id, int ms) override {
    j_.push_back("StartPageTimer(" + std::to_string(id) + "," + std::to_string(ms) + ")");
  }
  // Stays -1 until SetBackupDone, which leaves no journal line.
  int32_t backup_done = -1;
  bool started[3] = {false, false, false};
  bool readable[3] = {true, true, true};
  int32_t final_codes[3] = {203, 209, 204};
  mutable int polls_left[3] = {0, 0, 0};
};

class RecordingCompletePage : public RecordingPage, public ICompletePage {
 public:
  explicit RecordingCompletePage(Journal& j) : RecordingPage(j, "complete") {}
  void SetResult(int32_t r) override {
    result = r;
    j_.push_back("SetResult(" + std::to_string(r) + ")");
  }
  // Recorded only; no timer ever fires from here.
  void StartTimer(int id, int ms) override {
    j_.push_back("Timer(" + std::to_string(id) + "," + std::to_string(ms) + ")");
  }
  void EndOfRunShutdown() override { j_.push_back("EndOfRunShutdown"); }
  int32_t result = -1;
};

// Hands ownership to the caller and keeps a raw pointer for the test, valid only while the caller
// keeps that page. A cleared make_ flag returns null and leaves the pointer as it was.
class RecordingFactory : public IPageFactory {
 public:
  explicit RecordingFactory(Journal& j) : j_(j) {}
  std::unique_ptr<IPage> MakeSelectPage() override {
    if (!make_select) return nullptr;
    auto p = std::make_unique<RecordingPage>(j_, "select");
    select = p.get();
    return p;
  }
  std::unique_ptr<IUpgradePage> MakeUpgradePage() override {
    if (!make_upgrade) return nullptr;
    auto p = std::make_unique<RecordingUpgradePage>(j_);
    upgrade = p.get();
    return p;
  }
  std::unique_ptr<ICompletePage> MakeCompletePage() override {
    if (!make_complete) return nullptr;
    auto p = std::make_unique<RecordingCompletePage>(j_);
    complete = p.get();
    return p;
  }
  bool make_select = true, make_upgrade = true, make_complete = true;
  RecordingPage* select = nullptr;
  RecordingUpgradePage* upgrade = nullptr;
  RecordingCompletePage* complete = nullptr;

 private:
  Journal& j_;
};

// Timer steps run when the test says so.
class RecordingMainDialog : public IMainDialog {
 public:
  explicit RecordingMainDialog(Journal& j) : j_(j) {}
  void EndDialog(int code) override {
    ended = code;
    j_.push_back("EndDialog(" + std::to_string(code) + ")");
  }
  // Steps run in the order queued, whatever their delay; just the latest delay is kept, in
  // last_ms.
  void CallLater(int ms, std::function<void()> fn) override {
    later.push_back(std::move(fn));
    last_ms = ms;
  }
  // With defer_work the works wait in works until the test runs them (as a
  // worker would, while the window's loop goes on); else they run at once.
  void RunOffThread(std::function<int64_t()> work, std::function<void(int64_t)> then) override {
    // Here the follow-up runs before RunOffThread returns, nested in the caller's own step.
    if (!defer_work) {
      then(work());
      return;
    }
    works.emplace_back(std::move(work), std::move(then));
  }
  // Runs the pending works and what follows each (and those they add) in
  // turn; the number run.
  int RunWorks() {
    int n = 0;
    while (!works.empty()) {
      auto [work, then] = std::move(works.front());
      // The pair is moved out and removed before it runs, because the follow-up may queue further
      // work. Unlike RunTimers, this loop has no limit.
      works.pop_front();
      then(work());
      ++n;
    }
    return n;
  }
  // Runs the pending steps (and those they add) until none is left or
  // max steps ran; the number run.
  int RunTimers(int max = 1000) {
    // The limit ends a step that keeps queuing itself, such as a poll; RunTimers(1) advances by a
    // single step.
    int n = 0;
    while (!later.empty() && n < max) {
      auto fn = std::move(later.front());
      later.pop_front();
      fn();
      ++n;
    }
    return n;
  }
  // Empty until EndDialog is called, so a test can tell "not ended" from code 0.
  std::optional<int> ended;
  std::deque<std::function<void()>> later;
  bool defer_work = false;
  std::deque<std::pair<std::function<int64_t()>, std::function<void(int64_t)>>> works;
  int last_ms = 0;

 private:
  Journal& j_;
};

class RecordingPopup : public IWaitPopup {
 public:
  explicit RecordingPopup(Journal& j) : j_(j) {}
  // The text is kept in a field, not the journal, and remains readable after Hide.
  void Show(IPage*, const std::string& shown_text) override {
    visible = true;
    text = shown_text;
    j_.push_back("Wait.Show");
  }
  void Hide() override {
    visible = false;
    j_.push_back("Wait.Hide");
  }
  bool IsVisible() const override { return visible; }
  bool visible = false;
  std::string text;

 private:
  Journal& j_;
};

}  // namespace velor::upgrader::testing
