// CDlgVMDownload: the small modal dialog that downloads new firmware after a
// good upgrade and puts it on the card (FirmwareWorker.h does the work on a
// thread of its own). Two bars, current file and total; it closes itself
// when the work is done. The member cannot close it earlier: its close
// button, Esc and the window manager's close show a notice and hold the
// download while the notice is open. UI thread.
#pragma once

#include <wx/dialog.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/device/MapDataDialogs.h"
#include "common/platform/message_target.h"
#include "common/ui/ResourceFont.h"
#include "common/ui/WindowDrag.h"
#include "upgrader/dialogs/FirmwareWorker.h"

namespace velor::ui {
class CButtonEx;
class CDialogSkin;
class CSkinProgress;
class WxMessageTarget;
}  // namespace velor::ui

namespace velor::upgrader {

constexpr uint32_t WM_FIRMWARE_WORKER_START = platform::WM_USER + 201;
constexpr uint32_t WM_FIRMWARE_WORKER_END = platform::WM_USER + 202;
enum DlgVMDownloadControl : int { IDC_FIRMWARE_CLOSE = 1075, IDC_FIRMWARE_BAR_FILE = 1022, IDC_FIRMWARE_BAR_TOTAL = 1023 };

inline constexpr const char* kFirmwareWaitNotice = "다운로드 완료후 자동으로 창이 닫힙니다.\r\n잠시만 기다려 주세요.";

class CDlgVMDownload : public wxDialog {
 public:
  // config: the work; its owner and flags are the dialog's.
  CDlgVMDownload(wxWindow* parent, FirmwareWorkerConfig config);
  ~CDlgVMDownload() override;

  // Runs modally until the work is done; 1 when a firmware was installed.
  int Run();
  // The close button, Esc, the window manager: the notice, the download held.
  void OnCloseButton();

  CFirmwareWorker& worker() { return *worker_; }
  bool worker_running() const { return thread_.joinable(); }
  int32_t file_percent() const;
  int32_t total_percent() const;
  const std::string& version_title() const { return version_title_; }

 private:
  platform::LRESULT OnMessage(const platform::Message& m);
  void OnPaint(wxPaintEvent&);
  void EndWork();

  std::shared_ptr<ui::WxMessageTarget> target_;
  std::atomic<int32_t> stop_{0};
  std::atomic<int32_t> pause_{0};
  std::unique_ptr<CFirmwareWorker> worker_;
  std::thread thread_;
  std::unique_ptr<ui::CDialogSkin> skin_;
  ui::CResourceFont resource_font_;
  ui::CAutoFont font_;
  ui::CaptionDrag drag_;
  ui::CButtonEx* close_ = nullptr;
  wxWindow* anchor_file_ = nullptr;
  wxWindow* anchor_total_ = nullptr;
  std::unique_ptr<ui::CSkinProgress> bar_file_, bar_total_;
  std::string version_title_;
  bool notice_open_ = false;
  bool work_done_ = false;
};

// The firmware follow-up's dialog (MapDataDialogs.h), installed while it lives.
class FirmwareDownload : public IFirmwareDownloadDialog {
 public:
  FirmwareDownload();
  ~FirmwareDownload() override;
  int DoModal(const FirmwareDownloadJob& job) override;
};

}  // namespace velor::upgrader
