// CUpgradeDlg: the upgrade page (page 133) of the main dialog, shown while
// the card is filled with the downloaded packages. Two stacked skinned bars
// (downloaded and installed parts in one bar), the status texts and the
// remaining-time estimate; the advertisement view below.
//
// The jobs, counters and decisions are in jobs/UpgradeFlow.h; this file
// lays out, paints and forwards the page's messages to the flow. UI thread.
#pragma once

#include <wx/panel.h>
#include <wx/timer.h>

#include <memory>

#include "common/ui/ResourceFont.h"
#include "upgrader/PageInterfaces.h"
#include "upgrader/jobs/CardBackup.h"
#include "upgrader/jobs/UpgradeFlow.h"

namespace velor::ui {
class CDialogSkin;
class CSkinProgress;
class CVMHtmlView;
class WxMessageTarget;
}  // namespace velor::ui

namespace velor::upgrader {

enum UpgradeControl : int { IDC_UPGRADE_STOP = 1038, IDC_BAR_DOWNLOAD = 1022, IDC_BAR_INSTALL = 1024 };

class CUpgradeDlg : public wxPanel, public IUpgradeView, public ICardStepsView {
 public:
  explicit CUpgradeDlg(wxWindow* parent);  // created hidden
  ~CUpgradeDlg() override;

  // The run's jobs with the settings of the running program.
  void StartJobs(int32_t install_type);
  // The same with the caller's settings (tests, other front ends).
  void StartJobsWith(UpgradeConfig config, int32_t install_type);
  void ShowAdView();
  void ShutdownPool();
  void SetBackupInstallDone(int32_t done) { backup_install_done_.store(done); }

  // The card's backup, format and restore with the settings of the running
  // program (the step machine calls it before StartJobs).
  void StartBackup(int32_t install_type);
  void StartBackupWith(CardStepsConfig config, int32_t install_type);
  void SetBackupDone(int32_t done);
  // The backup object's backup-done value (0 before the backup step).
  int32_t BackupDone() const;
  CCardSteps* steps() const { return steps_.get(); }
  // Workers as the step machine waits for them: 0 backup, 1 restore, 2 the
  // download and install jobs.
  bool WorkerStarted(int worker) const;
  std::optional<int32_t> WorkerExitCode(int worker) const;
  void SendTimer(int timer_id);
  void StartPageTimer(int timer_id, int period_ms) { SetTimer(timer_id, period_ms); }
  bool has_ad_view() const { return ad_view_ != nullptr; }
  void ShowAdViewWindow(bool show);

  platform::TargetHandle target() const;
  CUpgradeFlow* flow() const { return flow_.get(); }
  // Called with the final code (the step machine's NextStep in the program).
  std::function<void(int32_t)> on_step_done;
  // Turns the main window's close button on again.
  std::function<void()> on_enable_close;
  // The completion page with a code (a failed format).
  std::function<void(int32_t)> on_show_complete;
  // The card did not come back after its format: the program ends.
  std::function<void()> on_end_program;
  // Builds the card's backup set again (a locked file's Retry). On the
  // backup worker, which waits for it: the walk of the card keeps off the
  // page's thread (nothing there uses the set while the run goes).
  std::function<void()> on_recompute_backup_set;

 private:
  platform::LRESULT OnMessage(const platform::Message& m);
  void OnPaint(wxPaintEvent&);
  void DrawTimeLine(wxDC& dc, const std::string& time_text);
  void MakeFlow(UpgradeConfig config);

  // IUpgradeView
  void SetTimer(int id, int period_ms) override;
  void KillTimer(int id) override;
  void Repaint(int32_t area) override;
  void EnableCloseButton() override;
  void CallLater(int ms, std::function<void()> fn) override;
  void StepDone(int32_t code) override;
  bool WorkersEnded() override;
  void WhenWorkersEnded(std::function<void()> then) override;

  // ICardStepsView
  void SetBackupText(const std::string& text) override;
  void EnableStop(bool enable) override;
  void SetBackupResult(int32_t code) override;
  void ShowCompletePage(int32_t code) override;
  void EndProgram() override;
  void CardRootChanged(const std::string& old_root, const std::string& new_root) override;

  std::shared_ptr<ui::WxMessageTarget> target_;
  std::unique_ptr<CUpgradeFlow> flow_;
  std::unique_ptr<CCardSteps> steps_;
  std::string pending_backup_text_;  // set before the flow exists
  int32_t backup_done_ = 0;          // taken over from an interrupted run
  std::unique_ptr<ui::CDialogSkin> skin_;
  ui::CResourceFont resource_font_;
  ui::CAutoFont font_;
  wxWindow* anchor_download_ = nullptr;
  wxWindow* anchor_install_ = nullptr;
  std::unique_ptr<ui::CSkinProgress> bar_download_, bar_install_;
  ui::CVMHtmlView* ad_view_ = nullptr;
  wxTimer remaining_timer_;
  // The card is ready for the install; the backup step sets it.
  std::atomic<int32_t> backup_install_done_{0};
  BackupBytes backup_bytes_;  // the backup worker counts, the flow's estimate reads
};

}  // namespace velor::upgrader
