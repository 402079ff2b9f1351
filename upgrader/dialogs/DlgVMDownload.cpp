/*
 * Runs a firmware job on a thread of its own behind a small skinned window and ends that window
 * when the job reports back. The constructor posts a start message; OnMessage answers it by
 * starting the thread, which posts an end message when the work returns. Progress and the
 * statistics report come back through the same message target, so the bars and modal state are
 * touched on the window's side, while two atomic flags carry stop and pause the other way. The
 * thread must be joined before the members it uses go.
 */
#include "upgrader/dialogs/DlgVMDownload.h"

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include "common/service/FileDownloader.h"
#include "common/service/MessageBox.h"
#include "common/service/QUSProcess.h"
#include "common/service/ServerTable.h"
#include "common/ui/ButtonEx.h"
#include "common/ui/DialogSkin.h"
#include "common/ui/Skin.h"
#include "common/ui/SkinProgress.h"
#include "common/ui/WxMessageTarget.h"
#include "upgrader/DlgManger.h"
#include "upgrader/Painting.h"

namespace velor::upgrader {

namespace {

constexpr int kFirmwareWidth = 383, kFirmwareHeight = 180;
constexpr int kBandHeight = 34;

}  // namespace

CDlgVMDownload::CDlgVMDownload(wxWindow* parent, FirmwareWorkerConfig config) {
  // The shaped style is what lets SetShape further down cut the rounded corners.
  Create(parent, 438, wxString::FromUTF8("펌웨어 다운로드"), wxDefaultPosition, wxSize(kFirmwareWidth, kFirmwareHeight),
         wxBORDER_NONE | wxFRAME_SHAPED | wxFRAME_NO_TASKBAR);
  // wxAutoBufferedPaintDC in OnPaint requires this background style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  target_ = ui::MakeWindowTarget(this, [this](const platform::Message& m) { return OnMessage(m); });
  // The worker gets pointers to the dialog's own flags, so it must not outlive them: worker_ is
  // declared after stop_ and pause_ and is therefore destroyed before them. The target has to
  // exist before the config is moved away.
  config.owner = target_;
  config.stop = &stop_;
  config.pause = &pause_;
  worker_ = std::make_unique<CFirmwareWorker>(std::move(config));

  ui::SetUpSkinnedFont(resource_font_, font_);
  skin_ = std::make_unique<ui::CDialogSkin>(this);
  skin_->LoadBitmaps();

  close_ = new ui::CButtonEx();
  close_->Create(this, IDC_FIRMWARE_CLOSE, wxRect(360, 10, 14, 14));
  close_->SetBitmaps(ui::IDB_CLOSE_NORMAL, ui::IDB_CLOSE_HOVER, ui::IDB_CLOSE_PRESSED, ui::IDB_CLOSE_NORMAL);
  close_->SetTextColors(true, false);
  close_->SetCursorId(ui::IDC_SKIN_HAND);
  close_->SetTextStyle(true);
  close_->SetCaption("닫기");

  anchor_file_ = new wxStaticText(this, IDC_FIRMWARE_BAR_FILE, "", wxPoint(103, 100), wxSize(257, 16));
  anchor_total_ = new wxStaticText(this, IDC_FIRMWARE_BAR_TOTAL, "", wxPoint(103, 127), wxSize(257, 16));
  // The two texts stay hidden; they are handed to the bars, which the dialog draws itself in
  // OnPaint.
  anchor_file_->Hide();
  anchor_total_->Hide();
  // The file's bar takes picture 164, the total's 165, each a bar of its own.
  bar_file_ = std::make_unique<ui::CSkinProgress>(anchor_file_, 100, ui::IDB_PROGRESS_UPPER);
  bar_total_ = std::make_unique<ui::CSkinProgress>(anchor_total_, 100, ui::IDB_PROGRESS_LOWER);
  bar_file_->SetRange(0, 100);
  bar_total_->SetRange(0, 100);
  bar_file_->SetPos(0);
  bar_total_->SetPos(0);

  version_title_ = MakeVersionTitle(ServerTable::Current().Program("VMDownloader"));
  SetShape(ui::RoundedRegion(wxSize(kFirmwareWidth, kFirmwareHeight), 3));
  drag_.Attach(this, [](const wxPoint& p) { return p.y >= 0 && p.y < kBandHeight && p.x >= 0 && p.x < kFirmwareWidth; });

  Bind(wxEVT_PAINT, &CDlgVMDownload::OnPaint, this);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCloseButton(); }, IDC_FIRMWARE_CLOSE);
  // No way out while the work runs: each shows the notice.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE)
      OnCloseButton();
    else
      e.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    // A close that cannot be vetoed goes through, so the thread is stopped and joined before the
    // event continues to the default handling.
    if (e.CanVeto()) {
      e.Veto();
      OnCloseButton();
    } else {
      EndWork();
      e.Skip();
    }
  });
  target_->Post(WM_FIRMWARE_WORKER_START);
}

CDlgVMDownload::~CDlgVMDownload() {
  // The thread goes first, while the target, the flags and the worker it uses still exist;
  // destroying a joinable std::thread would terminate the program.
  EndWork();
  target_->Close();
  bar_file_.reset();
  bar_total_.reset();
  if (skin_) skin_->DeleteBitmaps();
  resource_font_.Release();
}

// The worker is never left running behind the window: a window that goes
// anyway stops it and waits for it.
void CDlgVMDownload::EndWork() {
  // Covers both a thread that was never started and one the end message has already joined, so
  // calling this twice is harmless.
  if (!thread_.joinable()) return;
  stop_ = 1;
  // A download held by the notice must be let go, or the join could wait on it forever; stop is
  // set first so that it finds the stop on waking.
  pause_ = 0;
  thread_.join();
}

int CDlgVMDownload::Run() {
  if (GetParent() && GetParent()->IsShown())
    CentreOnParent();
  else
    CentreOnScreen();
  Raise();
  ShowModal();
  // The modal code is 1 however the work went, so the answer comes from the worker. Reading it is
  // no race: the thread is joined before the dialog ends itself.
  return worker_->installed() ? 1 : 0;
}

int32_t CDlgVMDownload::file_percent() const { return bar_file_->GetPos(); }
int32_t CDlgVMDownload::total_percent() const { return bar_total_->GetPos(); }

platform::LRESULT CDlgVMDownload::OnMessage(const platform::Message& m) {
  switch (m.msg) {
    case WM_FIRMWARE_WORKER_START:
      if (!thread_.joinable()) {
        // The thread holds its own reference to the target for the final post. The joinable test
        // above keeps a second start message from replacing a running thread.
        auto target = target_;
        thread_ = std::thread([this, target] {
          worker_->DownloadWorker();
          target->Post(WM_FIRMWARE_WORKER_END);
        });
      }
      return 0;
    case WM_FIRMWARE_WORKER_END:
      // The post was the thread's last act, so this join hardly waits.
      if (thread_.joinable()) thread_.join();
      work_done_ = true;
      // With the notice open its own loop runs: the dialog ends once it closes.
      if (!notice_open_ && IsModal()) EndModal(1);
      return 0;
    case WM_QUS_REQUEST_DONE:
      // This releases the worker, which polls for the report every 100 ms and gives up after
      // statistics_wait_ms.
      worker_->OnRequestDone(m.Payload<CQUSRequest>());
      return 0;
    case WM_DOWNLOAD_PROGRESS:
    case WM_DOWNLOAD_TOTAL_PROGRESS:
      if (const DownloadRequest* r = m.Payload<DownloadRequest>()) {
        // A total-only message leaves the file bar's position alone; the total moves with either
        // message.
        if (m.msg == WM_DOWNLOAD_PROGRESS) bar_file_->SetPos(r->file_percent, false);
        bar_total_->SetPos(r->total_percent, false);
        bar_file_->Draw(1);
        bar_total_->Draw(1);
      }
      return 0;
    default:
      return 0;
  }
}

void CDlgVMDownload::OnCloseButton() {
  // The message box runs its own loop, so another Esc or click can arrive here while it is open;
  // the flag keeps a second notice from stacking up.
  if (notice_open_) return;
  notice_open_ = true;
  pause_ = 1;  // the download holds between its reads
  ShowMessageBox(kMbOk, kFirmwareWaitNotice);
  pause_ = 0;
  notice_open_ = false;
  // If the work ended under the notice, the end message only set work_done_, and the modal loop is
  // left from here instead.
  if (work_done_ && IsModal()) EndModal(1);
}

void CDlgVMDownload::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  skin_->Paint(dc, true);
  dc.SetPen(*wxTRANSPARENT_PEN);
  // COLORREF keeps red in the low byte: 0x3E3ED5 is red 213, green 62, blue 62.
  dc.SetBrush(wxBrush(FromColorRef(0x3E3ED5)));
  dc.DrawRectangle(0, 0, kFirmwareWidth, kBandHeight);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  auto text = [&](const std::string& s, const wxRect& r, int points, int weight, uint32_t colour) {
    dc.SetFont(FaceAt(font_, points, weight));
    dc.SetTextForeground(FromColorRef(colour));
    DrawLine(dc, s, r);
  };
  // wxRect takes both corners as inclusive, so (10,12) to (209,23) is 200 by 12 pixels.
  text("벨로르 매니저 " + version_title_, wxRect(wxPoint(10, 12), wxPoint(209, 23)), 9, 400, 0xDFDFFF);
  text("최신 펌웨어 다운로드 중..", wxRect(wxPoint(30, 60), wxPoint(229, 79)), 10, 600, 0x606060);
  text("현재진행", wxRect(wxPoint(30, 100), wxPoint(79, 115)), 10, 700, 0x929292);
  text("전체진행", wxRect(wxPoint(30, 116), wxPoint(79, 149)), 10, 700, 0x929292);
  bar_file_->Paint(dc);
  bar_total_->Paint(dc);
}

// ---- the follow-up's dialog ----

FirmwareDownload::FirmwareDownload() { SetFirmwareDownloadDialog(this); }
FirmwareDownload::~FirmwareDownload() {
  // Clears the registration only if it is still this object's; one installed later stays.
  if (FirmwareDownloadDialog() == this) SetFirmwareDownloadDialog(nullptr);
}

int FirmwareDownload::DoModal(const FirmwareDownloadJob& job) {
  // The wait popup of the follow-up's request stays on top of every window:
  // the dialog comes without it.
  if (CDlgManger* m = CDlgManger::Instance(); m && m->IsWaitMessageVisible()) m->HideWaitMessage();
  // The dialog lives on the stack, so its destructor has ended the thread before the caller gets
  // the result.
  CDlgVMDownload dialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, FirmwareConfigOf(job));
  return dialog.Run();
}

}  // namespace velor::upgrader
