#include "common/ui/tests/window_test_util.h"

#include <wx/toplevel.h>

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
template <class F>
bool Poll(F f) {
  for (int i = 0; i < 300; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
}  // namespace

std::optional<wxPoint> WaitForBoxControl(int id) {
  std::optional<wxPoint> at;
  Poll([&] {
    at = OnUi([id]() -> std::optional<wxPoint> {
      CDlgVELORMessageBox* box = OpenBox();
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

bool WaitForBoxClosed() {
  return Poll([] { return OnUi([] { return OpenBox() == nullptr; }); });
}

int ShowWithDriver(const std::function<int()>& show, const std::function<void()>& drive, bool* left_open) {
  bool open = false;
  std::atomic<bool> finished{false};
  std::thread driver([&] {
    drive();
    if (!WaitForBoxClosed()) {
      open = true;
      OnUi([] {
        if (CDlgVELORMessageBox* box = OpenBox()) box->EndModal(0);
      });
    }
    finished = true;
  });
  const int r = show();
  // The driver may still ask the UI thread: keep handling events.
  PumpUntil([&] { return finished.load(); }, 30000);
  driver.join();
  if (left_open) *left_open = open;
  return r;
}

}  // namespace velor::ui::testing
