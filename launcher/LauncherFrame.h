// CLauncherFrame: Startdeck's one window (420 x 718, rounded, dragged by its
// top 41 pixels): the login panel, the member buttons, the four tool
// buttons, the wait window, the ad view and the tray icon. Every command and
// private message of the launcher reaches it, through wx events for its
// controls and through its message target for workers and other programs.
#pragma once

#include <wx/frame.h>
#include <wx/utils.h>
#include <wx/timer.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "common/platform/endpoint.h"
#include "common/platform/worker_call.h"
#include "common/service/QUSProcess.h"
#include "common/ui/DialogSkin.h"
#include "common/ui/ResourceFont.h"
#include "common/ui/WindowDrag.h"
#include "common/ui/WxMessageTarget.h"
#include "launcher/DeviceSearchController.h"
#include "launcher/FrameSkin.h"
#include "launcher/LauncherContext.h"
#include "launcher/MemberSession.h"
#include "launcher/ToolStart.h"
#include "launcher/VelorConfig.h"

namespace velor::ui {
class CHoverButton;
class CVELORCheckBox;
class CSplashScreenEx;
class CVMHtmlView;
}  // namespace velor::ui

namespace velor::launcher {

class CEditControlEx;
class CLauncherDevices;
class CTrayIcon;

constexpr const char* kWindowTitle = "벨로르 퀵메뉴";
constexpr int kFrameWidth = 420, kFrameHeight = 718, kDragBandHeight = 41;
constexpr const char* kAdQuery = "ADID=AD0008&loginFlag=F&strType=B7D20F58A3C6E91D7B05C2";
// The member's dashcam list of a Camwarden start has been fetched on the worker.
constexpr uint32_t WM_DASHCAM_LIST_DONE = platform::WM_USER + 0x2A1;
// The session end page of a logout has answered (or failed) on the worker.
constexpr uint32_t WM_SESSION_END_DONE = platform::WM_USER + 0x2A2;
// The service's integration list has been read (or not) on the worker.
constexpr uint32_t WM_INTEGRATION_LIST_DONE = platform::WM_USER + 0x2A3;

// The device search and the card housekeeping belong to the launcher's
// device part (CLauncherDevices); the window calls them through these hooks.
// A hook the window is given replaces the device part's.
struct DeviceHooks {
  std::function<int(wxWindow* window)> check_card;      // 0 stops the login
  std::function<void(wxWindow* window)> start_search;   // on WM_DEVICE_SEARCH_START
  std::function<void()> apply_autorun_policy;           // creation step 19
  std::function<void()> restore_autorun_policy;         // destroy step 6
};

class CLauncherFrame : public wxFrame {
 public:
  explicit CLauncherFrame(DeviceHooks hooks = {});
  ~CLauncherFrame() override;

  // The creation steps; false makes the start fail.
  bool CreateLauncher();

  // Commands as their buttons and menus give them.
  void OnCommandId(int id);
  void OnLogin();
  void OnLogout();
  void OnSettings();
  void OnClose();
  void ApplyLoginState();
  void ShowWaitText(const std::string& text);
  void HideWaitWindow();
  void Activate();  // raises the window and its open modal box
  // Brings the window to the front without hiding its open modal box.
  // The hooks of the tool starts: the front after a start, the device choice,
  // Camwarden's dashcam list on a worker under the wait window.
  ToolStartHooks StartHooks();
  bool fetching_dashcams() const { return dashcams_.Running(); }
  bool ending_web_session() const { return session_end_.Running(); }

  platform::TargetHandle target() const { return target_; }
  CMemberSession& session() { return session_; }
  CFrameSkin& skin() { return skin_; }
  ui::CSplashScreenEx* wait_window() const { return wait_; }
  ui::CVMHtmlView* ad_view() const { return ad_view_; }
  CTrayIcon* tray() const { return tray_.get(); }
  CVelorConfig& config() { return config_; }
  CLauncherDevices* devices() const { return devices_.get(); }
  int lock_out_ticks() const { return lock_out_ticks_; }
  bool request_pending();
  int32_t logged_in() const { return session_.logged_in; }

 private:
  bool CreateControls();
  void AttachDevicePart();
  void CreateAdView();
  platform::LRESULT OnMessage(const platform::Message& m);
  void OnRequestDone(CQUSRequest* request);
  void OnLockOutTick();
  void OnPaint(wxPaintEvent&);
  void OnCharHook(wxKeyEvent& e);
  void OnHtmlViewReady(wxCommandEvent& e);
  void OnDestroySteps();
  void PrepareSettings();
  void ResetLoginState();
  void StartWebSessionEnd(CMemberSession& session);
  void OnWebSessionEndDone(bool read);
  void StartIntegrationList();
  void OnIntegrationListDone(bool read);
  void SetButtonEnabled(int id, bool enabled);
  void SaveIdClicked();
  void SavePasswordClicked();
  void AutoLoginClicked();
  std::string EditText(int id) const;
  void SetEditText(int id, const std::string& text);
  bool Checked(int id) const;
  void SetChecked(int id, bool on);
  void RepaintBand();

  DeviceHooks hooks_;
  CMemberSession session_;
  CFrameSkin skin_;
  CVelorConfig config_{LauncherSettings()};  // the settings dialog's rules
  ui::CDialogSkin painter_;
  ui::CResourceFont font_;
  std::shared_ptr<ui::WxMessageTarget> target_;
  std::unique_ptr<CTrayIcon> tray_;
  std::unique_ptr<CLauncherDevices> devices_;
  ui::CSplashScreenEx* wait_ = nullptr;
  ui::CVMHtmlView* ad_view_ = nullptr;
  bool ad_view_due_ = false;  // made after the window's first paint
  std::mutex request_lock_;
  std::list<std::shared_ptr<CQUSProcess>> request_threads_;
  std::shared_ptr<CQUSRequest> pending_request_;
  // The wait cursor while the login's request runs.
  std::unique_ptr<wxBusyCursor> login_cursor_;
  wxTimer pending_timer_, lock_out_timer_;
  int lock_out_ticks_ = 0;
  ui::CaptionDrag caption_drag_;
  bool destroyed_steps_run_ = false;
  platform::WorkerCall dashcams_;          // Camwarden's dashcam list
  std::function<void()> after_dashcams_;  // the rest of that start
  platform::WorkerCall session_end_;       // the logout's session end page
  std::shared_ptr<std::string> session_end_ticket_;  // the ticket as that page left it
  platform::WorkerCall integration_;       // the service's integration list
  std::shared_ptr<CVelorParser> integration_read_;  // the worker's own reader, until its message
};

}  // namespace velor::launcher
