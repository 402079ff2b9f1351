// The handheld panes' work without windows: reading a handheld folder into
// list rows with the file-type filter, the texts of the list's columns and
// status line, the device file group of a selection, the rename's new path,
// the folder tree's children, and the streamed read of a handheld file that
// a drag renders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datamanager/engine/ClipboardFormats.h"
#include "datamanager/engine/SortClass.h"

namespace velor::datadeck {

class RapiLibrary;

enum PaneFilter : int { kFilterAll = 1, kFilterPictures = 2, kFilterMusic = 3, kFilterGames = 4 };

// The filter by the upper-cased extension: 2 pictures, 3 music, others all.
// Folders drop out under 2 and 3.
bool PassesFilter(const std::string& name, bool folder, int filter);

// StrFormatByteSize: "532바이트", "1.30KB", "22.9KB", "2.28MB" (three figures, cut, not rounded).
std::string StrFormatByteSize(uint64_t bytes);
// "%Y-%m-%d %p %I:%M" in local time with %p as 오전 / 오후 whatever the locale.
std::string FormatListTime(uint64_t file_time);
// String 168 with its three values.
std::string DeviceStatusText(size_t rows, uint64_t free_mb, uint64_t selected_bytes);
// The rename's new path: the source with its last component replaced by the
// edited text; a text without extension keeps the old name's extension.
// Empty for an empty edit.
std::string RenamedDevicePath(const std::string& source, const std::string& edited);

// The rows of a handheld folder (ending with '\'), filtered; nullopt when the
// handheld does not answer.
std::optional<std::vector<CE_LIST_ITEM>> ReadDeviceFolder(RapiLibrary& rapi, const std::string& folder, int filter);
// The folder names inside a handheld folder, in the handheld's order.
std::optional<std::vector<std::string>> ReadDeviceSubfolders(RapiLibrary& rapi, const std::string& folder);

// A selected row, or an entry below a selected folder.
struct DeviceEntry {
  std::string relative;  // path relative to the base folder, '\' separated
  std::string full;      // full handheld path
  bool folder = false;
  uint64_t size = 0;
};
// The selection and everything inside its folders, depth first, each folder
// before its contents. base: the folder the names are relative to.
std::vector<DeviceEntry> ExpandDeviceSelection(RapiLibrary& rapi, const std::string& base,
                                               const std::vector<std::pair<std::string, bool>>& selection);
// The device file group of entries (move 1 for a cut); nullopt when a name
// does not fit its field.
std::optional<std::string> BuildDeviceBlock(const std::string& base, const std::vector<DeviceEntry>& entries,
                                            int type);
// True when the group names the folder and every entry as they are: the
// group's ANSI code page stands '?' for a character it lacks, and a paste of
// such a group would look for a file the handheld does not have.
bool DeviceBlockKeepsNames(std::string_view block, const std::string& base, const std::vector<DeviceEntry>& entries);
// The drag's descriptors for the same entries.
std::vector<FileDescriptor> DescriptorsFor(const std::vector<DeviceEntry>& entries);

// Reads a handheld file to its end in 16 KiB pieces; false when it cannot be
// opened or a read fails.
bool RenderDeviceFile(RapiLibrary& rapi, const std::string& path, const std::function<bool(std::string_view)>& sink);

// Writes handheld entries (ExpandDeviceSelection's, relative to one base)
// into a PC folder in their order, each folder before its contents; every
// file is read to its end and written whole. A name that would leave the
// folder is refused. 0, or the Win32 number of the first failure (whose file
// is removed).
int32_t RenderDeviceEntriesTo(RapiLibrary& rapi, const std::vector<DeviceEntry>& entries,
                              const std::filesystem::path& folder);

// Handheld files that leave the program (dragged to the desktop's file
// manager, or opened with the desktop's program for their type) are written
// to a private folder of their own: a new one (0700) per use below the
// user's cache folder, named after this process. Folders of processes that
// are gone are removed when the next one is made; the process removes its
// own with RemoveHandheldExportFolders when it ends. Empty path on failure.
std::filesystem::path NewHandheldExportFolder();
void RemoveHandheldExportFolders();

// The tree's root path: special folder 17, and the card folder below it.
std::string DeviceRootPath(RapiLibrary& rapi, const std::string& device_root);

}  // namespace velor::datadeck
