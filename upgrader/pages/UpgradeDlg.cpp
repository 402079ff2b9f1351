#include "upgrader/pages/UpgradeDlg.h"

#include <wx/dcbuffer.h>
#include <wx/stattext.h>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/device/SetupInfo.h"
#include "common/device/StateFiles.h"
#include "common/platform/folders.h"
#include "common/platform/module_names.h"
#include "common/service/LogManager.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "common/ui/ButtonEx.h"
#include "common/ui/DialogSkin.h"
#include "common/ui/Skin.h"
#include "common/ui/SkinProgress.h"
#include "common/ui/VMHtmlView.h"
#include "common/ui/WxMessageTarget.h"
#include "upgrader/DlgManger.h"
#include "upgrader/MapwrightSkin.h"
#include "upgrader/Painting.h"
#include "upgrader/pages/CompleteModel.h"

namespace velor::upgrader {

namespace {

// A worker asks the page's thread to build the backup set again.
constexpr int32_t kJobsExitCode = 204;

// A timer step of the flow: runs once, then deletes itself.
class LaterStep : public wxTimer {
 public:
  explicit LaterStep(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Notify() override {
    auto fn = std::move(fn_);
    delete this;
    if (fn) fn();
  }

 private:
  std::function<void()> fn_;
};

}  // namespace

CUpgradeDlg::CUpgradeDlg(wxWindow* parent)
    : wxPanel(parent, 133, wxPoint(kPageX, kPageY), wxSize(kPageWidth, kPageHeight), wxBORDER_NONE),
      remaining_timer_(this, kTimerRemaining) {
  Hide();
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  ui::SetUpSkinnedFont(resource_font_, font_);
  skin_ = std::make_unique<ui::CDialogSkin>(this);
  skin_->LoadBitmaps();
  target_ = ui::MakeWindowTarget(this, [this](const platform::Message& m) { return OnMessage(m); });
  // The stop button stays hidden: the run is stopped through the main
  // window's close; the card's steps only lock and free it.
  auto* stop = new ui::CButtonEx();
  stop->Create(this, IDC_UPGRADE_STOP, wxRect(300, 333, 73, 33));
  stop->SetBitmaps(IDB_STOP_NORMAL, IDB_STOP_HOVER, IDB_STOP_PRESSED, IDB_STOP_DISABLED);
  stop->SetCursorId(ui::IDC_SKIN_HAND);
  stop->SetCaption("중지");
  stop->Hide();
  // The two bars lie in one rectangle: the install bar (picture 164) over the
  // download bar (165), which shows through the install skin's key colour.
  anchor_download_ = new wxStaticText(this, IDC_BAR_DOWNLOAD, "", wxPoint(45, 230), wxSize(360, 14));
  anchor_install_ = new wxStaticText(this, IDC_BAR_INSTALL, "", wxPoint(45, 230), wxSize(360, 14));
  anchor_download_->Hide();
  anchor_install_->Hide();
  bar_download_ = std::make_unique<ui::CSkinProgress>(anchor_download_, 100, ui::IDB_PROGRESS_LOWER);
  bar_install_ = std::make_unique<ui::CSkinProgress>(anchor_install_, 100, ui::IDB_PROGRESS_UPPER);
  Bind(wxEVT_PAINT, &CUpgradeDlg::OnPaint, this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { target_->Post(platform::WM_TIMER, kTimerRemaining, 0); },
       kTimerRemaining);
}

CUpgradeDlg::~CUpgradeDlg() {
  remaining_timer_.Stop();
  // A job waiting in a Send to this window is answered at once from here on,
  // so that stopping the pool below cannot wait on this thread.
  target_->Close();
  // The flow's pool is stopped there: no job reaches the target any more.
  EndUpgradePage(steps_, flow_);
  bar_install_.reset();
  bar_download_.reset();
  if (skin_) skin_->DeleteBitmaps();
}

platform::TargetHandle CUpgradeDlg::target() const { return target_; }

void CUpgradeDlg::MakeFlow(UpgradeConfig config) {
  ShutdownPool();
  flow_ = std::make_unique<CUpgradeFlow>(std::move(config), target_, this);
}

void CUpgradeDlg::StartJobs(int32_t install_type) {
  UpgradeConfig cfg = RunConfigOfSingletons();
  backup_install_done_.store(cfg.setup_info->current_setup.BackupInstallDone);
  StartJobsWith(std::move(cfg), install_type);
}

void CUpgradeDlg::StartJobsWith(UpgradeConfig config, int32_t install_type) {
  // Without a flag of its own the run waits on the page's, which the card
  // steps raise once the user's files are back: the install never copies
  // onto a card that is still being formatted or restored.
  if (!config.backup_install_done) config.backup_install_done = &backup_install_done_;
  if (!config.backup_bytes) config.backup_bytes = &backup_bytes_;
  MakeFlow(std::move(config));
  if (!pending_backup_text_.empty()) flow_->SetBackupText(pending_backup_text_);
  flow_->StartJobs(install_type);
}

void CUpgradeDlg::StartBackup(int32_t install_type) {
  StartBackupWith(CardStepsConfigOfSingletons(), install_type);
}

void CUpgradeDlg::StartBackupWith(CardStepsConfig config, int32_t install_type) {
  // The walk of the card runs on the backup worker that asks for it (and
  // waits for it anyway); the workers are joined before the page goes.
  if (!config.recompute_backup_set)
    config.recompute_backup_set = [this] {
      if (on_recompute_backup_set) on_recompute_backup_set();
    };
  backup_install_done_.store(config.setup ? config.setup->BackupInstallDone : 0);
  if (!config.backup_install_done) config.backup_install_done = &backup_install_done_;
  if (!config.backup_bytes) config.backup_bytes = &backup_bytes_;
  steps_ = std::make_unique<CCardSteps>(std::move(config), target_, this);
  steps_->SetBackupDone(backup_done_);
  steps_->StartBackup(install_type);
}

// An interrupted run's backup state is taken over before the steps exist.
void CUpgradeDlg::SetBackupDone(int32_t done) {
  backup_done_ = done;
  if (steps_) steps_->SetBackupDone(done);
}

int32_t CUpgradeDlg::BackupDone() const { return steps_ ? steps_->backup_done() : 0; }

bool CUpgradeDlg::WorkerStarted(int worker) const {
  if (worker == 2) return flow_ != nullptr;
  return steps_ && steps_->WorkerStarted(worker);
}

std::optional<int32_t> CUpgradeDlg::WorkerExitCode(int worker) const {
  if (worker == 2) return flow_ && !flow_->jobs_ended() ? kWorkerRunning : kJobsExitCode;
  if (!steps_) return std::nullopt;
  return steps_->WorkerExitCode(worker);
}

void CUpgradeDlg::SendTimer(int timer_id) { target_->Send(platform::WM_TIMER, static_cast<platform::WPARAM>(timer_id), 0); }

void CUpgradeDlg::ShutdownPool() {
  // The pool's jobs may be waiting in a Send to this window: the target
  // answers them while the pool stops, so joining here cannot hang.
  if (flow_) flow_->ShutdownPool();
}

void CUpgradeDlg::ShowAdView() {
  if (ad_view_) return;
  ad_view_ = new ui::CVMHtmlView(ui::AdViewConfig());
  if (!ad_view_->Create(this, kAdViewId, wxRect(1, 393, 445, 89))) {
    // A panel without its browser stays a hidden child of the page.
    ad_view_ = nullptr;
    return;
  }
  ad_view_->Hide();
  std::string token;
  if (!CFileManager::GetInstance()->TransformRequestParameter(CUserInfo::kSuiteToken, token)) return;
  ad_view_->Navigate2(AdPageUrl(ServerTable::Current().WebHost(), token));
  ad_view_->SetRegisterAsDropTarget(false);
  ad_view_->SetSize(1, 393, 445, 89);
  ad_view_->Show();
}

void CUpgradeDlg::ShowAdViewWindow(bool show) {
  if (ad_view_) ad_view_->Show(show);
}

platform::LRESULT CUpgradeDlg::OnMessage(const platform::Message& m) {
  if (steps_ && steps_->HandleMessage(m)) return 0;
  return flow_ ? flow_->HandleMessage(m) : 0;
}

// ---- IUpgradeView ----

void CUpgradeDlg::SetTimer(int id, int period_ms) {
  if (id == kTimerRemaining) remaining_timer_.Start(period_ms);
}

void CUpgradeDlg::KillTimer(int id) {
  if (id == kTimerRemaining) remaining_timer_.Stop();
}

void CUpgradeDlg::Repaint(int32_t area) {
  if (!flow_) return;
  const UpgradeSnapshot s = flow_->Snapshot();
  if (area == kAreaBars || area == kAreaDownloadText) {
    bar_download_->SetPos(s.bar_download, false);
    bar_install_->SetPos(s.bar_install, false);
    bar_download_->Draw(1);
    bar_install_->Draw(1);
  }
  switch (area) {
    case kAreaStatus:
      RefreshRect(wxRect(wxPoint(10, 20), wxPoint(430, 110)), false);
      break;
    case kAreaDownloadText:
      RefreshRect(wxRect(wxPoint(300, 190), wxPoint(430, 275)), false);
      break;
    case kAreaTime:
      RefreshRect(wxRect(wxPoint(10, 120), wxPoint(430, 296)), false);
      break;
    default:
      RefreshRect(wxRect(wxPoint(10, 190), wxPoint(430, 275)), false);
      break;
  }
}

void CUpgradeDlg::EnableCloseButton() {
  if (on_enable_close) on_enable_close();
}

void CUpgradeDlg::CallLater(int ms, std::function<void()> fn) {
  auto* step = new LaterStep(std::move(fn));
  step->StartOnce(ms);
}

void CUpgradeDlg::StepDone(int32_t code) {
  if (on_step_done) on_step_done(code);
}

bool CUpgradeDlg::WorkersEnded() {
  if (!steps_) return true;
  for (int w = 0; w < 2; ++w)
    if (steps_->WorkerStarted(w) && steps_->WorkerExitCode(w) == kWorkerRunning) return false;
  return true;
}

void CUpgradeDlg::WhenWorkersEnded(std::function<void()> then) { CheckEndofThreadThen(std::move(then)); }

// ---- ICardStepsView ----

void CUpgradeDlg::SetBackupText(const std::string& text) {
  if (!flow_) {
    pending_backup_text_ = text;
    return;
  }
  flow_->SetBackupText(text);
  RefreshRect(wxRect(wxPoint(10, 20), wxPoint(430, 60)), false);
}

void CUpgradeDlg::EnableStop(bool enable) {
  if (wxWindow* stop = FindWindow(IDC_UPGRADE_STOP)) stop->Enable(enable);
}

void CUpgradeDlg::SetBackupResult(int32_t code) {
  if (flow_) flow_->SetBackupResult(code);
}

void CUpgradeDlg::ShowCompletePage(int32_t code) {
  if (on_show_complete) on_show_complete(code);
}

void CUpgradeDlg::EndProgram() {
  if (on_end_program) on_end_program();
}

void CUpgradeDlg::CardRootChanged(const std::string& old_root, const std::string& new_root) {
  if (flow_) flow_->SetCardRoot(old_root, new_root);
  // What the program does with the card from here on (the state copy at the
  // end) finds it under its new root.
  CAppState* state = CAppState::GetInstance();
  if (state && state->HasSelectedDevice()) {
    std::string& root = state->connected_devices[static_cast<size_t>(state->selected_index)].szDriveRoot;
    if (root == old_root) root = new_root;
  }
}

// ---- painting ----

// "약 hh 시간 mm 분 ss 초 남았습니다.": the fixed words in grey, the numbers of
// the time text in red in the gaps between them.
void CUpgradeDlg::DrawTimeLine(wxDC& dc, const std::string& time_text) {
  static const char* const kWords[] = {"약", "시간", "분", "초 남았습니다."};
  std::vector<std::string> numbers;
  std::string current;
  for (char c : time_text + "\t") {
    if (c == '\t' || c == ' ') {
      if (!current.empty()) numbers.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  numbers.resize(3, "00");
  dc.SetFont(FaceAt(font_, 15, 700));
  const int gap = dc.GetTextExtent(" ").x;
  const int h = dc.GetTextExtent("0").y;
  const int y = 163 - h / 2;
  int x = 60;
  for (int i = 0; i < 4; ++i) {
    const wxString word = wxString::FromUTF8(kWords[i]);
    dc.SetTextForeground(wxColour(96, 96, 96));
    dc.DrawText(word, x, y);
    x += dc.GetTextExtent(word).x + gap;
    if (i == 3) break;
    const wxString n = wxString::FromUTF8(numbers[static_cast<size_t>(i)]);
    dc.SetTextForeground(wxColour(231, 62, 62));
    dc.DrawText(n, x, y);
    x += dc.GetTextExtent(n).x + gap;
  }
}

void CUpgradeDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  skin_->Paint(dc, true);
  const UpgradeSnapshot s = flow_ ? flow_->Snapshot() : UpgradeSnapshot{};
  CAppState* state = CAppState::GetInstance();
  const std::string device = state && state->HasSelectedDevice() ? state->chosen_product.Name : std::string();
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  auto line = [&](const std::string& text, int points, const wxColour& colour, int x, int centre_y) {
    dc.SetFont(FaceAt(font_, points, 700));
    dc.SetTextForeground(colour);
    DrawLine(dc, text, wxRect(wxPoint(x, centre_y - 15), wxPoint(410, centre_y + 15)));
  };
  // A long card or folder path in a status line gives up its middle, so
  // that what is done to it shows at the line's end.
  auto path_line = [&](const std::string& text, int centre_y) {
    dc.SetFont(FaceAt(font_, 9, 700));
    const wxString fitted = FitPathInMiddle(wxString::FromUTF8(text), 410 - 10,
                                            [&](const wxString& t) { return dc.GetTextExtent(t).x; });
    line(fitted.utf8_string(), 9, wxColour(153, 153, 153), 10, centre_y);
  };
  const wxColour grey(153, 153, 153);
  line("선택단말명 : " + device, 9, grey, 10, 18);
  path_line("백업진행 : " + s.backup_text, 43);
  path_line("설치진행 : " + s.status_text, 68);
  line(s.time_label, 12, s.last_download_percent < 100 ? wxColour(63, 81, 181) : wxColour(6, 151, 138), 60, 138);
  DrawTimeLine(dc, s.time_text);
  bar_download_->Paint(dc);
  bar_install_->Paint(dc);
  line("다운로드 " + s.download_text, 10, *wxBLACK, 310, 203);
  line("파일설치 " + s.install_text + "%", 10, *wxBLACK, 310, 263);
  dc.SetFont(FaceAt(font_, 10, 700));
  dc.SetTextForeground(grey);
  dc.DrawLabel(wxString::FromUTF8("※ 다운로드/파일설치 시간은 인터넷 및 PC 환경에 따라\n다소 차이가 있을 수 있습니다."),
               wxRect(wxPoint(20, 300), wxPoint(420, 350)), wxALIGN_CENTRE_HORIZONTAL | wxALIGN_TOP);
}

}  // namespace velor::upgrader
