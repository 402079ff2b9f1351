#include "common/device/BackupSet.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>
#include <system_error>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/device/SetupInfo.h"
#include "common/device/StateFiles.h"
#include "common/device/UpgradePages.h"
#include "common/device/Win32Error.h"
#include "common/platform/confined.h"
#include "common/platform/folder_reader.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/platform/worker_call.h"
#include "common/service/LogManager.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"

namespace velor {

CList_BACKUPEXINFO::Span CList_BACKUPEXINFO::Keep(std::string_view s) {
  const Span span{text_.size(), s.size()};
  text_.append(s);
  return span;
}

uint32_t CList_BACKUPEXINFO::AddFolder(std::string_view prefix) {
  folders_.push_back(Keep(prefix));
  return static_cast<uint32_t>(folders_.size() - 1);
}

void CList_BACKUPEXINFO::AddFile(uint32_t folder, std::string_view name, uint64_t size) {
  if (name.size() > UINT16_MAX) {
    _BACKUPEXINFO e;
    e.FileSize = size;
    e.FileName = name;
    e.FilePath = std::string(Text(folders_[folder].offset, folders_[folder].size)) + std::string(name);
    push_back(e);
    return;
  }
  slots_.push_back({size, Keep(name).offset, folder, static_cast<uint16_t>(name.size()), 0});
}

void CList_BACKUPEXINFO::AddEmptyFolder(uint32_t folder, std::string_view name) {
  AddFile(folder, name, 0);
  if (slots_.back().folder == kWhole) {
    whole_.back().bFolder = 1;
  } else {
    slots_.back().is_folder = 1;
  }
}

void CList_BACKUPEXINFO::push_back(const _BACKUPEXINFO& e) {
  whole_.push_back(e);
  slots_.push_back({0, whole_.size() - 1, kWhole, 0, 0});
}

_BACKUPEXINFO CList_BACKUPEXINFO::at(size_t i) const {
  const Slot& slot = slots_.at(i);
  if (slot.folder == kWhole) return whole_[slot.name];
  _BACKUPEXINFO e;
  e.FileSize = slot.size;
  e.bFolder = slot.is_folder;
  const std::string_view name = Text(slot.name, slot.name_size);
  const Span folder = folders_[slot.folder];
  e.FileName = name;
  e.FilePath.reserve(folder.size + name.size());
  e.FilePath.append(Text(folder.offset, folder.size)).append(name);
  return e;
}

void CList_BACKUPEXINFO::AppendTo(std::vector<_BACKUPEXINFO>& out) const {
  out.reserve(out.size() + size());
  for (size_t i = 0; i < size(); ++i) out.push_back(at(i));
}

void CList_BACKUPEXINFO::RemoveAllEntries() {
  // The buffers go too: a set of a full card is megabytes.
  std::vector<Slot>().swap(slots_);
  std::vector<Span>().swap(folders_);
  std::string().swap(text_);
  std::vector<_BACKUPEXINFO>().swap(whole_);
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

// The application root as the classification compares it, ending with '/';
// empty when there is none (never "/", below which every path would lie).
std::string ComparableRoot() {
  CFileManager* fm = CFileManager::GetInstance();
  std::string r = fm ? Comparable(fm->GetAppRoot()) : std::string();
  if (!r.empty() && r.back() != '/') r += '/';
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
  s.backup.clear();
  list.AppendTo(s.backup);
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
    auto strings = [](auto names) { return std::vector<std::string>(names.begin(), names.end()); };
    if (off) {
      kept = needles(kUserDataNames);
      kept.push_back(root + "velor3d/velordata");
      inside = needles(kKeptInside);
      return;
    }
    device_names = strings(kDeviceNames);
    device_names.push_back(target == 2 ? "velor3d/mapdata" : "v3ds/mapdata");
    exception_names =
        strings(std::array<std::string_view, 4>{"velordata", "velorgame", "velor3d/velordata", "velorcalltaxi_client"});
    device = needles(device_names);
    exceptions = needles(exception_names);
  }

  std::string root = ComparableRoot();
  std::string root_velor3d = root + "velor3d";
  bool use_backup = UseBackup();
  int32_t target = CAppState::GetInstance() ? CAppState::GetInstance()->chosen_product.TSType : -1;
  // The names looked for after the root, and the same with the root before
  // them (the needles).
  std::vector<std::string> device_names, exception_names;
  std::vector<std::string> device, exceptions, kept, inside;

  // Whether needle n occurs in path at p as a whole name: the name ends
  // where the path or a component ends. A name that ends with '.' is the
  // start of a file name ("full_quokka-ota-qka.") and matches as such.
  static bool WholeNameAt(const std::string& path, size_t p, const std::string& n) {
    const size_t end = p + n.size();
    return end == path.size() || path[end] == '/' || (!n.empty() && n.back() == '.');
  }

  static bool Has(const std::string& path, const std::vector<std::string>& needles, bool whole = false) {
    for (const std::string& n : needles)
      for (size_t p = path.find(n); p != std::string::npos; p = path.find(n, p + 1))
        if (!whole || WholeNameAt(path, p, n)) return true;
    return false;
  }

  int Excluded(const std::string& path_in) const { return ExcludedComparable(Comparable(path_in)); }

  // path: already as Comparable gives it.
  int ExcludedComparable(const std::string& path) const {
    // Without an application root nothing can be told the device's: nothing
    // is left out of the backup (the walk refuses to run at all).
    if (root.empty()) return 0;
    if (!use_backup) {
      if (path == root || path == std::string_view(root).substr(0, root.size() - 1)) return 0;
      if (Has(path, kept)) return 0;
      return path.find(".uid") != std::string::npos ? 0 : 1;
    }
    // A device folder is matched by its whole name: "velor" is the device's
    // folder, "velor3d" the application's, whose devinfo.bin is the card's
    // identity and goes through the backup.
    if (!Has(path, device, true)) return 0;
    const bool exception = Has(path, exceptions) || path == root_velor3d;
    return exception ? 0 : 1;
  }

  // Where the root's text occurs in a folder's comparable path with its
  // trailing '/' (at 0 on every ordinary card). The root's text ends with
  // '/', so in the path of an entry of that folder whose name holds no
  // separator it occurs only there; a needle, the root and a name, can then
  // start only there, and the entry's test is a comparison at those places
  // instead of a search of the whole path for each needle.
  std::vector<size_t> RootsIn(const std::string& folder) const {
    std::vector<size_t> at;
    for (size_t p = folder.find(root); p != std::string::npos; p = folder.find(root, p + 1)) at.push_back(p);
    return at;
  }

  bool HasAt(const std::string& path, const std::vector<size_t>& roots, const std::vector<std::string>& names,
             bool whole = false) const {
    for (size_t p : roots)
      for (const std::string& n : names)
        if (path.compare(p + root.size(), n.size(), n) == 0 &&
            (!whole || WholeNameAt(path, p + root.size(), n)))
          return true;
    return false;
  }

  // ExcludedComparable for the path of an entry, without separators in its
  // name, of a folder whose roots RootsIn gave.
  int ExcludedAt(const std::string& path, const std::vector<size_t>& roots) const {
    if (!use_backup) return ExcludedComparable(path);
    if (!HasAt(path, roots, device_names, true)) return 0;
    const bool exception = HasAt(path, roots, exception_names) || path == root_velor3d;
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
  if (classifier.root.empty()) {
    VELOR_LOG("백업 대상 파일 계산중 에러 : 애플리케이션 루트 없음");
    return Win32ErrorFromErrno(EINVAL);
  }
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
  // The folder enters the list with its first kept entry.
  uint32_t folder_index = UINT32_MAX;
  auto folder_in_list = [&] {
    if (folder_index == UINT32_MAX) folder_index = walk.list.AddFolder(prefix);
    return folder_index;
  };
  // The comparable form of each entry's path: the folder's, computed once,
  // and the entry's name in lower case, in one buffer for the whole folder.
  std::string cmp = !comparable.empty() && comparable.back() == '/' ? comparable : comparable + "/";
  const size_t cmp_base = cmp.size();
  const std::vector<size_t> roots = walk.classifier.RootsIn(cmp);
  while (dir.Next()) {
    // The window that asked for the walk is going: the rest is not wanted.
    if (platform::WorkerCall::StopAsked()) return WalkError(std::make_error_code(std::errc::operation_canceled));
    ++*seen;
    const char* name = dir.name();
    const struct stat& st = dir.status();
    cmp.resize(cmp_base);
    bool separator = false;
    for (const char* c = name; *c; ++c) {
      const char k = ComparableChar(*c);
      separator |= k == '/';
      cmp += k;
    }
    const int verdict =
        separator ? walk.classifier.ExcludedComparable(cmp) : walk.classifier.ExcludedAt(cmp, roots);
    const bool excluded = verdict == 1;
    if (excluded && !(S_ISDIR(st.st_mode) && walk.classifier.HoldsKept(cmp))) continue;
    if (S_ISLNK(st.st_mode)) continue;  // never followed, never copied
    if (walk.attributes.Of(dir.fd(), name, st, prefix) & platform::kAttrSystem) continue;
    if (S_ISDIR(st.st_mode)) {
      std::string path = prefix + name;
      if (!excluded && MapDataIsContentsFolder(path) == 1) continue;
      platform::FolderReader child(dir, name);
      if (child.error() != 0) return WalkError(std::error_code(child.error(), std::generic_category()));
      size_t child_seen = 0;
      // An empty kept folder is one entry of its own; it has no entries that
      // could come before it.
      const int rc = CollectEntries(child, path, cmp, walk, &child_seen);
      if (child_seen == 0 && !excluded) walk.list.AddEmptyFolder(folder_in_list(), name);
      if (rc != 0) return rc;
    } else if (S_ISREG(st.st_mode)) {
      const auto size = static_cast<uint64_t>(st.st_size);
      walk.setup.BackupSize += size;
      walk.setup.TotBackupCnt += 1;
      walk.list.AddFile(folder_in_list(), name, size);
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
  if (user->resumed_backup_answer.load() != 0) {
    for (const _BACKUPEXINFO& e : s.backup) list.push_back(e);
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
  if (list.empty()) return 1;
  FillTable(Current(), list);
  return 1;
}

int MapDataReplaceBackupTable(const CList_BACKUPEXINFO& list) {
  _SETUPINFO& s = Current();
  s.Format = 0;
  s.BackupInstallDone = 0;
  FillTable(s, list);
  const std::string path = UpgradeStatePath();
  // The download jobs go on marking items while the backup set changes.
  if (path.empty() || !CVelorParser::WriteSetupInfoList(path, GetSetupInfo()->CurrentSetupCopy()))
    VELOR_LOG("업그레이드 상태 저장 실패");
  if (CopyStateToCard() == 0) VELOR_LOG("Manager.xml 카드 복사 실패");
  return 1;
}

namespace {

std::string PathKey(const std::string& path) {
  std::string k = paths::CollapseSlashes(paths::ToSlashes(path));
  while (k.size() > 1 && k.back() == '/') k.pop_back();
  return k;
}

// The copy of old still holds the card's entry now: a folder is a folder;
// a file has its size and was not written after its copy was made (the copy
// keeps the card file's time, or has its own later one).
// The card's file is looked at below the card's root through no link.
bool CopyStillCurrent(const _BACKUPEXINFO& old, const _BACKUPEXINFO& now, const std::string& root) {
  if (old.bFolder != 0 || now.bFolder != 0) return old.bFolder != 0 && now.bFolder != 0;
  if (old.FileSize != now.FileSize) return false;
  struct stat card {}, copy {};
  if (platform::StatBelow(root, paths::ToSlashes(now.FilePath), &card) != 0 ||
      ::lstat(paths::ToSlashes(old.BackupPath).c_str(), &copy) != 0)
    return false;
  if (!S_ISREG(copy.st_mode) || static_cast<uint64_t>(copy.st_size) != old.FileSize) return false;
  return card.st_mtim.tv_sec < copy.st_mtim.tv_sec ||
         (card.st_mtim.tv_sec == copy.st_mtim.tv_sec && card.st_mtim.tv_nsec <= copy.st_mtim.tv_nsec);
}

}  // namespace

BackupRefresh MapDataRefreshBackupTable(std::vector<_BACKUPEXINFO>& table, const std::string& root,
                                        bool format_began, bool ran_to_its_end) {
  BackupRefresh r;
  CList_BACKUPEXINFO fresh;
  _SETUPINFO counts;
  const Classifier classifier;
  Walk walk{fresh, classifier, platform::TreeAttributes(root), counts};
  platform::FolderReader dir(root);
  size_t seen = 0;
  // A card that cannot be read whole is left as the table says.
  if (dir.error() != 0 || CollectEntries(dir, root, Comparable(root), walk, &seen) != 0) return r;
  r.walked = true;
  std::map<std::string, size_t> old_at;
  for (size_t i = 0; i < table.size(); ++i) old_at.emplace(PathKey(table[i].FilePath), i);
  std::vector<bool> on_card(table.size(), false);
  std::vector<_BACKUPEXINFO> out;
  out.reserve(fresh.size());
  for (size_t n = 0; n < fresh.size(); ++n) {
    _BACKUPEXINFO now = fresh.at(n);
    const auto it = old_at.find(PathKey(now.FilePath));
    if (it != old_at.end()) {
      const _BACKUPEXINFO& old = table[it->second];
      on_card[it->second] = true;
      if (old.bBackup != 0 && CopyStillCurrent(old, now, root)) {
        out.push_back(old);
        continue;
      }
      // The member chose to skip it when the backup ran: it stays skipped.
      if (old.bBackup == 0 && ran_to_its_end) {
        r.still_skipped.push_back(out.size());
        out.push_back(old);
        continue;
      }
      // Changed on a card whose format began: which of the two is the
      // member's cannot be told. Both are kept: the old copy stays in the
      // backup folder, and the card's file, backed up under a name of its
      // own, is put back after it.
      if (old.bBackup != 0 && format_began) {
        out.push_back(old);
        r.kept_both.push_back(now.FilePath);
      }
    }
    out.push_back(now);
  }
  // Entries the card no longer holds: a format that began may have taken
  // them, and they are put back; on a card never formatted the member
  // removed them since.
  if (format_began)
    for (size_t i = 0; i < table.size(); ++i)
      if (!on_card[i] && table[i].bBackup != 0) out.push_back(table[i]);
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i].bBackup == 0 && !std::binary_search(r.still_skipped.begin(), r.still_skipped.end(), i))
      r.left_to_copy = true;
  table = std::move(out);
  return r;
}

bool MapDataCheckRecounts() {
  CAppState* state = CAppState::GetInstance();
  return state && CUserInfo::GetInstance() && state->GetSelectedDeviceKind() == 1;
}

int MapDataCheckBeforeUpgrade(int32_t type, CList_BACKUPEXINFO& list) {
  return MapDataCheckCountedBeforeUpgrade(type, list, MapDataCheckRecounts() ? MapDataComputeBackupSize(list) : 0);
}

int MapDataCheckCountedBeforeUpgrade(int32_t type, CList_BACKUPEXINFO& list, int counted) {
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
      refresh();
      return counted;
    }) == 1;
    // The check decides on the room for a firmware image; that decision is
    // the setup's, not the copy's.
    s.FirmWareInstall = space.FirmWareInstall;
    if (passed) {
      if ((type == 0 || type == 7) && user->resumed_backup_answer.load() == 0) MapDataStoreBackupTable(list);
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
    // A restored file is the card's: looked at below the root of the volume
    // its path names, through no link, so that a file the card reaches
    // through a link to the PC's disk does not count as restored.
    const auto volume = platform::VolumeOf(path);
    struct stat st {};
    const int looked = volume ? platform::StatBelow(volume->root, path, &st) : ENOENT;
    if (looked == 0 && S_ISDIR(st.st_mode)) continue;
    if (looked != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != e.FileSize) return 0;
  }
  return 1;
}

std::vector<size_t> MapDataMissingBackupCopies() {
  CVelorParser* parser = CVelorParser::GetInstance();
  const _BACKUPSTATEINFO& doc = parser->BackupStateInfo;
  // Once the backup has run to its end, an entry it did not copy is one the
  // member chose to skip: nothing of it is expected in the folder. Only a
  // card whose format began before its backup was complete has lost files
  // no copy holds.
  const bool copies_unknown = doc.BackupDone == 0 && doc.Format != 0;
  const std::string folder = paths::ToSlashes(doc.BackupFolder);
  std::vector<size_t> missing;
  size_t index = 0;
  for (const _BACKUPXMLINFO& e : parser->BackupStateList) {
    const size_t i = index++;
    if (e.bFolder != 0 || e.bInstall != 0) continue;
    if (e.bBackup == 0) {
      if (copies_unknown) missing.push_back(i);
      continue;
    }
    // The copy must lie in the document's backup folder.
    const std::string copy = paths::CollapseSlashes(paths::ToSlashes(e.BackupPath));
    const auto p = PathInsideFolder(folder, copy);
    if (!p || !FileWithSize(*p, e.FileSize)) missing.push_back(i);
  }
  return missing;
}

int MapDataVerifyBackupCopies() { return MapDataMissingBackupCopies().empty() ? 1 : 0; }

void MapDataPassOverBackupEntries(const std::vector<size_t>& entries) {
  size_t index = 0;
  for (_BACKUPXMLINFO& e : CVelorParser::GetInstance()->BackupStateList)
    if (std::binary_search(entries.begin(), entries.end(), index++)) e.bBackup = 0;
}

}  // namespace velor
