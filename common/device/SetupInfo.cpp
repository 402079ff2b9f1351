/*
 * Builds the record of one upgrade run from the parser's lists, and checks or deletes the files
 * that record names. PrepareUpgrade is the entry: it fills the header fields, gets the item list
 * from BuildItems, from BuildMergedItems or from the resumed record, and then sums the sizes. A
 * merge reads current_setup as the old list while target_setup grows, and FinishMerge puts the
 * target in its place once the files of dropped items are deleted. The parser's lists and the
 * chosen product must be filled in beforehand. NoteTaken and ProgressCopy let the record be saved
 * while jobs change its items under the item lock.
 */
#include "common/device/SetupInfo.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/device/StateFiles.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/service/ItemFolders.h"
#include "common/service/LogManager.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"

namespace velor {

namespace {

namespace fs = std::filesystem;
using text::CutUtf16;
using text::Format;

// An item of this name takes the other-version branch of MergeMapItems even when its version text
// is unchanged, so its record comes from the parser's list and not from the old entry.
constexpr const char* kMonthlySafetyName = "월별안전운행";

// The application state's own parser goes before the shared instance. The callers here test the
// result for null.
CVelorParser* Parser() {
  CAppState* state = CAppState::GetInstance();
  return state && state->parser ? state->parser : CVelorParser::GetInstance();
}

// Version is left out on purpose of the match: MergeMapItems finds the older entry of an item with
// this and compares the versions afterwards.
bool SameItem(const _SETUPINSTINFO_DN& a, const _MAPDOWNLOADINFO& r) {
  return a.DisplayName == r.DisplayName && a.DisplaySubName == r.DisplaySubName && a.FileName == r.FileName;
}

// The entry with its install table; for type 7 every file counts as not on
// the card, so that it is installed again.
_SETUPINFO_DN TakeOver(const _SETUPINFO_DN& e, int32_t type) {
  _SETUPINFO_DN copy = e;
  if (type == 7)
    for (_SETUPINFO_INST& inst : copy.install) inst.Inst = 0;
  return copy;
}

// A path of the setup ('\' from older files made '/', doubled separators
// made single).
std::string SetupPath(std::string_view p) { return paths::CollapseSlashes(paths::ToSlashes(p)); }

// The item state of a package whose files the run put on the card.
constexpr int32_t kItemInstalled = 6;

// Whether a recorded item is the same package as a new list's item, as the
// service lists it.
bool SamePackage(const _SETUPINSTINFO_DN& a, const _SETUPINSTINFO_DN& b) {
  // VersionPath, MakeVer, the selection flags and the states are not compared, so a difference in
  // those still lets PrepareUpgrade take the old install records over.
  return a.dwMapType == b.dwMapType && a.FileName == b.FileName && a.FilePath == b.FilePath &&
         a.Version == b.Version && a.FileSize == b.FileSize && a.ExtractPath == b.ExtractPath &&
         a.InstallSize == b.InstallSize && a.ServerType == b.ServerType && a.DisplayName == b.DisplayName &&
         a.DisplaySubName == b.DisplaySubName;
}

}  // namespace

// The results go into the saved record, and RoadOfInstallType compares a recorded InstallType with
// the value for kEnvMergeNew. Changing a number here changes how a run recorded earlier is
// resumed.
int32_t StoredInstallType(int32_t type) {
  switch (type) {
    case 4:
      return 2;
    case 6:
      return 3;
    case 7:
      return 4;
    default:
      return 0;
  }
}

uint64_t DecimalBytes(std::string_view t) {
  const std::string s = text::Trim(t);
  // Whole numbers are read as integers first, because a double holds only 53 significant bits:
  // 9007199254740993 would come back as 9007199254740992.
  if (const auto n = text::ParseUInt64(s)) return *n;
  if (s.empty()) return 0;
  char* end = nullptr;
  // Reads as far as the text is numeric, so "12.9" gives 12 and "1e3" gives 1000.
  const double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(d) || d <= 0) return 0;
  // As a double this limit is 2^64. Converting a value that large to uint64_t is undefined
  // behaviour, so it is clamped before the cast.
  if (d >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(d);
}

void ClearSetup(_SETUPINFO& setup) { setup = _SETUPINFO{}; }

std::optional<std::filesystem::path> PathInsideFolder(const std::string& folder, const std::string& p) {
  if (folder.empty() || p.empty()) return std::nullopt;
  const fs::path base = fs::path(folder).lexically_normal();
  // A relative path is taken as relative to the folder, not to the process's working directory.
  if (fs::path(p).is_relative()) return paths::Confine(base, p);
  const fs::path path = fs::path(p).lexically_normal();
  if (!paths::IsWithin(base, path)) return std::nullopt;
  // An absolute path is cut down to its part below the folder, so that it passes the same Confine
  // check as a relative one: "/a/b/c/d.bin" in "/a/b" becomes "c/d.bin".
  const std::string rel = path.lexically_relative(base).string();
  if (rel.empty() || rel == ".") return std::nullopt;
  return paths::Confine(base, rel);
}

CSetupInfo::~CSetupInfo() {
  ClearCardSetup();
  ClearCurrentSetup();
}

void CSetupInfo::ClearCurrentSetup() { ClearSetup(current_setup); }

_SETUPINFO CSetupInfo::CurrentSetupCopy() const {
  std::lock_guard lock(item_mu_);
  return current_setup;
}
void CSetupInfo::NoteTaken(size_t index) {
  if (index >= current_setup.download.size()) return;
  const _SETUPINFO_DN& item = current_setup.download[index];
  // An item that does not qualify has its index erased, so a note from an earlier take of the same
  // slot cannot come back through ProgressCopy. The copy must be made before the state becomes 3,
  // since it is recorded as it stands here.
  if (item.dwMapType == 0 && item.Download != 0 && !item.install.empty())
    taken_unpacked_[index] = item;
  else
    taken_unpacked_.erase(index);
}

_SETUPINFO CSetupInfo::ProgressCopy() const {
  std::lock_guard lock(item_mu_);
  _SETUPINFO copy;
  // Assigns just the header part of the record; the item table is built entry by entry below
  // because held items need different treatment.
  static_cast<_SETUPXMLINFO&>(copy) = current_setup;
  copy.backup = current_setup.backup;
  copy.download.reserve(current_setup.download.size());
  for (size_t i = 0; i < current_setup.download.size(); ++i) {
    const _SETUPINFO_DN& item = current_setup.download[i];
    // State 3 marks an item that an install job holds. Items in other states are copied whole,
    // which is consistent because the jobs change them under this same lock.
    if (item.eDownloadStatus != 3) {
      copy.download.push_back(item);
      continue;
    }
    // The notes are not cleared when the current setup is rebuilt, so an index alone could point
    // to an item of an older list; the file name has to agree as well.
    if (const auto taken = taken_unpacked_.find(i);
        taken != taken_unpacked_.end() && taken->second.FileName == item.FileName) {
      copy.download.push_back(taken->second);
      continue;
    }
    // Only the texts and the fields no job changes are read of it.
    _SETUPINFO_DN& e = copy.download.emplace_back();
    e.enMemSize = item.enMemSize;
    e.DisplayName = item.DisplayName;
    e.DisplaySubName = item.DisplaySubName;
    e.Version = item.Version;
    e.VersionPath = item.VersionPath;
    e.FileName = item.FileName;
    e.FilePath = item.FilePath;
    e.FileSize = item.FileSize;
    e.ExtractPath = item.ExtractPath;
    e.InstallSize = item.InstallSize;
    e.ServerType = item.ServerType;
    e.IsSelectable = item.IsSelectable;
    e.SelectDownload = item.SelectDownload;
    e.dwMapType = item.dwMapType;
    e.MakeVer = item.MakeVer;
    // Stands for the state before the job took the item. With 5 and the install table left empty,
    // CheckItemFiles looks for the package file itself; 1 is the state ResetItem gives.
    e.eDownloadStatus = item.dwMapType == 0 ? 5 : 1;
  }
  return copy;
}

void CSetupInfo::ClearCardSetup() { ClearSetup(card_setup); }

// ---- building the item list ----

int CSetupInfo::PrepareUpgrade(int32_t type) {
  CUserInfo* user = CUserInfo::GetInstance();
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = Parser();
  // The result is 1 here too, so a caller cannot tell from it that no list was built.
  if (!state || !parser) return 1;
  const bool merge = type == 6 || type == 7;
  const bool resume = user && user->resumed_download_answer.load() != 0;
  // A run taken up whole through its backup builds a new list; the packages
  // the interrupted run had installed on a card that is not formatted again
  // keep their records, which the install job checks on the card.
  std::vector<_SETUPINFO_DN> installed;
  // These records must be collected before ClearCurrentSetup empties the list they come from. An
  // item counts only when its InstCnt agrees with its table, so an entry with an incomplete table
  // is installed afresh.
  if (!resume && !merge && user && user->run_taken_up.load() != 0 &&
      CVelorParser::GetInstance()->BackupStateInfo.Format == 1 &&
      MatchesSelectedDevice(current_setup))
    for (const _SETUPINFO_DN& item : current_setup.download)
      if (item.dwMapType == 0 && item.eDownloadStatus == kItemInstalled && !item.install.empty() &&
          item.InstCnt == static_cast<int32_t>(item.install.size()))
        installed.push_back(item);
  // A merge still needs the old list to compare against, and a resumed run may go on with it, so
  // neither clears it.
  if (!resume && !merge) ClearCurrentSetup();
  // A resumed download goes on with the items it recorded, their states and
  // files; only a run without recorded items builds its list anew.
  const bool keep_items = resume && !merge && !current_setup.download.empty();
  if (CFileManager* fm = CFileManager::GetInstance()) fm->PrepareExtractFolder(type);

  _SETUPINFO& s = current_setup;
  s.BinVersion = kSetupBinVersion;
  // MatchesSelectedDevice cuts the product name to the same length before comparing. With a
  // different limit here, a long name would no longer match its own record.
  s.PDAName = CutUtf16(state->chosen_product.Name, units::k32);
  s.InstallType = StoredInstallType(type);
  s.DownloadPath = CutUtf16(state->download_folder, units::k260);
  s.InstallPath = CutUtf16(parser->RecentInstallPath, units::k260);
  s.MapVer = CutUtf16(parser->RecentMapVer, units::k16);
  s.VelorVer = CutUtf16(parser->RecentAppVer, units::k16);
  // In a merge the old build must stay, because MergeAppItem compares it with the offered one.
  // Written here, the new build would make an outdated application look current.
  if (!merge) s.AppBuild = CutUtf16(parser->RecentAppBuild, units::k16);
  s.MemType = state->GetProductCapacityClass();
  // For the moment this is a limit and not a count: the selected data items plus one application.
  // BuildItems reads it and then stores the real number of entries.
  if (!merge && !keep_items) s.MapDnCnt = parser->SelectedCount + 1;
  s.ExtractFolder = CutUtf16(state->extract_folder, units::k260);
  s.Format = 0;
  s.BackupInstallDone = 0;
  s.UseBackup = user ? user->use_backup.load() : 0;

  if (merge)
    BuildMergedItems(type);
  else if (keep_items)
    s.MapDnCnt = static_cast<int32_t>(s.download.size());
  else
    BuildItems();
  // Does work only for a run taken up through its backup; otherwise the collected list is empty.
  // The texts stay those of the new list, and just the states and install records come from the
  // old one.
  for (_SETUPINFO_DN& item : s.download) {
    const auto was = std::find_if(installed.begin(), installed.end(),
                                  [&](const _SETUPINFO_DN& r) { return SamePackage(r, item); });
    if (was == installed.end()) continue;
    item.eDownloadStatus = was->eDownloadStatus;
    item.Download = was->Download;
    item.InstCnt = was->InstCnt;
    item.InstTotalSize = was->InstTotalSize;
    item.install = was->install;
    // A used record is removed, so that two equal items in the new list cannot both claim the same
    // installed files.
    installed.erase(was);
    VELOR_LOG("설치된 항목 이어받기 : " + item.FileName);
  }
  // Runs after the list is final, so the totals hold for a fresh, a merged and a kept list alike.
  SumItemSizes();
  return 1;
}

int CSetupInfo::BuildItems() {
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = Parser();
  _SETUPINFO& s = current_setup;
  // Saved before the field is zeroed: with SelectedCount 3 it is 4, and the loop below stops after
  // 3 data items, leaving room for the application. With 1, no data item is taken.
  const int32_t n = s.MapDnCnt;
  s.download.clear();
  s.MapDnCnt = 0;
  if (n <= 0 || !parser) return 1;

  // Data items, then one application item, then the aerial items.
  for (const _MAPDOWNLOADINFO& r : parser->DownloadList) {
    if (static_cast<int64_t>(s.download.size()) >= n - 1) break;
    if (r.Default == 0) continue;
    CopyFromMapItem(r, s.download.emplace_back());
  }
  // Takes the first selected application record and stops there, so the list holds at most one.
  for (const _APPDOWNLOADINFO& a : parser->AppDownloadList) {
    if (a.Default == 0) continue;
    _SETUPINFO_DN& entry = s.download.emplace_back();
    // The value 1 marks the application entry. MergeAppItem finds the old application by it, and
    // MergeMapItems skips such entries when it looks for data.
    entry.enMemSize = 1;
    CopyFromAppItem(a, entry);
    break;
  }
  if (state && state->chosen_product.AEROType == 1) {
    for (const _MAPDOWNLOADINFO& r : parser->FileItemList) {
      // The entry is added before the selection test, so an aerial item that is not selected still
      // takes up its place and the later ones keep their order by position. These entries come on
      // top of the limit used above.
      _SETUPINFO_DN& entry = s.download.emplace_back();
      if (r.Default == 0) continue;  // stays zero-filled
      CopyFromMapItem(r, entry);
      AddSingleInstallItem(r, entry);
    }
  }
  s.MapDnCnt = static_cast<int32_t>(s.download.size());
  parser->ClearFileItemList();
  return 1;
}

int CSetupInfo::BuildMergedItems(int32_t type) {
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = Parser();
  if (!parser) return 1;
  if (state && state->chosen_product.AEROType == 1) parser->CopyDownloadList();

  ClearSetup(target_setup);
  // Copies the header fields PrepareUpgrade has just set, without the item table. The old items
  // stay in current_setup as the source of the comparison.
  static_cast<_SETUPXMLINFO&>(target_setup) = static_cast<const _SETUPXMLINFO&>(current_setup);
  // The running size of the target table; it is used for the log texts and decides nothing.
  size_t index = 0;
  MergeMapItems(type, index);
  const int ok = MergeAppItem(type, index);
  FinishMerge(type, ok);
  return 1;
}

void CSetupInfo::MergeMapItems(int32_t type, size_t& index) {
  CVelorParser* parser = Parser();
  if (!parser) return;
  auto& table = target_setup.download;
  const auto& old_items = current_setup.download;
  for (const _MAPDOWNLOADINFO& r : parser->DownloadList) {
    // For type 7 an item needs Default set. For the other merge, an item with UserCheck set is
    // considered whatever its Default says, but only to update an old entry; without UserCheck it
    // needs Default and is added when the old list lacks it.
    bool add_when_missing = true;
    if (type == 7) {
      if (r.Default == 0) {
        VELOR_LOG(Format("다운로드 선택 안됨 %s-%s \r\n", r.Version.c_str(), r.DisplayName.c_str()));
        continue;
      }
    } else if (r.UserCheck != 0) {
      add_when_missing = false;
    } else if (r.Default == 0) {
      continue;
    }
    // The old data item of the same name, sub-name and file name.
    size_t found = old_items.size();
    for (size_t i = 0; i < old_items.size(); ++i) {
      // The first match counts, and entries with another enMemSize, such as the application, are
      // passed over even if their names agree.
      if (old_items[i].enMemSize == 0 && SameItem(old_items[i], r)) {
        found = i;
        break;
      }
    }
    if (found == old_items.size()) {
      if (!add_when_missing) continue;
      VELOR_LOG(Format("새로 추가된 데이터 %s-%s   ==> 서비스 인덱스 : %d\r\n", r.DisplayName.c_str(),
                       r.DisplaySubName.c_str(), static_cast<int>(index)));
      CopyFromMapItem(r, table.emplace_back());
      index = table.size();
      continue;
    }
    const _SETUPINFO_DN& e = old_items[found];
    if (r.Version == e.Version && r.DisplayName != kMonthlySafetyName) {
      VELOR_LOG(Format("%d, %s-%s 찾았는데 같은 버전이다. %s-%s ==> 서비스 인덱스 : %d  \r\n", static_cast<int>(found),
                       e.DisplayName.c_str(), r.DisplayName.c_str(), e.Version.c_str(), r.Version.c_str(),
                       static_cast<int>(index)));
      // With a non-zero map type the states come fresh from the parser's list and only the install
      // table is kept. With type 0 the old entry is taken whole, states included.
      if (r.dwMapType != 0) {
        _SETUPINFO_DN& entry = table.emplace_back();
        CopyFromMapItem(r, entry);
        CopyInstallItems(e, entry);
      } else {
        table.push_back(TakeOver(e, type));
      }
    } else {
      VELOR_LOG(Format("%d, %s-%s찾았는데 다른 버전이다. %s-%s  ==> 서비스 인덱스 : %d\r\n", static_cast<int>(found),
                       e.DisplayName.c_str(), r.DisplayName.c_str(), e.Version.c_str(), r.Version.c_str(),
                       static_cast<int>(index)));
      _SETUPINFO_DN& entry = table.emplace_back();
      CopyFromMapItem(r, entry);
      // Must follow CopyFromMapItem, which empties the install table. The target now holds the new
      // version, so when the version text differs DeleteOldItems no longer finds the old one there
      // and deletes its files, unless its map type is 1.
      CopyInstallItems(e, entry);
    }
    index = table.size();
  }
}

int CSetupInfo::MergeAppItem(int32_t type, size_t& index) {
  CVelorParser* parser = Parser();
  // Without an application record the target gets no application entry, and DeleteOldItems then
  // treats the old one as dropped.
  if (!parser || parser->AppDownloadList.empty()) return 0;
  const _APPDOWNLOADINFO& a = parser->AppDownloadList.front();
  // The old application item; a table without one has none to keep.
  const auto& old_items = current_setup.download;
  const _SETUPINFO_DN* last = nullptr;
  size_t last_pos = 0;
  // Searches from the end for the last application entry. Testing before the decrement keeps the
  // unsigned index from wrapping, also when the table is empty.
  for (size_t i = old_items.size(); i-- > 0;) {
    if (old_items[i].enMemSize == 1) {
      last = &old_items[i];
      last_pos = i;
      break;
    }
  }
  auto& table = target_setup.download;
  // Version and build must both agree. The build is the old run's, which PrepareUpgrade left
  // untouched for a merge.
  if (last && a.Version == last->Version && a.Build == current_setup.AppBuild) {
    VELOR_LOG(Format("%d, %s-%s 찾았는데 같은 버전이다 %s-%s ==> 서비스 인덱스 : %d\r\n", static_cast<int>(last_pos),
                     last->DisplayName.c_str(), a.DisplayName.c_str(), last->Version.c_str(), a.Version.c_str(),
                     static_cast<int>(index)));
    table.push_back(TakeOver(*last, type));
  } else {
    if (last) {
      VELOR_LOG(Format("%d, %s-%s 찾았는데 다른 버전이다 %s-%s\r\n", static_cast<int>(last_pos),
                       last->DisplayName.c_str(), a.DisplayName.c_str(), last->Version.c_str(), a.Version.c_str()));
      // Type 0 is passed instead of the run's own type, so the old application's files leave the
      // card in a type 7 run as well, where the card is otherwise skipped.
      DeleteItemFiles(*last, 0);
    }
    // Changed only together with the entry: when the old application is kept, the target keeps the
    // old build copied with the header.
    target_setup.AppBuild = CutUtf16(parser->RecentAppBuild, units::k16);
    _SETUPINFO_DN& entry = table.emplace_back();
    entry.enMemSize = 1;
    CopyFromAppItem(a, entry);
  }
  return 1;
}

void CSetupInfo::FinishMerge(int32_t type, int ok) {
  // Has to come first, because it compares the old list with the target, and the next lines
  // replace the one and empty the other.
  DeleteOldItems(type, ok);
  ClearCurrentSetup();
  current_setup = std::move(target_setup);
  ClearSetup(target_setup);
  _SETUPINFO& s = current_setup;
  s.MapDnCnt = static_cast<int32_t>(s.download.size());
  // A merged run carries no backup, so the old backup entries go, and the UseBackup value
  // PrepareUpgrade took from the user's choice is set back to 0.
  s.backup.clear();
  s.BackupSize = 0;
  s.TotBackupCnt = 0;
  s.UseBackup = 0;
  s.BackupFolder.clear();
}

void CSetupInfo::DeleteOldItems(int32_t type, int /*ok*/) {
  // The target holds exactly what was merged: the application item is in it
  // only when one was merged.
  const auto& kept = target_setup.download;
  auto is_kept = [&](const _SETUPINFO_DN& x) {
    // The version is part of the test, so an item that was updated to a new version counts as not
    // kept in its old one.
    for (const _SETUPINFO_DN& k : kept)
      if (k.DisplayName == x.DisplayName && k.DisplaySubName == x.DisplaySubName && k.Version == x.Version)
        return true;
    return false;
  };
  auto drop = [&](const _SETUPINFO& setup, bool pc_files) {
    for (const _SETUPINFO_DN& x : setup.download) {
      // Files of items with map type 1 are left in place even when the item has dropped out of the
      // list.
      if (is_kept(x) || x.dwMapType == 1) continue;
      VELOR_LOG(Format("DisplayName = %s, DisplaySubName = %s, Version = %s \r\n", x.DisplayName.c_str(),
                       x.DisplaySubName.c_str(), x.Version.c_str()));
      DeleteItemFilesFrom(x, type, pc_files);
    }
  };
  drop(current_setup, true);
  // For type 7 the card is left alone, and PC deletion is off for the card's record, so there
  // would be nothing to do.
  if (type != 7) drop(card_setup, false);
}

void CSetupInfo::SumItemSizes() {
  uint64_t download = 0, install = 0;
  for (const _SETUPINFO_DN& e : current_setup.download) {
    download += DecimalBytes(e.FileSize);
    install += DecimalBytes(e.InstallSize);
  }
  current_setup.DnTotalSize = download;
  current_setup.InstallSize = install;
  if (CVelorParser* parser = Parser()) {
    // The parser's totals are signed, so a sum above the int64_t maximum is capped there and does
    // not turn negative. The setup record keeps the full unsigned value.
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    parser->DownloadTotal = static_cast<int64_t>(std::min(download, kMax));
    parser->InstallTotal = static_cast<int64_t>(std::min(install, kMax));
  }
}

namespace {
// The package fields that map-data and application records share, each cut
// to its field, and no install table.
template <class Src>
void CopyPackage(const Src& r, _SETUPINFO_DN& e) {
  e.DisplayName = CutUtf16(r.DisplayName, units::k32);
  e.Version = CutUtf16(r.Version, units::k32);
  e.VersionPath = CutUtf16(r.VersionPath, units::k64);
  e.FileName = CutUtf16(r.FileName, units::k64);
  e.FilePath = CutUtf16(r.FilePath, units::kItemFilePath);
  e.FileSize = CutUtf16(r.FileSize, units::k128);
  e.ExtractPath = CutUtf16(r.ExtractPath, units::k64);
  e.InstallSize = CutUtf16(r.InstallSize, units::k128);
  e.ServerType = CutUtf16(r.ServerType, units::k2);
  e.MakeVer = CutUtf16(r.MakeVer, units::k16);
  // The two flags change names between the records: UserCheck becomes IsSelectable, and Default
  // becomes SelectDownload.
  e.IsSelectable = r.UserCheck;
  e.Download = r.Download;
  e.SelectDownload = r.Default;
  e.eDownloadStatus = r.eDownloadStatus;
  // Drops whatever table the entry had, so install records must be added after this copy.
  e.install.clear();
  e.InstCnt = 0;
}
}  // namespace

void CSetupInfo::CopyFromMapItem(const _MAPDOWNLOADINFO& r, _SETUPINFO_DN& e) {
  CopyPackage(r, e);
  e.DisplaySubName = CutUtf16(r.DisplaySubName, units::k32);
  e.dwMapType = r.dwMapType;
  e.InstTotalSize = DecimalBytes(e.InstallSize);
}

void CSetupInfo::CopyFromAppItem(const _APPDOWNLOADINFO& a, _SETUPINFO_DN& e) {
  CopyPackage(a, e);
  e.DisplaySubName.clear();
  e.dwMapType = 0;
}

void CSetupInfo::CopyInstallItems(const _SETUPINFO_DN& old_entry, _SETUPINFO_DN& new_entry) {
  new_entry.install = old_entry.install;
  new_entry.InstCnt = static_cast<int32_t>(new_entry.install.size());
}

void CSetupInfo::AddSingleInstallItem(const _MAPDOWNLOADINFO& r, _SETUPINFO_DN& e) const {
  // Other states get no install record, and the entry keeps the empty table CopyFromMapItem left.
  if (r.eDownloadStatus != 5 && r.eDownloadStatus != 6) return;
  CAppState* state = CAppState::GetInstance();
  const auto folder =
      GetAerialDataFolder(state ? state->download_folder : std::string(), r.FilePath, r.DisplayName);
  if (!folder) {
    VELOR_LOG(Format("항공 데이터 폴더 거부 %s", r.FilePath.c_str()));
    return;
  }
  _SETUPINFO_INST inst;
  inst.SrcName = CutUtf16(paths::Join(*folder, SafeComponent(r.FileName)), units::k260);
  // State 6 means the file is already on the card, so its record starts as installed; with state 5
  // it still has to be copied.
  inst.Inst = r.eDownloadStatus == 6 ? 1 : 0;
  // CheckItemFiles compares the file's real size with this number, so it must be the byte count of
  // the file itself.
  inst.Size = DecimalBytes(r.InstallSize);
  inst.Extract = 1;
  e.install.assign(1, inst);
  e.InstCnt = 1;
}

// ---- item files ----

int CSetupInfo::CheckItemFiles(const _SETUPINFO_DN& item, const std::string& folder) const {
  std::error_code ec;
  // Chooses what to check: the files of the install table, or the package file for an item in
  // state 5 that has no table or an InstallSize of zero. An item in another state with an empty
  // table has nothing to check and counts as complete.
  if (item.eDownloadStatus != 5 || (!item.install.empty() && DecimalBytes(item.InstallSize) != 0)) {
    bool sizes_ok = true;
    for (const _SETUPINFO_INST& inst : item.install) {
      if (inst.SrcName.empty()) continue;
      const fs::path p = SetupPath(inst.SrcName);
      const auto st = fs::status(p, ec);
      if (ec || !fs::exists(st)) return 0;
      // A folder needs only to exist; its size is not compared.
      if (fs::is_directory(st)) continue;
      const auto size = fs::file_size(p, ec);
      if (ec || size != inst.Size) sizes_ok = false;
    }
    return sizes_ok ? kItemFilesComplete : 0;
  }
  // The file name comes from a record, so a name that does not stay below the folder is refused
  // and the item counts as incomplete.
  const auto package = paths::Confine(SetupPath(folder), item.FileName);
  if (!package) return 0;
  const fs::path& p = *package;
  const auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return 0;
  if (fs::is_directory(st)) return kItemFilesComplete;
  const auto size = fs::file_size(p, ec);
  return !ec && size == DecimalBytes(item.FileSize) ? kItemFilesComplete : 0;
}

int CSetupInfo::DeleteItemFiles(const _SETUPINFO_DN& item, int32_t type) {
  DeleteItemFilesFrom(item, type, true);
  return 1;
}

void CSetupInfo::DeleteItemFilesFrom(const _SETUPINFO_DN& item, int32_t type, bool pc_files) {
  CAppState* state = CAppState::GetInstance();
  CFileManager* fm = CFileManager::GetInstance();
  if (!state) return;
  // An empty root switches the card part off: for type 7, without a file manager, or with no
  // device selected.
  const std::string root = type != 7 && fm && state->HasSelectedDevice() ? fm->GetAppRoot() : std::string();
  const std::string marker = state->memory_size_text + "MB/";
  for (const _SETUPINFO_INST& inst : item.install) {
    if (inst.SrcName.empty()) continue;
    const std::string src = SetupPath(inst.SrcName);
    bool existed = false;
    if (pc_files) {
      // Only files of this run's extract folder are ours to delete on the PC.
      if (const auto p = fs::path(src).is_absolute() ? PathInsideFolder(state->extract_folder, src)
                                                    : std::nullopt) {
        // A file that cannot be deleted is logged and the loop goes on, so one failure does not
        // keep the others.
        if (ForceDeleteFileBelow(state->extract_folder, p->string(), &existed) != 0)
          VELOR_LOG("로컬 파일 삭제 실패 : " + p->string());
      } else {
        VELOR_LOG("로컬 파일 삭제 거부 : " + src);
      }
    }
    if (type == 7 || root.empty()) continue;
    // The card path is what follows the memory-size folder. With memory text "8192",
    // "/dl/8192MB/a/b.bin" has the marker at 4, and the text from 4 + 7 on is "a/b.bin", looked up
    // below the card's root. A path without the marker has no card counterpart and is skipped.
    const size_t at = src.find(marker);
    if (at == std::string::npos) continue;
    const auto card = paths::ResolveNoCase(root, src.substr(at + marker.size()));
    if (!card) {
      VELOR_LOG("SD 파일 삭제 거부 : " + src);
      continue;
    }
    // Removed from the card's root through no link: a card folder swapped
    // for a link since the name was looked up reaches nothing on the PC.
    if (ForceDeleteFileBelow(root, card->string(), &existed) != 0)
      VELOR_LOG("SD 파일 삭제 실패 : " + card->string());
  }
}

// Puts the item back to waiting for its download. Its names, sizes and map type stay, so it can be
// fetched again from the same record.
void CSetupInfo::ResetItem(_SETUPINFO_DN& item) {
  item.install.clear();
  item.enMemSize = 0;
  item.eDownloadStatus = 1;
  item.Download = 0;
  item.InstCnt = 0;
}

// ---- the object of the user information ----

CSetupInfo* GetSetupInfo(CUserInfo& user) {
  // The deleter is supplied here, where CSetupInfo is a complete type, so the user information can
  // own the object while knowing no more than its name.
  if (!user.setup_info) user.setup_info = {new CSetupInfo(), [](CSetupInfo* p) { delete p; }};
  return user.setup_info.get();
}

CSetupInfo* GetSetupInfo() {
  CUserInfo* user = CUserInfo::GetInstance();
  return user ? GetSetupInfo(*user) : nullptr;
}

}  // namespace velor
