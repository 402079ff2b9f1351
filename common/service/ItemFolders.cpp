/*
 * Turns an item's list fields into confined paths on the card or the PC and compares what lies
 * there with the recorded size and version. Paths take one route: ItemFolder picks the root, Below
 * normalises and confines the part, ItemFile adds the file name, and an empty optional means that
 * a step refused. CheckItemFolder may create folders, while FindItemFiles only looks at the disk.
 * The setup records are shared state owned by the caller, and both FindRecordedVersion and
 * FindAerialData write into them.
 */
#include "common/service/ItemFolders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/platform/folders.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/service/LogManager.h"

namespace velor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAerialModelName = "항공모델링";
constexpr std::string_view kAerialPhotoName = "항공사진";
constexpr std::string_view kAerialFolder = "VelorM_Aero";
constexpr std::string_view kAeroModelWord = "aeromodel";
constexpr std::string_view kAlwaysCurrentPath = "\\1401";

// A path part from a list or a state document as a relative path: '\' made
// '/', doubled separators made single, leading separators dropped (the
// lists write "\mapdata" for "mapdata below the root").
std::string ListRelative(std::string_view p) {
  // Collapsing comes first, so at most one leading separator is left to erase: "\\mapdata\\sub"
  // becomes "/mapdata/sub", then "mapdata/sub".
  std::string s = paths::CollapseSlashes(paths::ToSlashes(p));
  if (!s.empty() && s.front() == '/') s.erase(0, 1);
  return s;
}

// root/rel, confined below root; on the card resolved without regard to
// case. An empty rel names root itself.
std::optional<fs::path> Below(const fs::path& root, std::string_view rel, bool on_card) {
  // An empty root is refused, since joining onto it would give a path relative to the working
  // directory.
  if (root.empty()) return std::nullopt;
  const std::string r = ListRelative(rel);
  if (r.empty()) return root;
  return on_card ? paths::ResolveNoCase(root, r) : paths::Confine(root, r);
}

// The item's folder: on the card the application root and ExtractPath, on
// the PC the aerial-data folder.
std::optional<fs::path> ItemFolder(const _MAPDOWNLOADINFO& item, bool on_card, const ItemPlaces& places) {
  if (on_card) return Below(places.card_app_root, item.ExtractPath, true);
  // The PC folder depends on FilePath and DisplayName; ExtractPath counts only on the card.
  const auto folder = GetAerialDataFolder(places.download_folder, item.FilePath, item.DisplayName);
  if (!folder) return std::nullopt;
  return fs::path(*folder);
}

std::optional<fs::path> ItemFile(const fs::path& folder, std::string_view file_name, bool on_card) {
  // Below would answer an empty name with the folder itself, so a missing file name has to be
  // refused here.
  if (ListRelative(file_name).empty()) return std::nullopt;
  return Below(folder, file_name, on_card);
}

bool IsFile(const fs::path& p) {
  // The error_code overload keeps a failed lookup from throwing; it counts as no file.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Whether the file's size is the decimal size text; a text that is not a
// plain number never matches.
bool HasSize(const fs::path& p, std::string_view size_text) {
  const auto want = text::ParseUInt64(size_text);
  std::error_code ec;
  const uintmax_t have = fs::file_size(p, ec);
  return want && !ec && have == *want;
}

bool EnsureFolder(const fs::path& folder, const ItemPlaces& places) {
  std::error_code ec;
  // The outcome of either creator is not read; the directory test below decides, so a folder that
  // already existed passes too.
  if (places.ensure_folder)
    places.ensure_folder(folder.string());
  else
    platform::CreateFolders(folder);
  if (!fs::is_directory(folder, ec)) return false;
  // A read-only folder gets write access again.
  const auto perms = fs::status(folder, ec).permissions();
  // When the status cannot be read, the permissions are left alone. A failed change does not alter
  // the result, which says only that the folder exists.
  if (!ec && (perms & fs::perms::owner_write) == fs::perms::none)
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add, ec);
  return true;
}

void RecordFolderFailure(const _MAPDOWNLOADINFO& item, const std::string& folder) {
  if (LogManager* log = AppLog()) log->AddErrorRecord(0, "폴더생성", item.FileName, folder, 0);
}

// The count comes from a state record, so it is clamped to the table's real size; zero or a
// negative count gives an empty table and the loops do nothing.
size_t TableSize(const _SETUPINFO& s) {
  return s.MapDnCnt <= 0 ? 0 : std::min(static_cast<size_t>(s.MapDnCnt), s.download.size());
}

}  // namespace

std::string GetAerialCapacityName(std::string_view file_path, std::string_view display_name) {
  if (display_name == kAerialModelName) {
    // The word is searched in the path as given, case included. The empty name returned here makes
    // GetAerialDataFolder answer with the VelorM_Aero folder itself.
    if (file_path.find(kAeroModelWord) == std::string_view::npos) return {};
    // Trailing separators must go before the last one is searched, or the last part would be
    // empty: "\data\aeromodel\set1\" gives "/data/aeromodel/set1" and then "aeromodel/set1".
    std::string p = paths::CollapseSlashes(paths::ToSlashes(file_path));
    while (!p.empty() && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    return std::string(kAeroModelWord) + "/" + last;
  }
  if (display_name == kAerialPhotoName) {
    if (file_path.empty()) return {};
    const std::string upper = text::ToUpperAscii(file_path);
    // Upper-casing lets "64gb" match as well. The larger size is tested first, so a path naming
    // both gives "64GB"; one naming neither falls to "16GB".
    if (upper.find("64GB") != std::string::npos) return "64GB";
    if (upper.find("32GB") != std::string::npos) return "32GB";
    return "16GB";
  }
  return "16GB";
}

std::optional<std::string> GetAerialDataFolder(const std::string& download_folder, std::string_view file_path,
                                               std::string_view display_name) {
  const fs::path aerial = fs::path(paths::Join(download_folder, kAerialFolder));
  const auto folder = Below(aerial, GetAerialCapacityName(file_path, display_name), false);
  if (!folder) return std::nullopt;
  return paths::CollapseSlashes(folder->string());
}

int32_t CheckItemFolder(const _MAPDOWNLOADINFO& item, int32_t on_card, const ItemPlaces& places) {
  const bool card = on_card != 0;
  const auto folder = ItemFolder(item, card, places);
  const auto file = folder ? ItemFile(*folder, item.FileName, card) : std::nullopt;
  // The file name is checked before EnsureFolder runs, so an item with a refused name leaves no
  // new folder behind. The record names the resolved folder, or the raw ExtractPath when no folder
  // could be resolved.
  if (!folder || !file || !EnsureFolder(*folder, places)) {
    RecordFolderFailure(item, folder ? folder->string() : item.ExtractPath);
    return kItemFolderFailed;
  }
  return IsFile(*file) ? kItemFilePresent : kItemFileMissing;
}

std::string FindRecordedVersion(const _MAPDOWNLOADINFO& item, _SETUPINFO& setup) {
  const size_t n = TableSize(setup);
  // The first match decides, even when a later duplicate holds another version.
  for (size_t i = 0; i < n; ++i) {
    _SETUPINFO_DN& e = setup.download[i];
    if (e.dwMapType == 0 || e.DisplayName != item.DisplayName || e.FileName != item.FileName) continue;
    // Writes into the caller's record: after this the entry equals the item's Version, so the
    // version comparison in FindItemFiles succeeds and only the size can still fail.
    if (item.VersionPath == kAlwaysCurrentPath && e.VersionPath == kAlwaysCurrentPath) e.Version = item.Version;
    return e.Version;
  }
  return {};
}

int32_t FindItemFiles(const _MAPDOWNLOADINFO& item, int32_t where, const ItemPlaces& places) {
  const bool card = where == 1;
  const auto folder = ItemFolder(item, card, places);
  const auto file = folder ? ItemFile(*folder, item.FileName, card) : std::nullopt;
  if (!file || !IsFile(*file)) return -1;
  _SETUPINFO* setup = card ? places.card_setup : places.pc_setup;
  // Without a setup record or with an empty table the recorded version is "", which matches only
  // an item whose own Version is empty.
  const std::string recorded = setup && TableSize(*setup) > 0 ? FindRecordedVersion(item, *setup) : std::string();
  return HasSize(*file, item.FileSize) && recorded == item.Version ? 1 : 0;
}

int32_t FindAerialData(const ItemPlaces& places) {
  if (!places.pc_setup) return 1;
  _SETUPINFO& setup = *places.pc_setup;
  const size_t n = TableSize(setup);
  for (size_t i = 0; i < n; ++i) {
    _SETUPINFO_DN& e = setup.download[i];
    if (e.SelectDownload == 0 || e.dwMapType == 0) continue;
    bool present = false;
    // Only entries with status 5 or 6 are looked up on the disk; with another status a selected
    // entry goes straight to 1, even if its file exists.
    if (e.eDownloadStatus == 5 || e.eDownloadStatus == 6) {
      // The base is drive_root, not the card_app_root that ItemFolder uses, so ExtractPath is
      // taken from the selected drive here. Size alone is compared, not the version.
      const auto folder = Below(places.drive_root, e.ExtractPath, true);
      const auto file = folder ? ItemFile(*folder, e.FileName, true) : std::nullopt;
      present = file && IsFile(*file) && HasSize(*file, e.FileSize);
    }
    e.eDownloadStatus = present ? 6 : 1;
    e.Download = present ? 1 : 0;
  }
  return 1;
}

}  // namespace velor
