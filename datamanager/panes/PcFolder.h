// The PC side's namespace and the file list's decisions, without a window.
//
// The panes show the PC the way the file explorer of the original platform
// did, over Linux folders: the tree's root is the desktop ("바탕 화면"), whose
// children are My Computer ("내 컴퓨터", its rows are the volumes of the
// volume list: drive view), My Documents ("내 문서", the documents folder of
// ShellItemUtil's namespace) and the
// folders of the desktop folder (~/Desktop). Hidden items are dot names;
// shortcut files are the desktop's "*.desktop" launchers and are never
// listed. The desktop, My Computer and the volumes' mount roots carry no
// delete, move or rename attribute, and volume rows count as system items,
// so no command copies a whole disk.
//
// PcListModel is the file list's content: one fill of a folder with the
// filter, the sort with its shared toggle, and the status line. The list
// window shows its rows as they stand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datamanager/engine/DeviceFiles.h"
#include "datamanager/engine/ShellItemUtil.h"

namespace velor::datadeck {

namespace fs = std::filesystem;

enum class PcItemKind { kDesktop, kMyComputer, kMyDocuments, kDrive, kFolder, kFile };

// A folder of the namespace: the desktop, My Computer, or a folder path
// (My Documents and drives are folder paths with their own kind).
struct PcFolderRef {
  PcItemKind kind = PcItemKind::kFolder;
  std::string path;  // the desktop folder for the desktop (empty without one), empty for My Computer
  bool operator==(const PcFolderRef&) const = default;
};
PcFolderRef DesktopRef();
PcFolderRef MyComputerRef();
PcFolderRef FolderRef(const std::string& path);
// The namespace's item list of a folder, and back (the coordinator's fills
// carry item lists).
ItemIdList PidlOf(const PcFolderRef& folder);
PcFolderRef FolderOfPidl(const ItemIdList& pidl);
// The desktop's own folder (~/Desktop, or ~/바탕화면), empty when there is none.
std::string DesktopFolder();

inline constexpr const char* kNameDesktop = "바탕 화면";
inline constexpr const char* kNameMyComputer = "내 컴퓨터";
inline constexpr const char* kNameMyDocuments = "내 문서";

// One row of a file list.
struct PcRow {
  PcItemKind kind = PcItemKind::kFile;
  std::string name;       // as shown
  std::string path;       // file-system path; empty for My Computer
  uint64_t size = 0;      // files
  std::string type_name;  // the desktop's description of the content type
  std::string content_type;
  int64_t mtime = 0;  // seconds since 1970, 0 unknown
  int system_flag = 0;
  int special_flag = 0;  // My Documents
  int is_file = 0;
  int drive_flag = 0;
  uint64_t drive_free = 0, drive_total = 0;
  uint32_t attributes = 0;
  PcFolderRef AsFolder() const;
};

// The system's own rows and drives: never renamed, deleted or dragged.
inline bool IsSystemRow(const PcRow& r) { return r.system_flag || r.drive_flag; }

// A tree node's child.
struct PcNode {
  std::string name;
  PcFolderRef folder;
  int custom_icon = 1;  // 0 for My Computer, My Documents and drive roots
  bool has_children = false;
};

// The filters are the splitter's tabs (PaneFilter, shared with the handheld list).
// The extension test of filters 2 and 3; other filters accept every path.
bool MatchesFilter(std::string_view path, int filter);
// Filter 4: the folder holds a file "Info.tgc" (its letter case as FAT ignores it).
bool HoldsGameInfo(const fs::path& folder);

// The rows of a folder before the list's filter; nullopt when the folder
// cannot be read (gone, no medium).
std::optional<std::vector<PcRow>> EnumerateFolder(const PcFolderRef& folder);
// The sub-folders of a tree node, sorted by name; a folder whose path equals
// hidden_path exactly is left out. nullopt when the node cannot be read.
std::optional<std::vector<PcNode>> EnumerateSubfolders(const PcFolderRef& folder, const std::string& hidden_path);
// Shell attributes of a path as a tree node (0 when it is gone).
uint32_t AttributesOf(const PcFolderRef& folder);

// The folder compare of the shell for a column: folders before files, then
// the column's key, then the name. Negative when a goes first.
int CompareRows(const PcRow& a, const PcRow& b, int column, bool drive_view);

// Byte counts are written by StrFormatByteSize (DeviceFiles.h), as in the
// handheld list. A modification time (seconds since 1970) as FormatListTime
// writes it: "%Y-%m-%d %p %I:%M" in local time with the Korean half-day names.
std::string FormatModTime(int64_t seconds);

// Column titles and widths of the two views.
struct ListColumn {
  const char* folder_title;
  const char* drive_title;
  int width;
  bool right;
};
extern const ListColumn kListColumns[4];
// The text of a row's column (1-3) in the current view.
std::string CellText(const PcRow& row, int column, bool drive_view);

// A rename's new path: the source with its last part replaced by the typed
// name, and the old extension added when the new name has none. nullopt when
// the name is no single part (empty, ".", "..", or holding '/').
std::optional<fs::path> RenameTarget(const fs::path& source, const std::string& new_name);
// Renames without replacing what is there (renameat2 with RENAME_NOREPLACE);
// 0 or the errno.
int RenameNoReplace(const fs::path& from, const fs::path& to);

class PcListModel {
 public:
  // Empties the rows and fills them from the folder with the filter; sorted by
  // name, toggle back to ascending. false (rows empty) when the folder cannot
  // be read.
  bool Fill(const PcFolderRef& folder);
  // A sort command: ascending or not, the toggle untouched.
  void Sort(int column, bool ascending);
  // A column click: the toggle's direction, then the toggle flips; the
  // direction used is returned (true ascending).
  bool ColumnClick(int column);
  // The status line for a clicked row (-1 none) and the selected rows;
  // nullopt when nothing is to be sent (drive view without a row).
  std::optional<std::string> StatusText(int row, const std::vector<int>& selected) const;
  // The row with exactly this path, or -1.
  int FindByPath(const std::string& path) const;

  int filter = kFilterAll;
  const std::vector<PcRow>& rows() const { return rows_; }
  bool drive_view() const { return drive_view_; }
  const PcFolderRef& folder() const { return folder_; }
  const std::string& current_folder() const { return folder_.path; }
  int sort_toggle() const { return sort_toggle_; }

 private:
  std::vector<PcRow> rows_;
  PcFolderRef folder_;
  bool drive_view_ = false;
  int sort_toggle_ = 1;
};

}  // namespace velor::datadeck
