// The window side of the dialog manager's wait popup and of what the suite
// message box needs of the workflow (IMessageBoxWorkflow): the popup is the
// kit's CSplashScreenEx, shown centred over the window it is shown for.
#pragma once

#include <wx/weakref.h>
#include <wx/window.h>

#include <memory>

#include "common/ui/VelorMessageBox.h"
#include "upgrader/PageInterfaces.h"

namespace velor::ui {
class CSplashScreenEx;
}

namespace velor::upgrader {

// The wx window of a page (the pages implement IPage and are wxWindows).
wxWindow* WindowOf(IPage* page);

class WxWaitPopup : public IWaitPopup {
 public:
  // The popup: no parent, the kit's picture, text in (10, 60)-(291, 104),
  // RGB(80, 80, 80), centred lines.
  WxWaitPopup();
  ~WxWaitPopup() override;
  void Show(IPage* over, const std::string& text) override;
  void Hide() override;
  bool IsVisible() const override;
  ui::CSplashScreenEx* splash() const { return splash_; }
  // The window the popup is centred over when no page is named.
  void SetDefaultOwner(wxWindow* owner) { owner_ = owner; }
  // Centres the popup over the window (the default owner for null) when both
  // are on screen and raises it: a popup shown before its window was placed
  // or shown comes over it. From then on it follows the window's moves.
  void PlaceOver(wxWindow* window);
  // Raises the shown popup over its window again: a window brought forward
  // (a second start activates it) must not hide its wait.
  void KeepOnTop();

 private:
  void Follow(wxWindow* window);
  void OnOwnerMoved(wxMoveEvent& e);

  ui::CSplashScreenEx* splash_ = nullptr;  // a top-level window: destroyed, not deleted
  wxWindow* owner_ = nullptr;
  wxWeakRef<wxWindow> over_;      // the window the popup is centred over
  wxWeakRef<wxWindow> followed_;  // its top-level window, whose moves it follows
};

// The message box's view of the workflow: the dialog manager's popup, the
// user information's step and the upgrade page's timers.
class MessageBoxWorkflow : public ui::IMessageBoxWorkflow {
 public:
  MessageBoxWorkflow();   // installs itself
  ~MessageBoxWorkflow() override;
  ui::CSplashScreenEx* WaitPopup() override;
  int32_t UpgradeStep() override;
  void SendUpgradePageTimer(int timer_id) override;
  void StartUpgradePageTimer(int timer_id, int period_ms) override;
};

}  // namespace velor::upgrader
