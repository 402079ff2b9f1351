/*
 * Lets a test drive real dialogs and windows with the pointer and judge what the screen shows. The
 * box helpers run on a driver thread and put their questions to the UI thread through OnUi, while
 * ShowWithDriver keeps that thread in show() or PumpUntil so that they are answered. The
 * live-window checks touch the window directly and pump events between pointer steps. A wait that
 * runs out gives an empty, false or descriptive result, and the last two functions compare pixels.
 */
#include "common/ui/tests/window_test_util.h"

#include <wx/toplevel.h>

#include "common/ui/HyperLink.h"
#include "tests/support/wait_scale.h"
#include "tests/support/x_windows.h"

#include <atomic>
#include <cstdlib>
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
  for (const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(60));
       std::chrono::steady_clock::now() < end;) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last try, as the condition may have come true during the final sleep.
  return f();
}
}  // namespace

std::optional<wxPoint> WaitForBoxControl(int id, BoxFinder find) {
  std::optional<wxPoint> at;
  // Each try overwrites `at`, so a timeout returns the last try's nullopt.
  Poll([&] {
    at = OnUi([id, find]() -> std::optional<wxPoint> {
      wxDialog* box = find();
      if (!box) return std::nullopt;
      wxWindow* w = box->FindWindow(id);
      if (!w || !w->IsShown()) return std::nullopt;
      const wxRect r = w->GetScreenRect();
      const wxRect whole = box->GetScreenRect();
      // Shown for the toolkit is not yet on the screen: the server maps and
      // places the box a moment later, and a click that came first would
      // reach what lay there before. The server's window at the point holds
      // the box (itself, or a window manager's frame round it) once it is.
      const wxPoint middle(r.x + r.width / 2, r.y + r.height / 2);
      const auto top = velor::testing::TopLevelAt(middle.x, middle.y);
      if (!top || !wxRect(top->x, top->y, top->w, top->h).Contains(whole)) return std::nullopt;
      return middle;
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

// The launcher holds `this`, so it is taken out before the members it writes to are destroyed.
BrowserRecorder::~BrowserRecorder() { SetBrowserLauncherForTesting(nullptr); }

std::vector<std::string> BrowserRecorder::Opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

int ShowWithDriver(const std::function<int()>& show, const std::function<void()>& drive, bool* left_open,
                   BoxFinder find) {
  // A plain bool is enough: the driver writes it before it ends, and it is read only after the
  // join.
  bool open = false;
  std::atomic<bool> finished{false};
  std::thread driver([&] {
    drive();
    if (!WaitForBoxClosed(find)) {
      open = true;
      OnUi([find] {
        // Looked up again, since the box may have closed between the end of the wait and this
        // call.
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

std::string WhatIsNotLive(wxTopLevelWindow* window, const wxPoint& grab) {
  int paints = 0;
  const auto count = [&paints](wxPaintEvent& e) {
    ++paints;
    // Without Skip the window's own paint handler would not run.
    e.Skip();
  };
  window->Bind(wxEVT_PAINT, count);
  window->Refresh();
  const bool painted = PumpUntil([&] { return paints > 0; }, 30000);
  // The handler refers to the local `paints`, so it must go before this function returns; wx finds
  // it by the same functor object.
  window->Unbind(wxEVT_PAINT, count);
  if (!painted) return "the window did not paint";
  const wxPoint start = window->GetPosition();
  const wxPoint at = window->ClientToScreen(grab);
  // The step halfway gives the window a motion with the button down before the release. A window
  // at (100,100) must end at (140,130).
  if (!PressAt(at) || !MoveTo(at + wxPoint(20, 15)) || !ReleaseAt(at + wxPoint(40, 30))) return "xdotool failed";
  if (!PumpUntil([&] { return window->GetPosition() == start + wxPoint(40, 30); }, 30000))
    return "the window did not follow the drag";
  return {};
}

std::string WhatIsNotLiveOrOpen(wxTopLevelWindow* window, const wxPoint& grab, int close_id, const std::string& shot) {
  std::string not_live = WhatIsNotLive(window, grab);
  Screenshot(window, shot);
  wxWindow* close = window->FindWindow(close_id);
  const wxRect r = close ? close->GetScreenRect() : wxRect();
  if (!close || !ClickAt(wxPoint(r.x + r.width / 2, r.y + r.height / 2)))
    return not_live + "; the close control was not clicked";
  // The window may be destroyed from here on, so only the text is used.
  if (!PumpUntilGone(window)) return not_live + "; the window did not end on its close control";
  return not_live;
}

int PixelsNear(const wxImage& image, const wxColour& c) {
  int n = 0;
  const unsigned char* d = image.GetData();
  // Three bytes (RGB) per pixel, and no data counts as 0. The limit is exclusive: a channel of 100
  // matches 61 to 139.
  for (int i = 0; d && i < image.GetWidth() * image.GetHeight(); ++i, d += 3)
    n += std::abs(d[0] - c.Red()) < 40 && std::abs(d[1] - c.Green()) < 40 && std::abs(d[2] - c.Blue()) < 40;
  return n;
}

double ScreenShowsPicture(const wxBitmap& picture, const wxPoint& at, const wxRect& part) {
  const wxImage want = picture.ConvertToImage().GetSubImage(part);
  // `part` is relative to the picture: with `at` (50,60) and a part at (10,20), the grab starts at
  // (60,80).
  const wxImage shown = GrabScreen(wxRect(at + part.GetPosition(), part.GetSize()));
  if (!want.IsOk() || !shown.IsOk() || shown.GetSize() != want.GetSize()) return 0;
  const unsigned char* a = want.GetData();
  const unsigned char* b = shown.GetData();
  const int n = want.GetWidth() * want.GetHeight();
  int same = 0;
  for (int i = 0; i < n; ++i, a += 3, b += 3)
    same += std::abs(a[0] - b[0]) < 12 && std::abs(a[1] - b[1]) < 12 && std::abs(a[2] - b[2]) < 12;
  // An empty part gives 0 rather than a division by zero; 3 matching pixels of 4 give 0.75.
  return n ? static_cast<double>(same) / n : 0;
}

}  // namespace velor::ui::testing
