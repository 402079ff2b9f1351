// CCompleteDlg: the completion page (page 144) of the main dialog, the page
// every run ends on. It shows what the run's result code means (picture,
// text, "창닫기" and, for known failures, "해결하기" with the FAQ page), the
// advertisement strip, and sends the run's usage report. Its decisions are
// CompleteModel.h; this file paints, lays out and forwards. UI thread.
#pragma once

#include <wx/panel.h>
#include <wx/timer.h>

#include <functional>
#include <memory>

#include "common/platform/message_target.h"
#include "common/ui/ResourceFont.h"
#include "upgrader/PageInterfaces.h"
#include "upgrader/WxPage.h"
#include "upgrader/pages/CompleteModel.h"

namespace velor::ui {
class CDialogSkin;
class CHoverButton;
class CVMHtmlView;
class WxMessageTarget;
}  // namespace velor::ui

namespace velor::upgrader {

class CCompleteDlg : public wxPanel, private ICompleteHost {
 public:
  explicit CCompleteDlg(wxWindow* parent);  // created hidden
  ~CCompleteDlg() override;

  void SetResult(int32_t code);
  void StartTimer(int timer_id, int elapse_ms);
  void EndOfRunShutdown() { flow_.EndOfRunShutdown(); }
  void OnExit() { flow_.OnExit(); }
  void OnSolve();

  bool HasAdView() const { return ad_view_ != nullptr; }
  ui::CVMHtmlView* ad_view() const { return ad_view_; }
  int ad_timer_interval() const { return ad_timer_.IsRunning() ? ad_timer_.GetInterval() : 0; }
  void ShowAdView(bool show);

  CCompleteFlow& flow() { return flow_; }
  platform::TargetHandle target() const;
  ui::CHoverButton* close_button() const { return close_; }
  ui::CHoverButton* solve_button() const { return solve_; }

  // What the program gives the page (the tests give their own).
  struct Hooks {
    std::function<void()> stop_upgrade_workers;
    std::function<int32_t()> upgrade_backup_done;
    std::function<void()> manager_exit;  // posts WM_MANAGER_EXIT to the main dialog
    std::function<std::vector<OwnedRequest>(int32_t code)> post_statistics;  // default: the usage report
  };
  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

 private:
  platform::LRESULT OnMessage(const platform::Message& m);
  void OnPaint(wxPaintEvent&);
  void OnAdTimer();
  void LayoutButtons();

  // ICompleteHost
  int32_t SelectedDeviceKind() override;
  int32_t BackupInstallDone() override;
  void WriteBackupState() override;
  std::vector<OwnedRequest> PostStatistics(int32_t code) override;
  bool MarksDevice() override;
  void WriteDeviceMark() override;
  ResultTextValues TextValues() override;
  void ShowWait(const std::string& text) override;
  void StopUpgradeWorkers() override;
  void PostManagerExit() override;
  void CallLater(int ms, std::function<void()> fn) override;

  CCompleteFlow flow_{*this};
  Hooks hooks_;
  std::shared_ptr<ui::WxMessageTarget> target_;
  std::unique_ptr<ui::CDialogSkin> skin_;
  ui::CResourceFont resource_font_;
  ui::CAutoFont font_;
  ui::CHoverButton* close_ = nullptr;
  ui::CHoverButton* solve_ = nullptr;
  ui::CVMHtmlView* ad_view_ = nullptr;
  bool making_ad_view_ = false;
  bool ad_view_failed_ = false;  // its browser could not be made
  wxTimer ad_timer_;
};

// The page as the dialog manager holds it.
class CompletePage : public WxPage<CCompleteDlg, ICompletePage> {
 public:
  using WxPage::WxPage;
  void SetResult(int32_t result) override {
    if (window()) window()->SetResult(result);
  }
  void StartTimer(int timer_id, int elapse_ms) override {
    if (window()) window()->StartTimer(timer_id, elapse_ms);
  }
  void EndOfRunShutdown() override {
    if (window()) window()->EndOfRunShutdown();
  }
  bool HasAdView() const override { return window() && window()->HasAdView(); }
  void ShowAdView(bool show) override {
    if (window()) window()->ShowAdView(show);
  }
};

}  // namespace velor::upgrader
