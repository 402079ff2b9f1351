// Datadeck's clipboard and drag formats, without a window system: the format
// names and their process-wide ids, the data objects that carry them, the
// device file group (_HPC_FILE_GROUP), the wide file-group descriptor, and the
// dropped-file list.
//
// On the desktop the formats travel as wxCustomDataObject formats under the
// MIME names of MimeForFormat; the dropped-file list is the desktop's
// "text/uri-list", and a copy or cut also offers the desktop file manager's
// "x-special/gnome-copied-files", so that files copied here paste there and
// the other way round. GTK's clipboard belongs to the UI thread: the UI reads
// it into a MemoryDataObject and hands workers that copy.
//
// Every block reader is bounds-checked: a block shorter than its count, a
// name field without its NUL or a name too long for its field is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velor::datadeck {

inline constexpr const char* kFmtShellIdListArray = "Shell IDList Array";
inline constexpr const char* kFmtPreferredDropEffect = "Preferred DropEffect";
inline constexpr const char* kFmtShellObjectOffsets = "Shell Object Offsets";
inline constexpr const char* kFmtFileNameW = "FileNameW";
inline constexpr const char* kFmtHpcFileGroup = "HPCFileGroupDescriptor";
inline constexpr const char* kFmtFileGroupDescriptorW = "FileGroupDescriptorW";
inline constexpr const char* kFmtFileContents = "FileContents";
inline constexpr const char* kFmtPrivate = "CVELOR Clipboard Register Format";
inline constexpr const char* kFmtListDragMarker = "BRASKO LIST DRAGNDROP";
// The dropped-file list (CF_HDROP): a text/uri-list of file: URIs.
inline constexpr const char* kFmtHdrop = "CF_HDROP";
inline constexpr const char* kFmtGnomeCopiedFiles = "x-special/gnome-copied-files";

// Drop effects, as the shell defines them.
enum DropEffect : uint32_t { kDropEffectNone = 0, kDropEffectCopy = 1, kDropEffectMove = 2, kDropEffectLink = 4 };

// Registers a format name (exact, case-sensitive) and answers its id, the
// same for the same name for the life of the process (0xC000 and up).
uint32_t RegisterClipboardFormat(std::string_view name);
// The name of a registered id; empty for an unknown one.
std::string ClipboardFormatName(uint32_t id);
// The name the desktop's clipboard and drags know the format by.
std::string MimeForFormat(std::string_view name);

// The ids a pane keeps. Every pane registers the first three; the handheld
// panes the device formats as well (registering is cheap and idempotent, so
// all are filled).
struct ClipboardFormats {
  uint32_t idlist = 0, drop_effect = 0, object_offsets = 0, filename = 0, hpc_group = 0, file_group = 0,
           file_contents = 0, hdrop = 0, gnome_copied = 0;
  static ClipboardFormats Register();
};

// What a clipboard or a drag offers.
class DataObject {
 public:
  virtual ~DataObject() = default;
  // The formats in the order the owner offers them.
  virtual std::vector<uint32_t> Formats() const = 0;
  virtual std::optional<std::string> GetData(uint32_t format) const = 0;
  // "FileContents" of one virtual file by index, streamed in pieces to sink
  // (false from the sink stops it); false when that file cannot be had.
  virtual bool ReadFileContents(size_t index, const std::function<bool(std::string_view)>& sink) const;
  bool HasFormat(uint32_t format) const;
};

// A data object held in memory: what a publisher builds, and the copy of the
// clipboard that the UI thread hands a worker.
class MemoryDataObject : public DataObject {
 public:
  void Set(uint32_t format, std::string bytes);
  void SetFileContents(std::function<bool(size_t, const std::function<bool(std::string_view)>&)> render);
  std::vector<uint32_t> Formats() const override;
  std::optional<std::string> GetData(uint32_t format) const override;
  bool ReadFileContents(size_t index, const std::function<bool(std::string_view)>& sink) const override;
  bool empty() const { return order_.empty(); }

 private:
  std::vector<uint32_t> order_;
  std::map<uint32_t, std::string> data_;
  std::function<bool(size_t, const std::function<bool(std::string_view)>&)> render_;
};

// Copies every format of a data object (the UI thread's snapshot for a worker).
std::unique_ptr<MemoryDataObject> SnapshotDataObject(const DataObject& data);

// The system clipboard: the wx one in the program, a memory one in tests.
class IClipboard {
 public:
  virtual ~IClipboard() = default;
  // What the clipboard holds now; null when it cannot be opened.
  virtual std::unique_ptr<DataObject> Open() = 0;
  // Puts a new data source on the clipboard (the clipboard owns it).
  virtual bool Set(std::unique_ptr<MemoryDataObject> data) = 0;
  // Puts an empty data source on the clipboard.
  virtual void Empty() = 0;
};

class MemoryClipboard : public IClipboard {
 public:
  std::unique_ptr<DataObject> Open() override;
  bool Set(std::unique_ptr<MemoryDataObject> data) override;
  void Empty() override;
  const MemoryDataObject* current() const { return data_.get(); }
  int sets() const { return sets_; }

 private:
  std::shared_ptr<MemoryDataObject> data_;
  int sets_ = 0;
};

// ---- The device file group, _HPC_FILE_GROUP: 273 + 332 x n bytes.
constexpr size_t kHpcGroupHeaderBytes = 272;
constexpr size_t kHpcGroupItemBytes = 332;
constexpr size_t kHpcFieldChars = 260;  // source folder and name fields, NUL included
constexpr uint32_t kHpcAttrFolder = 0x10;
constexpr uint32_t kHpcAttrFile = 0x20;

struct HpcFileGroupItem {
  uint32_t attributes = kHpcAttrFile;
  std::string name;  // UTF-8; path relative to the source folder, '\' separated
  bool IsFolder() const { return attributes == kHpcAttrFolder; }  // exactly 0x10
};
struct HpcFileGroup {
  std::string source_folder;  // UTF-8, no trailing backslash
  uint32_t move_flag = 0;     // 1 cut, 0 copy
  std::vector<HpcFileGroupItem> items;
};
constexpr size_t HpcFileGroupSize(size_t n) { return kHpcGroupHeaderBytes + kHpcGroupItemBytes * n + 1; }
// Texts in the ANSI code page (CP949); nullopt when a text does not fit its
// 260-byte field with its NUL.
std::optional<std::string> BuildHpcFileGroup(const HpcFileGroup& group);
// nullopt for a block shorter than its count says, or a field without its NUL.
std::optional<HpcFileGroup> ParseHpcFileGroup(std::string_view block);

// ---- The wide file-group descriptor ("FileGroupDescriptorW"): a 32-bit
// count, then 592-byte FILEDESCRIPTORW records.
constexpr size_t kFileDescriptorBytes = 592;
constexpr uint32_t FD_ATTRIBUTES = 0x4, FD_FILESIZE = 0x40;
struct FileDescriptor {
  uint32_t flags = FD_ATTRIBUTES | FD_FILESIZE;
  uint32_t attributes = 0x80;  // 0x10 folder, 0x80 file
  uint64_t size = 0;
  std::string name;  // UTF-8, relative, '\' separated
  bool IsFolder() const { return (attributes & 0x10) != 0; }
};
std::optional<std::string> BuildFileGroupDescriptorW(const std::vector<FileDescriptor>& files);
std::optional<std::vector<FileDescriptor>> ParseFileGroupDescriptorW(std::string_view block);

// ---- The dropped-file list and the effect.
std::string EncodeUriList(const std::vector<std::string>& paths);
// Local file: URIs only (no other host), percent-decoded; other lines are skipped.
std::vector<std::string> DecodeUriList(std::string_view text);
std::string EncodeGnomeCopiedFiles(uint32_t effect, const std::vector<std::string>& paths);
std::string EncodeDropEffect(uint32_t effect);

// The dropped files of a data object: its CF_HDROP list, else the desktop's
// copied-files list. nullopt when it offers neither.
std::optional<std::vector<std::string>> DroppedFiles(const DataObject& data);
// The effect: the first 32 bits of "Preferred DropEffect", else the verb of
// the desktop's copied-files list (copy 1, cut 2). nullopt when neither.
std::optional<uint32_t> PreferredDropEffect(const DataObject& data);

}  // namespace velor::datadeck
