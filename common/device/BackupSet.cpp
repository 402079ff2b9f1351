#include "common/device/BackupSet.h"

#include <sys/mman.h>

#include <array>
#include <cerrno>
#include <new>
#include <filesystem>
#include <string_view>
#include <vector>
#include <system_error>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/device/SetupInfo.h"
#include "common/device/StateFiles.h"
#include "common/device/UpgradePages.h"
#include "common/device/Win32Error.h"
#include "common/platform/folder_reader.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/service/LogManager.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"

namespace velor {

namespace {
constexpr size_t kArenaBlock = size_t{2} << 20;
}  // namespace

void* BackupEntryArena::do_allocate(size_t bytes, size_t alignment) {
  auto aligned = [&](char* p) {
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + alignment - 1) & ~(uintptr_t{alignment} - 1));
  };
  if (next_) {
    char* p = aligned(next_);
    if (p <= end_ && static_cast<size_t>(end_ - p) >= bytes) {
      next_ = p + bytes;
      return p;
    }
  }
  // A new block: mapped with room to start it on a 2 MiB boundary.
  const size_t size = (bytes + alignment + kArenaBlock - 1) / kArenaBlock * kArenaBlock;
  const size_t mapped = size + kArenaBlock;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  char* base = static_cast<char*>(raw);
  char* start = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + kArenaBlock - 1) & ~(kArenaBlock - 1));
  if (start > base) ::munmap(base, static_cast<size_t>(start - base));
  if (char* tail = start + size; tail < base + mapped) ::munmap(tail, static_cast<size_t>(base + mapped - tail));
  ::madvise(start, size, MADV_HUGEPAGE);  // a hint; without huge pages it is an ordinary block
  blocks_.push_back({start, size});
  char* p = aligned(start);
  next_ = p + bytes;
  end_ = start + size;
  return p;
}

void BackupEntryArena::Release() {
  for (const Block& b : blocks_) ::munmap(b.base, b.size);
  blocks_.clear();
  next_ = end_ = nullptr;
}

namespace {

namespace fs = std::filesystem;
using text::Format;

constexpr std::array<std::string_view, 19> kDeviceNames = {
    "velor3d/mapdata", "velor3d/res",   "mapdata",     "velor",
    "gps",             "pns",           "벨로르 se 사용 설명서",  "제품 사용 설명서",
    "알기쉬운 자동차 상식",       "rallyplus",     "rally",       "ce_manager",
    "velorefc",        "autorun.inf",   "lost.dir",    "android/data/com.cooliris.media/cache",
    "full_quokka-ota-qka.", "vcdata_pv", "drivex"};
constexpr std::array<std::string_view, 3> kUserDataNames = {"velordata", "cardiary", "vbox"};
// Kept user data below a folder that is not kept itself.
constexpr std::array<std::string_view, 1> kKeptInside = {"velor3d/velordata"};

bool UseBackup() {
  CUserInfo* user = CUserInfo::GetInstance();
  return user && user->use_backup.load() != 0;
}

// A path as the classification compares it: '/' separators, doubled ones
// made single, lower case.
char ComparableChar(char c) {
  if (c == '\\') return '/';
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Comparable(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (char c : p) {
    c = ComparableChar(c);
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

// The application root as the classification compares it, ending with '/'.
std::string ComparableRoot() {
  CFileManager* fm = CFileManager::GetInstance();
  std::string r = fm ? Comparable(fm->GetAppRoot()) : std::string();
  if (r.empty() || r.back() != '/') r += '/';
  return r;
}

_SETUPINFO& Current() { return GetSetupInfo()->current_setup; }

int32_t WalkError(const std::error_code& ec) {
  const int32_t code = Win32ErrorFromErrno(ec.value() ? ec.value() : EIO);
  VELOR_LOG(Format("백업 대상 파일 계산중 에러 : %d", code));
  return code;
}

bool FileWithSize(const fs::path& p, uint64_t size) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return false;
  const auto n = fs::file_size(p, ec);
  return !ec && n == size;
}

void FillTable(_SETUPINFO& s, const CList_BACKUPEXINFO& list) {
  s.backup.assign(list.entries.begin(), list.entries.end());
  s.TotBackupCnt = static_cast<uint32_t>(s.backup.size());
}

}  // namespace

namespace {

// What the classification reads besides the path, taken once per walk, with
// the names it looks for built once: the walk classifies every entry.
struct Classifier {
  Classifier() {
    const bool off = !use_backup;
    auto needles = [&](auto names) {
      std::vector<std::string> out;
      for (std::string_view name : names) out.push_back(root + std::string(name));
      return out;
    };
    if (off) {
      kept = needles(kUserDataNames);
      kept.push_back(root + "velor3d/velordata");
      inside = needles(kKeptInside);
      return;
    }
    device = needles(kDeviceNames);
    device.push_back(root + (target == 2 ? "velor3d/mapdata" : "v3ds/mapdata"));
    exceptions = needles(std::array<std::string_view, 4>{"velordata", "velorgame", "velor3d/velordata",
                                                         "velorcalltaxi_client"});
  }

  std::string root = ComparableRoot();
  bool use_backup = UseBackup();
  int32_t target = CAppState::GetInstance() ? CAppState::GetInstance()->chosen_product.TSType : -1;
  std::vector<std::string> device, exceptions, kept, inside;

  static bool Has(const std::string& path, const std::vector<std::string>& needles) {
    for (const std::string& n : needles)
      if (path.find(n) != std::string::npos) return true;
    return false;
  }

  int Excluded(const std::string& path_in) const { return ExcludedComparable(Comparable(path_in)); }

  // path: already as Comparable gives it.
  int ExcludedComparable(const std::string& path) const {
    if (!use_backup) {
      if (path == root || path == std::string_view(root).substr(0, root.size() - 1)) return 0;
      if (Has(path, kept)) return 0;
      return path.find(".uid") != std::string::npos ? 0 : 1;
    }
    if (!Has(path, device)) return 0;
    const bool exception = Has(path, exceptions) || path == root + "velor3d";
    return exception ? 0 : 1;
  }

  // A folder that is not kept itself but holds what is kept (with the backup
  // off, the application folder around the user's data in it): the walk
  // goes through it without recording it.
  // path: already as Comparable gives it.
  bool HoldsKept(const std::string& path) const {
    for (const std::string& n : inside)
      if (n.size() > path.size() && n.compare(0, path.size(), path) == 0 && n[path.size()] == '/') return true;
    return false;
  }
};

struct Walk {
  CList_BACKUPEXINFO& list;
  const Classifier& classifier;
  platform::TreeAttributes attributes;
  _SETUPINFO& setup;
};

int CollectEntries(platform::FolderReader& dir, const std::string& folder, const std::string& comparable, Walk& walk,
                   size_t* seen);

}  // namespace

int MapDataIsExcludedFromBackup(const std::string& path) { return Classifier().Excluded(path); }

int MapDataIsContentsFolder(const std::string& path) {
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  if (!UseBackup() || !state || parser->VboxContentsList.empty()) return 0;
  // The path without the drive: from the separator after the mount root on.
  std::string drive = state->GetSelectedDrive();
  std::string rest = Comparable(path);
  const std::string d = Comparable(drive);
  if (!d.empty() && rest.rfind(d, 0) == 0) rest = "/" + rest.substr(d.size());
  rest = paths::CollapseSlashes(rest);
  while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
  for (const _VBOXCONTENTSLIST& r : parser->VboxContentsList) {
    std::string folder = Comparable(r.ExtractPath);
    if (folder.empty() || folder == "/") continue;
    if (folder.front() != '/') folder = "/" + folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder == rest) return 1;
  }
  return 0;
}

bool MapDataFolderHasEntries(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) return false;
  fs::directory_iterator it(path, ec);
  return !ec && it != fs::directory_iterator();
}

int MapDataCollectBackupEntries(const std::string& folder, CList_BACKUPEXINFO& list) {
  const Classifier classifier;
  Walk walk{list, classifier, platform::TreeAttributes(folder), Current()};
  platform::FolderReader dir(folder);
  if (dir.error() != 0) return WalkError(std::error_code(dir.error(), std::generic_category()));
  size_t seen = 0;
  return CollectEntries(dir, folder, Comparable(folder), walk, &seen);
}

namespace {

// One folder of the walk, read through its open descriptor: one fstatat per
// entry, attributes only where the file system has them. *seen counts every
// name the folder holds (kept or not), which tells an empty folder.
int CollectEntries(platform::FolderReader& dir, const std::string& folder, const std::string& comparable, Walk& walk,
                   size_t* seen) {
  const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
  // The comparable form of each entry's path: the folder's, computed once,
  // and the entry's name in lower case, in one buffer for the whole folder.
  std::string cmp = !comparable.empty() && comparable.back() == '/' ? comparable : comparable + "/";
  const size_t cmp_base = cmp.size();
  while (dir.Next()) {
    ++*seen;
    const char* name = dir.name();
    const struct stat& st = dir.status();
    std::string path = prefix + name;
    cmp.resize(cmp_base);
    for (const char* c = name; *c; ++c) cmp += ComparableChar(*c);
    const bool excluded = walk.classifier.ExcludedComparable(cmp) == 1;
    if (excluded && !(S_ISDIR(st.st_mode) && walk.classifier.HoldsKept(cmp))) continue;
    if (S_ISLNK(st.st_mode)) continue;  // never followed, never copied
    if (walk.attributes.Of(dir.fd(), name, st, path) & platform::kAttrSystem) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!excluded && MapDataIsContentsFolder(path) == 1) continue;
      platform::FolderReader child(dir, name);
      if (child.error() != 0) return WalkError(std::error_code(child.error(), std::generic_category()));
      size_t child_seen = 0;
      // An empty kept folder is one entry of its own; it has no entries that
      // could come before it.
      const int rc = CollectEntries(child, path, cmp, walk, &child_seen);
      if (child_seen == 0 && !excluded) {
        _BACKUPEXINFO& e = walk.list.entries.emplace_back();
        e.bFolder = 1;
        e.FileName = name;
        e.FilePath = std::move(path);
      }
      if (rc != 0) return rc;
    } else if (S_ISREG(st.st_mode)) {
      const auto size = static_cast<uint64_t>(st.st_size);
      walk.setup.BackupSize += size;
      walk.setup.TotBackupCnt += 1;
      _BACKUPEXINFO& e = walk.list.entries.emplace_back();
      e.FileSize = size;
      e.FileName = name;
      e.FilePath = std::move(path);
    }
  }
  if (dir.error() != 0) return WalkError(std::error_code(dir.error(), std::generic_category()));
  return 0;
}

}  // namespace

int MapDataComputeBackupSize(CList_BACKUPEXINFO& list) {
  list.RemoveAllEntries();
  CAppState* state = CAppState::GetInstance();
  CUserInfo* user = CUserInfo::GetInstance();
  if (!state || !user) return 0;
  _SETUPINFO& s = Current();
  const std::string root = state->GetSelectedDrive();
  if (user->resume_run.load() != 0) {
    list.entries.assign(s.backup.begin(), s.backup.end());
    return 0;
  }
  s.BackupSize = 0;
  s.TotBackupCnt = 0;
  if (CFileManager* fm = CFileManager::GetInstance()) s.BackupFolder = fm->MakeBackupFolderName();
  if (text::WToI(state->chosen_product.MemoryType) != 0 && state->chosen_product.TSType != -1) {
    s.Format = 1;
    s.BackupInstallDone = 0;
    return 0;
  }
  if (root.empty()) return 0;
  return MapDataCollectBackupEntries(root, list);
}

int MapDataStoreBackupTable(const CList_BACKUPEXINFO& list) {
  if (list.entries.empty()) return 1;
  FillTable(Current(), list);
  return 1;
}

int MapDataReplaceBackupTable(const CList_BACKUPEXINFO& list) {
  _SETUPINFO& s = Current();
  s.Format = 0;
  s.BackupInstallDone = 0;
  FillTable(s, list);
  const std::string path = UpgradeStatePath();
  if (path.empty() || !CVelorParser::WriteSetupInfoList(path, s)) VELOR_LOG("업그레이드 상태 저장 실패");
  if (CopyStateToCard() == 0) VELOR_LOG("Manager.xml 카드 복사 실패");
  return 1;
}

int MapDataCheckBeforeUpgrade(int32_t type, CList_BACKUPEXINFO& list) {
  CAppState* state = CAppState::GetInstance();
  CUserInfo* user = CUserInfo::GetInstance();
  if (!state || !user) return 1;
  _SETUPINFO& s = Current();
  FreeSpaceSetup space;
  auto refresh = [&] {
    space.InstallType = s.InstallType;
    space.InstallSize = static_cast<int64_t>(s.InstallSize);
    space.BackupSize = static_cast<int64_t>(s.BackupSize);
    space.ExtractFolder = s.ExtractFolder;
    space.BackupFolder = s.BackupFolder;
    space.FirmWareInstall = s.FirmWareInstall;
  };
  refresh();
  const int32_t kind = state->GetSelectedDeviceKind();
  bool passed = true;
  if (kind == 1) {
    passed = state->CheckBackupFreeSpace(space, [&] {
      const int rc = MapDataComputeBackupSize(list);
      refresh();
      return rc;
    }) == 1;
    // The check decides on the room for a firmware image; that decision is
    // the setup's, not the copy's.
    s.FirmWareInstall = space.FirmWareInstall;
    if (passed) {
      if ((type == 0 || type == 7) && user->resume_run.load() == 0) MapDataStoreBackupTable(list);
      if (type == 4) MapDataReplaceBackupTable(list);
    }
  } else if (kind == 256 || kind == 16) {
    passed = state->CheckDownloadFreeSpace(space) == 1;
    s.FirmWareInstall = passed ? 1 : space.FirmWareInstall;
  }
  if (passed) return 1;
  s.eUpgradeStep = kStepSelection;
  if (IUpgradePages* pages = GetUpgradePages()) pages->ShowPage(0, kPageDeviceSelection);
  return 0;
}

int MapDataTakeOverBackupState() {
  CVelorParser* parser = CVelorParser::GetInstance();
  const _BACKUPSTATEINFO& doc = parser->BackupStateInfo;
  if (IUpgradePages* pages = GetUpgradePages()) pages->SetBackupDone(doc.BackupDone);
  _SETUPINFO& s = Current();
  s.Format = doc.Format;
  s.BackupInstallDone = doc.BackupInstallDone;
  s.BackupFolder = text::CutUtf16(doc.BackupFolder, units::k260);
  s.backup.assign(parser->BackupStateList.begin(), parser->BackupStateList.end());
  s.TotBackupCnt = static_cast<uint32_t>(s.backup.size());
  return 1;
}

int MapDataVerifyBackupFiles() {
  for (const _BACKUPXMLINFO& e : CVelorParser::GetInstance()->BackupStateList) {
    if (e.bInstall == 0) continue;
    const std::string path = paths::ToSlashes(e.FilePath);
    if (IsFolder(path) == kIsFolderYes) continue;
    if (!FileWithSize(path, e.FileSize)) return 0;
  }
  return 1;
}

int MapDataVerifyBackupCopies() {
  CVelorParser* parser = CVelorParser::GetInstance();
  const _BACKUPSTATEINFO& doc = parser->BackupStateInfo;
  const bool card_may_be_empty = doc.BackupDone != 0 || doc.Format != 0;
  const std::string folder = paths::ToSlashes(doc.BackupFolder);
  for (const _BACKUPXMLINFO& e : parser->BackupStateList) {
    if (e.bFolder != 0 || e.bInstall != 0) continue;
    if (e.bBackup == 0) {
      if (card_may_be_empty) return 0;
      continue;
    }
    // The copy must lie in the document's backup folder.
    const std::string copy = paths::CollapseSlashes(paths::ToSlashes(e.BackupPath));
    const auto p = PathInsideFolder(folder, copy);
    if (!p || !FileWithSize(*p, e.FileSize)) return 0;
  }
  return 1;
}

}  // namespace velor
