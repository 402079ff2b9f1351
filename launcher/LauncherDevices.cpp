#include "launcher/LauncherDevices.h"

#include "common/ui/HoverButton.h"
#include "launcher/DeviceChange.h"
#include "launcher/LauncherContext.h"
#include "launcher/LauncherFrame.h"
#include "launcher/ToolStart.h"
#include "launcher/WindowRules.h"

namespace velor::launcher {

CLauncherDevices::CLauncherDevices(CLauncherFrame& frame)
    : frame_(frame), controller_(std::make_unique<CDeviceSearchController>(finder_, *this, frame.target())) {}

CLauncherDevices::~CLauncherDevices() { controller_.reset(); }

void CLauncherDevices::FillHooks(DeviceHooks& hooks) {
  if (!hooks.check_card)
    hooks.check_card = [this](wxWindow*) {
      int32_t mode = kFinderMode;
      return finder_.CheckCard(frame_.target(), &mode);
    };
  if (!hooks.start_search)
    hooks.start_search = [this](wxWindow*) {
      const CMemberSession& session = frame_.session();
      finder_.SetMemberCredentials(session.coded_user_id, session.coded_password);
      // A search of this login that runs already answers it too.
      controller_->OnDeviceSearchStart();
    };
  if (!hooks.apply_autorun_policy)
    hooks.apply_autorun_policy = [this] {
      ApplyAutorunPolicy(policy_);
      CleanDeviceCards();
    };
  if (!hooks.restore_autorun_policy) hooks.restore_autorun_policy = [this] { RestoreAutorunPolicy(policy_); };
}

bool CLauncherDevices::OnMessage(const platform::Message& m) {
  switch (m.msg) {
    case WM_DEVICE_SEARCH_DONE: controller_->OnDeviceSearchDone(m.wParam); break;
    case WM_DEVICE_CHOSEN: controller_->OnDeviceChosen(m.wParam); break;
    case WM_DEVICE_SEARCH_QUESTION:
      controller_->OnQuestion(*reinterpret_cast<const DeviceSearchQuestion*>(m.lParam));
      return true;
    default: return false;
  }
  SyncSession();
  return true;
}

void CLauncherDevices::OnChangeDevice() {
  // The member's devices need a member: logged out (a tray menu start, say)
  // nothing is searched and the change-device button stays hidden.
  if (frame_.session().logged_in != 1) return;
  controller_->OnChangeDevice();
  SyncSession();
}

void CLauncherDevices::SyncSession() {
  frame_.session().chosen_device = controller_->ChosenDevice() ? controller_->ChosenIndex() : -1;
}

void CLauncherDevices::Forget() {
  controller_->Forget();
  // A running search still uses the finder: its dropped outcome clears it.
  if (!controller_->Searching()) finder_.Clear();
  shown_.reset();
  SyncSession();
}

void CLauncherDevices::ShowWait(const std::string& text) { frame_.ShowWaitText(text); }

void CLauncherDevices::HideWait() { frame_.HideWaitWindow(); }

void CLauncherDevices::ShowChangeDeviceButton() {
  if (auto* b = dynamic_cast<ui::CHoverButton*>(frame_.FindWindow(IDC_CHANGE_DEVICE))) {
    b->Show();
    b->SetState(0);
    b->Enable();
    b->Refresh();
  }
}

void CLauncherDevices::PaintDeviceArea() {
  frame_.RefreshRect(wxRect(0, 35, 420, 173));
  frame_.Update();
}

void CLauncherDevices::ShowDevice(const _NAVILIST& device) {
  shown_ = device;
  frame_.skin().current_device = &*shown_;
  PaintDeviceArea();
}

void CLauncherDevices::ShowDeviceText(const std::string& text) {
  shown_.reset();
  CFrameSkin& skin = frame_.skin();
  skin.current_device = nullptr;
  skin.device_name_text = text;
  skin.device_code_text.clear();
  PaintDeviceArea();
}

int CLauncherDevices::RunDeviceChoice() {
  std::optional<int32_t> selected;
  if (controller_->ChosenDevice()) selected = controller_->ChosenIndex();
  CDeviceChange dialog(&frame_, selected, [this] { return controller_->ChosenDevice().has_value(); });
  return dialog.DoModal();
}

void CLauncherDevices::RunAutoStart() {
  // The search's device is the one the start hands over: the session learns
  // it before the start reads it.
  SyncSession();
  // The same hooks as the buttons' starts: a Mapwright start without a chosen
  // device opens the choice as the button does.
  StartForUpgradeRequest(LauncherSettings(), frame_.session(), frame_.StartHooks());
}

}  // namespace velor::launcher
