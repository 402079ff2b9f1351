// The download and install jobs of a run and the page's steps they run.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/device/FileManager.h"
#include "common/device/SetupInfo.h"
#include "common/platform/copy_file.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/write_out.h"
#include "common/service/FileDownloader.h"
#include "common/service/ItemFolders.h"
#include "common/service/LogManager.h"
#include "common/service/ZipArchive.h"
#include "upgrader/jobs/UpgradeFlow.h"

namespace velor::upgrader {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDownloadAttempts = 10;
constexpr const char* kAerialName = "항공모델링";

std::string LastPart(const std::string& path) {
  const std::string p = paths::ToSlashes(path);
  const size_t at = p.find_last_of('/');
  return at == std::string::npos ? p : p.substr(at + 1);
}

// A name from the service that must stay one component of its folder.
bool IsSafeName(const std::string& name) {
  return paths::IsSafeRelative(name) && name.find_first_of("/\\") == std::string::npos && name != ".";
}

// The run's statistics record (download, unpack and install times).
void Stat(void (UpgradeStatRecord::*fn)(int), int timer) {
  if (LogManager* log = AppLog()) (log->stat.*fn)(timer);
}

class CDownloadThread : public IRunObject {
 public:
  explicit CDownloadThread(CUpgradeFlow& flow, platform::TargetHandle page) : flow_(flow), page_(std::move(page)) {}
  bool AutoDelete() override { return true; }
  void Cleanup() override { downloader_.reset(); }

  void Run() override {
    const UpgradeConfig& cfg = flow_.config();
    downloader_ = std::make_unique<CFileDownloader>();
    downloader_->resuming = cfg.resumed_download_answer ? cfg.resumed_download_answer->load() : 0;
    downloader_->timeout_ms = cfg.download_timeout_ms;
    downloader_->open_folder = 0;
    std::vector<_SETUPINFO_DN>& list = flow_.setup().download;
    for (size_t i = 0; i < list.size(); ++i) {
      if (!CheckStopAndWait(cfg.flags)) return End(1);
      _SETUPINFO_DN* item = nullptr;
      {
        std::lock_guard lock(flow_.item_lock());
        const int32_t st = list[i].eDownloadStatus;
        if (!list[i].SelectDownload || st == kDownloading || st == kInstalling || st == kDownloaded ||
            st == kInstalled)
          continue;
        list[i].eDownloadStatus = kDownloading;
        item = &list[i];
      }
      const std::string base = GetDownloadServerUrl(cfg.servers, item->ServerType, cfg.product_server_type);
      const std::string url = paths::ToSlashes(base + item->VersionPath + item->FilePath + "/" + item->FileName);
      std::string folder = flow_.TempFolder();
      bool names_ok = IsSafeName(item->FileName);
      if (names_ok && item->dwMapType == 1 && item->DisplayName == kAerialName) {
        const std::string sub = LastPart(item->FilePath);
        names_ok = IsSafeName(sub);
        folder += "/" + sub;
        std::error_code ec;
        if (names_ok) fs::create_directories(folder, ec);
      }
      int32_t rc = kDownloadFileOpenFailed;
      const auto on_pc = names_ok && item->dwMapType == 0 ? flow_.TakeUpWholePackage(*item)
                                                          : CUpgradeFlow::PackageOnPc::kGone;
      if (on_pc == CUpgradeFlow::PackageOnPc::kStopped) {
        {
          std::lock_guard lock(flow_.item_lock());
          item->eDownloadStatus = kWaitDownload;
        }
        return End(1);
      }
      if (on_pc == CUpgradeFlow::PackageOnPc::kTakenUp) {
        rc = kDownloadOk;
      } else if (names_ok && base.empty()) {
        // No server for the item's code: it ends at once, nothing is asked.
        VELOR_LOG("다운로드 서버 없음 : 서버 코드 " + (item->ServerType.empty() ? cfg.product_server_type : item->ServerType) +
                  ", " + item->FileName);
        rc = kDownloadNotFound;
      } else if (names_ok) {
        DownloadRequest req;
        req.url = url;
        req.target_folder = folder;
        req.owner = page_;
        req.byte_report = 1;
        // A package cut off by a lost connection or a killed run is continued
        // by the next start, not fetched again.
        req.keep_part = 1;
        // Its record's save (below) makes it durable with the record.
        if (cfg.save_progress) req.record_folder = cfg.progress_folder;
        downloader_->SetRequest(&req);
        VELOR_LOG("파일 다운로드 시작 : " + url + ", ");
        Stat(&UpgradeStatRecord::StartTimer, UpgradeStatRecord::kDownload);
        rc = downloader_->Download(cfg.flags.stop, cfg.flags.message_open, 1);
        Stat(&UpgradeStatRecord::StopTimer, UpgradeStatRecord::kDownload);
        downloader_->SetRequest(nullptr);
        VELOR_LOG("파일 다운로드 완료 : 결과 = " + std::to_string(rc) + " ");
      } else {
        VELOR_LOG("다운로드 파일 이름 거부 : " + item->FileName);
      }
      if (rc == kDownloadOk) {
        {
          std::lock_guard lock(flow_.item_lock());
          item->eDownloadStatus = kDownloaded;
        }
        cfg.flags.Notify();  // an install job may be waiting for it
        // Recorded at once: a later start takes up what lies whole on the PC
        // in any case, but the record is what tells it (and a start asked not
        // to resume) which packages the run already had.
        flow_.SaveProgress();
        continue;
      }
      cfg.flags.download_failed->store(1);
      cfg.flags.Notify();
      {
        std::lock_guard lock(flow_.item_lock());
        item->eDownloadStatus = kWaitDownload;
      }
      VELOR_LOG("다운로드 실패");
      VELOR_LOG("다운로드 쓰레드 실패 - DownloadProc.");
      return End(rc);
    }
    VELOR_LOG("다운로드 쓰레드 종료 성공 - DownloadProc.");
    End(kDownloadOk);
  }

 private:
  void End(int32_t code) {
    downloader_.reset();
    flow_.PostEnd(WM_DOWNLOAD_THREAD_END, 0, code);
  }

  CUpgradeFlow& flow_;
  platform::TargetHandle page_;
  std::unique_ptr<CFileDownloader> downloader_;
};

class CInstallThread : public IRunObject {
 public:
  CInstallThread(CUpgradeFlow& flow, platform::TargetHandle page, platform::WPARAM wake)
      : flow_(flow), page_(std::move(page)), wake_(wake) {}
  bool AutoDelete() override { return true; }
  void Cleanup() override {}
  void Run() override;

 private:
  void End(int32_t code) { flow_.PostEnd(WM_INSTALL_THREAD_END, wake_, code); }
  // Installs the item's entries: 0, or the job's end code (already posted).
  std::optional<int32_t> InstallEntries(size_t index);
  // Writes the card out, then marks the entries copied; false, with nothing
  // marked, when the card could not be written out.
  bool MarkCopiedOnceWrittenOut(_SETUPINFO_DN& item, const std::vector<size_t>& entries);

  CUpgradeFlow& flow_;
  platform::TargetHandle page_;
  platform::WPARAM wake_;
  JobRecord record_;
  int quiet_ = 0;
  // The large copies' write-outs, started on a thread of its own so that a
  // start that waits for room in the device's queue never holds the copy up;
  // nothing is recorded on the strength of a start (the card is written out
  // before an item's record).
  platform::WriteOutStarter write_out_starts_;
};

void CInstallThread::Run() {
  const UpgradeConfig& cfg = flow_.config();
  const RunFlags& flags = cfg.flags;
  std::vector<_SETUPINFO_DN>& list = flow_.setup().download;
  // Every wait below ends when what it waits for may have changed (the card
  // became ready, a package came in, a job ended, a stop); its period only
  // bounds it.
  for (;;) {
    const uint64_t seen = flags.Seen();
    if (!CheckStopAndWait(flags)) return End(1);
    if (cfg.backup_install_done && cfg.backup_install_done->load() == 0) {
      flags.WaitChange(seen, 3000);
      continue;
    }
    if (flow_.StartInstallPhase()) {
      if (page_) {
        page_->Send(platform::WM_TIMER, kTimerInstallPhase, 0);
        page_->Post(WM_UPGRADE_SET_TIMER, kTimerRemaining, 5000);
      }
    }
    std::optional<size_t> taken;
    size_t handled = 0;
    {
      std::lock_guard lock(flow_.item_lock());
      for (size_t i = 0; i < list.size(); ++i) {
        const int32_t st = list[i].eDownloadStatus;
        if (st == kDownloaded && !taken) {
          if (CSetupInfo* info = flow_.config().setup_info) info->NoteTaken(i);
          list[i].eDownloadStatus = kInstalling;
          taken = i;
        } else if (st == kInstalling || st == kInstalled) {
          ++handled;
        }
      }
    }
    if (!taken) {
      if (handled == list.size()) {
        VELOR_LOG("전부 인스톨 되었습니다. = " + std::to_string(list.size()));
        return End(0);
      }
      VELOR_LOG("DOWNLOAD_COMPLETE 를 못찾았고, 인스톨 완료는 안되었음. = " + std::to_string(handled));
      flags.WaitChange(seen, 2000);
      continue;
    }
    _SETUPINFO_DN& item = list[*taken];
    if (item.Download == 0) {
      if (flow_.UnpackItem(*taken, wake_) != 0) return;  // the unpack step posted the end
    }
    if (item.InstCnt <= 0 || item.install.empty()) {
      // Nothing to copy: the item stays taken and counts as handled.
      continue;
    }
    // Its entries are marked copied once the card is written out.
    if (InstallEntries(*taken)) return;  // the job's end is posted
    {
      std::lock_guard lock(flow_.item_lock());
      item.eDownloadStatus = kInstalled;
    }
    // The package was kept until its files are on the card (a run killed
    // during the copy unpacks it again instead of fetching it); it goes once
    // the item is recorded installed.
    flow_.SaveProgress();
    if (item.dwMapType == 0) {
      if (const auto package = paths::Confine(flow_.TempFolder(), item.FileName)) {
        std::error_code ec;
        fs::remove(*package, ec);
      }
    }
    flow_.SetStatusText(kStatusWaiting);
  }
}

bool CInstallThread::MarkCopiedOnceWrittenOut(_SETUPINFO_DN& item, const std::vector<size_t>& entries) {
  if (flow_.SyncCard() != 0) {
    VELOR_LOG("카드 동기화 실패");
    return false;
  }
  std::lock_guard lock(flow_.item_lock());
  for (const size_t k : entries)
    if (k < item.install.size()) item.install[k].Inst = 1;
  return true;
}

std::optional<int32_t> CInstallThread::InstallEntries(size_t index) {
  const UpgradeConfig& cfg = flow_.config();
  const RunFlags& flags = cfg.flags;
  _SETUPINFO_DN& item = flow_.setup().download[index];
  bool unpacked_again = false;
  CopyContext copy;
  copy.flags = &flags;
  copy.drive_root = cfg.drive_root;
  copy.app_root = cfg.app_root;
  copy.progress = [this](uint64_t total, uint64_t done, JobRecord& rec) {
    return flow_.InstallCopyProgress(total, done, rec);
  };
  copy.copy = cfg.copy;
  copy.card_space_short = cfg.card_space_short;
  // The entries this pass copied, marked once the card is written out; a
  // job that ends early marks them too, so that a run taken up again after
  // a stop copies only what is missing.
  std::vector<size_t> copied;
  auto fail = [&](int32_t code) -> std::optional<int32_t> {
    if (!copied.empty()) MarkCopiedOnceWrittenOut(item, copied);
    End(code);
    return code;
  };
  // A package holds thousands of files in a few folders: each card folder is
  // resolved, listed and made once for the item, not once per file.
  paths::NoCaseResolver resolver(cfg.app_root);
  platform::FolderCache card_folders;
  card_folders.start_write_out = &write_out_starts_;
  card_folders.start_write_out_from = platform::kCardInstallWriteOutFrom;
  copy.folders = &card_folders;

  for (size_t k = 0; k < item.install.size();) {
    if (!CheckStopAndWait(flags)) return fail(1);
    _SETUPINFO_INST& entry = item.install[k];
    VELOR_LOG("인스톨 시작  = " + entry.SrcName);
    std::optional<std::string> relative;
    const auto card = flow_.CardPathOf(item, entry, &resolver, &relative);
    // The error records name the entry by its place on the card: they go to
    // the statistics page, which has no business with the PC's folders.
    copy.record_source = relative ? std::move(*relative) : LastPart(entry.SrcName);
    if (!card) {
      // A name that would leave the application root is never copied.
      if (LogManager* log = AppLog())
        log->AddErrorRecord(kCopyFailed, "다운2", copy.record_source, "", record_.attempt);
      flags.SetStop();
      return fail(kCopyFailed);
    }
    if (entry.Inst) {
      if (IsInstallEntryPresent(entry, *card, cfg.app_root)) {
        flow_.AddInstalledBytes(static_cast<int64_t>(entry.Size));
        ++k;
        continue;
      }
      VELOR_LOG("인스톨 되지 않음  = " + entry.SrcName);
      entry.Inst = 0;
      continue;
    }
    if (!entry.Extract) {
      // Nothing on the PC for this entry: the package is unpacked once more;
      // if that does not bring it, the job fails instead of waiting for ever.
      VELOR_LOG("압축 아직 안풀림 = " + entry.SrcName);
      if (unpacked_again || item.dwMapType != 0) return fail(kCopyFailed);
      unpacked_again = true;
      if (flow_.UnpackItem(index, wake_) != 0) return kCopyFailed;  // end posted by the unpack step
      copied.clear();  // the entries are the new unpack's, all copied again
      k = 0;
      continue;
    }
    const fs::path source = paths::ToSlashes(entry.SrcName);
    std::error_code ec;
    int32_t rc;
    bool folder_failed = false;
    // The unpack records a folder with a trailing separator; any other entry
    // is copied as a file (the copy makes a folder of one that turns out to
    // be a folder), so a file costs no look at its source beforehand.
    const bool folder_entry =
        !entry.SrcName.empty() && (entry.SrcName.back() == '/' || entry.SrcName.back() == '\\');
    // Made from the card's root in the folder the copy keeps open, one
    // component at a time and through no link (a folder the resolver saw may
    // be a link by now); the copy of its files then finds it open.
    auto make_folder = [&](std::string_view folder) {
      int fd = -1;
      return card_folders.Open(cfg.app_root, folder, true, &fd) == 0;
    };
    if (folder_entry) {
      if (!make_folder(card->native())) {
        if (LogManager* log = AppLog())
          log->AddErrorRecord(kCopyFailed, "다운디1", copy.record_source, copy.record_source, record_.attempt);
        rc = kCopyFailed;
        folder_failed = true;
      } else {
        rc = kCopyOk;
      }
    } else {
      const std::string& c = card->native();
      if (!(paths::IsCleanAbsolute(c) ? make_folder(paths::SplitClean(c).first)
                                      : make_folder(card->parent_path().native()))) {
        if (LogManager* log = AppLog())
          log->AddErrorRecord(kCopyFailed, "다운디2", copy.record_source,
                              fs::path(copy.record_source).parent_path().string(), record_.attempt);
        return fail(kCopyFailed);
      }
      if (LogManager* log = AppLog(); log && log->Output() && flow_.install_type() != 6) {
        const fs::file_type type = fs::status(source, ec).type();
        if (type == fs::file_type::not_found || type == fs::file_type::none)
          VELOR_LOG("파일이 존재하지 않음 = " + source.string());
      }
      {
        static constexpr std::string_view kInstalling = " 설치진행중..";
        std::string status;
        status.reserve(card->native().size() + kInstalling.size());
        status.append(card->native()).append(kInstalling);
        flow_.SetStatusText(status);
      }
      Stat(&UpgradeStatRecord::StartTimer, UpgradeStatRecord::kInstall);
      rc = CopyToCard(copy, record_, source, *card, quiet_);
      Stat(&UpgradeStatRecord::StopTimer, UpgradeStatRecord::kInstall);
    }
    if (rc == kCopyOk) {
      // Marked copied only once the card is written out: any save meanwhile
      // would record it ahead of its bytes.
      copied.push_back(k);
      record_.attempt = 0;
      ++k;
      continue;
    }
    if (rc == kCopyCardFull) return fail(rc);
    if (rc == kCopyStopped || record_.attempt >= kMaxDownloadAttempts || flags.Stopped()) {
      flags.SetStop();
      return fail(rc);
    }
    if (!folder_failed) flags.Sleep(2000);
    ++record_.attempt;
    quiet_ = 1;
    // A failure may mean the card went away or changed: ask it again.
    resolver.Forget();
    card_folders.Forget();
  }
  // The item's files are on the card before any record says so: a record
  // that ran ahead would, after a power cut, leave files of the right names
  // and sizes without their bytes, taken for installed by the next start,
  // and the package gone from the PC. Every entry is now marked already (on
  // the card before this pass) or copied by it. The card's own file system
  // is written out; the run's closing flush then finds little left.
  if (!MarkCopiedOnceWrittenOut(item, copied)) {
    flags.SetStop();
    End(kCopyIoError);
    return kCopyIoError;
  }
  return std::nullopt;
}

}  // namespace

void CUpgradeFlow::StartJobs(int32_t install_type) {
  install_type_ = install_type;
  ResetInterruptedItems();
  ReconcileItems();
  // The run's list as it starts: a start after a kill from here on finds it.
  SaveProgress();
  {
    std::lock_guard lock(download_mu_);
    downloaded_at_start_ = downloaded_;
  }
  ShutdownPool();
  // Four threads for the four jobs (a pool started with its default count
  // keeps it: six more threads started and joined for nothing each run).
  pool_ = std::make_unique<CThreadPool>(4);
  // The estimate's clock and its timer start with the jobs.
  run_start_tick_ = tick();
  if (view_) view_->SetTimer(kTimerRemaining, 3000);
  // The jobs go to the pool one after the other, without a gap: a job takes
  // an item by testing and setting its status under the item lock, so the
  // second job of a kind takes the next free item whenever it starts.
  for (int i = 0; i < 2; ++i) pool_->Run(std::make_shared<CDownloadThread>(*this, page_));
  if (!config_.clear_folders_model_code.empty() &&
      text::EqualsNoCase(config_.model_code, config_.clear_folders_model_code)) {
    for (const char* name : {"vcdata_pv", "drivex"}) {
      // Emptied from the card's root by descriptor: a link at the folder or
      // in it goes itself, and nothing it leads to is touched.
      const auto folder = paths::ResolveNoCase(config_.app_root, name);
      if (folder) DeleteFolderContentsBelow(config_.app_root, folder->string());
    }
  }
  for (int i = 0; i < 2; ++i)
    pool_->Run(std::make_shared<CInstallThread>(*this, page_, static_cast<platform::WPARAM>(i + 1)));
}

int32_t CUpgradeFlow::UnpackItem(size_t index, platform::WPARAM wake) {
  _SETUPINFO_DN& item = setup().download[index];
  item.Download = 0;
  const std::string temp = TempFolder();
  {
    std::lock_guard lock(item_lock());
    for (const auto& [dropped, code] : dropped_packages_) {
      if (dropped != index) continue;
      // Its failure is reported: what is gone is not reported gone again.
      item.eDownloadStatus = kDownloaded;
      PostEnd(WM_INSTALL_THREAD_END, wake, code);
      return code;
    }
  }
  if (item.dwMapType == 0) {
    SetStatusText(item.FileName + " 압축풀기 진행중..");
    UnpackContext ctx;
    ctx.flags = &config_.flags;
    ctx.extract_folder = ExtractFolder();
    ctx.version_text = config_.version_text;
    ctx.add_rate = [this](uint64_t n) { AddRate(static_cast<int64_t>(n)); };
    Stat(&UpgradeStatRecord::StartTimer, UpgradeStatRecord::kUnpack);
    const int32_t rc = UnpackPackage(item, temp, item.FileName, item.ExtractPath, ctx);
    Stat(&UpgradeStatRecord::StopTimer, UpgradeStatRecord::kUnpack);
    if (rc != kUnpackOk) {
      // A package that is no archive, or whose entries cannot be read, is
      // not kept: its size says nothing about its bytes, and a later run
      // would only fail on it again. It goes, so the next start fetches it
      // again (an item downloaded and not unpacked is fetched when its
      // package is gone); the other install job of this run that takes it
      // up ends too, with this code. A stop or a refused name leaves the
      // package as it is.
      if (rc == kUnpackArchiveError || rc == kUnpackEntryUnreadable || rc == kUnpackCannotOpen) {
        if (const auto package = paths::Confine(temp, item.FileName)) {
          std::error_code ec;
          fs::remove(*package, ec);
        }
      }
      {
        std::lock_guard lock(item_lock());
        item.eDownloadStatus = kDownloaded;
        if (rc != kUnpackStopped) dropped_packages_.emplace_back(index, rc);
      }
      VELOR_LOG("압축풀기 실패");
      PostEnd(WM_INSTALL_THREAD_END, wake, rc);
      return rc;
    }
    if (page_) page_->Post(WM_UPGRADE_ENABLE_CLOSE, 0, 0);
  } else {
    auto fail = [&](int32_t code) {
      {
        std::lock_guard lock(item_lock());
        item.eDownloadStatus = kDownloaded;
      }
      PostEnd(WM_INSTALL_THREAD_END, wake, code);
      return code;
    };
    const auto places = MapFilePlaces(item);
    if (!places) return fail(kCopyFailed);
    const auto& [source, dest] = *places;
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (!fs::is_directory(dest.parent_path(), ec)) {
      if (LogManager* log = AppLog()) log->AddErrorRecord(kCopyFailed, "폴더생성", dest.parent_path().string(), "", 0);
    }
    RecordSingleInstallEntry(item, DecimalBytes(item.FileSize), dest.string());
    fs::rename(source, dest, ec);
    if (ec) {
      VELOR_LOG("파일 이동 실패 : " + source.string() + " -> " + dest.string() + " : " + ec.message());
      if (LogManager* log = AppLog())
        log->AddErrorRecord(kCopyFailed, "다운2", CardRelativeOf(item, item.install[0]).value_or(item.FileName), "",
                            0);
      return fail(kCopyFailed);
    }
    AddRate(static_cast<int64_t>(DecimalBytes(item.InstallSize)));
  }
  item.Download = 1;
  return 0;
}

bool CUpgradeFlow::TakesUpTheRun() const {
  const auto agreed = [](const std::atomic<int32_t>* answer) { return answer && answer->load() != 0; };
  return agreed(config_.resumed_download_answer) || agreed(config_.run_taken_up);
}

CUpgradeFlow::PackageOnPc CUpgradeFlow::TakeUpWholePackage(_SETUPINFO_DN& item) {
  const uint64_t size = DecimalBytes(item.FileSize);
  const auto package = IsSafeName(item.FileName) ? paths::Confine(TempFolder(), item.FileName) : std::nullopt;
  if (!package) return PackageOnPc::kGone;
  std::error_code ec;
  const auto st = fs::symlink_status(*package, ec);
  if (ec || !fs::exists(st)) return PackageOnPc::kGone;
  // What the PC holds is the new run's only where the member took the run
  // up; a run started afresh (아니오, or no question) fetches every package,
  // and an earlier partial download of it is not continued either.
  const auto clear = [&](const char* why) {
    VELOR_LOG(std::string(why) + item.FileName);
    fs::remove(*package, ec);
    fs::remove(package->string() + ".part", ec);
    std::lock_guard lock(item_lock());
    item.install.clear();
    item.InstCnt = 0;
    return PackageOnPc::kGone;
  };
  if (!TakesUpTheRun()) return clear("이전 다운로드 파일 삭제 : ");
  if (size == 0 || !fs::is_regular_file(st) || fs::file_size(*package, ec) != size || ec) {
    // A partial download with its record is continued by the downloader.
    if (fs::is_regular_file(st) && fs::exists(package->string() + ".part", ec)) return PackageOnPc::kGone;
    return clear("다운로드 된 파일 크기 이상 : ");
  }
  // Every entry read to its end, its checksum compared: a package of the
  // listed size may still hold damaged bytes anywhere, and one found bad at
  // its unpack would come after the card's format.
  VELOR_LOG("다운로드 된 파일 검사 : " + item.FileName);
  CZipArchive zip;
  int rc = zip.Codes().Corrupt();
  if (zip.Open(*package) == CZipArchive::OpenResult::kOk)
    rc = zip.VerifyEntries(1 << 20, [this](uint64_t, uint64_t) { return !config_.flags.Stopped(); });
  zip.Close();
  if (rc == zip.Codes().stopped) return PackageOnPc::kStopped;
  if (rc != zip.Codes().ok) {
    if (!zip.m_strErrorText.empty()) VELOR_LOG(zip.m_strErrorText);
    return clear("다운로드 된 파일 이상 : ");
  }
  fs::remove(package->string() + ".part", ec);  // its download's record, if the run ended before it went
  {
    // Found, not fetched: the estimate's rate leaves these bytes out.
    std::lock_guard lock(download_mu_);
    downloaded_at_start_ += static_cast<int64_t>(size);
  }
  AddDownloaded(static_cast<int64_t>(size), false);
  PostRepaint(kAreaDownloadText);
  PostRepaint(kAreaBars);
  VELOR_LOG("다운로드 된 파일 확인 : " + item.FileName);
  return PackageOnPc::kTakenUp;
}

std::optional<std::pair<fs::path, fs::path>> CUpgradeFlow::MapFilePlaces(const _SETUPINFO_DN& item) {
  const auto folder = GetAerialDataFolder(paths::ToSlashes(setup().DownloadPath), item.FilePath, item.DisplayName);
  if (!folder || !IsSafeName(item.FileName)) return std::nullopt;
  fs::path source = TempFolder();
  if (item.DisplayName == kAerialName) {
    const std::string sub = LastPart(item.FilePath);
    if (!IsSafeName(sub)) return std::nullopt;
    source /= sub;
  }
  return std::make_pair(source / item.FileName, fs::path(*folder) / item.FileName);
}

void CUpgradeFlow::TakeUpWholeMapFile(_SETUPINFO_DN& item) {
  const uint64_t size = DecimalBytes(item.FileSize);
  const auto places = size > 0 && item.SelectDownload ? MapFilePlaces(item) : std::nullopt;
  if (!places) return;
  // Named, not bound: a lambda below takes them, which C++20 allows for a
  // structured binding but clang before 16 refuses.
  const fs::path& downloaded = places->first;
  const fs::path& moved = places->second;
  // A whole file only: a regular file (no link) of the item's size; in the
  // download folder also without the record of a download that goes on.
  auto whole = [size](const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    return !ec && fs::is_regular_file(st) && fs::file_size(p, ec) == size && !ec;
  };
  // What an earlier download left is this run's only where the member took
  // the run up; a run started afresh fetches the file anew.
  if (!TakesUpTheRun()) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(downloaded, ec))) {
      VELOR_LOG("이전 다운로드 파일 삭제 : " + item.FileName);
      fs::remove(downloaded, ec);
      fs::remove(downloaded.string() + ".part", ec);
    }
  }
  auto downloaded_whole = [&] {
    std::error_code ec;
    return whole(downloaded) && !fs::exists(downloaded.string() + ".part", ec);
  };
  // Recorded as downloaded and found where the record says: as it is.
  if (item.eDownloadStatus == kDownloaded && (item.Download ? whole(moved) : downloaded_whole())) return;
  item.eDownloadStatus = kWaitDownload;
  item.Download = 0;
  if (whole(moved)) {
    RecordSingleInstallEntry(item, size, moved.string());
    item.Download = 1;
    item.eDownloadStatus = kDownloaded;
    const auto card = CardPathOf(item, item.install[0]);
    if (card && IsInstallEntryPresent(item.install[0], *card, config_.app_root)) {
      item.install[0].Inst = 1;
      item.eDownloadStatus = kInstalled;
    }
  } else if (downloaded_whole()) {
    item.eDownloadStatus = kDownloaded;
  }
  VELOR_LOG("단일 파일 확인 : " + item.FileName + ", 상태 : " + std::to_string(item.eDownloadStatus) +
            ", 다운로드 : " + std::to_string(item.Download));
}

int CUpgradeFlow::InstallCopyProgress(uint64_t total, uint64_t done, JobRecord& record) {
  const auto report = [&](uint64_t now) {
    const int64_t diff = static_cast<int64_t>(now) - record.reported;
    if (diff > 0) AddInstalledBytes(diff);
  };
  if (done == total) {
    if (done > 0) report(done);
    record.reported = 0;
  } else if (done > 0) {
    report(done);
    record.reported = static_cast<int64_t>(done);
  }
  const RunFlags& flags = config_.flags;
  flags.WaitWhile(3000, [&] { return flags.message_open->load() != 0 && !flags.Stopped(); });
  return flags.Stopped() ? 1 : 0;
}

}  // namespace velor::upgrader
