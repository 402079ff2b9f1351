/*
 * Lists the PC's folders as rows and tree nodes, and keeps the filtered, sorted list that a pane
 * shows. A PcFolderRef goes into EnumerateFolder or EnumerateSubfolders; the desktop and My
 * Computer are put together here, and entries on disk come from ReadEntries. PcListModel::Fill
 * takes the rows, drops what the filter excludes and sorts them, and the model's other methods
 * work on what the last Fill left. Folder contents are read through an open descriptor, so the
 * entries examined belong to the folder that was opened.
 */
#include "datamanager/panes/PcFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/platform/confined.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"

namespace velor::datadeck {

namespace {

// The length must exceed 8, which keeps the subtraction from wrapping and means that a bare
// ".desktop" is not a launcher.
bool IsLauncher(std::string_view name) {
  return name.size() > 8 && text::EqualsNoCase(name.substr(name.size() - 8), ".desktop");
}

std::string DocumentsPath() {
  return ShellItemUtil().PathFromPidl(*SpecialFolderLocation(CSIDL_PERSONAL));
}

// An unset and an empty HOME both give "/", so the result is never empty.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/";
}

std::string Lower(std::string_view s) { return text::ToLowerAscii(s); }

// A volume labelled USB with the root /media/usb/ becomes "USB (/media/usb/)"; one without a label
// is named after its type.
std::string DriveName(const platform::Volume& v) {
  std::string label = v.label;
  if (label.empty()) label = v.type == platform::kDriveRemovable ? "이동식 디스크" : "로컬 디스크";
  return label + " (" + v.root + ")";
}

PcRow DriveRow(const platform::Volume& v) {
  PcRow r;
  r.kind = PcItemKind::kDrive;
  r.name = DriveName(v);
  r.path = v.root;
  r.type_name = v.type == platform::kDriveRemovable ? "이동식 디스크" : "로컬 디스크";
  r.content_type = "inode/mount-point";
  r.system_flag = 1;
  r.drive_flag = 1;
  uint64_t total = 0, free_all = 0, avail = 0;
  // When the space cannot be read the row is still listed, with its two sizes left as they were.
  // StatusText therefore looks at drive_total before it trusts drive_free.
  if (platform::DiskSpace(v.root, &total, &free_all, &avail)) {
    r.drive_total = total;
    r.drive_free = free_all;
  }
  r.attributes = SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
  return r;
}

PcRow MyComputerRow() {
  PcRow r;
  r.kind = PcItemKind::kMyComputer;
  r.name = kNameMyComputer;
  r.type_name = "시스템 폴더";
  r.content_type = "inode/computer";
  r.system_flag = 1;
  r.attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
  return r;
}

PcRow MyDocumentsRow() {
  PcRow r;
  r.kind = PcItemKind::kMyDocuments;
  r.name = kNameMyDocuments;
  r.path = DocumentsPath();
  r.type_name = "시스템 폴더";
  r.content_type = "inode/directory";
  r.special_flag = 1;
  r.attributes = SFGAO_CANCOPY | SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
  return r;
}

// A folder's listing, from its open descriptor (see OpenPcFolder); null when
// it cannot be listed. Closed with closedir, which closes its own descriptor.
DIR* ListOpenFolder(int dir) {
  // Opening "." again gives the listing its own read position and its own descriptor, so the
  // caller can go on using dir for fstatat after closedir.
  const int list_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return nullptr;
  DIR* d = ::fdopendir(list_fd);
  // fdopendir takes over the descriptor only when it succeeds, so on failure it is closed here.
  if (!d) ::close(list_fd);
  return d;
}

// The plain entries of a folder: no dot names, no launchers, no links.
// dirs_only for the tree. false when the folder cannot be opened. A card's
// folder is reached from the card's root and its entries looked at from the
// folder's descriptor: a folder swapped for a link meanwhile is not listed.
bool ReadEntries(const std::string& folder, bool dirs_only, std::vector<PcRow>& out) {
  platform::FolderFd dir;
  if (OpenPcFolder(folder, dir) != 0) return false;
  DIR* d = ListOpenFolder(dir.get());
  if (!d) return false;
  // Renaming or deleting an entry needs write access to the folder that holds it, not to the
  // entry, so one check serves all the rows.
  const bool writable = ::faccessat(dir.get(), ".", W_OK, 0) == 0;
  // The root folder already ends in a slash; this keeps its entries from becoming "//name".
  const std::string base = folder.ends_with('/') ? folder : folder + "/";
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string path = base + name;
    struct stat st {};
    // If the entry cannot be examined, the type from readdir stands in below, and the row is
    // listed without type name, size or time.
    const bool stat_ok = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // A link is not listed, as a shortcut is not: the copies never follow
    // one (its row could only fail), and one on a card may lead off it.
    if (stat_ok ? S_ISLNK(st.st_mode) : e->d_type == DT_LNK) continue;
    const bool is_dir = stat_ok ? S_ISDIR(st.st_mode) : e->d_type == DT_DIR;
    if (dirs_only && !is_dir) continue;
    // Only files are dropped as launchers; a folder whose name ends in .desktop stays in the list.
    if (!is_dir && IsLauncher(name)) continue;
    if (stat_ok && !is_dir && !S_ISREG(st.st_mode)) continue;  // sockets, pipes, devices
    PcRow r;
    r.kind = is_dir ? PcItemKind::kFolder : PcItemKind::kFile;
    r.name = name;
    r.path = path;
    r.is_file = is_dir ? 0 : 1;
    r.attributes = SFGAO_CANCOPY | SFGAO_FILESYSTEM | (is_dir ? SFGAO_FOLDER : 0u);
    if (writable) r.attributes |= SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE;
    if (stat_ok) {
      r.type_name = ShellItemUtil::TypeNameOf(name, is_dir);
      r.content_type = ShellItemUtil::IconNameOf(name, is_dir);
      r.size = is_dir ? 0 : static_cast<uint64_t>(st.st_size);
      r.mtime = st.st_mtime;
    }
    out.push_back(std::move(r));
  }
  ::closedir(d);
  return true;
}

// Stops at the first subfolder found, since only its existence matters. The type from readdir
// saves an fstatat for each entry; that call is made only where the file system reports no type. A
// folder that cannot be opened counts as having none.
bool HasSubfolder(const std::string& folder) {
  platform::FolderFd dir;
  if (OpenPcFolder(folder, dir) != 0) return false;
  DIR* d = ListOpenFolder(dir.get());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (e->d_type == DT_DIR) { found = true; break; }
    if (e->d_type == DT_UNKNOWN) {  // a link is no subfolder (it is not listed)
      struct stat st {};
      if (::fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) { found = true; break; }
    }
  }
  ::closedir(d);
  return found;
}

// Names that differ only in ASCII case are ordered by their bytes, so the result is 0 only for
// identical names and the order does not depend on how the folder was read: B, a, A sort as A, a,
// B.
int CompareNames(const PcRow& a, const PcRow& b) {
  const int c = Lower(a.name).compare(Lower(b.name));
  return c != 0 ? c : a.name.compare(b.name);
}

// Compares instead of subtracting, because a difference of unsigned 64-bit sizes would wrap and
// not fit an int.
template <typename T>
int Three(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

PcFolderRef DesktopRef() { return {PcItemKind::kDesktop, DesktopFolder()}; }
PcFolderRef MyComputerRef() { return {PcItemKind::kMyComputer, ""}; }
PcFolderRef FolderRef(const std::string& path) { return {PcItemKind::kFolder, path}; }

// Returns the first of the two names that is a folder in the home folder, else an empty string,
// which callers have to check. The error_code overload keeps an unreadable path from throwing.
std::string DesktopFolder() {
  const fs::path home = HomeFolder();
  for (const char* name : {"Desktop", "바탕화면"}) {
    std::error_code ec;
    if (fs::is_directory(home / name, ec)) return (home / name).string();
  }
  return {};
}

// The desktop is the empty list, which FolderOfPidl turns back into the desktop. A path that
// yields no list gives an empty one too, so the two cannot be told apart from the result.
ItemIdList PidlOf(const PcFolderRef& folder) {
  switch (folder.kind) {
    case PcItemKind::kDesktop: return {};
    case PcItemKind::kMyComputer: return *SpecialFolderLocation(CSIDL_DRIVES);
    case PcItemKind::kMyDocuments: return *SpecialFolderLocation(CSIDL_PERSONAL);
    default: return ShellItemUtil().PidlFromPath(folder.path).value_or(ItemIdList{});
  }
}

// The special places are tested before the general path, so that they keep their own kind and do
// not become plain folders.
PcFolderRef FolderOfPidl(const ItemIdList& pidl) {
  ShellItemUtil shell;
  if (pidl.empty()) return DesktopRef();
  if (shell.IsMyComputer(pidl)) return MyComputerRef();
  if (shell.IsMyDocuments(pidl)) return {PcItemKind::kMyDocuments, shell.PathFromPidl(pidl)};
  std::string path = shell.PathFromPidl(pidl);
  // Two ids with the computer first means a direct child of My Computer.
  if (pidl.ids.size() == 2 && pidl.ids[0] == kIdComputer) {
    // A volume: its mount root as the volume list writes it.
    if (!path.ends_with('/')) path += '/';
    return {PcItemKind::kDrive, path};
  }
  return FolderRef(path);
}

PcFolderRef PcRow::AsFolder() const {
  switch (kind) {
    case PcItemKind::kMyComputer: return MyComputerRef();
    case PcItemKind::kDesktop: return DesktopRef();
    default: return {kind, path};
  }
}

// Only the last path component counts, and in it only what follows the last dot: /a.jpg/b has no
// extension, and x.tar.jpg counts as .JPG. The games filter passes everything here, because Fill
// decides that case itself.
bool MatchesFilter(std::string_view path, int filter) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  const std::string ext = dot == std::string_view::npos ? std::string() : text::ToUpperAscii(last.substr(dot));
  auto any = [&](std::initializer_list<const char*> list) {
    return std::any_of(list.begin(), list.end(), [&](const char* e) { return ext == e; });
  };
  if (filter == kFilterPictures) return any({".BMP", ".JPG", ".GIF", ".PNG"});
  if (filter == kFilterMusic) return any({".MP3", ".WAV", ".WMV"});
  return true;
}

// The folder's names are searched because the match ignores case, which a direct lookup of one
// spelling would not. The match must itself be a regular file; a link of that name does not count.
bool HoldsGameInfo(const fs::path& folder) {
  platform::FolderFd dir;
  std::vector<std::string> names;
  if (OpenPcFolder(folder.string(), dir) != 0 || platform::FolderNames(dir.get(), &names) != 0) return false;
  for (const std::string& n : names) {
    struct stat st {};
    if (text::EqualsNoCase(n, "Info.tgc") && ::fstatat(dir.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      return true;
  }
  return false;
}

// Only the kinds read from a path can give nullopt. The desktop keeps its two fixed rows even when
// its folder is missing or cannot be read.
std::optional<std::vector<PcRow>> EnumerateFolder(const PcFolderRef& folder) {
  std::vector<PcRow> rows;
  switch (folder.kind) {
    case PcItemKind::kDesktop: {
      rows.push_back(MyComputerRow());
      rows.push_back(MyDocumentsRow());
      if (const std::string desk = DesktopFolder(); !desk.empty()) ReadEntries(desk, false, rows);
      return rows;
    }
    case PcItemKind::kMyComputer:
      for (const platform::Volume& v : platform::ListVolumes()) rows.push_back(DriveRow(v));
      return rows;
    default:
      if (LeadsOffItsCard(folder.path) || !ReadEntries(folder.path, false, rows)) return std::nullopt;
      return rows;
  }
}

// Leaves out the one folder or volume whose path equals hidden_path; the desktop's two fixed nodes
// are not tested. The comparison is of exact text, so a volume must be given as its root is
// written in the volume list.
std::optional<std::vector<PcNode>> EnumerateSubfolders(const PcFolderRef& folder, const std::string& hidden_path) {
  std::vector<PcNode> nodes;
  switch (folder.kind) {
    case PcItemKind::kDesktop: {
      nodes.push_back({kNameMyComputer, MyComputerRef(), 0, true});
      nodes.push_back({kNameMyDocuments, {PcItemKind::kMyDocuments, DocumentsPath()}, 0, HasSubfolder(DocumentsPath())});
      std::vector<PcRow> rows;
      if (const std::string desk = DesktopFolder(); !desk.empty()) ReadEntries(desk, true, rows);
      // The entries arrive in whatever order the file system gives them, so they are sorted before
      // they follow the two fixed nodes.
      std::sort(rows.begin(), rows.end(), [](const PcRow& a, const PcRow& b) { return CompareNames(a, b) < 0; });
      for (const PcRow& r : rows)
        if (r.path != hidden_path) nodes.push_back({r.name, FolderRef(r.path), 1, HasSubfolder(r.path)});
      return nodes;
    }
    case PcItemKind::kMyComputer:
      for (const platform::Volume& v : platform::ListVolumes())
        if (v.root != hidden_path) nodes.push_back({DriveName(v), {PcItemKind::kDrive, v.root}, 0, true});
      return nodes;
    default: {
      std::vector<PcRow> rows;
      if (LeadsOffItsCard(folder.path) || !ReadEntries(folder.path, true, rows)) return std::nullopt;
      std::sort(rows.begin(), rows.end(), [](const PcRow& a, const PcRow& b) { return CompareNames(a, b) < 0; });
      for (const PcRow& r : rows)
        if (r.path != hidden_path) nodes.push_back({r.name, FolderRef(r.path), 1, HasSubfolder(r.path)});
      return nodes;
    }
  }
}

// 0 means that the drive or path could not be examined. The desktop, My Computer and My Documents
// get fixed attributes without any look at the disk.
uint32_t AttributesOf(const PcFolderRef& folder) {
  switch (folder.kind) {
    case PcItemKind::kDesktop:
    case PcItemKind::kMyComputer: return SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
    case PcItemKind::kDrive: {
      struct stat st {};
      return StatPc(folder.path, &st) ? SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_HASSUBFOLDER : 0;
    }
    case PcItemKind::kMyDocuments: return SFGAO_CANCOPY | SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
    default: {
      struct stat st {};
      if (!StatPc(folder.path, &st)) return 0;
      uint32_t a = SFGAO_CANCOPY | SFGAO_FILESYSTEM | (S_ISDIR(st.st_mode) ? SFGAO_FOLDER : 0u);
      platform::FolderFd parent;
      // As in ReadEntries, the right to move, rename or delete comes from the containing folder,
      // here the parent. If that cannot be opened, the item can still be copied.
      if (OpenPcFolder(fs::path(folder.path).parent_path().string(), parent) == 0 &&
          ::faccessat(parent.get(), ".", W_OK, 0) == 0)
        a |= SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE;
      return a;
    }
  }
}

// Folders come before files, except in the drive view. Equal values, and column 0, fall through to
// the names. Sort reverses the whole result for a descending order, so files then come first and
// names run backwards.
int CompareRows(const PcRow& a, const PcRow& b, int column, bool drive_view) {
  if (!drive_view && a.is_file != b.is_file) return a.is_file ? 1 : -1;
  int c = 0;
  switch (column) {
    case 1: c = drive_view ? a.type_name.compare(b.type_name) : Three(a.size, b.size); break;
    case 2: c = drive_view ? Three(a.drive_total, b.drive_total) : a.type_name.compare(b.type_name); break;
    case 3: c = drive_view ? Three(a.drive_free, b.drive_free) : Three(a.mtime, b.mtime); break;
    default: break;
  }
  return c != 0 ? c : CompareNames(a, b);
}

// Turns Unix seconds into 100-nanosecond steps since 1601, the unit of a Windows FILETIME: 0
// becomes 116444736000000000.
std::string FormatModTime(int64_t seconds) {
  constexpr int64_t kEpochDifference = 11644473600LL;  // 1601 to 1970 in seconds
  return FormatListTime(static_cast<uint64_t>(seconds + kEpochDifference) * 10000000ULL);
}

// The first title belongs to a folder's list and the second to the drive view. The order of the
// columns must stay in step with the cases in CompareRows and CellText.
const ListColumn kListColumns[4] = {
    {"이름", "이름", 130, false},
    {"크기", "종류", 100, true},
    {"종류", "전체크기", 100, false},
    {"수정된 날짜", "사용 가능한 공간", 130, false},
};

// Folders show no size, while an empty file shows a formatted zero. A time of 0 stands for an
// unknown one and leaves the cell blank.
std::string CellText(const PcRow& row, int column, bool drive_view) {
  if (column == 0) return row.name;
  if (drive_view) {
    if (column == 1) return row.type_name;
    if (!row.drive_flag) return {};
    return StrFormatByteSize(column == 2 ? row.drive_total : row.drive_free);
  }
  if (column == 1) return row.is_file ? StrFormatByteSize(row.size) : std::string();
  if (column == 2) return row.type_name;
  return row.mtime ? FormatModTime(row.mtime) : std::string();
}

// A slash is refused so that the target stays in the source's folder, and a NUL because it would
// cut the name short in the system call.
std::optional<fs::path> RenameTarget(const fs::path& source, const std::string& new_name) {
  if (new_name.empty() || new_name == "." || new_name == ".." || new_name.find('/') != std::string::npos ||
      new_name.find('\0') != std::string::npos)
    return std::nullopt;
  fs::path target = source.parent_path() / new_name;
  // A file keeps its extension when the new name has none: photo.jpg renamed to trip becomes
  // trip.jpg. A name such as v1.2 already counts as having one, and a folder gets nothing added.
  if (!fs::path(new_name).has_extension() && source.filename().has_extension() &&
      !IsPcFolder(source.string()))
    target += source.filename().extension();
  return target;
}

// Returns 0 or an error number. RENAME_NOREPLACE lets the kernel refuse an existing target in the
// same step as the rename, so no file created in between can be overwritten, as it could after a
// separate check.
int RenameNoReplace(const fs::path& from, const fs::path& to) {
  // Both folders reached as a listing reaches them: on a card from its
  // root, so a folder on the way swapped for a link fails the rename rather
  // than renaming what the link leads to.
  platform::FolderFd from_dir, to_dir;
  if (const int e = OpenPcFolder(from.parent_path().string(), from_dir)) return e;
  if (const int e = OpenPcFolder(to.parent_path().string(), to_dir)) return e;
  if (::renameat2(from_dir.get(), from.filename().c_str(), to_dir.get(), to.filename().c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  // The value is taken before the two folder descriptors are released, so closing them cannot
  // change it.
  return errno;
}

// The old rows go and the new folder is recorded before anything is read, so after a failure the
// model is empty but already names the new folder. The filter is applied only here; a changed
// filter needs another Fill.
bool PcListModel::Fill(const PcFolderRef& folder) {
  rows_.clear();
  folder_ = folder;
  drive_view_ = folder.kind == PcItemKind::kMyComputer;
  std::optional<std::vector<PcRow>> all = EnumerateFolder(folder);
  if (!all) return false;
  for (PcRow& r : *all) {
    if (!r.is_file) {
      // Filter 4 lists only the folders that hold a game.
      if (filter == kFilterGames && !r.path.empty() && r.kind == PcItemKind::kFolder && !HoldsGameInfo(r.path))
        continue;
    } else if (filter == kFilterGames || (filter != kFilterAll && !r.path.empty() && !MatchesFilter(r.path, filter))) {
      continue;
    }
    rows_.push_back(std::move(r));
  }
  // The list starts sorted by name, and the toggle is set so that the first click on a column
  // sorts ascending.
  sort_toggle_ = 1;
  Sort(0, true);
  return true;
}

void PcListModel::Sort(int column, bool ascending) {
  const bool dv = drive_view_;
  std::stable_sort(rows_.begin(), rows_.end(), [&](const PcRow& a, const PcRow& b) {
    const int c = CompareRows(a, b, column, dv);
    return ascending ? c < 0 : c > 0;
  });
}

// The toggle is shared by all the columns: a click on the name and then one on the size gives
// ascending names and then descending sizes. The returned value is the direction just used.
bool PcListModel::ColumnClick(int column) {
  const bool ascending = sort_toggle_ == 1;
  Sort(column, ascending);
  sort_toggle_ = ascending ? 0 : 1;
  return ascending;
}

// An empty list gives an empty text, and the drive view without a valid row gives nullopt, so a
// caller can tell the two apart. The count includes folders, although the selected size adds up
// files only.
std::optional<std::string> PcListModel::StatusText(int row, const std::vector<int>& selected) const {
  uint64_t total = 0, free_all = 0, avail = 0;
  std::string root_free = StrFormatByteSize(0);
  // The desktop speaks for the file system that holds its folder (the home
  // folder's, where there is no desktop folder yet).
  std::string space_of = folder_.path;
  if (folder_.kind == PcItemKind::kDesktop) {
    space_of = DesktopFolder();
    if (space_of.empty()) space_of = HomeFolder();
  }
  if (!space_of.empty() && platform::DiskSpace(space_of, &total, &free_all, &avail))
    root_free = StrFormatByteSize(free_all);
  if (rows_.empty()) return std::string();
  const std::string count = std::to_string(rows_.size());
  if (drive_view_) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return std::nullopt;
    const PcRow& r = rows_[static_cast<size_t>(row)];
    // My Computer has no path of its own, so root_free is still a formatted zero here and is shown
    // for a drive whose size is unknown.
    const std::string free_text = r.drive_flag && r.drive_total ? StrFormatByteSize(r.drive_free) : root_free;
    return text::ReplaceAll(text::ReplaceAll("총 %1개 파일 / 선택 디스크 여유공간  %2 ", "%1", count), "%2", free_text);
  }
  uint64_t sel = 0;
  if (row >= 0 && row < static_cast<int>(rows_.size())) {
    // With fewer than two selected rows the size comes from row itself. Otherwise selected
    // decides: files of 100 and 300 bytes and a folder give 400, and indexes outside the list are
    // skipped.
    if (selected.size() < 2) {
      const PcRow& r = rows_[static_cast<size_t>(row)];
      if (r.is_file) sel = r.size;
    } else {
      for (int i : selected)
        if (i >= 0 && i < static_cast<int>(rows_.size()) && rows_[static_cast<size_t>(i)].is_file)
          sel += rows_[static_cast<size_t>(i)].size;
    }
  }
  std::string s = text::ReplaceAll("총 %1개 파일 / 디스크 여유공간  %2 / 선택파일 크기  %3", "%1", count);
  s = text::ReplaceAll(s, "%2", root_free);
  return text::ReplaceAll(s, "%3", StrFormatByteSize(sel));
}

// The position holds only until the next Fill or Sort. Paths are compared exactly, so an empty one
// finds the first row that has no path, such as My Computer on the desktop.
int PcListModel::FindByPath(const std::string& path) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].path == path) return static_cast<int>(i);
  return -1;
}

}  // namespace velor::datadeck
