// Plugwatch: takes no command line; see PlugwatchCore.h.
#include "common/service/LogManager.h"
#include "usbwatch/PlugwatchCore.h"

#ifdef PLUGWATCH_ABOUT_BOX
#include <wx/app.h>
#include <wx/timer.h>

#include <cstdlib>

#include "common/ui/AboutBox.h"
#include "common/ui/TopLevel.h"

namespace {

constexpr int kProgramIcon = 128;

// The toolkit starts with the first about box, so that a session without a
// display (or one that never asks) runs without it.
bool ToolkitStarted() {
  static const bool started = [] {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
    wxApp::SetInstance(new wxApp);
    static int argc = 1;
    static char name[] = "Plugwatch";
    static char* argv[] = {name, nullptr};
    return wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  }();
  return started;
}

bool ShowAboutBox(const std::function<bool()>& ended) {
  if (!ToolkitStarted()) {
    VELOR_LOG("Plugwatch: 화면이 없어 정보 창을 보이지 않습니다");
    return false;
  }
  const wxIcon icon = velor::ui::ProgramIcons(kProgramIcon).GetIcon(32);
  wxBitmap picture;
  picture.CopyFromIcon(icon);
  velor::ui::CAboutBox box(nullptr, velor::usbwatch::kAboutTitle, picture, velor::usbwatch::kAboutText);
  velor::ui::SetProgramIcon(&box, kProgramIcon);
  // A close of the hidden window, or a signal, ends the box with it.
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&box, &ended](wxTimerEvent&) {
    if (ended() && box.IsModal()) box.EndModal(wxID_CANCEL);
  });
  watch.Start(100);
  VELOR_LOG("Plugwatch: 정보 창");
  box.ShowModal();
  return true;
}

}  // namespace
#else
// Built without the toolkit: no box to show.
static bool ShowAboutBox(const std::function<bool()>&) { return false; }
#endif

int main() {
  velor::ScopedAppLog log;  // VELOR_LOG=1: trace lines on standard error
  VELOR_LOG("Plugwatch 시작");
  const int rc = velor::usbwatch::RunPlugwatch(&ShowAboutBox);
  VELOR_LOG("Plugwatch 종료 " + std::to_string(rc));
  return rc;
}
