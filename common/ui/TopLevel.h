// What every program's main window does as a top-level window among the
// suite's boxes: come to the front with the box open over it when another
// start of the program asks for it.
#pragma once

#include <wx/iconbndl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <functional>
#include <utility>
#include <vector>

namespace velor::ui {

// Raises the window, then the popups that float on it (a wait window shown
// for it), then every modal dialog open over it, so that the wait stays in
// sight and a box the user still has to answer is on top. `restore` also shows a hidden or
// minimised window (a second start asks for that; a finished request only
// brings a window forward that the user has on screen).
void RaiseWithModalBoxes(wxTopLevelWindow* window, bool restore = true);
// Raises every modal dialog the program has open (over a window that is not
// shown yet, say: a box asked while the main window is being made), but
// `except`.
void RaiseModalBoxes(const wxWindow* except = nullptr);

// A program's window icon, the picture `id` of its skin (the program's own icon:
// 128 for most programs) where the skin draws one, else the suite's icon, in
// the sizes the desktop asks for (16, 32, 48, 64): the window manager shows
// it in the task bar and the window switcher. A window that is dragged shows
// no icon here, so nothing stands in for the icon given while dragging.
wxIconBundle ProgramIcons(int id);
void SetProgramIcon(wxTopLevelWindow* window, int id);

// While a modal box is open, the program's waits (wait popups and wait
// dialogs) keep off the screen: the box is centred where they stand and
// would cover their text, leaving a wait that looks blank around it. They
// show again when the box goes. `except` is left alone (a wait the box
// deals with by its own rule).
class WaitsHiddenUnderBox {
 public:
  explicit WaitsHiddenUnderBox(const wxWindow* box, const wxWindow* except = nullptr);
  ~WaitsHiddenUnderBox();
  WaitsHiddenUnderBox(const WaitsHiddenUnderBox&) = delete;
  WaitsHiddenUnderBox& operator=(const WaitsHiddenUnderBox&) = delete;

 private:
  std::vector<wxWeakRef<wxWindow>> held_;
};

// While a modal box is open, the tooltips of the windows under it (every
// other top-level window and its controls) are taken away: a tip shown under
// the pointer when the box opened would stay drawn over the box. They come
// back when the box goes, on the controls still alive.
class ToolTipsHidden {
 public:
  explicit ToolTipsHidden(const wxWindow* box);
  ~ToolTipsHidden();
  ToolTipsHidden(const ToolTipsHidden&) = delete;
  ToolTipsHidden& operator=(const ToolTipsHidden&) = delete;

 private:
  std::vector<std::pair<wxWeakRef<wxWindow>, wxString>> hidden_;
};

// Whether the pointer is over the control as the program sees it: inside
// its place on the screen, the control enabled (a modal box disables the
// windows under it) and no other window of the program over it there.
bool PointerIsOver(const wxWindow* control);

// A control in its hover look watches the pointer: the toolkit tells it of
// the pointer's leave only while no other window of the program holds the
// pointer (a modal box takes it, with the leave, and hands nothing back when
// it closes), so a button that opened a box kept its hover look, and its
// tip could stand over the box. While watching, a look at the pointer every
// 100 ms; once the pointer is not over the control, its tip is taken down
// and `lost` runs (the control goes back to its normal look).
class HoverWatch {
 public:
  HoverWatch(wxWindow* control, std::function<void()> lost);
  ~HoverWatch();
  HoverWatch(const HoverWatch&) = delete;
  HoverWatch& operator=(const HoverWatch&) = delete;
  void Start();  // the control took its hover look
  void Stop();   // the control left it by itself
  bool Watching() const { return timer_.IsRunning(); }

 private:
  void OnTick(wxTimerEvent&);
  wxWindow* control_;
  std::function<void()> lost_;
  wxTimer timer_;
};

}  // namespace velor::ui
