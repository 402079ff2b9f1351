/*
 * Keeps a program's windows, waits and tooltips in order around modal boxes, and builds its window
 * icons. Raising goes from the window to its floating popups and then to the modal dialogs, so
 * that each step lands above the one before. WaitsHiddenUnderBox and ToolTipsHidden act in their
 * constructors and undo it in their destructors, so each must live as long as the box is open.
 * HoverWatch polls PointerIsOver on a timer and ends the hover itself once the pointer has gone.
 */
#include "common/ui/TopLevel.h"

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/tooltip.h>
#include <wx/utils.h>

#include "common/ui/FadeWaitDialog.h"
#include "common/ui/Skin.h"
#include "common/ui/SplashScreenEx.h"
#include "common/ui/SuiteIcon.h"

namespace velor::ui {

void RaiseWithModalBoxes(wxTopLevelWindow* window, bool restore) {
  if (!window) return;
  if (restore) {
    if (window->IsIconized()) window->Iconize(false);
    window->Show();
  }
  window->Raise();
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* popup = dynamic_cast<wxFrame*>(w); popup && popup != window && popup->GetParent() == window &&
                                                  popup->IsShown() && popup->HasFlag(wxFRAME_FLOAT_ON_PARENT))
      popup->Raise();
  RaiseModalBoxes(window);
}

void RaiseModalBoxes(const wxWindow* except) {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog != except && dialog->IsModal()) dialog->Raise();
}

wxIconBundle ProgramIcons(int id) {
  const wxBitmap own = LoadSkinBitmap(id);
  wxIconBundle bundle;
  for (const int size : {16, 32, 48, 64}) {
    wxImage image;
    if (own.IsOk()) {
      image = own.ConvertToImage().Scale(size, size, wxIMAGE_QUALITY_HIGH);
    } else {
      const std::vector<uint8_t> rgba = SuiteIconRgba(size);
      // The false leaves the pixels uncleared, as the loop below writes each one; InitAlpha must
      // come before GetAlpha, which gives null on an image without alpha. wxImage keeps colour and
      // alpha apart: pixel 5 goes from rgba 20-23 to data 15-17 and alpha 5.
      image.Create(size, size, false);
      image.InitAlpha();
      for (int i = 0; i < size * size; ++i) {
        image.GetData()[i * 3] = rgba[i * 4];
        image.GetData()[i * 3 + 1] = rgba[i * 4 + 1];
        image.GetData()[i * 3 + 2] = rgba[i * 4 + 2];
        image.GetAlpha()[i] = rgba[i * 4 + 3];
      }
    }
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    bundle.AddIcon(icon);
  }
  return bundle;
}

void SetProgramIcon(wxTopLevelWindow* window, int id) {
  if (window) window->SetIcons(ProgramIcons(id));
}

namespace {
// The wait popup and the wait dialog, whichever `w` is.
template <class F>
void WithWait(wxWindow* w, F f) {
  if (auto* popup = dynamic_cast<CSplashScreenEx*>(w))
    f(*popup);
  else if (auto* dialog = dynamic_cast<CDlgWait*>(w))
    f(*dialog);
}
}  // namespace

WaitsHiddenUnderBox::WaitsHiddenUnderBox(const wxWindow* box, const wxWindow* except) {
  for (wxWindow* w : wxTopLevelWindows)
    if (w != box && w != except && w->IsShown())
      WithWait(w, [&](auto& wait) {
        wait.HoldForBox();
        // Only waits held here are recorded, so one that was already hidden is not released later;
        // the weak reference turns null if the wait is destroyed meanwhile.
        held_.emplace_back(w);
      });
}

WaitsHiddenUnderBox::~WaitsHiddenUnderBox() {
  for (const wxWeakRef<wxWindow>& w : held_)
    if (w && !w->IsBeingDeleted()) WithWait(w.get(), [](auto& wait) { wait.ReleaseFromBox(); });
}

ToolTipsHidden::ToolTipsHidden(const wxWindow* box) {
  std::vector<wxWindow*> todo;
  for (wxWindow* w : wxTopLevelWindows)
    if (w != box) todo.push_back(w);
  while (!todo.empty()) {
    wxWindow* w = todo.back();
    todo.pop_back();
    if (wxToolTip* tip = w->GetToolTip()) {
      hidden_.emplace_back(w, tip->GetTip());
      // Taking the tip away also hides it where it is drawn now.
      w->UnsetToolTip();
    }
    // Top-level children are skipped: they are in the starting list already, and the box itself
    // may be a child of a window walked here.
    for (wxWindow* child : w->GetChildren())
      if (!child->IsTopLevel()) todo.push_back(child);
  }
}

ToolTipsHidden::~ToolTipsHidden() {
  // A tip set while the box was open wins over the saved one.
  for (auto& [window, tip] : hidden_)
    if (window && !window->IsBeingDeleted() && !window->GetToolTip()) window->SetToolTip(tip);
}

bool PointerIsOver(const wxWindow* control) {
  if (!control || !control->IsShownOnScreen() || !control->IsEnabled()) return false;
  wxPoint at;
  // The program's window under the pointer, the newest top-level first (a
  // box opened over the control is found before the control's own window).
  const wxWindow* found = wxFindWindowAtPointer(at);
  if (!control->GetScreenRect().Contains(at)) return false;
  // The window found may be a child of the control, so its parents are tried too.
  for (const wxWindow* w = found; w; w = w->GetParent())
    if (w == control) return true;
  return false;
}

HoverWatch::HoverWatch(wxWindow* control, std::function<void()> lost)
    : control_(control), lost_(std::move(lost)), timer_(control) {
  control_->Bind(wxEVT_TIMER, &HoverWatch::OnTick, this, timer_.GetId());
}

HoverWatch::~HoverWatch() { timer_.Stop(); }

void HoverWatch::Start() {
  if (!timer_.IsRunning()) timer_.Start(100);
}

void HoverWatch::Stop() { timer_.Stop(); }

void HoverWatch::OnTick(wxTimerEvent&) {
  if (PointerIsOver(control_)) return;
  // Stopped before `lost_` runs, so that one Start leads to at most one call.
  timer_.Stop();
  // Taking the tip away also takes it off the screen; it is the control's
  // again for the next hover.
  if (wxToolTip* tip = control_->GetToolTip()) {
    // A copy, since UnsetToolTip deletes the tip object it is read from.
    const wxString text = tip->GetTip();
    control_->UnsetToolTip();
    control_->SetToolTip(text);
  }
  if (lost_) lost_();
}

}  // namespace velor::ui
