#include "common/ui/tests/ui_harness.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/platform/folders.h"
#include "tests/support/wait_scale.h"
#include "tests/support/x_windows.h"

extern char** environ;

namespace velor::ui::testing {

bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end =
      std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(timeout_ms));
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  PumpUntil([&] { return std::chrono::steady_clock::now() > end; }, ms + 1000);
}

bool PumpQueued() {
  // The app's queue runs in order: once this call has run, so has everything
  // queued before it.
  auto reached = std::make_shared<bool>(false);
  wxTheApp->CallAfter([reached] { *reached = true; });
  return PumpUntil([&] { return *reached; });
}

bool PumpUntilGone(wxWindow* top_level) {
  return PumpUntil([&] {
    for (wxWindow* w : wxTopLevelWindows)
      if (w == top_level) return false;
    return !wxPendingDelete.Member(top_level);
  });
}

void QuietFor(int ms) { Pump(ms); }

namespace {
bool RunProgram(const std::vector<std::string>& command) {
  std::vector<std::string> all = command;
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

bool Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"xdotool"};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(all);
}

bool MoveTo(const wxPoint& p) { return velor::testing::PointerMoveTo(p.x, p.y); }

bool ButtonDown(int button) { return velor::testing::PointerButton(button, true); }

bool ButtonUp(int button) { return velor::testing::PointerButton(button, false); }

bool ClickButton(int button, int times) {
  for (int i = 0; i < times; ++i)
    if (!velor::testing::PointerClick(button)) return false;
  return true;
}

bool ClickAt(const wxPoint& p) {
  // Two moves, so that the window sees the pointer enter and move inside.
  return PressAt(p) && ButtonUp(1);
}

bool PressAt(const wxPoint& p) {
  // A new press starts once no window holds the pointer: a program ends the
  // grab of a drag or a captured button when it has handled the release, a
  // moment after the server sent it, and until then the pointer's moves and
  // presses all go to it, wherever the pointer is. A person's next click
  // never comes that soon. The test's own windows end theirs while the UI
  // thread handles events.
  const auto free = [] { return !velor::testing::PointerHeld(); };
  // A tooltip of the control the pointer leaves may stand over the point
  // (a box that opens under a resting pointer shows the tip of the control
  // there): it goes when its program has handled the move, and until then
  // the server gives the press to the tooltip.
  const auto uncovered = [&p] { return !velor::testing::TooltipAt(p.x, p.y); };
  const auto wait = [](const std::function<bool()>& done) {
    return wxThread::IsMain() ? PumpUntil(done, 5000) : velor::testing::PollUntil(done, 5000);
  };
  wait(free);
  if (!MoveTo(p - wxPoint(1, 1)) || !MoveTo(p)) return false;
  wait(uncovered);
  return ButtonDown(1);
}

bool ReleaseAt(const wxPoint& p) { return MoveTo(p) && ButtonUp(1); }

bool ClickBarrier(wxWindow* plain) {
  struct Seen {
    bool up = false;
    void On(wxMouseEvent& e) {
      up = true;
      e.Skip();
    }
  } seen;
  // While a window holds the pointer, the server sends it the barrier's
  // click too: the release it waits for comes first.
  if (!PumpUntil([] { return wxWindow::GetCapture() == nullptr; })) return false;
  plain->Bind(wxEVT_LEFT_UP, &Seen::On, &seen);
  const wxRect r = plain->GetScreenRect();
  const bool ok = ClickAt(r.GetPosition() + wxPoint(r.width / 2, r.height / 2)) && PumpUntil([&] { return seen.up; });
  plain->Unbind(wxEVT_LEFT_UP, &Seen::On, &seen);
  return ok && PumpQueued();
}

wxImage GrabScreen(const wxRect& r) {
  // The X server's own pixels of the root window, as a screenshot reads them.
  const auto grab = velor::testing::GrabScreen(r.x, r.y, r.width, r.height);
  if (!grab) return wxImage();
  wxImage img(grab->w, grab->h, false);
  std::copy(grab->rgb.begin(), grab->rgb.end(), img.GetData());
  return img;
}

bool PumpUntilScreen(const wxRect& r, const std::function<bool(const wxImage&)>& shows, int timeout_ms) {
  auto next_grab = std::chrono::steady_clock::now();
  return PumpUntil(
      [&] {
        if (std::chrono::steady_clock::now() < next_grab) return false;
        const wxImage img = GrabScreen(r);
        next_grab = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
        return img.IsOk() && shows(img);
      },
      timeout_ms);
}

bool PumpUntilRepainted(wxWindow* window, int timeout_ms) {
  struct Seen {
    bool painted = false;
    void On(wxPaintEvent& e) {
      painted = true;
      e.Skip();  // the window's own painter runs after this one
    }
  } seen;
  window->Bind(wxEVT_PAINT, &Seen::On, &seen);
  window->Refresh();
  const bool ok = PumpUntil([&] { return seen.painted; }, timeout_ms);
  window->Unbind(wxEVT_PAINT, &Seen::On, &seen);
  return ok && PumpQueued();
}

bool PumpUntilScreenSettles(const wxRect& r, int timeout_ms, const wxImage* unlike) {
  wxImage last;
  const auto same = [](const wxImage& a, const wxImage& b) {
    return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
  };
  return PumpUntilScreen(
      r,
      [&](const wxImage& img) {
        const bool settled = same(img, last) && Varied(img) && !(unlike && same(img, *unlike));
        last = img;
        return settled;
      },
      timeout_ms);
}

bool Varied(const wxImage& img) {
  for (int y = 0; y < img.GetHeight(); ++y)
    for (int x = 0; x < img.GetWidth(); ++x)
      if (img.GetRed(x, y) != img.GetRed(0, 0) || img.GetGreen(x, y) != img.GetGreen(0, 0) ||
          img.GetBlue(x, y) != img.GetBlue(0, 0))
        return true;
  return false;
}

bool Inked(const wxImage& img) {
  for (int y = 0; y < img.GetHeight(); ++y)
    for (int x = 0; x < img.GetWidth(); ++x)
      if (img.GetRed(x, y) + img.GetGreen(x, y) + img.GetBlue(x, y) < 200) return true;
  return false;
}

std::string ScreenshotFolder() {
  std::string folder = (platform::ProgramFolder().parent_path() / "screenshots").string();
  if (const char* env = std::getenv("VELOR_SCREENSHOT_DIR"); env && *env) folder = env;
  // Made here, so that a test that saves a picture itself as the first of a
  // run (a clean build has no such folder yet) does not lose it.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::string Screenshot(wxWindow* window, const std::string& name) {
  window->Update();
  Pump(50);
  const wxImage img = GrabScreen(window->GetScreenRect());
  const std::string path = ScreenshotFolder() + "/" + name + ".png";
  if (!img.IsOk() || !img.SaveFile(path, wxBITMAP_TYPE_PNG)) return "";
  return path;
}

void QueueKey(wxWindow* window, int key_code) {
  window->CallAfter([window, key_code] {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = key_code;
    window->ProcessWindowEvent(key);
  });
}

}  // namespace velor::ui::testing

namespace {

// wx's own log target shows what was logged in a message box once the event
// loop is next idle: in a test that is a modal box nobody answers, in
// whichever later test first runs a modal loop. Every message goes to the
// test's output when it is logged, and an error (which a user would have
// met as a box) fails the test that is running.
class TestLog : public wxLog {
 protected:
  void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override {
    const char* what = level <= wxLOG_Error ? "error" : level == wxLOG_Warning ? "warning" : "message";
    fprintf(stderr, "wx log (%s): %s\n", what, static_cast<const char*>(msg.utf8_str()));
    if (level <= wxLOG_Error) ADD_FAILURE() << "wx logged an error: " << msg.utf8_str();
  }
};

}  // namespace

// wx on the main thread, then the tests.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A stable, quiet GTK under Xvfb: X11 backend, no accessibility bus, no
  // settings daemon, no animations, the default theme.
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GTK_THEME", "Adwaita", 1);
  setenv("GTK_CSD", "0", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  if (!std::getenv("DISPLAY")) {
    fprintf(stderr, "No X display: run the window tests under xvfb-run (./build.sh test does).\n");
    return 1;
  }
  wxApp::SetInstance(new wxApp);
  int wx_argc = 1;
  char* wx_argv[] = {argv[0], nullptr};
  if (!wxEntryStart(wx_argc, wx_argv) || !wxTheApp->CallOnInit()) {
    fprintf(stderr, "wx could not start\n");
    return 1;
  }
  wxInitAllImageHandlers();
  delete wxLog::SetActiveTarget(new TestLog);
  // A failed wx assertion fails the test instead of opening a dialog.
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                        const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion " << cond.utf8_str() << " in " << func.utf8_str() << ": "
                                          << msg.utf8_str();
  });
  const int rc = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
