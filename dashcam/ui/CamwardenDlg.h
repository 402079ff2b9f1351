// Camwarden's windows: the main window CCamwardenDlg (767 x 600, rounded,
// dragged by its top 41 pixels) with its device strip and completion panel,
// and the wait dialog's start-up step. The decisions are the flow's
// (dashcam/CamwardenFlow.h); the workers report through the window's message
// target and never touch a control.
#pragma once

#include <wx/dialog.h>
#include <wx/panel.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/platform/message_target.h"
#include "common/platform/worker_call.h"
#include "common/ui/ScrollWindow.h"
#include "common/ui/WindowDrag.h"

namespace velor::ui {
class CButtonEx;
class CStaticEx;
class CCustom_CheckBox;
class CSkinProgressCtrl;
class CVMHtmlView;
}  // namespace velor::ui

namespace velor::camwarden {

// The completion panel (dialog 144), a child of the main window.
class CDlgComplete : public wxPanel {
 public:
  explicit CDlgComplete(wxWindow* parent, platform::TargetHandle main_window);
  void OnShowResult(int32_t code);
  int32_t code() const { return code_; }
  std::string MessageText() const;
  std::string CodeText() const;
  bool CodeShown() const;

 private:
  void OnPaint(wxPaintEvent&);
  int32_t code_ = 0;
  platform::TargetHandle main_;
  ui::CStaticEx* message_ = nullptr;
  ui::CStaticEx* code_line_ = nullptr;
};

// The device strip's view: one picture button per member dashcam.
class CScrollDeviceView : public ui::CScrollWindow {
 public:
  bool Create(wxWindow* parent, const wxRect& rect, int id, platform::TargetHandle main_window);
  void DisableAll();
  // Marks the row of the dashcam whose versions the window shows: a frame
  // around its picture and its name in red.
  void SetSelected(int index);
  int Selected() const { return selected_; }
  void DrawContent(wxDC& dc) override;
  const std::vector<ui::CButtonEx*>& Buttons() const { return buttons_; }

 private:
  platform::TargetHandle main_;
  std::vector<ui::CButtonEx*> buttons_;  // owned by the window tree
  int selected_ = -1;
};

class CCamwardenDlg : public wxDialog {
 public:
  CCamwardenDlg();
  ~CCamwardenDlg() override;

  // Runs the window modally; IDOK when it ends.
  int Run();

 private:
  void PlaceControls();
  void CreateAdView();
  platform::LRESULT OnMessage(const platform::Message& m);
  void OnShowVersions(int index);
  void OnVersionsFetched(int index, int fetched);
  void OnDownload();
  void OnDownloadViewer();
  void StartDownload();
  void OnStop();
  void OnDownloadProgress(const platform::Message& m);
  void OnTaskFinished(int32_t code);
  void OnRunInstaller(int32_t code);
  void SendUsageLog(int32_t code);
  void OnCommand(wxCommandEvent& e);
  void OnPaint(wxPaintEvent&);
  void OpenDescription(const std::string& url);
  void DownloadThreadProc();
  void EndWindow();
  void Trace(const std::string& line);

  ui::CButtonEx* Button(int id);
  ui::CStaticEx* Static(int id);
  void ShowValue(int id, const std::string& text);
  void RowColour(std::initializer_list<int> ids, bool black);

  std::shared_ptr<platform::MessageTarget> target_;
  ui::CaptionDrag drag_;
  ui::CCustom_CheckBox* firmware_box_ = nullptr;
  ui::CCustom_CheckBox* safety_box_ = nullptr;
  ui::CSkinProgressCtrl* progress_ = nullptr;
  ui::CVMHtmlView* ad_view_ = nullptr;
  CScrollDeviceView* strip_ = nullptr;
  CDlgComplete* complete_ = nullptr;
  std::thread download_thread_;
  std::vector<std::thread> log_threads_;
  bool download_started_ = false;
  bool worker_running_ = false;            // UI thread only
  std::optional<int32_t> pending_log_;     // a result whose log waits for the worker
  bool ended_ = false;
  platform::WorkerCall versions_;      // the download information's fetch
  std::optional<int> next_versions_;   // a device chosen while it ran
  // The chosen device's download information is in and shown: until then
  // nothing can be downloaded (the buttons are disabled from their making).
  bool versions_shown_ = false;
};

// The wait dialog with the start-up worker: 1 when the main window is to
// open, 2 when not.
int RunStartupWait();

}  // namespace velor::camwarden
