#include "upgrader/jobs/UpgradeFlow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/device/SetupInfo.h"
#include "common/device/StateFiles.h"
#include "common/platform/clock.h"
#include "common/platform/paths.h"
#include "common/service/FileDownloader.h"
#include "common/service/LogManager.h"
#include "common/service/UserInfo.h"

namespace velor::upgrader {

namespace fs = std::filesystem;
using platform::LRESULT;
using platform::Message;

// ---- the final code ----

namespace {
// 3014 is a download's and an unpack's answer to the stop flag alike.
bool IsStopCode(int32_t code) { return code == 1 || code == kDownloadStopped; }
bool IsGoodCode(bool download, int32_t code) { return download ? code == kDownloadOk : code == 0; }
// A backup, format or restore failure (0 and 1 are a good end and a stop).
bool IsBackupFailure(int32_t backup_result) {
  return backup_result != 0 && backup_result != 1 && backup_result != -1;
}
}  // namespace

void FinalCodeRule::Add(bool download, int32_t code) {
  (download ? downloads_ : installs_)++;
  if (IsGoodCode(download, code)) return;
  if (IsStopCode(code)) {
    stopped_ = true;
    return;
  }
  if (download) download_failed_ = true;
  if (!first_failure_) first_failure_ = code;
}

int32_t FinalCodeRule::Decide(int32_t backup_result) const {
  if (IsBackupFailure(backup_result)) return backup_result;
  if (first_failure_) return *first_failure_;
  return stopped_ ? 1 : 0;
}

int32_t Percent(int64_t part, int64_t total) {
  if (total <= 0 || part <= 0) return 0;
  const double p = static_cast<double>(part) * 100.0 / static_cast<double>(total);
  return p >= 100.0 ? 100 : static_cast<int32_t>(p);
}

namespace {
std::string TwoDigits(int64_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }
}  // namespace

std::string RemainingTimeText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const int64_t hours = seconds / 3600;
  const int64_t minutes = (seconds - hours * 3600) / 60;
  const int64_t secs = (seconds - hours * 3600) % 60;
  return "\t\t\t\t\t" + TwoDigits(hours) + "\t\t\t\t\t  " + TwoDigits(minutes) + "\t\t\t " + TwoDigits(secs);
}

// ---- the flow ----

CUpgradeFlow::CUpgradeFlow(UpgradeConfig config, platform::TargetHandle page, IUpgradeView* view)
    : config_(std::move(config)), page_(std::move(page)), view_(view) {
  tick = [] { return platform::GetTickCount(); };
  time_text_ = RemainingTimeText(0);
}

CUpgradeFlow::~CUpgradeFlow() { ShutdownPool(); }

_SETUPINFO& CUpgradeFlow::setup() { return config_.setup_info->current_setup; }

std::mutex& CUpgradeFlow::item_lock() { return config_.setup_info ? config_.setup_info->item_mutex() : own_item_mu_; }

std::string CUpgradeFlow::ExtractFolder() { return paths::ToSlashes(setup().ExtractFolder); }

std::string CUpgradeFlow::TempFolder() { return paths::ToSlashes(setup().DownloadPath) + "/Temp"; }

std::optional<std::string> CUpgradeFlow::CardRelativeOf(const _SETUPINFO_DN& item, const _SETUPINFO_INST& entry) {
  std::string rel;
  if (item.dwMapType != 0) {
    // The lists write the folder with a leading separator ("\v3ds\Aero"):
    // it names the folder below the application root, as in the unpack.
    rel = paths::ToSlashes(item.ExtractPath) + "/" + paths::ToSlashes(item.FileName);
  } else {
    const std::string src = paths::ToSlashes(entry.SrcName);
    const std::string extract = ExtractFolder();
    // What the unpack recorded: a clean absolute path below the clean
    // extract folder (a folder's with a trailing '/'). Then the part below
    // is plain text; anything else goes the long way.
    std::string_view s = src;
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    if (extract.size() > 1 && paths::IsCleanAbsolute(extract) && paths::IsCleanAbsolute(s)) {
      if (s.size() <= extract.size() || !s.starts_with(extract) || s[extract.size()] != '/') return std::nullopt;
      rel = std::string(s.substr(extract.size()));
    } else {
      const fs::path src_path = src;
      const fs::path extract_path = extract;
      if (!paths::IsWithin(extract_path, src_path)) return std::nullopt;
      rel = "/" + src_path.lexically_normal().lexically_relative(extract_path.lexically_normal()).string();
    }
    rel = MapTempExtractPath(item, rel, 0);
  }
  if (rel.find("//") != std::string::npos) rel = paths::CollapseSlashes(rel);
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  if (rel.empty() || rel == ".") return std::nullopt;
  return rel;
}

std::optional<fs::path> CUpgradeFlow::CardPathOf(const _SETUPINFO_DN& item, const _SETUPINFO_INST& entry,
                                                 paths::NoCaseResolver* resolver,
                                                 std::optional<std::string>* relative) {
  const auto rel = CardRelativeOf(item, entry);
  if (relative) *relative = rel;
  if (item.dwMapType != 0 &&
      (!paths::IsSafeRelative(item.FileName) || item.FileName.find_first_of("/\\") != std::string::npos))
    return std::nullopt;
  if (!rel) return std::nullopt;
  return resolver ? resolver->Resolve(*rel) : paths::ResolveNoCase(config_.app_root, *rel);
}

int64_t CUpgradeFlow::bytes_downloaded() const {
  std::lock_guard lock(download_mu_);
  return downloaded_;
}
int64_t CUpgradeFlow::bytes_installed() const {
  std::lock_guard lock(installed_mu_);
  return installed_;
}
int64_t CUpgradeFlow::rate_counter() const {
  std::lock_guard lock(rate_mu_);
  return rate_;
}

UpgradeSnapshot CUpgradeFlow::Snapshot() const {
  UpgradeSnapshot s;
  {
    std::lock_guard lock(text_mu_);
    s.status_text = status_text_;
    s.backup_text = backup_text_;
    s.download_text = download_text_;
    s.install_text = install_text_;
    s.time_label = time_label_;
    s.time_text = time_text_;
  }
  s.bar_download = bar_download_.load();
  s.bar_install = bar_install_.load();
  s.last_download_percent = last_download_percent_.load();
  return s;
}

void CUpgradeFlow::SetBackupResult(int32_t code) { backup_result_ = code; }

void CUpgradeFlow::SetBackupText(const std::string& text) {
  std::lock_guard lock(text_mu_);
  backup_text_ = text;
}

void CUpgradeFlow::SetCardRoot(const std::string& old_root, const std::string& new_root) {
  for (std::string* path : {&config_.app_root, &config_.drive_root}) {
    if (path->rfind(old_root, 0) == 0) *path = new_root + path->substr(old_root.size());
  }
}

void CUpgradeFlow::PostRepaint(int32_t area) {
  if (page_) page_->Post(WM_UPGRADE_REPAINT, static_cast<platform::WPARAM>(area), 0);
}

void CUpgradeFlow::SetStatusText(const std::string& text) {
  {
    std::lock_guard lock(pending_mu_);
    pending_status_ = text;
    status_pending_ = true;
    if (status_posted_) return;  // the message on its way, or the period's end, shows this text
    status_posted_ = true;
  }
  if (!page_ || !page_->Post(WM_UPGRADE_STATUS_TEXT, 0, 0)) {
    std::lock_guard lock(pending_mu_);
    status_posted_ = false;
  }
}

void CUpgradeFlow::ShowPendingStatus() {
  std::string text;
  {
    std::lock_guard lock(pending_mu_);
    if (!status_pending_) {
      // Nothing new in the period: the next text is posted at once.
      status_posted_ = false;
      return;
    }
    text = std::move(pending_status_);
    status_pending_ = false;
    // Without a page to end the period, every text comes as its own message.
    if (!view_) status_posted_ = false;
  }
  {
    std::lock_guard lock(text_mu_);
    status_text_ = std::move(text);
  }
  if (!view_) return;
  view_->Repaint(kAreaStatus);
  Later(kStatusTextPeriodMs, [this] { ShowPendingStatus(); });
}

void CUpgradeFlow::Later(int ms, std::function<void()> step) {
  if (!view_) return;
  view_->CallLater(ms, [alive = std::weak_ptr<void>(alive_), step = std::move(step)] {
    if (alive.lock()) step();
  });
}

void CUpgradeFlow::PostEnd(uint32_t msg, platform::WPARAM w, int32_t code) {
  if (page_) page_->Post(msg, w, code);
}

// ---- counters ----

LRESULT CUpgradeFlow::OnDownloadBytes(int64_t bytes) {
  if (config_.flags.Stopped()) return 1;
  int32_t percent;
  {
    std::lock_guard lock(download_mu_);
    downloaded_ += bytes;
    percent = Percent(downloaded_, download_total_);
  }
  if (percent == last_download_percent_.load() && download_redraw_.load() == 0) return 0;
  last_download_percent_.store(percent);
  download_redraw_.store(0);
  {
    std::lock_guard lock(text_mu_);
    download_text_ = std::to_string(percent) + "%";
  }
  bar_download_.store(percent);
  if (view_) {
    view_->Repaint(kAreaDownloadText);
    view_->Repaint(kAreaBars);
  }
  return 0;
}

void CUpgradeFlow::AddRate(int64_t bytes) {
  std::lock_guard lock(rate_mu_);
  rate_ += bytes;
}

void CUpgradeFlow::AddInstalledBytes(int64_t bytes) {
  if (bytes == 0) return;
  int32_t percent;
  bool above = false;
  {
    std::lock_guard lock(installed_mu_);
    installed_ += bytes;
    percent = Percent(installed_, install_total_);
    above = install_total_ > 0 && installed_ > install_total_;
  }
  {
    std::lock_guard lock(text_mu_);
    install_text_ = std::to_string(percent);
  }
  int64_t rate;
  {
    std::lock_guard lock(rate_mu_);
    rate_ += bytes;
    rate = rate_;
  }
  // Every byte unpacked and copied: the estimate says so now, the timer
  // that would have said it ends with the run.
  if (install_total_ > 0 && rate >= 2 * install_total_) {
    UpdateRemainingTime();
    PostRepaint(kAreaTime);
  }
  if ((above || percent == last_install_percent_.load()) && install_redraw_.load() == 0) return;
  install_redraw_.store(0);
  bar_install_.store(percent);
  last_install_percent_.store(percent);
  PostRepaint(kAreaBars);
}

void CUpgradeFlow::AddDownloaded(int64_t bytes, bool mb_text) {
  int64_t done, total;
  int32_t percent;
  {
    std::lock_guard lock(download_mu_);
    downloaded_ += bytes;
    done = downloaded_;
    total = download_total_;
    percent = Percent(downloaded_, download_total_);
  }
  if (mb_text) {
    char text[96];
    std::snprintf(text, sizeof text, "%0.2fMB/%0.2fMB (%d%%)", done / 1024.0 / 1024.0,
                  total / 1024.0 / 1024.0, percent);
    std::lock_guard lock(text_mu_);
    download_text_ = text;
  }
  bar_download_.store(percent);
  last_download_percent_.store(percent);
}

void CUpgradeFlow::UpdateRemainingTime() {
  const uint32_t now = tick();
  double seconds = 0;
  bool have_value = false;
  std::string label;
  if (last_download_percent_.load() < 100) {
    label = "다운로드 예상시간";
    int64_t done, total, since;
    {
      std::lock_guard lock(download_mu_);
      done = downloaded_;
      total = download_total_;
      since = done - downloaded_at_start_;
    }
    if (since > 0) {
      seconds = static_cast<double>(total - done) / static_cast<double>(since) *
                static_cast<double>(now - run_start_tick_) / 1000.0;
      have_value = true;
    }
  } else {
    int64_t rate;
    {
      std::lock_guard lock(rate_mu_);
      rate = rate_;
    }
    if (rate == 0) {
      // The backup's label goes once the card is ready for the install.
      const bool backing_up = config_.backup_install_done && config_.backup_install_done->load() == 0;
      const int64_t left = backing_up ? BackupSecondsLeft(now) : 0;
      std::lock_guard lock(text_mu_);
      time_label_ = backing_up ? kTimeLabelBackup : kTimeLabelInstall;
      time_text_ = RemainingTimeText(left);
      return;
    }
    label = kTimeLabelInstall;
    const int64_t since = rate - rate_at_install_start_.load();
    if (since > 0) {
      seconds = static_cast<double>(2 * install_total_ - rate) / static_cast<double>(since) *
                static_cast<double>(now - install_start_tick_.load()) / 1000.0;
      have_value = true;
    }
  }
  if (!have_value || !std::isfinite(seconds) || seconds < 0) seconds = 0;
  if (bytes_installed() >= install_total_ && last_download_percent_.load() >= 100) seconds = 0;
  std::lock_guard lock(text_mu_);
  time_label_ = label;
  time_text_ = RemainingTimeText(static_cast<int64_t>(seconds));
}

// A backup of large files takes minutes: its time left, once the backup has
// copied bytes since the estimate first looked, as the download's is
// estimated; 0 until then and once every byte is copied.
int64_t CUpgradeFlow::BackupSecondsLeft(uint32_t now) {
  if (!config_.backup_bytes) return 0;
  const int64_t total = config_.backup_bytes->total.load(), done = config_.backup_bytes->done.load();
  if (!backup_seen_) {
    backup_seen_.emplace(done, now);
    return 0;
  }
  const int64_t since = done - backup_seen_->first;
  if (since <= 0 || done >= total) return 0;
  const double seconds = static_cast<double>(total - done) / static_cast<double>(since) *
                         static_cast<double>(now - backup_seen_->second) / 1000.0;
  return std::isfinite(seconds) && seconds > 0 ? static_cast<int64_t>(seconds) : 0;
}

bool CUpgradeFlow::StartInstallPhase() {
  int32_t expected = 0;
  if (!install_phase_.compare_exchange_strong(expected, 1)) return false;
  rate_at_install_start_.store(rate_counter());
  install_start_tick_.store(tick());
  return true;
}

// ---- messages ----

LRESULT CUpgradeFlow::HandleMessage(const Message& m) {
  switch (m.msg) {
    case WM_DOWNLOAD_TOTAL_PROGRESS:
      return OnDownloadBytes(m.lParam);
    case WM_DOWNLOAD_PROGRESS:
    case WM_DOWNLOAD_SPEED:
      return 0;
    case platform::WM_TIMER:
      if (m.wParam == kTimerRemaining) {
        UpdateRemainingTime();
        if (view_) view_->Repaint(kAreaTime);
      } else if (m.wParam == kTimerInstallPhase) {
        // The card is ready and the install begins: the line says so now,
        // not when the install's timer first runs (the backup's words would
        // stand over the install until then, or to the end of a short one).
        if (view_) view_->KillTimer(kTimerRemaining);
        UpdateRemainingTime();
        if (view_) view_->Repaint(kAreaTime);
      }
      return 0;
    case WM_UPGRADE_STATUS_TEXT:
      ShowPendingStatus();
      return 0;
    case WM_UPGRADE_REPAINT:
      if (view_) view_->Repaint(static_cast<int32_t>(m.wParam));
      return 0;
    case WM_UPGRADE_ENABLE_CLOSE:
      if (view_) view_->EnableCloseButton();
      return 0;
    case WM_UPGRADE_SET_TIMER:
      if (view_) view_->SetTimer(static_cast<int>(m.wParam), static_cast<int>(m.lParam));
      return 0;
    case WM_DOWNLOAD_THREAD_END:
      OnEnd(true, static_cast<int32_t>(m.lParam));
      return 0;
    case WM_INSTALL_THREAD_END:
      OnEnd(false, static_cast<int32_t>(m.lParam));
      return 0;
    case WM_UPGRADE_CARD_WRITTEN:
      if (finishing_) Conclude(rule_.Decide(backup_result_), static_cast<int>(m.lParam));
      return 0;
    default:
      return 0;
  }
}

void CUpgradeFlow::OnEnd(bool download, int32_t code) {
  if (finished_) return;
  rule_.Add(download, code);
  // Stopped jobs mark their items up to their end, which may come after the
  // completion page wrote the list (a failed format shows it at once): the
  // list is saved again once the last of them has ended.
  if (rule_.Complete() && config_.flags.stop && config_.flags.Stopped()) SaveProgress();
  TryFinish();
}

void CUpgradeFlow::TryFinish() {
  if (finished_ || finishing_ || !rule_.Complete()) return;
  // A format in progress ends with its own message; the decision waits for
  // it as a timer step, so that the message can arrive.
  if (config_.formatting && config_.formatting->load() != 0) {
    finishing_ = true;
    Later(500, [this] { finishing_ = false; TryFinish(); });
    return;
  }
  // The timer ends with the jobs: the line shows how the run stands at its
  // end, whatever the last tick or byte count left on it (a list's install
  // size need not be the bytes the packages bring).
  if (view_) view_->KillTimer(kTimerRemaining);
  UpdateRemainingTime();
  {
    std::lock_guard lock(text_mu_);
    time_text_ = RemainingTimeText(0);  // no job is left to wait for
  }
  if (view_) view_->Repaint(kAreaTime);
  if (view_ && !view_->WorkersEnded()) {
    finishing_ = true;
    Later(500, [this] { finishing_ = false; TryFinish(); });
    return;
  }
  VELOR_LOG("인스톨 쓰레드 종료 체크 끝 - DownloadProc.");
  if (!view_) {
    Finish();
    return;
  }
  // The page's own wait for its workers, with its log lines, before the run
  // reports its code.
  finishing_ = true;
  view_->WhenWorkersEnded([alive = std::weak_ptr<void>(alive_), this] {
    if (!alive.lock()) return;
    finishing_ = false;
    Finish();
  });
}

namespace {

// The run's closing write-out of the card. It waits for the card's device,
// and on a disk that other programs write to for their data too: the page
// paints and answers its close box meanwhile.
class CCardWriteOut : public IRunObject {
 public:
  explicit CCardWriteOut(CUpgradeFlow& flow) : flow_(flow) {}
  bool AutoDelete() override { return true; }
  void Cleanup() override {}
  void Run() override { flow_.PostEnd(WM_UPGRADE_CARD_WRITTEN, 0, flow_.SyncCard()); }

 private:
  CUpgradeFlow& flow_;
};

}  // namespace

void CUpgradeFlow::Finish() {
  if (finished_) return;
  const int32_t code = rule_.Decide(backup_result_);
  if (code == 0) {
    VELOR_LOG("다운로드 성공 종료 - DownloadProc.");
    // What the copies wrote is on the card before the run reports success.
    // The pool outlives the write-out (its shutdown joins it).
    if (view_ && page_ && pool_ && pool_->Run(std::make_shared<CCardWriteOut>(*this))) {
      finishing_ = true;
      return;
    }
    Conclude(code, SyncCard());
    return;
  }
  if (rule_.download_failed()) {
    VELOR_LOG("다운로드 성공 아님 - DownloadProc.");
  } else if (IsBackupFailure(backup_result_)) {
    VELOR_LOG("백업 인스톨 성공 아님 - DownloadProc.");
  }
  Conclude(code, 0);
}

void CUpgradeFlow::Conclude(int32_t code, int write_out_error) {
  if (finished_) return;
  if (write_out_error != 0) {
    VELOR_LOG("카드 동기화 실패");
    code = kCopyIoError;
  }
  finished_ = true;
  finishing_ = false;
  final_code_ = code;
  if (view_) view_->StepDone(code);
}

int CUpgradeFlow::SyncCard() const {
  return config_.sync_card ? config_.sync_card(config_.app_root) : SyncCardFileSystem(config_.app_root);
}

void CUpgradeFlow::ShutdownPool() {
  if (!pool_) return;
  // Jobs still at work (not all four have reported their end) stop at their
  // next check instead of finishing the run.
  if (!rule_.Complete() && pool_->BusyCount() > 0) config_.flags.SetStop();
  pool_->Destroy();
  pool_.reset();
}

// ---- reconciliation ----

void CUpgradeFlow::ResetInterruptedItems() {
  std::error_code ec;
  fs::create_directories(TempFolder(), ec);
  std::lock_guard lock(item_lock());
  for (_SETUPINFO_DN& item : setup().download) {
    if (item.eDownloadStatus == kDownloading || item.eDownloadStatus == kInstalling ||
        item.eDownloadStatus == kInterrupted) {
      // Downloaded again, so unpacked again: the old unpack may be partial.
      item.eDownloadStatus = kWaitDownload;
      item.Download = 0;
      if (item.dwMapType != 0) TakeUpWholeMapFile(item);
    } else if ((item.eDownloadStatus == kWaitDownload || item.eDownloadStatus == kDownloaded) &&
               item.dwMapType != 0) {
      TakeUpWholeMapFile(item);
    } else if (item.eDownloadStatus == kDownloaded && item.Download == 0 && item.dwMapType == 0) {
      // Recorded as downloaded and not yet unpacked: the download job reads
      // the package on the PC whole before it is unpacked (a size says
      // nothing of its bytes), and fetches it again when it is not sound.
      item.eDownloadStatus = kWaitDownload;
    }
  }
}

void CUpgradeFlow::ReconcileItems() {
  _SETUPINFO& s = setup();
  download_total_ = static_cast<int64_t>(s.DnTotalSize);
  install_total_ = static_cast<int64_t>(s.InstallSize);
  const bool resume = config_.resumed_download_answer && config_.resumed_download_answer->load() != 0;
  // The card's backup may already record the run's progress (a copy of the
  // list taken under this lock).
  std::lock_guard lock(item_lock());
  for (size_t i = 0; i < s.download.size(); ++i) {
    _SETUPINFO_DN& item = s.download[i];
    if (item.dwMapType != 0) {
      CountMapItemDownload(item);
      ReconcileMapItem(item);
    } else if (resume || install_type_ == 4 || s.InstallType == 3 || s.InstallType == 4) {
      if (s.InstallType == 4) {
        if (item.eDownloadStatus == kDownloaded || item.eDownloadStatus == kInstalled) {
          CheckDownloadedItem(item, i);
          if (item.eDownloadStatus != kWaitDownload && item.Download) item.eDownloadStatus = kDownloaded;
        } else {
          item.Download = 0;
          item.eDownloadStatus = kWaitDownload;
        }
      } else {
        if (item.eDownloadStatus == kWaitDownload || item.eDownloadStatus == kDownloading) {
          item.Download = 0;
          item.eDownloadStatus = kWaitDownload;
        } else if (item.eDownloadStatus == kDownloaded) {
          CheckDownloadedItem(item, i);
        }
        const bool keep = install_type_ == 4 && item.eDownloadStatus != kWaitDownload && item.Download;
        if (!keep && item.eDownloadStatus == kInstalled) CheckInstalledItem(item, i);
      }
    } else if (item.eDownloadStatus == kInstalled && TakesUpTheRun()) {
      // Taken up whole through its backup: a package the interrupted run
      // installed is fetched again only when the card lacks its files.
      CheckInstalledItem(item, i);
    } else {
      VELOR_LOG("+++++완료 : " + item.FileName + ", 상태 : " + std::to_string(item.eDownloadStatus) +
                ", 다운로드 : " + std::to_string(item.Download));
    }
  }
  download_redraw_.store(1);
  install_redraw_.store(1);
}

void CUpgradeFlow::CountMapItemDownload(_SETUPINFO_DN& item) {
  if (item.eDownloadStatus != kDownloaded && item.eDownloadStatus != kInstalled) return;
  for (_SETUPINFO_INST& e : item.install) e.Inst = item.eDownloadStatus == kInstalled ? 1 : 0;
  AddDownloaded(static_cast<int64_t>(DecimalBytes(item.FileSize)), false);
}

void CUpgradeFlow::ReconcileMapItem(_SETUPINFO_DN& item) {
  if (item.eDownloadStatus != kInstalled || item.InstCnt <= 0 || item.install.empty() ||
      item.InstTotalSize == 0)
    return;
  item.install[0].Inst = 1;
  AddInstalledBytes(static_cast<int64_t>(DecimalBytes(item.InstallSize)));
}

void CUpgradeFlow::CheckDownloadedItem(_SETUPINFO_DN& item, size_t index) {
  CSetupInfo* si = config_.setup_info;
  // An entry whose record the state document lacked names no file: what the
  // package put on the PC cannot be told, and a copy from it would stop at
  // the nameless entry. The package is fetched and unpacked again, which
  // records its entries afresh.
  const bool named = item.dwMapType != 0 || std::none_of(item.install.begin(), item.install.end(),
                                                         [](const _SETUPINFO_INST& e) { return e.SrcName.empty(); });
  if (named && si->CheckItemFiles(item, TempFolder()) == kItemFilesComplete) {
    AddDownloaded(static_cast<int64_t>(DecimalBytes(item.FileSize)), true);
    VELOR_LOG("다운로드 완료 : " + item.FileName + ", 상태 : " + std::to_string(item.eDownloadStatus));
    return;
  }
  VELOR_LOG(std::to_string(index) + ", " + item.DisplayName +
            "-하드 디스크 검사 시 파일에 오류 발견.. SD 및 하드에 해당 항목 삭제");
  if (si->DeleteItemFiles(item, install_type_)) si->ResetItem(item);
  VELOR_LOG("파일 이상발견 : " + item.FileName + " \r\n");
  item.eDownloadStatus = kWaitDownload;
  item.Download = 0;
}

void CUpgradeFlow::CheckInstalledItem(_SETUPINFO_DN& item, size_t index) {
  paths::NoCaseResolver resolver(config_.app_root);
  for (const _SETUPINFO_INST& e : item.install) {
    const auto card = CardPathOf(item, e, &resolver);
    if (card && IsInstallEntryPresent(e, *card, config_.app_root)) continue;
    item.eDownloadStatus = kDownloaded;
    item.Download = 1;
    CheckDownloadedItem(item, index);
    for (_SETUPINFO_INST& x : item.install) {
      x.Inst = 0;
      x.Extract = 1;
    }
    AddRate(static_cast<int64_t>(DecimalBytes(item.InstallSize)));
    VELOR_LOG("-----인스톨 이상 : " + item.FileName + ", 상태 : " + std::to_string(item.eDownloadStatus) +
              ", 다운로드 : " + std::to_string(item.Download));
    return;
  }
  AddDownloaded(static_cast<int64_t>(DecimalBytes(item.FileSize)), true);
  // Unpacked and copied: the rate counter takes the size twice.
  const int64_t size = static_cast<int64_t>(DecimalBytes(item.InstallSize));
  install_redraw_.store(1);
  AddInstalledBytes(size);
  AddRate(size);
  VELOR_LOG("-----인스톨 완료 : " + item.FileName + ", 상태 : " + std::to_string(item.eDownloadStatus) +
            ", 다운로드 : " + std::to_string(item.Download));
}

UpgradeConfig RunConfigOfSingletons() {
  CUserInfo* user = CUserInfo::GetInstance();
  CAppState* state = CAppState::GetInstance();
  CFileManager* fm = CFileManager::GetInstance();
  UpgradeConfig cfg;
  cfg.setup_info = GetSetupInfo();
  cfg.app_root = fm->GetAppRoot();
  cfg.drive_root = state->GetSelectedDrive();
  cfg.product_server_type = state->chosen_product.ServerType;
  cfg.model_code = state->chosen_product.Name;
  cfg.version_text = fm->GetVersionText();
  cfg.servers = ServerTable::Current();
  cfg.flags.stop = &user->stop;
  cfg.flags.message_open = &user->pause;
  cfg.flags.download_failed = &user->download_failed;
  cfg.flags.unpacking = &state->unpacking;
  cfg.flags.wake = &ProcessRunSignal();
  cfg.card_space_short = [fm](const std::filesystem::path& p) { return fm->IsCardSpaceShort(p.string()) != 0; };
  // The answer to the download question, not the backup one: a run taken up
  // after its restore asks only the first, and its items must be checked.
  cfg.resumed_download_answer = &user->resumed_download_answer;
  // 예 to the backup question takes the run up too: the packages the PC
  // holds from it are taken up (each read through first).
  cfg.run_taken_up = &user->run_taken_up;
  cfg.save_progress = [] { SaveRunProgress(); };
  cfg.progress_folder = std::filesystem::path(UpgradeStatePath()).parent_path().string();
  cfg.formatting = &state->m_bDoFormatting;
  return cfg;
}

}  // namespace velor::upgrader
