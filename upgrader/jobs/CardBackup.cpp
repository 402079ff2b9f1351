#include "upgrader/jobs/CardBackup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/device/MapDataInfo.h"
#include "common/device/SetupInfo.h"
#include "common/device/StateFiles.h"
#include "common/platform/confined.h"
#include "common/platform/copy_file.h"
#include "common/platform/files.h"
#include "common/platform/folder_reader.h"
#include "common/platform/folders.h"
#include "common/platform/module_names.h"
#include "common/platform/paths.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/platform/win32_error.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "common/service/StateDocuments.h"
#include "common/service/VelorParser.h"
#include "upgrader/jobs/UpgradeFlow.h"
#include "diskprep/Diskprep.h"

namespace velor::upgrader {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxFreeNames = 999;
constexpr int kLockedRuns = 4;
constexpr int kMaxAttempts = 3;
constexpr int kMountTries = 10;
// CopyBackupItem's answer for a name chosen as free that another took
// meanwhile (never a result of the backup's).
constexpr int32_t kBackupNameTaken = -2;

std::string LastComponent(const std::string& path) {
  std::string p = paths::ToSlashes(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t at = p.find_last_of('/');
  return at == std::string::npos ? p : p.substr(at + 1);
}

std::string WithSlash(std::string root) {
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

// The name the status texts give the backup: the member's backup folder
// that holds the run's folder, not the run's folder itself.
std::string BackupFolderName(const std::string& folder) {
  std::string p = paths::ToSlashes(folder);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t at = p.find_last_of('/');
  return at == std::string::npos ? std::string() : LastComponent(p.substr(0, at));
}

bool ExistsAsFileOrFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void AddError(const char* tag, const std::string& source, const std::string& target, int attempt, int32_t code) {
  if (LogManager* log = AppLog()) log->AddErrorRecord(code, tag, source, target, attempt);
}

bool EnsureFolder(const std::string& path) {
  CFileManager* fm = CFileManager::GetInstance();
  return fm ? fm->EnsureFolder(path) != 0 : CreateFolderTree(path);
}

// A name the file system refuses: the backup's "invalid name".
bool IsNameError(int err) { return err == EINVAL || err == ENAMETOOLONG || err == EILSEQ; }

// A relative path that is already normal: components that are neither
// empty, "." nor "..", no '/' at either end.
bool IsPlainRelative(std::string_view rel) {
  if (rel.empty()) return false;
  for (size_t start = 0;;) {
    const size_t end = std::min(rel.find('/', start), rel.size());
    const std::string_view part = rel.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == rel.size()) return true;
    start = end + 1;
  }
}

}  // namespace

// ---- names ----

std::optional<std::string> MakeFreeName(const std::string& base) {
  if (base.empty()) return std::nullopt;
  if (!ExistsAsFileOrFolder(base)) return base;
  for (int n = 1; n < kMaxFreeNames; ++n) {
    std::string candidate = base + "(" + std::to_string(n) + ")";
    if (!ExistsAsFileOrFolder(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string SafeNamePart(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool bad = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
                     c == '"' || c == '<' || c == '>' || c == '|';
    out += bad ? '_' : static_cast<char>(c);
  }
  if (out == "." || out == "..") out.assign(out.size(), '_');
  return out;
}

std::string ReadMapDataVersion(const std::string& root) {
  for (const char* rel : {"mapdata/mapdatainfo.bin", "velor3d/mapdata/mapdatainfo.bin"}) {
    auto p = paths::ResolveNoCase(root, rel);
    // Looked at and read below the card's root through no link.
    struct stat st {};
    if (!p || platform::StatBelow(root, *p, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file without a version in its place gives an empty version.
    const std::string version = ReadMapDataInfoVersion(root, *p).value_or("");
    std::string no_dots;
    for (char c : version)
      if (c != '.') no_dots += c;
    return no_dots;
  }
  return "NULL";
}

// ---- the card's error files ----

std::vector<std::string> CollectDeviceErrorFiles(const ErrorFileContext& ctx) {
  std::vector<std::string> made;
  if (ctx.backup_folder.empty()) return made;
  const std::string pc_folder = paths::CollapseSlashes(ctx.backup_folder + "/Velorefc");
  // A run killed while it copied an error file left that copy's temporary
  // (held by no writer now). The copies' names carry the time of their run,
  // so no later copy would ever replace it: it goes here, card or no card.
  platform::RemoveStalePartials(pc_folder, [](const std::string& e) { return platform::IsPartialName(e); }, 0);
  const auto card_folder = paths::ResolveNoCase(ctx.root, "velorefc");
  if (!card_folder) return made;
  const std::string version = SafeNamePart(ReadMapDataVersion(ctx.root));
  struct Pair {
    std::string target, source;
  };
  std::vector<Pair> pairs;
  platform::FolderReader dir(*card_folder);
  int number = 0;
  while (dir.error() == 0 && dir.Next()) {
    // Files only: no folders, and no links that would copy something else
    // of the PC's into the backup folder.
    if (!S_ISREG(dir.status().st_mode)) continue;
    const std::string name = dir.name();
    CreateFolderTree(pc_folder);
    const std::time_t now = ctx.now ? ctx.now() : std::time(nullptr);
    std::tm tm{};
    char stamp[32] = {};
    if (!::localtime_r(&now, &tm) || std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm) == 0) stamp[0] = 0;
    const size_t dot = name.find_last_of('.');
    const std::string title = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? name : name.substr(dot);
    const std::string target =
        pc_folder + "/" +
        text::Format("%s__%s__%s__%s__%s__%s__%d%s", SafeNamePart(title).c_str(), SafeNamePart(ctx.user_id).c_str(),
                     SafeNamePart(ctx.product_name).c_str(), version.c_str(),
                     SafeNamePart(ctx.product_code).c_str(), stamp, number, SafeNamePart(ext).c_str());
    pairs.push_back({target, (*card_folder / name).string()});
    ++number;
  }
  if (pairs.empty()) return made;
  // Read on the card only: a file swapped for a link since the listing
  // brings nothing of the PC's into the folder.
  for (const Pair& p : pairs) {
    if (platform::CopyFileBelow(pc_folder, p.source, p.target, platform::CardReadCopy(ctx.root)) == 0)
      made.push_back(p.target);
  }
  if (!ctx.program.empty()) {
    const std::string argument = "V_SUITE_UP|F|" + pc_folder;
    if (ctx.start) {
      ctx.start(ctx.program, argument);
    } else {
      int err = 0;
      platform::SpawnProcess(ctx.program, {argument}, {}, &err);
    }
  }
  return made;
}

// ---- Diskprep and the system's routines ----

namespace {

class DllDiskprep : public IDiskprep {
 public:
  DllDiskprep(FormatExFn format_ex, Format_LowFn format_low) : format_ex_(format_ex), format_low_(format_low) {}
  void FormatEx(const std::string& drive, const platform::TargetHandle& window, int mode) override {
    format_ex_(drive.c_str(), ::diskprep::WindowFor(window), mode);
  }
  void Format_Low(const std::string& drive, const platform::TargetHandle& window, int mode) override {
    format_low_(drive.c_str(), ::diskprep::WindowFor(window), mode);
  }

 private:
  FormatExFn format_ex_;
  Format_LowFn format_low_;
};

}  // namespace

std::unique_ptr<IDiskprep> LoadDllFormater(const fs::path& program_folder) {
  const fs::path path = DiskprepLibraryPath(program_folder);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    VELOR_LOG("LoadDllFormater  m_hFormatDLL NULL");
    return nullptr;
  }
  VELOR_LOG("LoadDllFormater  m_hFormatDLL NOT NULL");
  auto format_ex = reinterpret_cast<FormatExFn>(::dlsym(handle, "FormatEx"));
  auto format_low = reinterpret_cast<Format_LowFn>(::dlsym(handle, "Format_Low"));
  void* android = ::dlsym(handle, "FormatAndroid");
  void* fast_boot = ::dlsym(handle, "IsSupportFastBoot");
  if (!format_ex || !format_low || !android || !fast_boot) {
    VELOR_LOG("포맷 함수 로딩 실패");
    ::dlclose(handle);
    return nullptr;
  }
  // The library stays loaded: its workers may report after we are done.
  return std::make_unique<DllDiskprep>(format_ex, format_low);
}

namespace {
std::optional<CardIdentity> IdentityOf(const platform::Volume& v) {
  return CardIdentity{WithSlash(v.root), v.device, v.serial, v.label};
}
}  // namespace

std::optional<CardIdentity> FindCardByDevice(const std::string& device) {
  if (device.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(device, ec);
  for (const platform::Volume& v : platform::ListVolumes()) {
    if (v.device.empty()) continue;
    if (v.device == device || fs::weakly_canonical(v.device, ec) == wanted) return IdentityOf(v);
  }
  return std::nullopt;
}

std::optional<CardIdentity> FindCardByRoot(const std::string& root) {
  const std::string wanted = WithSlash(paths::CollapseSlashes(root));
  for (const platform::Volume& v : platform::ListVolumes())
    if (WithSlash(v.root) == wanted) return IdentityOf(v);
  return std::nullopt;
}

// ---- the steps ----

CCardSteps::CCardSteps(CardStepsConfig config, platform::TargetHandle page, ICardStepsView* view)
    : cfg_(std::move(config)), page_(std::move(page)), view_(view), progress_log_(cfg_.state_file) {
  card_ = cfg_.card;
  card_.root = WithSlash(card_.root);
  if (!cfg_.find_card) cfg_.find_card = FindCardByDevice;
  if (!cfg_.load_diskprep) cfg_.load_diskprep = [] { return LoadDllFormater(platform::ProgramFolder()); };
  if (!cfg_.system_format) cfg_.system_format = SystemFormatDevice;
  if (!cfg_.set_label) cfg_.set_label = SetCardLabel;
}

CCardSteps::~CCardSteps() {
  *alive_ = false;
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
  if (system_format_.joinable()) system_format_.join();
}

void CCardSteps::EndWorkers() {
  for (int w = 0; w < 2; ++w)
    if (WorkerStarted(w) && WorkerExitCode(w) == kWorkerRunning && cfg_.flags.stop) cfg_.flags.SetStop();
  static constexpr const char* kEnded[2] = {"백업 쓰레드 종료 성공 - DlgBackup.",
                                            "인스톨 백업 쓰레드 종료 성공 - DlgBackup."};
  for (int w = 0; w < 2; ++w) {
    if (!workers_[w].joinable()) continue;
    workers_[w].join();
    VELOR_LOG(kEnded[w]);
  }
}

void EndUpgradePage(std::unique_ptr<CCardSteps>& steps, std::unique_ptr<CUpgradeFlow>& flow) {
  if (steps) steps->EndWorkers();
  steps.reset();
  if (flow) flow->ShutdownPool();
  flow.reset();
  VELOR_LOG("다운로드 쓰레드 종료 성공 - CUpgradeDlg.");
}

std::string CCardSteps::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void CCardSteps::Status(const std::string& text, int hold_ms) {
  {
    std::lock_guard lock(mu_);
    status_ = text;
  }
  // Workers reach the page by posting; the page's own thread sets it at once.
  if (page_)
    page_->Post(platform::MakeMessage<std::string>(WM_UPGRADE_BACKUP_TEXT, static_cast<platform::WPARAM>(hold_ms), 0,
                                                   text));
}

// Small files go by faster than a name can be read: the page is told a file
// at most every kFileTextGapMs (each text a message to its thread and a
// repaint), a large one always, since it is named for as long as it takes.
// The status keeps the latest.
constexpr int kFileTextGapMs = 100;
constexpr uint64_t kNamedFileBytes = 4ull << 20;

void CCardSteps::FileStatus(const std::string& text, uint64_t size) {
  const auto now = std::chrono::steady_clock::now();
  if (size < kNamedFileBytes && now - last_file_text_ < std::chrono::milliseconds(kFileTextGapMs)) {
    std::lock_guard lock(mu_);
    status_ = text;
    return;
  }
  last_file_text_ = now;
  Status(text);
}

// A text that ends a step stays on the page for its time before the next
// step's texts replace it (only the latest of those is shown then); the
// steps themselves go on meanwhile.
void CCardSteps::ShowBackupText(const std::string& text, int hold_ms) {
  const auto now = std::chrono::steady_clock::now();
  if (now < text_held_until_) {
    const bool scheduled = held_text_.has_value();
    held_text_ = text;
    held_for_ms_ = hold_ms;
    if (scheduled) return;
    std::weak_ptr<bool> alive = alive_;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(text_held_until_ - now).count();
    view_->CallLater(static_cast<int>(wait), [this, alive] {
      const auto a = alive.lock();
      if (!a || !*a) return;
      text_held_until_ = {};
      const std::string next = held_text_.value_or(std::string());
      held_text_.reset();
      ShowBackupText(next, held_for_ms_);
    });
    return;
  }
  view_->SetBackupText(text);
  if (hold_ms > 0) text_held_until_ = now + std::chrono::milliseconds(hold_ms);
}

// Called only by the thread that changes the backup table at that time (the
// backup or restore worker, or the page's between them).
std::string CCardSteps::DocumentText() const {
  const _SETUPINFO& s = *cfg_.setup;
  statedoc::BackupCaller caller{cfg_.user_id, cfg_.product_code, cfg_.memory_size, cfg_.uuid, backup_done_.load(),
                                card_.device, card_.serial, card_.label};
  // The document holds each card path relative to the card's root: after a
  // format the card may come back under another root. The table is written
  // as it stands, each path made relative on its way out.
  const fs::path root = fs::path(card_.root).lexically_normal();
  std::string root_text = root.generic_string();
  if (!root_text.ends_with('/')) root_text += '/';
  caller.file_path = [&](const std::string& stored, std::string& out) {
    const std::string p = paths::CollapseSlashes(paths::ToSlashes(stored));
    out = stored;
    std::string rel;
    if (!card_.root.empty() && p.starts_with(root_text) && IsPlainRelative(std::string_view(p).substr(root_text.size()))) {
      rel = p.substr(root_text.size());  // what the general way below gives, without its cost
    } else if (paths::IsWithin(card_.root, p)) {
      rel = fs::path(p).lexically_normal().lexically_relative(root).generic_string();
    }
    if (!rel.empty() && rel != "." && paths::IsSafeRelative(rel)) out = std::move(rel);
  };
  return statedoc::BackupInfoListText(caller, s);
}

void CCardSteps::WriteState() {
  SettleRecord();
  if (cfg_.state_file.empty() || !cfg_.setup) return;
  document_written_ = platform::WriteFileAtomic(cfg_.state_file, DocumentText());
  if (document_written_) {
    progress_log_.DocumentWritten();
  } else {
    VELOR_LOG("백업 상태 저장 실패");
  }
  if (cfg_.save_progress) cfg_.save_progress();
}

// A file backed up or put back is a line of the document's progress log: a
// save costs the same whatever the number of files already recorded, where
// the whole document (every entry, flushed) cost more with each.
void CCardSteps::SaveState() {
  SettleRecord();
  if (!document_written_ || cfg_.state_file.empty() || !cfg_.setup) return WriteState();
  if (progress_log_.HasRecords()) {
    if (const int err = progress_log_.Flush(); err != 0) {
      VELOR_LOG("백업 진행 기록 실패 : " + ErrnoText(err));
      return WriteState();
    }
  }
  if (cfg_.save_progress) cfg_.save_progress();
}

// The backup's records are written on a thread of their own while it
// copies on: the document's flush and the run's progress after it waited
// for the disk, and on a disk that another program writes to, for that
// program's data too, the copy standing still meanwhile. What a record
// names is on the disk already when its bytes are taken here (every copy
// is recorded only once its write-out ended), so a record that lands late,
// or not at all (a kill or a power cut meanwhile), only leaves files to
// copy again. The whole document still goes under a temporary name that
// is flushed before it is renamed; every other write of the document
// waits for this one first, and no record starts while it is under way.
void CCardSteps::RecordBesideCopy() {
  SettleRecord();
  if (cfg_.state_file.empty() || !cfg_.setup) return;
  std::function<int()> write;
  record_whole_ = !document_written_;
  if (record_whole_) {
    write = [path = cfg_.state_file, text = DocumentText()] {
      return platform::WriteFileAtomic(path, text) ? 0 : EIO;
    };
  } else if (progress_log_.HasRecords()) {
    write = [log = &progress_log_, records = progress_log_.TakeRecords()]() mutable {
      return log->Append(std::move(records));
    };
  }
  record_ = std::async(std::launch::async, [write = std::move(write), saved = cfg_.save_progress] {
    const int err = write ? write() : 0;
    if (saved) saved();
    return err;
  });
}

void CCardSteps::SettleRecord() {
  if (!record_.valid()) return;
  const int err = record_.get();
  if (record_whole_) {
    document_written_ = err == 0;
    if (document_written_) {
      progress_log_.DocumentWritten();
    } else {
      VELOR_LOG("백업 상태 저장 실패");
    }
  } else if (err != 0) {
    VELOR_LOG("백업 진행 기록 실패 : " + ErrnoText(err));
    document_written_ = false;  // the next record writes the whole document
  }
}

bool CCardSteps::SaveProgress() {
  const auto began = std::chrono::steady_clock::now();
  if (began < next_save_) {
    unsaved_ = true;
    return true;
  }
  bool on_disk = true;
  if (backup_out_) {
    // A record still under way: the copies are recorded at a later file,
    // the copy does not wait for it.
    if (record_.valid() && record_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      unsaved_ = true;
      return !backup_out_failed_;
    }
    on_disk = RecordCopiesOnDisk(false);
    RecordBesideCopy();
  } else {
    on_disk = RecordCopiesOnDisk(false) && RecordPutBackOnCard();
    SaveState();
  }
  const auto ended = std::chrono::steady_clock::now();
  next_save_ = ended + std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(cfg_.state_save_gap_ms),
                                                                     (ended - began) * cfg_.record_gap_per_cost);
  unsaved_ = false;
  return on_disk;
}

// Whatever way a run ends, its progress is in the document.
struct CCardSteps::FlushProgress {
  CCardSteps& s;
  bool ran_through = false;  // the run's end recorded what is left
  ~FlushProgress() {
    if (ran_through || (!s.unsaved_ && !s.backup_out_ && !s.restore_out_ && !s.record_.valid())) return;
    s.RecordCopiesOnDisk(true);
    s.backup_out_.reset();
    s.RecordPutBackOnCard(true);
    s.restore_out_.reset();
    s.SaveState();
    s.unsaved_ = false;
  }
};

int CCardSteps::Ask(int kind, const std::string& text) {
  cfg_.flags.message_open->store(1);
  const int answer = ShowMessageBox(kind, text);
  cfg_.flags.MessageClosed();
  return answer;
}

bool CCardSteps::WaitWhileMessageOpen() {
  cfg_.flags.WaitWhile(1000, [&] { return cfg_.flags.message_open->load() != 0 && !cfg_.flags.Stopped(); });
  return !cfg_.flags.Stopped();
}

bool CCardSteps::WorkerStarted(int worker) const { return worker >= 0 && worker < 2 && started_[worker].load(); }

int32_t CCardSteps::WorkerExitCode(int worker) const {
  return worker >= 0 && worker < 2 ? exit_codes_[worker].load() : kWorkerRunning;
}

int CCardSteps::IsItemSkipped(size_t index) const {
  std::lock_guard lock(mu_);
  const auto it = skipped_.find(index);
  return it == skipped_.end() ? 0 : it->second;
}

void CCardSteps::StartWorker(int which) {
  if (started_[which].exchange(true)) return;  // each runs once per page
  if (which == 1) view_->EnableStop(false);
  workers_[which] = std::thread([this, which] {
    if (which == 0)
      BackupProc();
    else
      BackupInstallProc();
  });
}

// ---- backup ----

bool FolderOnCard(const CardIdentity& card, const std::string& folder) {
  if (card.root.empty() || folder.empty()) return false;
  const std::string root = WithSlash(card.root);
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(folder, ec);
  const fs::path card_real = fs::weakly_canonical(root, ec);
  const auto volume = platform::VolumeOf(real);
  const bool on_card =
      volume && ((!card.device.empty() && volume->device == card.device) || WithSlash(volume->root) == root);
  return paths::IsWithin(root, folder) || paths::IsWithin(card_real, real) || on_card;
}

bool CCardSteps::FolderOnCard(const std::string& folder) const { return upgrader::FolderOnCard(card_, folder); }

// A card that is backed up is formatted: a download folder on it (an older
// or hand-edited setting) would be formatted away with the packages and the
// unpacked files in it. The run is refused before anything is copied or
// fetched, as a backup folder on the card is.
void CCardSteps::StartBackupWorker() {
  const std::string downloads = paths::CollapseSlashes(paths::ToSlashes(cfg_.download_folder));
  if (!downloads.empty() && FolderOnCard(downloads)) {
    VELOR_LOG("다운로드 폴더가 카드 안에 있습니다 : " + downloads);
    cfg_.flags.SetStop();
    if (page_) page_->Post(WM_BACKUP_RESULT, 0, kBackupFolderOnCard);
    return;
  }
  StartWorker(0);
}

void CCardSteps::StartBackup(int32_t install_type) {
  _SETUPINFO& s = *cfg_.setup;
  const int32_t memory_type = text::WToI(cfg_.memory_type);
  if (cfg_.forced_full_install && memory_type != 0 && cfg_.aero_type == 1) {
    StartBackupWorker();
    return;
  }
  if (memory_type != 0 || install_type == 6 || s.InstallType == 3) {
    Record([&] {
      s.Format = 1;
      s.BackupInstallDone = 1;
    });
    if (cfg_.backup_install_done) cfg_.backup_install_done->store(1);
    cfg_.flags.Notify();  // the install jobs wait for it
    Status(install_type == 6 || s.InstallType == 3 ? "부분 업데이트로 포맷 생략됨" : "백업 제외 단말기");
    return;
  }
  StartBackupWorker();
}

// A backup taken up by a later start before the card's format ended well:
// the member may have used the card in between. What it holds now that the
// backup does not is backed up too, so that the restore never puts an older
// copy over the card's newer file, nor leaves out a file added since.
void CCardSteps::RefreshTakenUpBackup() {
  _SETUPINFO& s = *cfg_.setup;
  if (!cfg_.refresh_backup || s.Format == 1) return;
  const bool ran_to_its_end = backup_done_.load() != 0;
  bool taken_up = ran_to_its_end;
  for (const _SETUPINFO_BACKUP& e : s.backup) taken_up = taken_up || e.bBackup != 0;
  if (!taken_up) return;
  std::vector<_SETUPINFO_BACKUP> table = s.backup;
  const BackupRefresh r = cfg_.refresh_backup(table, card_.root, s.Format == kFormatStarted, ran_to_its_end);
  if (!r.walked) return;
  Record([&] {
    s.backup = std::move(table);
    s.TotBackupCnt = static_cast<uint32_t>(s.backup.size());
    s.BackupSize = 0;
    for (const _SETUPINFO_BACKUP& e : s.backup) s.BackupSize += e.FileSize;
  });
  if (r.left_to_copy) {
    kept_skipped_.insert(r.still_skipped.begin(), r.still_skipped.end());
    backup_done_.store(0);
  }
  WriteState();
  if (r.kept_both.empty()) return;
  std::string names;
  for (const std::string& p : r.kept_both) names += "\r\n" + p;
  VELOR_LOG("백업 이후 바뀐 카드 파일을 모두 보관 :" + names);
  Ask(kMbOk, text::Format(kKeptBothText, s.BackupFolder.c_str()) + names);
}

void CCardSteps::BackupProc() {
  RefreshTakenUpBackup();
  int32_t result = RunCardBackup();
  for (int run = 1; result == kBackupFileLocked && run < kLockedRuns; ++run) result = RunCardBackup();
  // Every copy was recorded on the way out of the runs; the write-out ends
  // before anything is posted (the restore, started from the page, looks
  // for it).
  backup_out_.reset();
  if (result == kBackupFileLocked) {
    // Whatever the answer, the run cannot go on without this file.
    Ask(kMbYesNo, kBackupGiveUp);
    cfg_.flags.SetStop();
  }
  if (result == kBackupOk && !cfg_.flags.Stopped() && !CheckBackupCopies()) {
    cfg_.flags.SetStop();
    result = kBackupCopyFailed;
  }
  if (result != kBackupOk) {
    if (page_) page_->Post(WM_BACKUP_RESULT, 0, result);
  } else if (!cfg_.flags.Stopped()) {
    cfg_.flags.WaitWhile(1000, [&] { return cfg_.flags.message_open->load() != 0 && !cfg_.flags.Stopped(); });
    if (page_) page_->Post(WM_BACKUP_DONE, 0, 0);
  }
  VELOR_LOG("백업 쓰레드 종료 성공 - BackupProc.");
  exit_codes_[0].store(kBackupExitCode);
}

// What the format will erase must be on the PC: every copy has the size of
// its card file, and is on the disk under its name. Only the backup's own
// files and folders are flushed, not the file system the downloads write to
// meanwhile (a syncfs waited for their bytes too): each file takes a flush
// of its own, then its folder. That costs more than one syncfs for many
// small files: a flush of more files than this is the file system's.
// A journal does not spare the files' own flushes: a folder's fsync commits
// the journal only up to the folder's own last change, and the copy's
// name went in before the write-out gave the file its blocks and size.
constexpr size_t kFilesFlushedEach = 128;

// Puts backup copies on the disk, each flushed with its folder, or all of
// them with a syncfs, after a look at each (a regular file of its item's
// size).
class CCardSteps::CopyFlush {
 public:
  CopyFlush(const std::string& folder, size_t files) : folder_(folder), each_(files <= kFilesFlushedEach) {
    top_ = FolderFdOf(folder_);
  }
  // The copy of e looked at, and with flush its data on the way to the disk
  // (flushed, or left to the syncfs); false, with the failure logged, when
  // it is not whole or cannot be flushed.
  bool Add(const _SETUPINFO_BACKUP& e, bool flush) {
    const std::string path = paths::CollapseSlashes(paths::ToSlashes(e.BackupPath));
    const size_t slash = path.find_last_of('/');
    const int dir = slash == std::string::npos || slash == 0 ? -1 : FolderFdOf(path.substr(0, slash));
    const char* name = path.c_str() + slash + 1;
    flush = flush && dir >= 0;
    flushed_any_ = flushed_any_ || flush;
    // Opened only to be flushed; a syncfs later needs a look at it only.
    const platform::UniqueFd copy(
        !flush || !each_ ? -1 : ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    const bool found = copy.get() >= 0 ? ::fstat(copy.get(), &st) == 0
                                       : dir >= 0 && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool whole = found && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == e.FileSize;
    int err = 0;
    if (whole && flush && each_ && ::fsync(copy.get()) != 0) err = errno;
    if (whole && err == 0) return true;
    AddError("백업2", e.FilePath, e.BackupPath, 0, err != 0 ? Win32ErrorFromErrno(err) : kErrorFileCorrupt);
    VELOR_LOG("백업 사본 확인 실패 : " + e.BackupPath);
    return false;
  }
  // The copies added with flush durable with their names: true when done.
  bool Finish() {
    if (top_ < 0 || !flushed_any_) return true;  // no copy to put on the disk
    if (!each_) return ::syncfs(top_) == 0;
    // The names: the folders of the copies, and the backup folder's own in
    // the folder that holds it.
    if (const size_t slash = folder_.find_last_of('/'); slash != std::string::npos && slash > 0)
      FolderFdOf(folder_.substr(0, slash));
    for (const auto& [path, fd] : folders_)
      if (fd.get() >= 0 && ::fsync(fd.get()) != 0 && errno != EINVAL) return false;
    return true;
  }

 private:
  int FolderFdOf(const std::string& path) {  // each folder opened once
    auto it = folders_.find(path);
    if (it == folders_.end())
      it = folders_.emplace(path, platform::FolderFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))).first;
    return it->second.get();
  }

  std::string folder_;
  std::map<std::string, platform::FolderFd> folders_;
  int top_ = -1;
  bool each_ = false, flushed_any_ = false;
};

// Copies this object recorded are on the disk already (each put there
// before its record): they are only looked at. Those an earlier start
// recorded are put there again.
bool CCardSteps::CheckBackupCopies() {
  const std::vector<_SETUPINFO_BACKUP>& table = cfg_.setup->backup;
  size_t unflushed = 0;
  for (const _SETUPINFO_BACKUP& e : table)
    unflushed += e.bBackup != 0 && e.bFolder == 0 && copies_on_disk_.count(e.BackupPath) == 0;
  CopyFlush flush(paths::CollapseSlashes(paths::ToSlashes(cfg_.setup->BackupFolder)), unflushed);
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].bBackup == 0 || table[i].bFolder != 0) continue;
    if (!flush.Add(table[i], copies_on_disk_.count(table[i].BackupPath) == 0)) return false;
  }
  return flush.Finish();
}

// The backup's record follows its copies: a copy recorded as backed up
// before its bytes were on the disk could, after a power cut on a file
// system that does not write data before the names and sizes that describe
// it, come back whole in size and not in content; a later start would take
// it as done, the card would be formatted and the damaged file restored.
bool CCardSteps::RecordCopiesOnDisk(bool wait) {
  SettleRecord();  // no new line for the log while its last ones are written
  if (!backup_out_) return !backup_out_failed_;
  std::vector<_SETUPINFO_BACKUP>& table = cfg_.setup->backup;
  int err = 0;
  const std::vector<size_t> done = wait ? backup_out_->Finish(&err) : backup_out_->TakeDurable(&err);
  Record([&] {
    for (const size_t i : done) table[i].bBackup = 1;
  });
  for (const size_t i : done) {
    progress_log_.BackedUp(i, table[i].BackupPath);
    if (table[i].bFolder == 0) copies_on_disk_.insert(table[i].BackupPath);
  }
  if (err != 0 && !backup_out_failed_) {
    VELOR_LOG("백업 사본을 디스크에 쓰지 못함 : " + ErrnoText(err));
    AddError("백업2", cfg_.setup->BackupFolder, cfg_.setup->BackupFolder, backup_attempts_, Win32ErrorFromErrno(err));
    backup_out_failed_ = true;
  }
  return !backup_out_failed_;
}

bool CCardSteps::WriteOutCopy(size_t index) {
  const _SETUPINFO_BACKUP& e = cfg_.setup->backup[index];
  const std::string path = paths::CollapseSlashes(paths::ToSlashes(e.BackupPath));
  const std::string folder = path.substr(0, path.find_last_of('/'));
  if (!backup_out_) {
    // Below the folder that holds the backup folder: the backup folder's
    // own name, when the backup made it, is flushed with its copies.
    const std::string top = paths::CollapseSlashes(paths::ToSlashes(cfg_.setup->BackupFolder));
    const size_t slash = top.find_last_of('/');
    backup_out_ = std::make_unique<platform::WriteOutQueue>(
        slash == std::string::npos || slash == 0 ? "/" : top.substr(0, slash), 256, cfg_.flush_copies);
  }
  if (e.bFolder != 0) {
    backup_out_->AddFolder(index, path);
    return true;
  }
  // A copy just made is the file the copy wrote and renamed in, still open:
  // whole when every byte of its card file came. It is flushed through that
  // descriptor.
  if (platform::UniqueFd copy = std::move(copy_open_); copy.get() >= 0) {
    if (copy_bytes_ == e.FileSize) {
      backup_out_->Add(index, folder, path.substr(folder.size() + 1), std::move(copy), copy_marked_);
      return true;
    }
    AddError("백업2", e.FilePath, e.BackupPath, 0, kErrorFileCorrupt);
    VELOR_LOG("백업 사본 확인 실패 : " + e.BackupPath);
    return false;
  }
  // Any other is looked at as the check before the format looks at it: a
  // regular file of its card file's size. The write-out flushes only the
  // file seen here.
  struct stat st {};
  const bool found = ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (found && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == e.FileSize) {
    backup_out_->Add(index, folder, path.substr(folder.size() + 1), st, copy_marked_);
    return true;
  }
  AddError("백업2", e.FilePath, e.BackupPath, 0, !found ? Win32ErrorFromErrno(errno) : kErrorFileCorrupt);
  VELOR_LOG("백업 사본 확인 실패 : " + e.BackupPath);
  return false;
}

// The same for the restore: a file is recorded back on the card only once
// its bytes and its name are on the card (each file and the folders that
// name it flushed beside the copy, never the card's whole file system: on a
// disk that others write to, a syncfs waited for their data too, and the
// copy stood still for it). A later start passes over what is recorded back.
bool CCardSteps::RecordPutBackOnCard(bool wait) {
  SettleRecord();  // no new line for the log while its last ones are written
  if (put_back_failure_ != kBackupOk) return false;
  if (!restore_out_) return true;
  int err = 0;
  const std::vector<size_t> done = wait ? restore_out_->Finish(&err) : restore_out_->TakeDurable(&err);
  put_back_unrecorded_.insert(put_back_unrecorded_.end(), done.begin(), done.end());
  MarkPutBack();
  if (err == 0) return true;
  put_back_failure_ = PutBackFailure(err);
  return false;
}

void CCardSteps::WriteOutPutBack(size_t index, const std::string& target, bool folder) {
  if (!restore_out_) restore_out_ = std::make_unique<platform::WriteOutQueue>(restore_base_, 256, cfg_.sync_card);
  if (folder) {
    restore_out_->AddFolder(index, target);
    return;
  }
  const size_t slash = target.find_last_of('/');
  const std::string in = target.substr(0, slash), name = target.substr(slash + 1);
  if (copy_open_.get() >= 0) {
    restore_out_->Add(index, in, name, std::move(copy_open_), copy_marked_);
    return;
  }
  // A configured copy's file, opened here below the card's root: a later
  // item of the same card path (a file kept both ways) may replace it
  // before its flush, and then flushes that name itself.
  int fd = -1;
  struct stat st {};
  if (platform::OpenFileBelow(restore_base_, target, &fd, nullptr, &st) == 0) {
    restore_out_->Add(index, in, name, platform::UniqueFd(fd), copy_marked_);
  } else {
    restore_out_->Add(index, in, name, st, copy_marked_);  // fails its flush: not there
  }
}

void CCardSteps::MarkPutBack() {
  std::vector<_SETUPINFO_BACKUP>& table = cfg_.setup->backup;
  Record([&] {
    for (const size_t i : put_back_unrecorded_) table[i].bInstall = 1;
  });
  for (const size_t i : put_back_unrecorded_) progress_log_.PutBack(i);
  put_back_unrecorded_.clear();
}

// A backup of this folder killed in the middle of a file left that file's
// temporary (".<name>.<n>.tmp", held by no writer now): it goes before this
// one starts. A card file's own copy may bear such a name; the names of the
// table's card files stay. The names the table's finished copies hold.
std::set<std::string> CCardSteps::ClearKilledCopies(const std::string& folder) {
  std::set<std::string> card_names, taken;
  for (const _SETUPINFO_BACKUP& e : cfg_.setup->backup) {
    card_names.insert(LastComponent(e.FilePath));
    const std::string copy = paths::CollapseSlashes(paths::ToSlashes(e.BackupPath));
    if (e.bBackup == 1 && copy.size() > folder.size() && copy.starts_with(folder) && copy[folder.size()] == '/')
      taken.insert(copy.substr(folder.size() + 1));
  }
  const int removed = platform::RemoveStalePartials(
      folder, [&](const std::string& e) { return platform::IsPartialName(e) && card_names.count(e) == 0; }, 0);
  if (removed > 0) VELOR_LOG(text::Format("중단된 백업의 임시 파일 %d개 삭제 : %s", removed, folder.c_str()));
  return taken;
}

// The card file of a backup item, opened below the card's root in the card
// folder the copy reads from (its status in *st); -1 when it cannot be.
platform::UniqueFd CCardSteps::OpenCardFile(const std::string& path, struct stat* st) {
  int fd = -1;
  if (platform::OpenFileBelow(card_.root, path, &fd, &card_read_folders_, st) != 0) return platform::UniqueFd();
  return platform::UniqueFd(fd);
}

// The name a card file's copy takes in the backup folder: its own, else the
// first free numbered one (looked at in the backup folder held open). A
// backup taken up after a kill finds there the copies that the killed run
// had finished but not yet recorded: one under a name of the item's that no
// finished copy of the table holds, with the card file's size and time (a
// copy is renamed in only once whole, and has its card file's time), is
// that card file backed up whole (*whole), and is not copied again under a
// second name. The folder is listed once, when the run first chooses a name
// in it: a name it did not hold is free without a look at it for every file
// (*fresh: the copy never replaces a file that another put there since).
std::optional<std::string> CCardSteps::BackupTargetOf(const _SETUPINFO_BACKUP& item, const std::string& folder,
                                                      const std::string& name, const std::set<std::string>& taken,
                                                      bool* whole, bool* fresh) {
  *whole = false;
  *fresh = false;
  int dir = -1;
  if (backup_folders_.Open(folder, std::string_view(folder), true, &dir) != 0) return MakeFreeName(folder + "/" + name);
  if (!backup_names_listed_) {
    std::vector<std::string> names;
    backup_names_.clear();
    backup_names_listed_ = platform::FolderNames(dir, &names) == 0;
    if (backup_names_listed_) backup_names_.insert(names.begin(), names.end());
  }
  std::optional<struct stat> card;  // looked at once a name is found taken
  auto same_as_card = [&](const struct stat& copy) {
    if (item.bFolder != 0) return S_ISDIR(copy.st_mode);
    if (!S_ISREG(copy.st_mode)) return false;
    if (!card) {
      card.emplace();
      if (OpenCardFile(item.FilePath, &*card).get() < 0) card->st_mode = 0;
    }
    return S_ISREG(card->st_mode) && copy.st_size == card->st_size && copy.st_mtim.tv_sec == card->st_mtim.tv_sec &&
           copy.st_mtim.tv_nsec == card->st_mtim.tv_nsec;
  };
  for (int n = 0; n < kMaxFreeNames; ++n) {
    std::string candidate = n == 0 ? name : name + "(" + std::to_string(n) + ")";
    if (taken.count(candidate) != 0) continue;
    if (backup_names_listed_ && backup_names_.count(candidate) == 0) {
      *fresh = true;
      return folder + "/" + candidate;
    }
    struct stat st {};
    if (::fstatat(dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *fresh = true;
      return folder + "/" + candidate;
    }
    if (same_as_card(st)) {
      *whole = true;
      return folder + "/" + candidate;
    }
  }
  return std::nullopt;
}

namespace {

// A killed install leaves the temporary of the card file it was writing
// (".<name>.<n>.tmp", held by no writer now) in its folder, where the
// install's next copy into that folder sweeps it. The backup sweeps the
// folders of such names first, as that copy would: a temporary of ours is
// none of the member's files, and would otherwise be kept in the backup
// folder and put back on the card. The items whose card file went are
// passed over; a temporary that a writer still holds stays, and is backed
// up like any file.
std::set<size_t> SweepOwnTemporaries(const std::string& root, const std::vector<_SETUPINFO_BACKUP>& table) {
  std::set<std::string> folders;
  std::vector<size_t> found;
  for (size_t i = 0; i < table.size(); ++i) {
    const _SETUPINFO_BACKUP& e = table[i];
    if (e.bBackup == 1 || e.bFolder != 0) continue;
    const std::string path = paths::CollapseSlashes(paths::ToSlashes(e.FilePath));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || !platform::IsPartialName(path.substr(slash + 1))) continue;
    found.push_back(i);
    folders.insert(path.substr(0, slash));
  }
  int removed = 0;
  for (const std::string& folder : folders) removed += platform::SweepPartialsBelow(root, folder);
  std::set<size_t> gone;
  for (const size_t i : found) {
    struct stat st {};
    if (platform::StatBelow(root, paths::CollapseSlashes(paths::ToSlashes(table[i].FilePath)), &st) == ENOENT)
      gone.insert(i);
  }
  if (removed > 0) VELOR_LOG(text::Format("중단된 설치의 임시 파일 %d개 삭제 (백업 제외)", removed));
  return gone;
}

}  // namespace

int32_t CCardSteps::RunCardBackup() {
  FlushProgress flush{*this};
  next_save_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(cfg_.state_save_gap_ms);
  _SETUPINFO& s = *cfg_.setup;
  const std::string folder = paths::CollapseSlashes(paths::ToSlashes(s.BackupFolder));
  const std::string folder_name = BackupFolderName(folder);
  Status(text::Format("%s 드라이브 포맷 대기중..", card_.root.c_str()));
  card_marks_.emplace(card_.root);  // the marks as they are when this run starts
  backup_names_listed_ = false;
  backup_folders_.Forget();
  card_read_folders_.Forget();

  // A backup folder on the card itself would be erased with it.
  if (folder.empty() || FolderOnCard(folder)) {
    VELOR_LOG("백업 폴더가 카드 안에 있습니다 : " + folder);
    cfg_.flags.SetStop();
    return kBackupFolderOnCard;
  }

  // The folder says whose card it holds, so that a later good run of the
  // same card removes it.
  if (!cfg_.uuid.empty() && ReadBackupCardMark(folder).empty() &&
      (!EnsureFolder(folder) || !WriteBackupCardMark(folder, cfg_.uuid)))
    VELOR_LOG("백업 폴더 표시 실패 : " + folder);

  if (cfg_.collect_error_files) {
    ErrorFileContext ctx = cfg_.error_files;
    ctx.root = card_.root;
    if (ctx.backup_folder.empty()) ctx.backup_folder = cfg_.member_backup_folder;
    CollectDeviceErrorFiles(ctx);
  }

  // A backup taken up after it had run to its end left uncopied only the
  // files the member chose to skip; the card may be formatted since. They
  // stay skipped, no question is asked about them again.
  const bool ran_to_its_end = backup_done_.load() != 0;
  const std::set<size_t> swept = SweepOwnTemporaries(card_.root, s.backup);
  // The bytes left to copy, for the page's estimate of the time left.
  if (cfg_.backup_bytes) {
    int64_t total = 0;
    if (!ran_to_its_end)
      for (size_t i = 0; i < s.backup.size(); ++i)
        if (s.backup[i].bBackup != 1 && s.backup[i].bFolder == 0 && swept.count(i) == 0)
          total += static_cast<int64_t>(s.backup[i].FileSize);
    cfg_.backup_bytes->done.store(0);
    cfg_.backup_bytes->total.store(total);
  }
  std::set<std::string> taken = ClearKilledCopies(folder);
  // Every copy is put on the disk before its record: the write-out runs
  // beside the next copies, each copy flushed through the descriptor that
  // wrote it, and what it has finished is recorded about once a second.
  // Only the backup's own files are flushed, not the file system the
  // downloads write to meanwhile.
  int quiet = 0;
  for (size_t i = 0; i < s.backup.size(); ++i) {
    if (cfg_.flags.Stopped()) return kBackupStopped;
    if (!WaitWhileMessageOpen()) return kBackupStopped;
    _SETUPINFO_BACKUP& item = s.backup[i];
    if (item.bBackup == 1) continue;
    if (ran_to_its_end || kept_skipped_.count(i) != 0 || swept.count(i) != 0) {
      std::lock_guard lock(mu_);
      skipped_.emplace(i, 1);
      continue;
    }
    // A failed attempt's bytes are copied again.
    item_counted_before_ = cfg_.backup_bytes ? cfg_.backup_bytes->done.load() : 0;
    Record([&] { item.FilePath = paths::CollapseSlashes(paths::ToSlashes(item.FilePath)); });
    const std::string name = LastComponent(item.FilePath);
    FileStatus(text::Format("%s 백업중", name.c_str()), item.FileSize);
    for (;;) {
      int32_t rc;
      const bool name_ok = !name.empty() && name != "." && name != ".." &&
                           paths::IsWithin(card_.root, item.FilePath) && WithSlash(item.FilePath) != card_.root;
      if (!name_ok) {
        rc = kBackupInvalidName;
      } else if (bool whole = false, fresh = false;
                 auto target = BackupTargetOf(item, folder, name, taken, &whole, &fresh)) {
        Record([&] { item.BackupPath = *target; });
        rc = whole ? TakeUpWholeCopy(item, quiet)
                   : CopyBackupItem(item.FilePath, item.BackupPath, item.bFolder != 0, quiet, fresh);
        if (rc == kBackupOk) taken.insert(LastComponent(*target));
        if (rc == kBackupNameTaken) {
          backup_names_.insert(LastComponent(*target));
          continue;
        }
      } else {
        // All names taken: the item fails, no empty path is ever used.
        rc = kBackupCopyFailed;
      }
      if (rc == kBackupOk) {
        if (cfg_.backup_bytes && item.bFolder == 0)
          cfg_.backup_bytes->done.store(item_counted_before_ + static_cast<int64_t>(item.FileSize));
        // Marked backed up once on the disk, never before.
        if (!WriteOutCopy(i)) {
          cfg_.flags.SetStop();
          return kBackupCopyFailed;
        }
        backup_attempts_ = 0;
        {
          std::lock_guard lock(mu_);
          skipped_.emplace(i, 0);
        }
        if (!SaveProgress()) {
          cfg_.flags.SetStop();
          return kBackupCopyFailed;
        }
        if (cfg_.after_backup_item) cfg_.after_backup_item();
        break;
      }
      if (rc == kBackupStopped) {
        cfg_.flags.SetStop();
        return kBackupStopped;
      }
      if (rc == kBackupNoSpace || rc == kBackupIoError) {
        Ask(kMbOk, rc == kBackupNoSpace
                       ? "파일을 복사할 공간이 없습니다.\r\n메모리 공간 여부를 확인 후 다시 시도해 주세요.\r\n"
                       : item.FilePath +
                             " \r\n\r\n파일 복사 중 I/O 장치 오류로 인해 요청이 수행될 수 없습니다.\r\n카드 "
                             "리더기 및 단말기 연결 여부를 확인 후 다시 시도해 주세요.\r\n");
        cfg_.flags.SetStop();
        return rc;
      }
      if (rc == kBackupFileLocked) {
        // Recorded before the backup set may be built again.
        if (unsaved_ || backup_out_) {
          RecordCopiesOnDisk(true);
          SaveState();
          unsaved_ = false;
        }
        const int answer = Ask(kMbRetryNo, text::Format("SD 메모리의 %s 파일이 열려져 있거나 잠김파일이서 백업중 "
                                                        "문제가 발생하였습니다.\r\n해당 파일을 닫고 재시도 해주세요. "
                                                        "'아니오'를 선택하시면 업그레이드가 중지됩니다.",
                                                        name.c_str()));
        if (answer == kMbResultRetry) {
          if (cfg_.recompute_backup_set) cfg_.recompute_backup_set();
        } else {
          cfg_.flags.SetStop();
        }
        return kBackupFileLocked;
      }
      if (backup_attempts_ < kMaxAttempts && !cfg_.flags.Stopped()) {
        cfg_.flags.Sleep(cfg_.retry_pause_ms);
        ++backup_attempts_;
        quiet = 1;
        continue;
      }
      const int answer = Ask(kMbYesNo, text::Format("SD 메모리의 %s 파일 백업중 문제가 발생하였습니다.\r\n해당 파일 "
                                                    "백업을 생략하시겠습니까?\r\n'아니오'를 선택하시면 업그레이드가 "
                                                    "중지됩니다.",
                                                    name.c_str()));
      if (answer == kMbResultOk) {
        std::lock_guard lock(mu_);
        skipped_.emplace(i, 1);
        break;
      }
      cfg_.flags.SetStop();
      return rc;
    }
  }
  // The text is left to be read while the format starts.
  Status(text::Format("백업 폴더 %s 에서 설치대기중..", folder_name.c_str()), cfg_.end_pause_ms);
  if (!RecordCopiesOnDisk(true)) {
    cfg_.flags.SetStop();
    return kBackupCopyFailed;  // what is on the disk is recorded on the way out
  }
  backup_out_.reset();
  backup_done_.store(1);
  WriteState();
  unsaved_ = false;
  flush.ran_through = true;  // the document holds every copy
  return kBackupOk;
}

namespace {

// The progress routine of both copies: a copy halts while a box of another
// worker is open, and a stop meanwhile cancels it.
std::function<bool(uint64_t, uint64_t)> HaltingProgress(const RunFlags& flags) {
  return [&flags](uint64_t, uint64_t) {
    flags.WaitWhile(3000, [&] { return flags.message_open->load() != 0 && !flags.Stopped(); });
    return !flags.Stopped() || flags.message_open->load() == 0;
  };
}

// copied: told the bytes of this file copied so far. kept_open: the real
// copy's new file stays open for its write-out (see CopyFileOptions); with
// never_replace it is never put over a file at target. The real copy writes
// below root (its folder taken from folders, the file made there and
// renamed in) and, with a source_root, reads below that (the backup's read
// of the card, its folders taken from source_folders); it hands the opened
// source to source_opened (a configured copy does not).
int CopyWith(const CardStepsConfig& cfg, const std::string& source, const std::string& target,
             const std::function<void(uint64_t)>& copied, const std::string& root,
             platform::FolderCache* folders = nullptr, const std::string& source_root = {},
             platform::FolderCache* source_folders = nullptr,
             const std::function<void(int fd, const struct stat& st)>& source_opened = {},
             int* kept_open = nullptr, bool never_replace = false) {
  if (kept_open) *kept_open = -1;
  const auto halting = HaltingProgress(cfg.flags);
  const auto progress = [&](uint64_t total, uint64_t done) {
    if (copied) copied(done);
    return halting(total, done);
  };
  if (cfg.copy) return cfg.copy(source, target, progress);
  return DefaultCardCopy(source, target, progress, cfg.flags.stop, root, folders, source_root, source_folders,
                         source_opened, kept_open, never_replace);
}

// The marks of a card file the copy's bytes do not carry: read-only, hidden
// and system (FAT's own on a vfat card; elsewhere the platform's stand-in).
// The backup copy gets them, and the restore gives them back to the card.
// The PC's file system has no hidden mark of its own: the copy carries the
// marks in an extended attribute as well, so that a restore by a later start
// (after a kill) still has them.
constexpr uint32_t kKeptAttributes = platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem;
constexpr const char* kMarksAttribute = "user.velor.attributes";

// The marks a file's own attributes give, with those its extended attribute
// keeps.
uint32_t WithStoredMarks(const std::string& path, uint32_t marks) {
  uint8_t stored = 0;
  if (::lgetxattr(path.c_str(), kMarksAttribute, &stored, 1) == 1) marks |= stored;
  return marks & kKeptAttributes;
}

uint32_t KeptAttributesOf(const std::string& path) {
  return WithStoredMarks(path, platform::GetFileAttributes(path).value_or(0));
}

// The same for the card file the copy has open: its marks read off it, not
// looked up by its path again. A card file carries its marks itself (FAT's,
// or the stand-in's where the card is no FAT); the extended attribute is
// only ever given to the copies on the PC, so none is asked of a card file
// (a call that failed for every file).
uint32_t KeptAttributesOfOpenCardFile(int fd, const struct stat& st, const std::string& path,
                                      platform::TreeAttributes& card) {
  return card.OfOpen(fd, st, path) & kKeptAttributes;
}

// The same for a file on the card the backup copies (its file system known
// from the files before it), opened below the card's root through no link:
// a file reached through a link is not the card's and gives no marks.
uint32_t KeptAttributesOfCardFile(const std::string& root, const std::string& path, platform::TreeAttributes& card) {
  int fd = -1;
  struct stat st {};
  if (platform::OpenFileBelow(root, path, &fd, nullptr, &st) != 0) return 0;
  const platform::UniqueFd closer(fd);
  return KeptAttributesOfOpenCardFile(fd, st, path, card);
}

// The marks a backup copy on the PC carries for its card file. The backup
// wrote every mark the card file had into the copy's attribute: where the
// PC's file system keeps such attributes and the copy has none, the card
// file had no marks, and the copy is not looked at further (one call for
// each file of a restore instead of three). With fd, the copy opened.
uint32_t KeptAttributesOfBackupCopy(const std::string& path, int fd = -1) {
  uint8_t stored = 0;
  const ssize_t n = fd >= 0 ? ::fgetxattr(fd, kMarksAttribute, &stored, 1)
                            : ::lgetxattr(path.c_str(), kMarksAttribute, &stored, 1);
  if (n < 0 && errno == ENODATA) return 0;
  return n == 1 ? stored & kKeptAttributes : KeptAttributesOf(path);
}

// The card file's marks given to its backup copy on the PC.
void GiveAttributes(const std::string& path, uint32_t attributes) {
  if (attributes == 0) return;
  const uint8_t stored = static_cast<uint8_t>(attributes);
  if (::lsetxattr(path.c_str(), kMarksAttribute, &stored, 1, 0) != 0 && errno != ENOTSUP)
    VELOR_LOG("파일 속성 기록 실패 : " + path);
  if (!platform::SetFileAttributes(path, attributes)) VELOR_LOG("파일 속성 설정 실패 : " + path);
}

void ShowUsbMessage(const RunFlags& flags, int quiet, const std::string& text, bool wait_for_unpacking) {
  flags.WaitWhile(1000, [&] { return wait_for_unpacking && flags.unpacking && flags.unpacking->load() > 0; });
  flags.message_open->store(1);
  if (!quiet) ShowMessageBox(kMbOk, text);
  flags.MessageClosed();
}

void RemoveLeftOver(const std::string& target) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(target, ec))) return;
  ForceDeleteFile(target);
}

// Whether the file at path holds the bytes of the open card file.
bool SameBytesAsCard(int card, const std::string& path) {
  const platform::UniqueFd copy(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (copy.get() < 0) return false;
  constexpr size_t kChunk = 1 << 20;
  std::vector<char> a(kChunk), b(kChunk);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(card, a.data(), kChunk, at);
    if (n < 0) return false;
    ssize_t m = 0;
    while (m < n) {  // as many bytes of the copy
      const ssize_t r = ::pread(copy.get(), b.data() + m, static_cast<size_t>(n - m), at + m);
      if (r <= 0) return false;
      m += r;
    }
    if (n == 0) return ::pread(copy.get(), b.data(), 1, at) == 0;
    if (std::memcmp(a.data(), b.data(), static_cast<size_t>(n)) != 0) return false;
    at += n;
  }
}

}  // namespace

// A copy found whole in size and time, left unrecorded by a run that ended
// before its record: a kill leaves its bytes as they were written, a power
// cut may not have (the size and time on the disk, the data not), so it is
// taken only when it holds the card file's bytes, and copied again over its
// name otherwise. It gets the card file's marks, which the ended run may
// not have given it yet.
int32_t CCardSteps::TakeUpWholeCopy(const _SETUPINFO_BACKUP& item, int quiet) {
  copy_open_ = platform::UniqueFd();
  copy_marked_ = false;
  VELOR_LOG("백업된 파일 확인 : " + item.BackupPath);
  if (item.bFolder != 0) return kBackupOk;
  struct stat st {};
  const platform::UniqueFd card = OpenCardFile(item.FilePath, &st);
  if (card.get() < 0) return kBackupCopyFailed;
  if (!SameBytesAsCard(card.get(), item.BackupPath)) {
    VELOR_LOG("백업된 파일이 카드와 다름, 다시 백업 : " + item.BackupPath);
    return CopyBackupItem(item.FilePath, item.BackupPath, false, quiet);
  }
  const uint32_t marks = KeptAttributesOfOpenCardFile(card.get(), st, item.FilePath, *card_marks_);
  GiveAttributes(item.BackupPath, marks);
  copy_marked_ = marks != 0;
  return kBackupOk;
}

int32_t CCardSteps::CopyBackupItem(const std::string& source, const std::string& target, bool folder, int quiet,
                                   bool fresh) {
  copy_open_ = platform::UniqueFd();
  copy_bytes_ = 0;
  copy_marked_ = false;
  if (folder) {
    if (EnsureFolder(target)) return kBackupOk;
    AddError("백디1", source, target, backup_attempts_, 0);
    return kBackupCopyFailed;
  }
  const std::string parent = target.substr(0, target.find_last_of('/'));
  if (!parent.empty() && parent != known_folder_) {
    if (IsFolder(parent) != kIsFolderYes && !EnsureFolder(parent)) {
      AddError("백디2", source, target, backup_attempts_, 0);
      return kBackupCopyFailed;
    }
    known_folder_ = parent;  // every file of a backup goes to one folder
  }
  // The source is only read: its marks stay as they are on the card. They
  // are read off the card file the copy opens (a configured copy opens
  // none: then by its path).
  std::optional<uint32_t> attributes;
  // Read on the card only, from its root and through no link: a link that
  // appeared since the walk, or in a list taken up after a restart, never
  // brings a PC file into the backup (and from there onto the card). The
  // card folder read and the backup folder written are kept open from one
  // file to the next, not walked again for each. The copy stays open for
  // its write-out (WriteOutCopy), which flushes it through that descriptor.
  int kept = -1;
  const int err = CopyWith(
      cfg_, source, target,
      [this](uint64_t done) {
        copy_bytes_ = done;
        if (cfg_.backup_bytes) cfg_.backup_bytes->done.store(item_counted_before_ + static_cast<int64_t>(done));
      },
      parent, &backup_folders_, card_.root, &card_read_folders_,
      [&](int fd, const struct stat& st) { attributes = KeptAttributesOfOpenCardFile(fd, st, source, *card_marks_); },
      &kept, fresh);
  copy_open_ = platform::UniqueFd(kept);
  if (err == 0) {
    const uint32_t marks = attributes ? *attributes : KeptAttributesOfCardFile(card_.root, source, *card_marks_);
    GiveAttributes(target, marks);
    copy_marked_ = marks != 0;
    return kBackupOk;
  }
  // Another took the name chosen as free since the folder was listed: the
  // item gets the next free one, and nothing of the other's is touched.
  if (err == EEXIST && fresh) return kBackupNameTaken;
  // The card may have gone, or changed under the folders kept open.
  backup_folders_.Forget();
  card_read_folders_.Forget();
  const int32_t code = IsNameError(err) ? kErrorInvalidName : Win32ErrorFromErrno(err);
  switch (IsCardGoneError(code) ? kErrorPathNotFound : code) {
    case kErrorRequestAborted:
      RemoveLeftOver(target);
      return cfg_.flags.Stopped() ? kBackupStopped : kBackupCopyFailed;
    case kErrorAccessDenied:
      RemoveLeftOver(target);
      return kBackupCopyFailed;
    case kErrorIoDevice:
      AddError("백IO", source, target, backup_attempts_, code);
      return kBackupIoError;
    case kErrorInvalidName:
      AddError("백이름", source, target, backup_attempts_, code);
      return kBackupInvalidName;
    case kErrorSharingViolation:
    case 33:
      return kBackupFileLocked;
    case kErrorPathNotFound:  // and the other errors of a card that went away
      AddError("백업2", source, target, backup_attempts_, code);
      ShowUsbMessage(cfg_.flags, quiet,
                     text::Format("%s 드라이브 USB 연결을 확인해 주세요.\r\n\r\n%s 드라이브가 연결이 되어 있는데도 "
                                  "해당 메시지가 보일 경우 \r\n\r\n컴퓨터 본체 후면에 USB를 직접 연결한 후 다시 "
                                  "시도하세요.\r\n\r\n\r\n\r\n에러원인 : %s",
                                  card_.root.c_str(), card_.root.c_str(), ErrnoText(err).c_str()),
                     true);
      return kBackupCopyFailed;
    case kErrorDiskFull:
      AddError("백업2", source, target, backup_attempts_, code);
      return cfg_.card_space_short && cfg_.card_space_short(source) ? kBackupNoSpace : kBackupCopyFailed;
    default:
      AddError("백업2", source, target, backup_attempts_, code);
      return kBackupCopyFailed;
  }
}

// ---- restore ----

void CCardSteps::BackupInstallProc() {
  int32_t result = RunCardRestore();
  if (result == kBackupOk) result = WriteOutRestoredCard();
  if (result == kBackupOk) MarkPutBack();
  if (result == kBackupOk && page_) {
    if (cfg_.setup) Record([&] { cfg_.setup->BackupInstallDone = 1; });
    if (cfg_.backup_install_done) cfg_.backup_install_done->store(1);
    cfg_.flags.Notify();  // the install jobs wait for it
    // The PC's document says the card has its files back before the
    // backup-state document, which said where they were, goes.
    if (cfg_.save_progress) cfg_.save_progress();
    // The folder's mark goes while the document still names the folder: a
    // kill in between leaves a folder that no record explains awaiting a
    // restore that came, which nothing would ever clean up.
    if (cfg_.setup) ClearBackupAwaitingRestore(paths::CollapseSlashes(paths::ToSlashes(cfg_.setup->BackupFolder)));
    std::error_code ec;
    if (!cfg_.state_file.empty() && fs::is_regular_file(fs::symlink_status(cfg_.state_file, ec)))
      ForceDeleteFile(cfg_.state_file);
    progress_log_.Remove();
  }
  VELOR_LOG("백업 인스톨 쓰레드 종료 성공 - BackupInstallProc.");
  if (page_) page_->Post(WM_RESTORE_DONE, 0, result);
  exit_codes_[1].store(kRestoreExitCode);
}

// The restored files are on the card before anything says they are back:
// the copies leave them in the cache, and a card pulled (or a PC that loses
// power) before the cache is written out would lose them after the
// backup-state document, which a next start restores from, had gone. The
// write-out flushed them beside the copy; here the last of them are waited
// for.
int32_t CCardSteps::WriteOutRestoredCard() {
  SettleRecord();
  if (put_back_failure_ != kBackupOk) return put_back_failure_;
  if (!restore_out_) return kBackupOk;
  int err = 0;
  const std::vector<size_t> done = restore_out_->Finish(&err);
  restore_out_.reset();
  put_back_unrecorded_.insert(put_back_unrecorded_.end(), done.begin(), done.end());
  if (err == 0) return kBackupOk;
  // What did reach the card is recorded for a later start.
  MarkPutBack();
  SaveState();
  return put_back_failure_ = PutBackFailure(err);
}

int32_t CCardSteps::PutBackFailure(int err) {
  VELOR_LOG("복원한 카드 동기화 실패 : " + restore_root_ + " (" + ErrnoText(err) + ")");
  const int32_t code = Win32ErrorFromErrno(err);
  AddError("빽인동기", cfg_.setup ? cfg_.setup->BackupFolder : std::string(), restore_root_, restore_attempts_, code);
  cfg_.flags.SetStop();
  return err == EIO ? kRestoreIoError : kRestoreFailed;
}

// A stored card path below the card's root as it is mounted now; nullopt
// for a path that does not lie below the card's root of the backup, or that
// would pass through a link on the card. Folders found to be real folders,
// and the missing ones the restore makes (OpenCardFolder: each made and
// checked in the one before it), are remembered for the rest of the restore.
// The name itself is looked at unless its folder is one the restore made: a
// restore onto a formatted card makes every folder, and a look per file at
// a name that can only be missing was a tenth of its calls. Whatever lies at
// the name then is replaced by the copy, never followed. *missing: nothing
// was at the name when it was looked at, or its folder is one the restore
// made.
std::optional<std::string> CCardSteps::CardPathOf(const std::string& stored, bool* missing) {
  const std::string p = paths::CollapseSlashes(paths::ToSlashes(stored));
  const std::optional<std::string> below = paths::PartBelow(card_.root, p);
  if (!below) return std::nullopt;
  const std::string& rel = *below;
  if (rel.empty() || !paths::IsSafeRelative(rel)) return std::nullopt;
  // The card's file system finds names without regard to case itself.
  std::string path = WithSlash(restore_root_);
  const std::vector<std::string> parts = text::Split(rel, '/');
  bool exists = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty() || parts[i] == ".") continue;
    path += parts[i];
    const bool last = i + 1 == parts.size();
    if (last && exists && made_folders_.count(path.substr(0, path.size() - parts[i].size() - 1))) {
      exists = false;
      break;
    }
    if (exists && (last || !real_folders_.count(path))) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) {
        exists = false;  // made by us from here on
      } else if (S_ISLNK(st.st_mode)) {
        return std::nullopt;
      } else if (!last && S_ISDIR(st.st_mode)) {
        real_folders_.insert(path);
      }
    }
    if (!exists && !last) {
      real_folders_.insert(path);
      made_folders_.insert(path);
    }
    if (!last) path += '/';
  }
  if (missing) *missing = !exists;
  return path;
}

int32_t CCardSteps::RunCardRestore() {
  if (format_result_.load() == 0) return kFormatFailed;
  FlushProgress flush{*this};
  next_save_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(cfg_.state_save_gap_ms);
  _SETUPINFO& s = *cfg_.setup;
  const std::string folder = paths::CollapseSlashes(paths::ToSlashes(s.BackupFolder));
  const std::string folder_name = BackupFolderName(folder);
  // The card as it is mounted now, found by its block device.
  if (restore_root_.empty()) {
    if (card_.device.empty()) {
      restore_root_ = card_.root;
    } else if (auto now = cfg_.find_card(card_.device)) {
      restore_root_ = now->root;
    }
  }
  // The root itself, not a link in its place (the restore would refuse it).
  struct stat root_st {};
  if (restore_root_.empty() || platform::StatBelow(restore_root_, restore_root_, &root_st) != 0 ||
      !S_ISDIR(root_st.st_mode)) {
    VELOR_LOG("카드가 연결되어 있지 않습니다 - RunCardRestore.");
    cfg_.flags.SetStop();
    return kRestoreFailed;
  }
  restore_base_ = paths::CollapseSlashes(WithSlash(restore_root_));
  if (restore_base_.size() > 1) restore_base_.pop_back();
  card_folders_.Forget();  // a card formatted or mounted anew since
  // Each file put back is flushed with the folders that name it on the
  // write-out's threads while the restore copies on (WriteOutPutBack), and
  // what has reached the card is recorded about once a second
  // (SaveProgress).
  Status(text::Format("백업 폴더 %s 에서 설치중..", folder_name.c_str()));
  int quiet = 0;
  for (size_t i = 0; i < s.backup.size();) {
    if (cfg_.flags.Stopped()) return kBackupStopped;
    if (!WaitWhileMessageOpen()) return kBackupStopped;
    restore_index_ = i;
    _SETUPINFO_BACKUP& item = s.backup[i];
    if (IsItemSkipped(i) || item.bInstall == 1 || item.bBackup == 0) {
      ++i;
      continue;
    }
    const std::string source = paths::CollapseSlashes(paths::ToSlashes(item.BackupPath));
    bool missing = false;
    const auto target = CardPathOf(item.FilePath, &missing);
    const std::optional<std::string> in_folder = paths::PartBelow(folder, source);
    if (!target || !in_folder || in_folder->empty()) {
      // A path that leaves the card or the backup folder is never followed.
      AddError("빽인2", source, item.FilePath, restore_attempts_, kErrorInvalidName);
      cfg_.flags.SetStop();
      return kRestoreFailed;
    }
    int32_t rc;
    bool folder_ok = true;
    if (item.bFolder != 0) {
      folder_ok = OpenCardFolder(*target);
      if (folder_ok && missing) {
        // Made here: its files need no look at their names either.
        real_folders_.insert(*target);
        made_folders_.insert(*target);
      }
      if (!folder_ok) AddError("백인디1", source, *target, restore_attempts_, 0);
      rc = folder_ok ? kBackupOk : kRestoreFailed;
    } else {
      const std::string parent = target->substr(0, target->find_last_of('/'));
      folder_ok = OpenCardFolder(parent);
      if (!folder_ok) {
        AddError("백인디2", source, *target, restore_attempts_, 0);
        rc = kRestoreFailed;
      } else {
        FileStatus(text::Format("%s 설치중..", target->c_str()), item.FileSize);
        rc = RestoreBackupItem(source, *target, quiet);
      }
    }
    if (rc == kBackupOk) {
      WriteOutPutBack(i, *target, item.bFolder != 0);  // marked put back once on the card's disk
      restore_attempts_ = 0;
      if (!SaveProgress()) return put_back_failure_;  // the card could not be written out
      ++i;
      continue;
    }
    if (rc == kBackupStopped) {
      cfg_.flags.SetStop();
      return kBackupStopped;
    }
    if (restore_attempts_ < kMaxAttempts && !cfg_.flags.Stopped()) {
      if (folder_ok) cfg_.flags.Sleep(cfg_.retry_pause_ms);
      ++restore_attempts_;
      quiet = 1;
      continue;
    }
    if (cfg_.flags.Stopped()) return rc;
    cfg_.flags.SetStop();
    return rc;
  }
  // The text is left to be read while the install starts.
  Status(text::Format("백업 폴더 %s 에서 설치완료..", folder_name.c_str()), cfg_.restore_end_pause_ms);
  // Everything is back once the last write-out ends: the document goes then
  // (BackupInstallProc), there is no progress left to record in it.
  if (page_) {
    unsaved_ = false;
    flush.ran_through = true;
  }
  return kBackupOk;
}

// A card folder of the restore, made where missing: walked from the card's
// root and checked once when the restore moves into it, then kept open for
// its next files (the walk of every component for every file made the
// restore far slower than a plain copy). Nothing is made where the card's
// root has gone: a pulled card's files never land on the PC's disk under its
// old mount point. A damaged card gets the file manager's question for a
// check of the card.
bool CCardSteps::OpenCardFolder(const std::string& folder) {
  int fd = -1;
  const int err = card_folders_.Open(restore_base_, std::string_view(folder), true, &fd);
  if (err == 0) return true;
  card_folders_.Forget();
  made_folders_.clear();
  if (CFileManager* fm = CFileManager::GetInstance(); fm && err == EUCLEAN) fm->EnsureFolderBelow(restore_base_, folder);
  return false;
}

// The name a restored file is written under before it takes its own: in its
// folder, so that the rename stays on the card's file system.
static std::string RestoreTempName(const std::string& target) {
  const size_t slash = target.find_last_of('/');
  return target.substr(0, slash + 1) + "~" + target.substr(slash + 1) + ".restore";
}

int32_t CCardSteps::RestoreBackupItem(const std::string& source, const std::string& target, int quiet) {
  // The backed-up file is written under a temporary name and renamed over
  // what the card holds under its name: a run killed meanwhile leaves the
  // file whole or not there, never cut short. Whatever lies at either name
  // (a link too) is replaced, never followed. The real copy is the
  // install's below the card's root, in the folder OpenCardFolder opened: it
  // names its own temporary file and removes it when it fails. A copy of
  // the configuration is given the temporary name to write.
  const bool below = !cfg_.copy;
  const std::string temp = below ? target : RestoreTempName(target);
  if (!below) platform::RemoveFileBelow(restore_base_, temp);
  copy_open_ = platform::UniqueFd();
  copy_marked_ = false;
  std::optional<uint32_t> attributes;
  // The new file stays open for its write-out (WriteOutPutBack).
  int kept = -1;
  int err = CopyWith(cfg_, source, temp, {}, restore_base_, &card_folders_, {}, nullptr,
                     [&](int fd, const struct stat&) { attributes = KeptAttributesOfBackupCopy(source, fd); }, &kept);
  platform::UniqueFd copy(kept);
  if (err == 0 && !below && (err = platform::RenameFileBelow(restore_base_, temp, target)) != 0)
    platform::RemoveFileBelow(restore_base_, temp);
  if (err == 0) {
    // The card file's marks go back onto the file just written, reached from
    // the card's root through no link (in the folder the copy holds open);
    // its flush then takes its status too.
    const uint32_t marks = attributes ? *attributes : KeptAttributesOfBackupCopy(source);
    if (marks != 0 && !platform::SetFileAttributesBelow(restore_base_, target, marks, &card_folders_))
      VELOR_LOG("파일 속성 설정 실패 : " + target);
    copy_open_ = std::move(copy);
    copy_marked_ = marks != 0;
    return kBackupOk;
  }
  card_folders_.Forget();  // the card may have gone, or changed under us
  made_folders_.clear();
  if (below && err != ECANCELED) {
    // The folder kept open outlives a pulled card, and answers an I/O error
    // where the card's path now names nothing: told as the path would tell
    // it, so that a pulled card is reported as one.
    struct stat st {};
    if (::lstat(target.substr(0, target.find_last_of('/')).c_str(), &st) != 0) err = errno;
  }
  const int32_t code = Win32ErrorFromErrno(err);
  const std::string reason = ErrnoText(err);
  switch (IsCardGoneError(code) ? kErrorPathNotFound : code) {
    case kErrorRequestAborted:
      return cfg_.flags.Stopped() ? kBackupStopped : kRestoreFailed;
    case kErrorAccessDenied:
      // What the copy left is under the temporary name; the card's file
      // under its own name is the member's and stays.
      if (!below) ForceDeleteFileBelow(restore_base_, temp);
      return kRestoreFailed;
    case kErrorIoDevice:
      AddError("빽인IO", source, target, restore_attempts_, code);
      ShowUsbMessage(cfg_.flags, quiet,
                     source + " \r\n\r\n파일 복사 중 I/O 장치 오류로 인해 요청이 수행될 수 없습니다.\r\n카드 리더기 "
                              "및 단말기 연결 여부를 확인 후 다시 시도해 주세요.\r\n",
                     false);
      return kRestoreIoError;
    case kErrorPathNotFound:  // and the other errors of a card that went away
      AddError("빽인2", source, target, restore_attempts_, code);
      ShowUsbMessage(cfg_.flags, quiet,
                     text::Format("%s 드라이브 USB 연결을 확인해 주세요.\r\n%s 드라이브가 연결이 되어 있는데도 해당 "
                                  "메시지가 보일 경우 \r\n컴퓨터 본체 후면에 USB를 직접 연결한 후 다시 "
                                  "시도하세요.\r\n에러원인 : %s",
                                  restore_root_.c_str(), restore_root_.c_str(), reason.c_str()),
                     true);
      return kRestoreFailed;
    default:
      AddError("빽인2", source, target, restore_attempts_, code);
      return kRestoreFailed;
  }
}

void CCardSteps::OnRestoreDone(int32_t code) {
  if (code != 0) view_->SetBackupResult(code);
}

// ---- format ----

bool CCardSteps::HandleMessage(const platform::Message& m) {
  switch (m.msg) {
    case WM_UPGRADE_BACKUP_TEXT:
      if (const auto* text = m.Payload<std::string>()) ShowBackupText(*text, static_cast<int>(m.wParam));
      return true;
    case WM_BACKUP_RESULT:
      view_->SetBackupResult(static_cast<int32_t>(m.lParam));
      return true;
    case WM_BACKUP_DONE:
      OnBackupDone();
      return true;
    case WM_DISKPREP_PROGRESS:
      OnFormatProgress(static_cast<int>(m.wParam));
      return true;
    case WM_DISKPREP_OUTPUT:
      return true;
    case WM_DISKPREP_DONE: {
      const auto* text = m.Payload<std::string>();
      On_FormatDone(static_cast<int>(m.wParam), m.lParam, text ? *text : std::string());
      return true;
    }
    case WM_DISKPREP_RETURNED:
      // The last report of every call, in call order: an earlier call's may
      // still be queued when the next format starts. The current format's,
      // without its result before it, means the format failed (the volume
      // could not be read).
      if (pending_returns_ > 0 && --pending_returns_ > 0) return true;
      if ((format_state_ == FormatState::kFormatEx || format_state_ == FormatState::kLowLevel) && !done_seen_) {
        VELOR_LOG("포맷 결과 없이 종료됨");
        FormatOutcome(0, -1, "", true);
      }
      return true;
    case WM_SYSTEM_FORMAT_DONE:
      if (system_format_.joinable()) system_format_.join();
      OnSystemFormatDone(m.wParam != 0 ? kSystemFormatDone : kSystemFormatError);
      return true;
    case WM_RESTORE_DONE:
      OnRestoreDone(static_cast<int32_t>(m.lParam));
      return true;
    default:
      return false;
  }
}

// The card still in its place: its block device holds the volume that was
// backed up (same serial), mounted.
bool CCardSteps::SameCardStill() {
  if (card_.device.empty()) return false;
  const auto now = cfg_.find_card(card_.device);
  return now && now->serial == card_.serial;
}

void CCardSteps::OnBackupDone() {
  if (cfg_.flags.Stopped() || (cfg_.flags.download_failed && cfg_.flags.download_failed->load() != 0)) {
    VELOR_LOG("중지 요청으로 포맷하지 않음");
    return;
  }
  const std::string root = card_.root;
  if (cfg_.setup->Format == 1) {
    Status(text::Format("%s 드라이브 포맷 완료..", root.c_str()));
    StartWorker(1);
    return;
  }
  if (!SameCardStill()) {
    VELOR_LOG("백업한 카드가 아니므로 포맷하지 않음 : " + card_.device);
    FormatFailedFinally(0, "another card");
    return;
  }
  Status(text::Format("%s 드라이브 자동 포맷 진행 중...", root.c_str()));
  view_->EnableStop(false);
  if (LoadDiskprep() == 1) {
    VELOR_LOG("LoadDiskprep 자동포맷 실행");
  } else {
    cfg_.formatting->store(0);
    VELOR_LOG("CallSystemFormat 수동 포맷 실행");
    CallSystemFormat();
  }
  VELOR_LOG("ExcuteDiskprep 종료");
}

int CCardSteps::LoadDiskprep() {
  if (!diskprep_) diskprep_ = cfg_.load_diskprep();
  if (!diskprep_) return 0;
  cfg_.formatting->store(1);
  RecordFormatBegins();
  format_state_ = FormatState::kFormatEx;
  done_seen_ = false;
  ++pending_returns_;
  diskprep_->FormatEx(card_.device, page_, 0);
  ArmWatchdog(cfg_.format_watchdog_ms);
  VELOR_LOG("m_bDoFormatting TRUE");
  return 1;
}

int CCardSteps::StartLowFormat(const std::string& drive) {
  if (!diskprep_) return 0;
  cfg_.formatting->store(1);
  RecordFormatBegins();
  format_state_ = FormatState::kLowLevel;
  low_format_ = true;
  done_seen_ = false;
  ++pending_returns_;
  diskprep_->Format_Low(drive, page_, 0);
  ArmWatchdog(cfg_.low_format_watchdog_ms);
  return 1;
}

void CCardSteps::ArmWatchdog(int ms) {
  const uint64_t generation = ++format_generation_;
  std::weak_ptr<bool> alive = alive_;
  view_->CallLater(ms, [this, alive, generation] {
    const auto a = alive.lock();
    if (!a || !*a || generation != format_generation_ || done_seen_) return;
    if (format_state_ != FormatState::kFormatEx && format_state_ != FormatState::kLowLevel) return;
    VELOR_LOG("포맷 결과가 오지 않음");
    // A call that never reported will not report its end either.
    pending_returns_ = 0;
    FormatOutcome(0, -1, "", true);
  });
}

void CCardSteps::OnFormatProgress(int percent) {
  VELOR_LOG(text::Format("OnFormatProgress = %d", percent));
  Status(text::Format("포맷 %d%% 진행중", percent));
}

void CCardSteps::On_FormatDone(int success, int64_t code, const std::string& root_text) {
  VELOR_LOG(text::Format("On_FormatDone = %d, nSysMsg = %lld, m_nThrowNum = %d ", success,
                         static_cast<long long>(code), throw_num_));
  if (code == 11) {
    VELOR_LOG(text::Format("On_FormatDone = %d, nSysMsg = %d 리턴 0", success, 11));
    if (throw_num_ == 1) return;
  }
  // A report that belongs to no running format (a late one) changes nothing.
  if (format_state_ != FormatState::kFormatEx && format_state_ != FormatState::kLowLevel) return;
  FormatOutcome(success, code, root_text, false);
}

void CCardSteps::FormatOutcome(int success, int64_t code, const std::string& root_text, bool missing) {
  done_seen_ = true;
  ++format_generation_;  // the watchdog of this format is done with
  ++throw_num_;
  (void)missing;
  if (low_format_) {
    if (success == 1) {
      cfg_.formatting->store(0);
      format_state_ = FormatState::kWaitCard;
      WaitForCard(kMountTries, root_text);
      return;
    }
    VELOR_LOG("DoFormat 실패");
    FormatFailedFinally(code, "Lowformat");
    return;
  }
  if (success == 1) {
    FormatSucceeded(root_text);
    return;
  }
  cfg_.formatting->store(0);
  if (!cfg_.excluded_model.empty() && ::strcasecmp(cfg_.product_name.c_str(), cfg_.excluded_model.c_str()) == 0) {
    format_state_ = FormatState::kIdle;
    VELOR_LOG("CallSystemFormat 수동 포맷 실행");
    CallSystemFormat();
    return;
  }
  if (LogManager* log = AppLog())
    log->AddErrorRecord(0, text::Format("first On_FormatDone = %d, nSysMsg = %lld   ", 0, static_cast<long long>(code)),
                        "", "", 0);
  if (StartLowFormat(card_.device) == 0) {
    FormatFailedFinally(code, "Lowformat");
    return;
  }
  Status(text::Format("%s 드라이브 자동 포맷 진행 중...", card_.root.c_str()));
  view_->EnableStop(false);
}

void CCardSteps::WaitForCard(int tries_left, const std::string& root_text) {
  const auto now = cfg_.find_card(card_.device);
  uint64_t total = 0, free_all = 0, avail = 0;
  if (now && platform::DiskSpace(now->root, &total, &free_all, &avail) && total > 0) {
    FormatSucceeded(now->root);
    return;
  }
  if (tries_left <= 1) {
    cfg_.flags.SetStop();
    throw_num_ = 0;
    format_state_ = FormatState::kFailed;
    Ask(kMbOk, kCardNotSeenAgain);
    view_->EndProgram();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  view_->CallLater(cfg_.mount_wait_ms, [this, alive, tries_left, root_text] {
    if (const auto a = alive.lock(); a && *a) WaitForCard(tries_left - 1, root_text);
  });
}

// The card's paths of the backup table follow the card to the root it has
// after the format, before they are written down: a run that is taken up
// after a restart finds the card there, not where it was mounted before.
void CCardSteps::MoveToRestoreRoot() {
  if (restore_root_.empty() || restore_root_ == card_.root) return;
  const fs::path old_root = fs::path(card_.root).lexically_normal();
  for (_SETUPINFO_BACKUP& b : cfg_.setup->backup) {
    const std::string p = paths::CollapseSlashes(paths::ToSlashes(b.FilePath));
    if (!paths::IsWithin(card_.root, p)) continue;
    const fs::path rel = fs::path(p).lexically_normal().lexically_relative(old_root);
    if (rel.empty() || *rel.begin() == "..") continue;
    Record([&] { b.FilePath = (fs::path(restore_root_) / rel).string(); });
  }
  card_.root = restore_root_;
}

// The card counts as formatted from the moment a format is about to write
// it, not before: the record goes into the backup-state document first, so
// that a start after a kill in the middle of the format restores the card
// from the backup, and until the restore has ended well no clean-up removes
// the folder. A start after a kill before the first write finds the card
// still whole and takes the record back. The folder's own mark comes after
// the record: a kill between the two leaves a record that the next start
// judges by the card, never a mark that no record explains.
void CCardSteps::RecordFormatBegins() {
  if (cfg_.setup->Format == kFormatStarted) return;
  Record([&] { cfg_.setup->Format = kFormatStarted; });
  WriteState();
  if (!MarkBackupAwaitingRestore(paths::CollapseSlashes(paths::ToSlashes(cfg_.setup->BackupFolder))))
    VELOR_LOG("백업 폴더 복원 대기 표시 실패 : " + cfg_.setup->BackupFolder);
}

// A format that did not end well (declined, refused, failed): when the card
// is still the volume that was backed up and holds every backed-up file with
// its size, the format never wrote it. The record is taken back: the backup
// stays a backup of a card that still has its files, and a later start asks
// about it as about an interrupted backup instead of restoring it over the
// card's newer files.
void CCardSteps::ForgetFormatOfWholeCard() {
  if (cfg_.setup->Format != kFormatStarted || !SameCardStill()) return;
  for (const _SETUPINFO_BACKUP& e : cfg_.setup->backup) {
    if (e.bBackup == 0 || e.bFolder != 0) continue;
    // Looked at below the card's root through no link: a file reached
    // through a link is not the card's.
    struct stat st {};
    if (platform::StatBelow(card_.root, e.FilePath, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != e.FileSize)
      return;
  }
  VELOR_LOG("포맷되지 않은 카드 : 포맷 기록을 되돌림");
  Record([&] { cfg_.setup->Format = 0; });
  WriteState();
  ClearBackupAwaitingRestore(paths::CollapseSlashes(paths::ToSlashes(cfg_.setup->BackupFolder)));
}

void CCardSteps::FormatSucceeded(const std::string& root_text, FormatRoad road) {
  const bool label = road == FormatRoad::kDiskprep;
  const std::string old_root = card_.root;
  Status(text::Format("%s 드라이브 포맷 완료..", old_root.c_str()));
  VELOR_LOG(text::Format("%s 드라이브 포맷 완료.", old_root.c_str()));
  Record([&] { cfg_.setup->Format = 1; });
  cfg_.formatting->store(0);
  view_->EnableStop(true);
  if (label && !cfg_.volume_label.empty() && !card_.device.empty()) cfg_.set_label(card_.device, cfg_.volume_label);
  // Found again by its block device: the format and the label may have
  // moved its mount root.
  if (auto now = cfg_.find_card(card_.device)) {
    restore_root_ = now->root;
  } else if (!root_text.empty()) {
    restore_root_ = WithSlash(root_text);
  }
  MoveToRestoreRoot();
  // An interrupted restore knows the card is formatted already.
  if (road == FormatRoad::kSystem) VELOR_LOG("BackupRestoreXml 시작");
  WriteState();
  if (road == FormatRoad::kSystem) VELOR_LOG("BackupRestoreXml 종료");
  format_state_ = FormatState::kDone;
  low_format_ = false;
  throw_num_ = 0;
  if (!restore_root_.empty() && restore_root_ != old_root) view_->CardRootChanged(old_root, restore_root_);
  StartWorker(1);
}

void CCardSteps::FormatFailedFinally(int64_t code, const char* what) {
  view_->SetBackupResult(kFormatFailed);
  cfg_.formatting->store(0);
  cfg_.flags.SetStop();
  if (LogManager* log = AppLog())
    log->AddErrorRecord(0, text::Format("%s On_FormatDone = %d, nSysMsg = %lld", what, 0, static_cast<long long>(code)),
                        "", "", 0);
  format_result_.store(0);
  throw_num_ = 0;
  low_format_ = false;
  format_state_ = FormatState::kFailed;
  ForgetFormatOfWholeCard();
  view_->ShowCompletePage(kFormatFailed);
}

void CCardSteps::CallSystemFormat() {
  if (cfg_.formatting->load() != 0) return;
  VELOR_LOG("DoFormat 포맷 시작");
  if (card_.device.empty()) {
    Ask(kMbOk, kWrongDrive);
    VELOR_LOG("DoFormat 실패");
    FormatFailedFinally(0, "SHFormatDrive");
    return;
  }
  if (const int32_t declined = SystemFormatDrive(); declined != kSystemFormatStarted) OnSystemFormatDone(declined);
}

// Our confirmation, then the system's routine on a worker of its own; its
// end arrives as WM_SYSTEM_FORMAT_DONE. kSystemFormatStarted, or the
// dialog's result of a format that never began (declined, another card).
int32_t CCardSteps::SystemFormatDrive() {
  VELOR_LOG("SHFormatDrive 포맷 시작");
  cfg_.formatting->store(1);
  format_state_ = FormatState::kSystem;
  if (Ask(kMbYesNo, text::Format(kSystemFormatQuestion, card_.root.c_str())) != kMbResultOk)
    return kSystemFormatCancel;
  if (!SameCardStill()) {
    VELOR_LOG("백업한 카드가 아니므로 포맷하지 않음 : " + card_.device);
    return kSystemFormatNoFormat;
  }
  RecordFormatBegins();
  if (system_format_.joinable()) system_format_.join();
  auto format = cfg_.system_format;
  const std::string device = card_.device;
  platform::TargetHandle page = page_;
  system_format_ = std::thread([format, device, page] {
    const bool ok = format(device);
    if (page) page->Post(WM_SYSTEM_FORMAT_DONE, ok ? 1 : 0, 0);
  });
  return kSystemFormatStarted;
}

// The system's routine ends as Diskprep's formats do; it names no root
// and, as on the system's own dialog, the card keeps the label the format
// gave it. The result is logged as the system's dialog gives it: a format
// ID (0) once one ran, a negative code when none did or it failed.
void CCardSteps::OnSystemFormatDone(int32_t result) {
  VELOR_LOG("SHFormatDrive 포맷 종료");
  VELOR_LOG(text::Format("SHFormatDrive dwResult = %d", result));
  cfg_.formatting->store(0);
  if (result >= 0) {
    FormatSucceeded("", FormatRoad::kSystem);
    return;
  }
  VELOR_LOG("DoFormat 실패");
  FormatFailedFinally(0, "SHFormatDrive");
}

// The maker's error-file command: a configured one, else the program of that
// name beside ours.
static std::filesystem::path ErrorFileCommand() { return ServerTable::Current().Program("Flashrun32"); }

CardStepsConfig CardStepsConfigOfSingletons() {
  CUserInfo* user = CUserInfo::GetInstance();
  CAppState* state = CAppState::GetInstance();
  CFileManager* fm = CFileManager::GetInstance();
  CSetupInfo* info = GetSetupInfo();
  CardStepsConfig cfg;
  cfg.setup = &info->current_setup;
  cfg.item_lock = &info->item_mutex();
  cfg.save_progress = [] { SaveRunProgress(); };
  cfg.flags.stop = &user->stop;
  cfg.flags.message_open = &user->pause;
  cfg.flags.download_failed = &user->download_failed;
  cfg.flags.unpacking = &state->unpacking;
  cfg.flags.wake = &ProcessRunSignal();
  cfg.formatting = &state->m_bDoFormatting;
  // The card by its mount root and, for the format, its block device.
  cfg.card.root = state->GetSelectedDrive();
  if (auto card = FindCardByRoot(cfg.card.root)) cfg.card = *card;
  const _NAVILIST& product = state->chosen_product;
  cfg.product_name = product.Name;
  cfg.product_code = product.ProductCode;
  cfg.volume_label = product.VolumeLabel;
  cfg.memory_type = product.MemoryType;
  cfg.aero_type = product.AEROType;
  cfg.forced_full_install = info->full_install != 0;
  cfg.memory_size = state->memory_size_text;
  cfg.user_id = user->user_id;
  state->GetSelectedDeviceStrings(&cfg.uuid, nullptr, nullptr);
  cfg.excluded_model = ServerTable::Current().Value("Format", "ExcludedModel");
  cfg.download_folder = state->download_folder;
  cfg.state_file = StateFileName();
  cfg.refresh_backup = MapDataRefreshBackupTable;
  cfg.member_backup_folder = user->GetBackupFolder();
  cfg.card_space_short = [fm](const std::filesystem::path& p) { return fm->IsCardSpaceShort(p.string()) != 0; };
  cfg.error_files.user_id = user->user_id;
  cfg.error_files.product_name = product.Name;
  cfg.error_files.product_code = product.ProductCode;
  cfg.error_files.program = ErrorFileCommand();
  return cfg;
}

}  // namespace velor::upgrader
