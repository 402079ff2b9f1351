#include "common/device/StateFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "common/device/AppState.h"
#include "common/device/BackupSet.h"
#include "common/device/FileManager.h"
#include "common/device/MapDataFinishedRun.h"
#include "common/device/MapDataValidation.h"
#include "common/device/SetupInfo.h"
#include "common/device/UpgradePages.h"
#include "common/platform/clock.h"
#include "common/platform/confined.h"
#include "common/platform/files.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/platform/xml.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/StateDocuments.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"

namespace velor {

namespace {

namespace fs = std::filesystem;
using text::CutUtf16;
using text::Format;

constexpr const char* kWaitText = "업그레이드 환경 구성중 입니다.\r\n\r\n잠시만 기다려 주세요.";
constexpr const char* kAskBackupResume =
    "이전에 백업/포맷 중 중단된 이력이 있습니다.\r\n이어서 백업/포맷을 진행하시겠습니까?\r\n\r\nTIP:'아니오' 버튼을 "
    "누르시면 이전에 백업정보이력은 없어집니다.";
constexpr const char* kAskBackupRestart =
    "SD메모리에 저장된 이전 데이터가 정상적으로 저장되지 않았습니다.\r\n백업을 새로 시작하시겠습니까? '아니오'를 "
    "선택하시면 업그레이드가 중지됩니다.";
constexpr const char* kAskResumeDownload =
    "선택 단말명 : %s\r\n지도데이터버전 : %s\r\n\r\n위의 정보로 받으시던 파일이 있습니다. \r\n\r\n계속해서 "
    "이어받기를 하시겠습니까?\r\n'아니오'를 선택하시면 처음부터 다시 진행됩니다.";
constexpr const char* kMemoryFailure = "메모리 할당 실패";
constexpr const char* kBackupStillNeededText =
    "이전 업그레이드에서 메모리카드가 포맷되어 사용자 파일이 백업 폴더에만 있습니다.\r\n백업 폴더의 파일을 "
    "메모리카드에 먼저 복원합니다.";
constexpr const char* kManagerXml = "Mapdata/Manager.xml";
constexpr const char* kManagerBin = "Mapdata/Manager.bin";
constexpr uint32_t kDocumentWaitMs = 100;

std::function<int32_t()> g_finished_run_check;
// The jobs and the card's workers record a run's progress from their own
// threads, the end of the run from the page's: one writer of the PC's
// document at a time, each writing the record as it is then.
std::mutex g_pc_document_writer;

CVelorParser* GlobalParser() { return CVelorParser::GetInstance(); }

// A folder part from a product row or the parser: '\' made '/', no leading
// separator, ending with '/'; empty for an empty text.
std::string FolderPart(const std::string& text_in) {
  std::string s = paths::CollapseSlashes(paths::ToSlashes(text_in));
  while (!s.empty() && s.front() == '/') s.erase(0, 1);
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

// The application folder part of the card paths; nullopt for kinds that
// have no file part (the path is then the folder alone).
std::optional<std::string> AppFolderPart(int32_t kind, const std::string& default_path) {
  switch (kind) {
    case 0:
    case 1:
      return std::string("v3ds/");
    case 2:
      return std::string("velor3d/");
    case -1:
      return FolderPart(default_path);
    default:
      return std::nullopt;
  }
}

// The root the card's state files are read below (through no link).
std::string CardStateRoot() {
  CFileManager* fm = CFileManager::GetInstance();
  return fm ? fm->GetAppRoot() : std::string();
}

// A card state file below the application root.
std::string CardStatePath(const char* file) {
  CAppState* state = CAppState::GetInstance();
  CFileManager* fm = CFileManager::GetInstance();
  if (!state || !fm || !state->HasSelectedDevice()) return {};
  const std::string root = fm->GetAppRoot();
  if (root.empty()) return {};
  const auto folder = AppFolderPart(state->chosen_product.TSType, state->chosen_product.DefaultPath);
  if (!folder) return root;
  const auto p = paths::ResolveNoCase(root, *folder + file);
  return p ? p->string() : std::string();
}

// "<folder>/<product>_<memory>MB.<ext>".
std::string PcStatePath(const std::string& folder, const char* ext) {
  CAppState* state = CAppState::GetInstance();
  if (!state || folder.empty()) return {};
  return paths::Join(folder, SafeComponent(state->chosen_product.Name) + "_" +
                                 SafeComponent(state->memory_size_text) + "MB." + ext);
}

void DeleteNormalFile(const std::string& path) {
  if (path.empty() || GetPathState(path) != kPathFileExists) return;
  ForceDeleteFile(path);
}

// ---- the older binary state file ----

namespace legacy {
constexpr uint64_t kHeader = 2404;
constexpr uint64_t kBackupArea = 4808;
constexpr uint64_t kBackupStride = 3160;
constexpr uint64_t kBackupRead = 1580;
constexpr uint64_t kItemStride = 2576;
constexpr uint64_t kItemRead = 1288;
constexpr uint64_t kInstStride = 1072;
constexpr uint64_t kInstRead = 536;
}  // namespace legacy

// Bounds-checked little-endian reads from one record of the file.
class Reader {
 public:
  Reader(std::string_view bytes, uint64_t base) : bytes_(bytes), base_(base) {}
  int32_t I32(uint64_t off) const { return static_cast<int32_t>(U32(off)); }
  uint32_t U32(uint64_t off) const {
    uint32_t v = 0;
    std::memcpy(&v, At(off, 4), 4);
    return v;
  }
  uint64_t U64(uint64_t off) const {
    uint64_t v = 0;
    std::memcpy(&v, At(off, 8), 8);
    return v;
  }
  // A UTF-16LE text of a fixed field of `bytes` bytes: up to its first NUL,
  // at most field_units - 1 units.
  std::string Text(uint64_t off, uint64_t bytes, size_t field_units) const {
    const char* p = At(off, bytes);
    std::u16string s;
    const size_t max_units = std::min<size_t>(bytes / 2, field_units - 1);
    for (size_t i = 0; i < max_units; ++i) {
      const char16_t c = static_cast<char16_t>(static_cast<uint8_t>(p[2 * i]) |
                                               (static_cast<uint8_t>(p[2 * i + 1]) << 8));
      if (c == 0) break;
      s.push_back(c);
    }
    return text::Utf16ToUtf8(s);
  }

 private:
  // The caller has checked that the record lies within the file.
  const char* At(uint64_t off, uint64_t) const { return bytes_.data() + base_ + off; }
  std::string_view bytes_;
  uint64_t base_;
};

bool Fits(uint64_t length, uint64_t offset, uint64_t size) { return offset <= length && size <= length - offset; }

void ReadHeader(const Reader& r, _SETUPINFO& s) {
  s.BinVersion = r.Text(0, 32, units::k16);
  s.PDAName = r.Text(32, 64, units::k32);
  s.InstallType = r.I32(96);
  s.MemType = r.I32(100);
  s.VelorName = r.Text(104, 64, units::k32);
  s.VelorVer = r.Text(168, 32, units::k16);
  s.MapVer = r.Text(200, 32, units::k16);
  s.AppBuild = r.Text(232, 32, units::k16);
  s.BackupSize = r.U64(264);
  s.TotBackupCnt = r.U32(272);
  s.DnTotalSize = r.U64(276);
  s.InstallSize = r.U64(284);
  s.InstallPath = r.Text(292, 520, units::k260);
  s.DownloadPath = r.Text(812, 520, units::k260);
  s.ExtractFolder = r.Text(1332, 520, units::k260);
  s.BackupFolder = r.Text(1852, 520, units::k260);
  s.eUpgradeStep = r.I32(2372);
  s.MapDnCnt = r.I32(2376);
  s.AppDnCnt = r.I32(2380);
  s.Format = r.I32(2384);
  s.BackupInstallDone = r.I32(2388);
  s.UseBackup = r.I32(2392);
  s.SystemShutdown = r.I32(2396);
  s.FirmWareInstall = r.I32(2400);
}

void ReadBackupEntry(const Reader& r, _SETUPINFO_BACKUP& b) {
  b.FileSize = r.U64(0);
  b.bInstall = r.I32(8);
  b.bFolder = r.I32(12);
  b.bBackup = r.I32(16);
  b.FilePath = r.Text(20, 520, units::k260);
  b.FileName = r.Text(540, 520, units::k260);
  b.BackupPath = r.Text(1060, 520, units::k260);
}

void ReadItem(const Reader& r, _SETUPINFO_DN& e) {
  e.enMemSize = r.I32(0);
  e.DisplayName = r.Text(4, 64, units::k32);
  e.DisplaySubName = r.Text(68, 64, units::k32);
  e.Version = r.Text(132, 64, units::k32);
  e.VersionPath = r.Text(196, 128, units::k64);
  e.FileName = r.Text(324, 128, units::k64);
  e.FilePath = r.Text(452, 128, units::k64);
  e.FileSize = r.Text(580, 256, units::k128);
  e.ExtractPath = r.Text(836, 128, units::k64);
  e.InstallSize = r.Text(964, 256, units::k128);
  e.ServerType = r.Text(1220, 4, units::k2);
  e.IsSelectable = r.I32(1224);
  e.Download = r.I32(1228);
  e.SelectDownload = r.I32(1232);
  e.eDownloadStatus = r.I32(1236);
  e.InstCnt = r.I32(1240);
  e.InstTotalSize = r.U64(1244);
  e.dwMapType = r.U32(1252);
  e.MakeVer = r.Text(1260, 28, units::k16);
}

void ReadInstall(const Reader& r, _SETUPINFO_INST& i) {
  i.SrcName = r.Text(0, 520, units::k260);
  i.Size = r.U64(520);
  i.Inst = r.I32(528);
  i.Extract = r.I32(532);
}

// quiet: a file that cannot be read is not told (a look ahead of the run,
// which reads it again and tells then).
// card_root: the file is the card's, read below that root through no link.
int LoadLegacyState(const std::string& path, _SETUPINFO& setup, bool quiet = false,
                    const std::string& card_root = {}) {
  ClearSetup(setup);
  if (path.empty()) return 0;
  // Opened without blocking and read only as far as the limit: a FIFO or a
  // device in its place must not hang the start of the run.
  int error_number = 0;
  const auto bytes = card_root.empty()
                         ? platform::ReadFileBounded(path, kMaxLegacyStateBytes, &error_number)
                         : platform::ReadFileBelow(card_root, path, kMaxLegacyStateBytes, &error_number);
  if (!bytes) {
    if (error_number == ENOENT || error_number == ENOTDIR || error_number == EINVAL) return 0;  // no state file
    if (!quiet) ShowMessageBox(kMbOk, kMemoryFailure, 0, nullptr);
    return 0;
  }
  return CSetupInfo::ParseLegacyState(setup, *bytes);
}

}  // namespace

// ---- paths ----

std::string UpgradeStatePath() {
  CUserInfo* user = CUserInfo::GetInstance();
  return user ? PcStatePath(user->settings.GetDownloadFolder(), "xml") : std::string();
}

std::string MapFileName() {
  CAppState* state = CAppState::GetInstance();
  return state ? PcStatePath(state->download_folder, "bin") : std::string();
}

std::string StateFileName() {
  CUserInfo* user = CUserInfo::GetInstance();
  CAppState* state = CAppState::GetInstance();
  if (!user || !state) return {};
  const std::string folder = user->GetBackupFolder();
  if (folder.empty()) return {};
  return paths::Join(folder, SafeComponent(state->chosen_product.Name) + "_" +
                                 SafeComponent(state->memory_size_text) + "_" +
                                 SafeComponent(state->chosen_product.ProductCode) + ".xml");
}

std::string ManagerXmlPath() { return CardStatePath(kManagerXml); }
std::string ManagerBinPath() { return CardStatePath(kManagerBin); }

// ---- loading ----

void FillHeaderFromDocument(_SETUPINFO& setup) {
  const _SETUPXMLINFO& h = GlobalParser()->SetupXmlInfo;
  _SETUPXMLINFO& s = setup;
  const int32_t keep_shutdown = s.SystemShutdown;
  s = h;
  s.SystemShutdown = keep_shutdown;  // not taken over
}

void FillBackupsFromDocument(_SETUPINFO& setup) {
  const auto& list = GlobalParser()->SetupBackupList;
  setup.backup.assign(list.begin(), list.end());
  setup.TotBackupCnt = static_cast<uint32_t>(setup.backup.size());
}

namespace {
// An item's table has as many entries as its InstCnt says, entry j from the
// record whose SubID is j: a missing record leaves its entry empty and its
// neighbours in their places (sizing the table by the records found lost
// every record past a hole, and with it a card file that was then neither
// checked nor deleted). The counts of the whole document together stop at
// kMaxInstallEntries: a package of a million files is far beyond any the
// service offers, and a million entries are some 50 MB.
void FillItems(_SETUPINFO& setup, const std::list<_SETUPINSTINFO_DN>& items,
               const std::list<_SETUPINSTINFO_INST>& installs) {
  setup.download.clear();
  // The install records by item, in document order: one pass over them, not
  // one per table entry.
  std::map<int32_t, std::vector<const _SETUPINSTINFO_INST*>> by_item;
  for (const _SETUPINSTINFO_INST& i : installs) by_item[text::WToI(i.MainID)].push_back(&i);
  size_t budget = kMaxInstallEntries;
  for (const _SETUPINSTINFO_DN& r : items) {
    _SETUPINFO_DN& e = setup.download.emplace_back();
    static_cast<_SETUPINSTINFO_DN&>(e) = r;
    e.ID.clear();
    const size_t n = r.InstCnt > 0 ? std::min(static_cast<size_t>(r.InstCnt), budget) : 0;
    budget -= n;
    e.install.resize(n);
    const auto records = n > 0 ? by_item.find(text::WToI(r.ID)) : by_item.end();
    if (records != by_item.end()) {
      std::vector<bool> filled(n, false);
      for (const _SETUPINSTINFO_INST* i : records->second) {
        const int32_t sub = text::WToI(i->SubID);
        if (sub < 0 || static_cast<size_t>(sub) >= n || filled[static_cast<size_t>(sub)]) continue;
        filled[static_cast<size_t>(sub)] = true;  // the first record counts
        _SETUPINFO_INST& inst = e.install[static_cast<size_t>(sub)];
        inst.SrcName = paths::CollapseSlashes(paths::ToSlashes(i->SrcName));
        inst.Size = i->Size;
        inst.Inst = i->Inst;
        inst.Extract = i->Extract;
      }
    }
    e.InstCnt = static_cast<int32_t>(e.install.size());
  }
  setup.MapDnCnt = static_cast<int32_t>(setup.download.size());
}
}  // namespace

void FillItemsFromDocument(_SETUPINFO& setup) {
  const CVelorParser* parser = GlobalParser();
  FillItems(setup, parser->SetupDnList, parser->SetupInstList);
}

namespace {
// card_root: the document is the card's, read below that root through no link.
bool LoadStateDocument(const std::string& path, _SETUPINFO& setup, const std::string& card_root = {}) {
  if (path.empty()) return false;
  CVelorParser* parser = GlobalParser();
  // A missing attribute reads as zero, not as what an earlier document said.
  parser->SetupXmlInfo = _SETUPXMLINFO{};
  if (!CVelorParser::ReadSetupInfoList(path, card_root)) return false;
  try {
    FillHeaderFromDocument(setup);
    FillBackupsFromDocument(setup);
    FillItemsFromDocument(setup);
  } catch (const std::exception& e) {
    // A document too large for memory is one that cannot be read.
    VELOR_LOG(Format("상태 문서 읽기 실패 %s: %s", path.c_str(), e.what()));
    ClearSetup(setup);
    return false;
  }
  platform::Sleep(kDocumentWaitMs);
  return true;
}
}  // namespace

bool LoadPcState() {
  CSetupInfo* info = GetSetupInfo();
  if (!info) return false;
  info->ClearCurrentSetup();
  return LoadStateDocument(UpgradeStatePath(), info->current_setup);
}

int LoadCardState() {
  CSetupInfo* info = GetSetupInfo();
  if (!info) return 0;
  info->ClearCardSetup();
  return LoadStateDocument(ManagerXmlPath(), info->card_setup, CardStateRoot()) ? 1 : 0;
}

int CSetupInfo::LoadLegacyPcState() { return LoadLegacyState(MapFileName(), current_setup); }
int CSetupInfo::LoadLegacyCardState() { return LoadLegacyState(ManagerBinPath(), card_setup, false, CardStateRoot()); }

int CSetupInfo::ParseLegacyState(_SETUPINFO& setup, std::string_view bytes) {
  using namespace legacy;
  ClearSetup(setup);
  const uint64_t length = bytes.size();
  if (!Fits(length, 0, kHeader)) return 0;
  _SETUPINFO s;
  ReadHeader(Reader(bytes, 0), s);
  if (s.BinVersion != kSetupBinVersion) return 0;

  uint64_t pos = kBackupArea;
  if (s.TotBackupCnt != 0) {
    const uint64_t area = kBackupStride * s.TotBackupCnt;  // at most 2^32 * 3160: no overflow
    if (!Fits(length, pos, area)) return 0;
    s.backup.resize(s.TotBackupCnt);
    for (uint32_t i = 0; i < s.TotBackupCnt; ++i) ReadBackupEntry(Reader(bytes, pos + kBackupStride * i), s.backup[i]);
    pos += area;
  }
  if (s.MapDnCnt <= 0) {
    s.MapDnCnt = 0;
    setup = std::move(s);
    return 1;
  }
  // Every entry takes at least its slot: a count the file cannot hold is
  // refused before anything is allocated for it.
  if (!Fits(length, pos, kItemStride * static_cast<uint64_t>(s.MapDnCnt))) return 0;
  s.download.reserve(static_cast<size_t>(s.MapDnCnt));
  for (int32_t k = 0; k < s.MapDnCnt; ++k) {
    if (!Fits(length, pos, kItemStride)) return 0;
    _SETUPINFO_DN& e = s.download.emplace_back();
    ReadItem(Reader(bytes, pos), e);
    pos += kItemStride;
    if (e.InstCnt > 0) {
      const uint64_t block = kInstStride * static_cast<uint64_t>(e.InstCnt);
      if (!Fits(length, pos, block)) return 0;
      e.install.resize(static_cast<size_t>(e.InstCnt));
      for (int32_t j = 0; j < e.InstCnt; ++j) ReadInstall(Reader(bytes, pos + kInstRead * j), e.install[j]);
      pos += block;
    } else {
      e.InstCnt = 0;
    }
  }
  setup = std::move(s);
  return 1;
}

// ---- saving ----

int MapDataCopyManagerXml() {
  CSetupInfo* info = GetSetupInfo();
  if (!info) return 0;
  const std::string path = UpgradeStatePath();
  // Jobs told to stop may still be marking their items: the upgrade's flow
  // saves the list again once the last of them has ended.
  const _SETUPINFO setup = info->ProgressCopy();
  int result = 0;
  {
    std::lock_guard lock(g_pc_document_writer);
    result = !path.empty() && CVelorParser::WriteSetupInfoList(path, setup) ? 1 : 0;
  }
  if (setup.eUpgradeStep == kStepFinished && CopyStateToCard() == 0)
    VELOR_LOG("Manager.xml 카드 복사 실패");
  // A run that ended well leaves no earlier backup of its card behind (those
  // of killed runs are as large as the card's files).
  if (setup.eUpgradeStep == kStepFinished) RemoveEarlierBackups(setup);
  return result;
}

int SaveRunProgress() {
  CSetupInfo* info = GetSetupInfo();
  if (!info) return 0;
  const std::string path = UpgradeStatePath();
  if (path.empty()) return 0;
  std::lock_guard lock(g_pc_document_writer);
  return CVelorParser::WriteSetupInfoList(path, info->ProgressCopy()) ? 1 : 0;
}

namespace {
constexpr const char* kBackupCardMark = "BackupCard.id";
constexpr const char* kRestorePendingMark = "Restore.pending";
}  // namespace

bool MarkBackupAwaitingRestore(const std::string& folder) {
  return !folder.empty() && platform::WriteFileAtomic(paths::Join(folder, kRestorePendingMark), "1\n");
}

void ClearBackupAwaitingRestore(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  fs::remove(paths::Join(folder, kRestorePendingMark), ec);
}

bool BackupAwaitingRestore(const std::string& folder) {
  std::error_code ec;
  return !folder.empty() && fs::exists(fs::symlink_status(paths::Join(folder, kRestorePendingMark), ec));
}

bool WriteBackupCardMark(const std::string& folder, const std::string& device_id) {
  if (folder.empty() || device_id.empty()) return false;
  return platform::WriteFileAtomic(paths::Join(folder, kBackupCardMark), device_id + "\n");
}

std::string ReadBackupCardMark(const std::string& folder) {
  const auto bytes = platform::ReadFileBounded(paths::Join(folder, kBackupCardMark), 4096);
  return bytes ? text::Trim(*bytes) : std::string();
}

int RemoveEarlierBackups(const _SETUPINFO& setup) {
  CUserInfo* user = CUserInfo::GetInstance();
  CAppState* state = CAppState::GetInstance();
  if (!user || !state || setup.BackupFolder.empty()) return 0;
  const std::string own = paths::CollapseSlashes(paths::ToSlashes(setup.BackupFolder));
  const std::string mark = ReadBackupCardMark(own);
  const std::string base = user->GetBackupFolder();
  if (mark.empty() || base.empty()) return 0;
  // A backup that a backup-state document still names is kept whatever it is.
  std::string referenced;
  {
    _BACKUPSTATEINFO doc;
    std::list<_BACKUPXMLINFO> entries;
    const std::string path = StateFileName();
    if (!path.empty() && GetPathState(path) == kPathFileExists && statedoc::ReadBackupInfoList(path, doc, entries))
      referenced = paths::CollapseSlashes(paths::ToSlashes(doc.BackupFolder));
  }
  const std::string prefix =
      SafeComponent(state->chosen_product.Name) + "_" + SafeComponent(state->memory_size_text) + "_";
  std::error_code ec;
  const fs::path own_path = fs::path(own).lexically_normal();
  std::vector<fs::path> gone;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    const fs::path p = entry.path().lexically_normal();
    if (p == own_path || (!referenced.empty() && p == fs::path(referenced).lexically_normal())) continue;
    if (ReadBackupCardMark(p.string()) == mark && !BackupAwaitingRestore(p.string())) gone.push_back(p);
  }
  int removed = 0;
  for (const fs::path& p : gone) {
    fs::remove_all(p, ec);
    if (ec) {
      VELOR_LOG("이전 백업 폴더 삭제 실패 : " + p.string());
      continue;
    }
    VELOR_LOG("이전 백업 폴더 삭제 : " + p.string());
    ++removed;
  }
  return removed;
}

int CopyStateToCard() {
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = GlobalParser();
  if (!state || !state->HasSelectedDevice()) return 0;
  const std::string root = state->GetSelectedDrive();
  const auto folder = AppFolderPart(state->chosen_product.TSType, parser->DefaultPath);
  if (!folder || root.empty()) return 0;  // no file to write
  const std::string app = *folder + kManagerXml;
  std::string rel = app;
  if (!text::EqualsNoCase(parser->RecentInstallPath, "\\")) rel = FolderPart(parser->RecentInstallPath) + app;
  const auto target = paths::ResolveNoCase(root, rel);
  if (!target) return 0;
  // What stands at the card's name is looked at below the card's root
  // through no link, as the copy is written.
  struct stat st {};
  const int looked = platform::StatBelow(root, *target, &st);
  if (looked != 0 && looked != ENOENT) return 0;
  const bool replacing = looked == 0;
  if (replacing && !S_ISREG(st.st_mode)) return 0;
  const std::string pc_document = UpgradeStatePath();
  std::error_code ec;
  if (!fs::is_regular_file(pc_document, ec)) return 0;
  if (replacing) platform::SetFileAttributesBelow(root, *target, platform::kAttrNormal);
  // The card's copy in the form the device reads.
  return statedoc::WriteCardCopy(pc_document, root, *target) ? 1 : 0;
}

// ---- resume ----

bool BackupStateExists() {
  const std::string path = StateFileName();
  return !path.empty() && GetPathState(path) == kPathFileExists;
}

namespace {
// The card's root now: the volume on the document's block device, else the
// one with its serial, else the selected card.
std::string CardRootOf(const _BACKUPSTATEINFO& doc) {
  std::error_code ec;
  const std::vector<platform::Volume> volumes = platform::ListVolumes();
  if (!doc.CardDevice.empty()) {
    const fs::path wanted = fs::weakly_canonical(doc.CardDevice, ec);
    for (const platform::Volume& v : volumes)
      if (!v.device.empty() && (v.device == doc.CardDevice || fs::weakly_canonical(v.device, ec) == wanted))
        return v.root;
  }
  if (!doc.CardSerial.empty())
    for (const platform::Volume& v : volumes)
      if (v.serial == doc.CardSerial) return v.root;
  CAppState* state = CAppState::GetInstance();
  return state ? state->GetSelectedDrive() : std::string();
}
}  // namespace

namespace {
// The card of the document is in its place as the volume that was backed up
// (its serial unchanged) and holds every backed-up file with its size: no
// format has written it.
template <class Entries>
bool CardStillWhole(const _BACKUPSTATEINFO& doc, const Entries& entries) {
  if (doc.CardSerial.empty()) return false;
  std::string root;
  for (const platform::Volume& v : platform::ListVolumes())
    if (root.empty() && v.serial == doc.CardSerial) root = v.root;
  if (root.empty()) return false;
  for (const _BACKUPXMLINFO& e : entries) {
    if (e.bBackup == 0 || e.bFolder != 0) continue;
    if (e.bInstall != 0) return false;  // the restore began: the card was formatted
    // Looked at below the card's root through no link: a file the card
    // reaches through a link is not the card's.
    struct stat st {};
    if (platform::StatBelow(root, paths::ToSlashes(e.FilePath), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != e.FileSize)
      return false;
  }
  return true;
}
}  // namespace

bool LoadBackupState() {
  const std::string path = StateFileName();
  if (path.empty() || !CVelorParser::ReadBackupInfoList(path)) return false;
  // Entries stored relative to the card's root are put below the root the
  // card has now (a format may have moved it).
  CVelorParser* parser = GlobalParser();
  const std::string root = CardRootOf(parser->BackupStateInfo);
  for (_BACKUPXMLINFO& e : parser->BackupStateList) {
    const std::string p = paths::ToSlashes(e.FilePath);
    if (p.empty() || p.front() == '/' || root.empty()) continue;
    e.FilePath = paths::Join(root, p);
  }
  // A format is recorded as begun just before it writes the card: a run
  // killed in between left a card that was never formatted. Its backup is
  // then a backup of a card that still has its files, not the only place
  // they are.
  if (parser->BackupStateInfo.Format == kFormatStarted &&
      CardStillWhole(parser->BackupStateInfo, parser->BackupStateList)) {
    VELOR_LOG("포맷이 시작되지 않은 카드 : " + root);
    parser->BackupStateInfo.Format = 0;
  }
  return true;
}

namespace {
// The backup of a card that still holds its files, given up for a new run:
// once its record goes, nothing but the card could tell whether the card
// awaits it. When the card shows every backed-up file in place, its format
// never wrote it, and the folder's mark that it awaits a restore goes too,
// so that the next run that ends well removes it with the card's other
// earlier backups. A card that is not there, or lacks a file, keeps it
// (BackupStillNeeded keeps such a backup's record as well).
void ReleaseDeclinedBackup() {
  const CVelorParser* parser = GlobalParser();
  const _BACKUPSTATEINFO& doc = parser->BackupStateInfo;
  const std::string folder = paths::CollapseSlashes(paths::ToSlashes(doc.BackupFolder));
  if (folder.empty() || !BackupAwaitingRestore(folder)) return;
  // Only a folder of the member's backups, as the clean-up looks at them.
  const CUserInfo* user = CUserInfo::GetInstance();
  const std::string base = user ? user->GetBackupFolder() : std::string();
  const auto without_slash = [](const std::string& p) {
    fs::path n = fs::path(p).lexically_normal();
    return n.has_filename() ? n : n.parent_path();
  };
  if (base.empty() || without_slash(folder).parent_path() != without_slash(base)) return;
  if (!CardStillWhole(doc, parser->BackupStateList)) {
    VELOR_LOG("카드가 백업을 기다릴 수 있어 백업 폴더를 남김 : " + folder);
    return;
  }
  ClearBackupAwaitingRestore(folder);
  VELOR_LOG("포맷되지 않은 카드의 백업 : 복원 대기 표시 삭제 : " + folder);
}
}  // namespace

bool BackupStillNeeded() {
  const CVelorParser* parser = GlobalParser();
  if (parser->BackupStateInfo.Format != 0) return true;
  for (const _BACKUPXMLINFO& e : parser->BackupStateList)
    if (e.bInstall != 0) return true;
  // The folder says its card's format began, and the card no longer shows
  // every backed-up file: a format whose record did not reach the document
  // may have written it.
  const std::string folder = paths::CollapseSlashes(paths::ToSlashes(parser->BackupStateInfo.BackupFolder));
  return BackupAwaitingRestore(folder) && !CardStillWhole(parser->BackupStateInfo, parser->BackupStateList);
}

BackupResumeFacts ReadBackupResumeFacts() {
  BackupResumeFacts facts;
  facts.exists = BackupStateExists();
  facts.loaded = facts.exists && LoadBackupState();
  // The restored entries are on the card and every copy the card still
  // needs is in the backup folder: only then may the run go on to format.
  if (facts.loaded) facts.missing_copies = MapDataMissingBackupCopies();
  facts.verified = facts.loaded && MapDataVerifyBackupFiles() == 1 && facts.missing_copies.empty();
  return facts;
}

int AskResumeBackup() { return AskResumeBackup(ReadBackupResumeFacts()); }

int AskResumeBackup(const BackupResumeFacts& facts) {
  if (!facts.exists) return kResumeBackupNone;
  const bool loaded = facts.loaded;
  // A card formatted (or being formatted) after its backup holds its files
  // only in the backup folder: that backup is never given up for a new one
  // of the emptied card, whatever the answers. The member hears why it goes
  // on.
  const bool still_needed = loaded && BackupStillNeeded();
  bool told = false;
  if (ShowMessageBox(kMbYesNo, kAskBackupResume, 0, nullptr) != kMbResultOk) {
    if (!still_needed) return kResumeBackupNone;
    ShowMessageBox(kMbOk, kBackupStillNeededText, 0, nullptr);
    told = true;
  }
  const int taken_up = told ? kResumeBackupKept : kResumeBackupYes;
  if (!loaded) return kResumeBackupNone;
  if (facts.verified) return taken_up;
  if (ShowMessageBox(kMbYesNo, kAskBackupRestart, 0, nullptr) != kMbResultOk) return kResumeBackupStop;
  if (!still_needed) return kResumeBackupNone;
  // Going on without the copies that are not there: what the folder holds
  // goes back to the card, the rest is passed over like a skipped file.
  if (!told) ShowMessageBox(kMbOk, kBackupStillNeededText, 0, nullptr);
  MapDataPassOverBackupEntries(facts.missing_copies);
  return taken_up;
}

bool MatchesSelectedDevice(const _SETUPINFO& setup) {
  CAppState* state = CAppState::GetInstance();
  if (!state) return false;
  return setup.MemType == state->GetProductCapacityClass() &&
         setup.PDAName == CutUtf16(state->chosen_product.Name, units::k32) &&
         setup.MapVer == state->chosen_version.MapVer && setup.VelorVer == state->chosen_version.AppVer &&
         setup.AppBuild == state->chosen_version.AppBuild;
}

int AskResume(const _SETUPINFO& setup) {
  CAppState* state = CAppState::GetInstance();
  const std::string name = state ? state->chosen_product.Name : std::string();
  if (ShowMessageBox(kMbYesNo, Format(kAskResumeDownload, name.c_str(), setup.MapVer.c_str()), 0, nullptr) !=
      kMbResultOk)
    return 0;
  if (CUserInfo* user = CUserInfo::GetInstance()) user->resumed_download_answer = 1;
  CVelorParser* parser = GlobalParser();
  parser->RecentInstallPath = setup.InstallPath;
  parser->RecentMapVer = setup.MapVer;
  parser->RecentAppVer = setup.VelorVer;
  parser->RecentAppBuild = setup.AppBuild;
  return 1;
}

void SetFinishedRunCheck(std::function<int32_t()> check) { g_finished_run_check = std::move(check); }

// ---- the road of the run ----

namespace {
int32_t FinishedRunCheck(const _SETUPINFO& current, const _SETUPINFO& card) {
  return g_finished_run_check ? g_finished_run_check() : MapDataCheckFinishedRun(current, card);
}

// An upgrade-state document read into setup without the parser: the page
// reads it on a worker while the window's thread uses the parser.
// card_root: the document is the card's, read below that root through no link.
bool ReadStateDocument(const std::string& path, _SETUPINFO& setup, const std::string& card_root = {}) {
  ClearSetup(setup);
  if (path.empty()) return false;
  try {
    _SETUPXMLINFO header;
    statedoc::SetupInfoLists lists;
    if (!statedoc::ReadSetupInfoList(path, header, lists, card_root)) return false;
    static_cast<_SETUPXMLINFO&>(setup) = header;
    setup.SystemShutdown = 0;  // not taken over
    setup.backup.assign(lists.backups.begin(), lists.backups.end());
    setup.TotBackupCnt = static_cast<uint32_t>(setup.backup.size());
    FillItems(setup, lists.items, lists.installs);
    return true;
  } catch (const std::exception&) {
    ClearSetup(setup);
    return false;
  }
}
}  // namespace

RunRoad RoadOfInstallType(int32_t type, const _SETUPINFO& recorded) {
  switch (type) {
    case kEnvMergeNew:
      return RunRoad::kPartial;
    case kEnvResumeDownload:
      // A resumed run goes on as it began (the backup step reads the same).
      return recorded.InstallType == StoredInstallType(kEnvMergeNew) ? RunRoad::kPartial : RunRoad::kFull;
    default:
      return RunRoad::kFull;
  }
}

RoadPaths RoadPathsOfChoice() {
  RoadPaths p;
  p.pc = UpgradeStatePath();
  p.pc_legacy = MapFileName();
  p.card = ManagerXmlPath();
  p.card_legacy = ManagerBinPath();
  p.card_root = CardStateRoot();
  p.backup = StateFileName();
  return p;
}

RoadRecords ReadRoadRecords(const RoadPaths& paths) {
  RoadRecords r;
  r.pc_found = ReadStateDocument(paths.pc, r.pc) || LoadLegacyState(paths.pc_legacy, r.pc, true) == 1;
  // The card's files are read below its root: a link there leads nowhere.
  if (!ReadStateDocument(paths.card, r.card, paths.card_root))
    LoadLegacyState(paths.card_legacy, r.card, true, paths.card_root);
  r.backup_exists = !paths.backup.empty() && GetPathState(paths.backup) == kPathFileExists;
  return r;
}

RoadPromise PromiseOf(int32_t type, const _SETUPINFO& recorded, bool card_unmatched) {
  RoadPromise p;
  p.install_type = type;
  p.card_unmatched = card_unmatched;
  p.road = card_unmatched ? RunRoad::kFull : RoadOfInstallType(type, recorded);
  return p;
}

// DecideEnvironment's branches with every question about an interrupted run
// answered 예: the recorded run is taken up where it stopped. 예 to an
// interrupted backup or format takes the run up on a full install's road
// (a partial update backs nothing up), its downloads with it.
int32_t InstallTypeOfRecords(bool pc_found, const _SETUPINFO& pc, const _SETUPINFO& card, bool backup_exists) {
  if (!pc_found || backup_exists) return kEnvNothing;
  if (const int32_t finished = FinishedRunCheck(pc, card); finished != 0) return finished;
  if (!MatchesSelectedDevice(pc)) return kEnvNothing;
  return pc.eUpgradeStep == kStepFinished ? kEnvMergeNew : kEnvResumeDownload;
}

int32_t InstallTypeOfRecords(const RoadRecords& r) {
  return InstallTypeOfRecords(r.pc_found, r.pc, r.card, r.backup_exists);
}

RoadPromise RoadOfChoice() {
  const RoadRecords records = ReadRoadRecords(RoadPathsOfChoice());
  const int32_t type = InstallTypeOfRecords(records);
  const CAppState* state = CAppState::GetInstance();
  const bool unmatched = ValidatesCard(type) && state && MapDataCardForcesFullInstall(state->chosen_version);
  return PromiseOf(type, records.pc, unmatched);
}

int32_t CSetupInfo::PrepareEnvironment() {
  IUpgradePages* pages = GetUpgradePages();
  if (pages) pages->ShowWaitMessage(kWaitText);
  LoadEnvironment();
  if (pages) pages->HideWaitMessage();
  return DecideEnvironment();
}

void CSetupInfo::LoadEnvironment() {
  // Each decision starts afresh: what an earlier Next decided (and the
  // member was sent back from) does not carry over.
  if (CUserInfo* user = CUserInfo::GetInstance()) {
    user->resumed_download_answer = 0;
    user->resumed_backup_answer = 0;
    user->run_taken_up = 0;
  }
  full_install = 0;
  if (LoadCardState() == 1)
    card_state_xml = 1;
  else if (LoadLegacyCardState() == 1)
    card_state_xml = 0;
  pc_state_found = LoadPcState() ? 1 : 0;
  if (pc_state_found == 0) pc_state_found = LoadLegacyPcState();
  backup_resume = ReadBackupResumeFacts();
}

int32_t CSetupInfo::DecideEnvironment() {
  CUserInfo* user = CUserInfo::GetInstance();
  // What the records give with every answer 예, before any answer: the road
  // the device choice page showed from them, unless they changed since.
  records_install_type = InstallTypeOfRecords(pc_state_found != 0, current_setup, card_setup, backup_resume.exists);
  // A run that ended between its backup and its end (killed, the PC switched
  // off) wrote no upgrade-state document yet, but its backup-state document
  // says where the user's files are: they are taken up all the same, or the
  // next run would back up the emptied card and format it again.
  if (pc_state_found == 0 && !backup_resume.exists) return kEnvNothing;

  switch (const int backup = AskResumeBackup(backup_resume)) {
    case kResumeBackupStop:
      return kEnvStop;
    case kResumeBackupYes:
    case kResumeBackupKept:
      if (user) user->resumed_backup_answer = 1;
      current_setup.BackupFolder = CutUtf16(GlobalParser()->BackupStateInfo.BackupFolder, units::k260);
      // 예 takes the interrupted run up whole: a new list of the data set,
      // whose packages the PC holds whole are taken up after the download
      // job has read them through, so no second question is asked.
      if (backup == kResumeBackupYes) {
        if (user) user->run_taken_up = 1;
        return kEnvNothing;
      }
      // Kept although the member declined it: the downloads are the
      // member's to take up or not, the backup's own document giving the
      // state of the card.
      if (pc_state_found != 0 && current_setup.eUpgradeStep == kStepUpgrade &&
          MatchesSelectedDevice(current_setup) && AskResume(current_setup) == 1) {
        MapDataTakeOverBackupState();
        return kEnvResumeDownload;
      }
      return kEnvNothing;
    default:
      // Given up only while the card still holds its own files: the files of
      // a card whose format began are nowhere else.
      if (!backup_resume.loaded || !BackupStillNeeded()) {
        if (backup_resume.loaded) ReleaseDeclinedBackup();
        DeleteNormalFile(StateFileName());
        // Its progress log goes with it: a log only ever applies to the
        // document it was begun for, so one left behind is litter.
        DeleteNormalFile(statedoc::BackupProgressPath(StateFileName()).string());
      }
      break;
  }
  if (pc_state_found == 0) return kEnvNothing;
  // The map-data code's check of a finished run, unless a test replaced it.
  const int32_t finished = FinishedRunCheck(current_setup, card_setup);
  if (finished != 0) return finished;
  if (MatchesSelectedDevice(current_setup))
    return current_setup.eUpgradeStep == kStepFinished ? kEnvMergeNew : AskResume(current_setup);
  return kEnvNothing;
}

void CSetupInfo::DeleteStateFiles() {
  // The card's file, removed from the card's root through no link.
  const std::string path = card_state_xml == 1 ? ManagerXmlPath() : ManagerBinPath();
  CFileManager* fm = CFileManager::GetInstance();
  if (!path.empty() && fm) ForceDeleteFileBelow(fm->GetAppRoot(), path);
}

}  // namespace velor
