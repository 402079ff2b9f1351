// The main window's device part: the card check before a login, the device
// search after it (on its own thread, through the search controller), the
// device choice dialog, the chosen device in the window's skin, and the
// autorun policy with the start-up scan of the cards. The window owns one,
// gives it its device hooks, its two messages and the change-device command.
#pragma once

#include <memory>
#include <optional>

#include "common/platform/message_target.h"
#include "launcher/DeviceSearch.h"
#include "launcher/DeviceSearchController.h"

namespace velor::launcher {

class CLauncherFrame;
struct DeviceHooks;

class CLauncherDevices : public IDeviceSearchView {
 public:
  explicit CLauncherDevices(CLauncherFrame& frame);
  ~CLauncherDevices() override;  // waits for a running search

  // Fills the hooks the window was not given.
  void FillHooks(DeviceHooks& hooks);
  // WM_DEVICE_SEARCH_DONE and WM_DEVICE_CHOSEN; false for other messages.
  bool OnMessage(const platform::Message& m);
  // Command 2009.
  void OnChangeDevice();
  // Logout: no device chosen, no cards remembered.
  void Forget();

  CDeviceSearchController& controller() { return *controller_; }
  CLauncherDeviceFinder& finder() { return finder_; }
  const AutorunPolicyState& autorun_policy() const { return policy_; }

  // The window's widgets as the search uses them.
  void ShowWait(const std::string& text) override;
  void HideWait() override;
  void ShowChangeDeviceButton() override;
  void ShowDevice(const _NAVILIST& device) override;
  void ShowDeviceText(const std::string& text) override;
  int RunDeviceChoice() override;
  void RunAutoStart() override;

 private:
  void PaintDeviceArea();
  // The tool start hands Mapwright the session's device: the chosen one.
  void SyncSession();

  CLauncherFrame& frame_;
  CLauncherDeviceFinder finder_;
  std::unique_ptr<CDeviceSearchController> controller_;
  AutorunPolicyState policy_;
  // The skin paints this copy: the controller's choice may be dropped while
  // the window still shows the device.
  std::optional<_NAVILIST> shown_;
};

}  // namespace velor::launcher
