#include "common/ui/tests/window_test_util.h"

#include <wx/toplevel.h>

#include "common/ui/HyperLink.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace velor::ui::testing {

CDlgVELORMessageBox* OpenBox() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* box = dynamic_cast<CDlgVELORMessageBox*>(w); box && box->IsShown() && box->IsModal()) return box;
  return nullptr;
}

namespace {
// Bounded by a minute: on a loaded machine a box comes late.
template <class F>
bool Poll(F f) {
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < end;) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}
}  // namespace

std::optional<wxPoint> WaitForBoxControl(int id, BoxFinder find) {
  std::optional<wxPoint> at;
  Poll([&] {
    at = OnUi([id, find]() -> std::optional<wxPoint> {
      wxDialog* box = find();
      if (!box) return std::nullopt;
      wxWindow* w = box->FindWindow(id);
      if (!w || !w->IsShown()) return std::nullopt;
      const wxRect r = w->GetScreenRect();
      return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
    });
    return at.has_value();
  });
  return at;
}

bool WaitForBoxClosed(BoxFinder find) {
  return Poll([find] { return OnUi([find] { return find() == nullptr; }); });
}

BrowserRecorder::BrowserRecorder() {
  SetBrowserLauncherForTesting([this](const std::string& url) {
    std::lock_guard lock(mu_);
    opened_.push_back(url);
    return true;
  });
}

BrowserRecorder::~BrowserRecorder() { SetBrowserLauncherForTesting(nullptr); }

std::vector<std::string> BrowserRecorder::Opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

int ShowWithDriver(const std::function<int()>& show, const std::function<void()>& drive, bool* left_open,
                   BoxFinder find) {
  bool open = false;
  std::atomic<bool> finished{false};
  std::thread driver([&] {
    drive();
    if (!WaitForBoxClosed(find)) {
      open = true;
      OnUi([find] {
        if (wxDialog* box = find()) box->EndModal(0);
      });
    }
    finished = true;
  });
  const int r = show();
  // The driver may still ask the UI thread: keep handling events.
  PumpUntil([&] { return finished.load(); }, 60000);
  driver.join();
  if (left_open) *left_open = open;
  return r;
}

}  // namespace velor::ui::testing
