/*
 * Turns handheld folders, reached through RapiLibrary's function pointers, into list rows, display
 * texts, clipboard blocks and files on the PC. Folder listings go through one helper that copies
 * the records and frees the handheld's buffer, so callers hold plain values. A copy or drag starts
 * with ExpandDeviceSelection, whose flat entry list then feeds the group block, the descriptors or
 * RenderDeviceEntriesTo; these rely on its order, each folder before its contents. Export folders
 * carry the process number in their names, which is the only state shared between making and
 * removing them.
 */
#include "datamanager/engine/DeviceFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "common/platform/files.h"
#include "common/platform/folders.h"
#include "common/platform/text.h"
#include "common/platform/win32_error.h"
#include "datamanager/RapiLibrary.h"
#include "datamanager/engine/FileManager.h"

namespace velor::datadeck {

namespace {

constexpr uint32_t kFafList = 0xB5;  // attributes, last access, size high, size low, name
constexpr uint32_t kFafNames = 0x81;  // attributes, name
// Bounds the recursion of Expand, so that a very deep or looping tree still ends.
constexpr int kMaxDepth = 64;

// An empty string becomes "\", the handheld's root.
std::string WithBackslash(std::string s) {
  if (s.empty() || s.back() != '\\') s.push_back('\\');
  return s;
}

// CeFindAllFiles on folder\* as a list of records; nullopt when the call fails.
std::optional<std::vector<rapi::CE_FIND_DATA>> FindAll(RapiLibrary& rapi, const std::string& folder, uint32_t flags) {
  if (!rapi.CeFindAllFiles) return std::nullopt;
  rapi::DWORD count = 0;
  rapi::CE_FIND_DATA* found = nullptr;
  if (!rapi.CeFindAllFiles(text::Utf8ToUtf16(WithBackslash(folder) + "*").c_str(), flags, &count, &found)) {
    // A failed call may still have handed over a buffer, so it is freed on this path too.
    if (found) rapi.CeRapiFreeBuffer(found);
    return std::nullopt;
  }
  std::vector<rapi::CE_FIND_DATA> out;
  for (rapi::DWORD i = 0; i < count && found; ++i) {
    const std::string name = text::Utf16ToUtf8(found[i].cFileName);
    // "." and ".." must go here: Expand descends into each folder returned and would otherwise
    // walk the same folder again.
    if (name.empty() || name == "." || name == "..") continue;
    out.push_back(found[i]);
  }
  if (found) rapi.CeRapiFreeBuffer(found);
  return out;
}

// Appends what lies below full in pre-order. A folder that cannot be listed adds nothing and
// raises no error, so the result may be partial. The first call passes depth 1; a folder found at
// the limit is still listed, but not opened.
void Expand(RapiLibrary& rapi, const std::string& full, const std::string& rel, int depth,
            std::vector<DeviceEntry>& out) {
  if (depth > kMaxDepth) return;
  auto entries = FindAll(rapi, full, kFafList);
  if (!entries) return;
  for (const rapi::CE_FIND_DATA& f : *entries) {
    const std::string name = text::Utf16ToUtf8(f.cFileName);
    DeviceEntry e;
    e.relative = rel + "\\" + name;
    e.full = WithBackslash(full) + name;
    e.folder = (f.dwFileAttributes & rapi::kAttrDirectory) != 0;
    // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes. The widening
    // cast must come before the shift.
    e.size = e.folder ? 0 : (static_cast<uint64_t>(f.nFileSizeHigh) << 32) | f.nFileSizeLow;
    out.push_back(e);
    if (e.folder) Expand(rapi, e.full, e.relative, depth + 1, out);
  }
}

}  // namespace

// Values other than pictures and music, kFilterGames among them, let everything pass. The
// extension is compared with its dot, so "a.jpg" gives ".JPG", and a name without a dot drops out.
bool PassesFilter(const std::string& name, bool folder, int filter) {
  if (filter != kFilterPictures && filter != kFilterMusic) return true;
  if (folder) return false;
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  const std::string ext = text::ToUpperAscii(name.substr(dot));
  if (filter == kFilterPictures) return ext == ".BMP" || ext == ".JPG" || ext == ".GIF" || ext == ".PNG";
  return ext == ".MP3" || ext == ".WAV" || ext == ".WMV";
}

// Examples: 1331 bytes are 1.2998 KB, cut to 129 hundredths, "1.29KB"; 23450 bytes give 2290
// hundredths, "22.9KB".
std::string StrFormatByteSize(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + "바이트";
  static const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  int unit = 0;
  // Hundredths of the unit, computed without overflow and cut.
  long double v = static_cast<long double>(bytes) / 1024.0L;
  // Moving up at 1000 instead of 1024 keeps the number to three digits: 1024000 bytes are 1000 KB
  // and come out as "0.97MB".
  while (v >= 1000.0L && unit < 5) {
    v /= 1024.0L;
    ++unit;
  }
  const uint64_t hundredths = static_cast<uint64_t>(v * 100.0L);
  std::string number;
  if (hundredths < 1000)
    number = text::Format("%llu.%02llu", static_cast<unsigned long long>(hundredths / 100),
                          static_cast<unsigned long long>(hundredths % 100));
  else if (hundredths < 10000)
    number = text::Format("%llu.%llu", static_cast<unsigned long long>(hundredths / 100),
                          static_cast<unsigned long long>((hundredths / 10) % 10));
  else
    number = std::to_string(hundredths / 100);
  return number + kUnits[unit];
}

std::string FormatListTime(uint64_t file_time) {
  constexpr int64_t kEpochDifference = 11644473600LL;  // 1601 to 1970 in seconds
  // The input counts 100 ns ticks from 1601. The subtraction is signed, so a time before 1970
  // becomes negative instead of wrapping; 116444736000000000 gives 0.
  const int64_t seconds = static_cast<int64_t>(file_time / 10000000ULL) - kEpochDifference;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return {};
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return text::Format("%04d-%02d-%02d %s %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour < 12 ? "오전" : "오후", hour12, tm.tm_min);
}

// free_mb is taken as decimal megabytes while the formatter divides by 1024, so 1000 shows as
// "953MB".
std::string DeviceStatusText(size_t rows, uint64_t free_mb, uint64_t selected_bytes) {
  return text::Format("총 %zu개 파일 / SD Card  여유공간  %s / 선택파일 크기  %s", rows,
                      StrFormatByteSize(free_mb * 1000000ULL).c_str(), StrFormatByteSize(selected_bytes).c_str());
}

// For "\Card\a.txt", the edit "b" gives "\Card\b.txt" and "b.doc" gives "\Card\b.doc". The edit is
// only tested for blankness; its own spaces stay in the name.
std::string RenamedDevicePath(const std::string& source, const std::string& edited) {
  const size_t cut = source.find_last_of('\\');
  const std::string folder = cut == std::string::npos ? std::string() : source.substr(0, cut + 1);
  const std::string old_name = cut == std::string::npos ? source : source.substr(cut + 1);
  std::string name = edited;
  if (text::Trim(name).empty()) return {};  // an empty edit renames nothing
  const size_t old_dot = old_name.find_last_of('.');
  // A dot at position 0 starts a hidden-style name and is no extension: ".cfg" edited to "x"
  // becomes "x", not "x.cfg".
  if (name.find('.') == std::string::npos && old_dot != std::string::npos && old_dot > 0)
    name += old_name.substr(old_dot);
  return folder + name;
}

// An empty vector means the folder was read and nothing passed the filter; nullopt means the
// listing itself failed, so callers can tell the two apart.
std::optional<std::vector<CE_LIST_ITEM>> ReadDeviceFolder(RapiLibrary& rapi, const std::string& folder, int filter) {
  auto entries = FindAll(rapi, folder, kFafList);
  if (!entries) return std::nullopt;
  std::vector<CE_LIST_ITEM> rows;
  for (const rapi::CE_FIND_DATA& f : *entries) {
    CE_LIST_ITEM item;
    item.find = f;
    item.file = (f.dwFileAttributes & rapi::kAttrDirectory) ? 0 : 1;
    item.full_path = WithBackslash(folder) + item.Name();
    if (!PassesFilter(item.Name(), item.file == 0, filter)) continue;
    item.size = item.file ? (static_cast<uint64_t>(f.nFileSizeHigh) << 32) | f.nFileSizeLow : 0;
    // This is the last access time, the only time that kFafList asks for.
    item.time = (static_cast<uint64_t>(f.ftLastAccessTime.high) << 32) | f.ftLastAccessTime.low;
    rows.push_back(std::move(item));
  }
  return rows;
}

std::optional<std::vector<std::string>> ReadDeviceSubfolders(RapiLibrary& rapi, const std::string& folder) {
  auto entries = FindAll(rapi, folder, kFafNames);
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  for (const rapi::CE_FIND_DATA& f : *entries)
    if (f.dwFileAttributes & rapi::kAttrDirectory) names.push_back(text::Utf16ToUtf8(f.cFileName));
  return names;
}

std::vector<DeviceEntry> ExpandDeviceSelection(RapiLibrary& rapi, const std::string& base,
                                               const std::vector<std::pair<std::string, bool>>& selection) {
  std::vector<DeviceEntry> out;
  for (const auto& [name, folder] : selection) {
    DeviceEntry e;
    e.relative = name;
    e.full = WithBackslash(base) + name;
    e.folder = folder;
    if (!folder) {
      rapi::DWORD count = 0;
      rapi::CE_FIND_DATA* found = nullptr;
      // A selected file is looked up by its exact path, as the selection carries no size. When the
      // lookup fails the entry stays, with size 0.
      if (rapi.CeFindAllFiles && rapi.CeFindAllFiles(text::Utf8ToUtf16(e.full).c_str(), 0xB1, &count, &found) && count > 0 && found)
        e.size = (static_cast<uint64_t>(found[0].nFileSizeHigh) << 32) | found[0].nFileSizeLow;
      if (found) rapi.CeRapiFreeBuffer(found);
    }
    out.push_back(e);
    if (folder) Expand(rapi, e.full, e.relative, 1, out);
  }
  return out;
}

std::optional<std::string> BuildDeviceBlock(const std::string& base, const std::vector<DeviceEntry>& entries,
                                            int type) {
  HpcFileGroup g;
  // Trailing backslashes are dropped, but a lone "\" stays, as it names the root.
  // DeviceBlockKeepsNames must trim in the same way or its comparison would fail.
  g.source_folder = base;
  while (g.source_folder.size() > 1 && g.source_folder.back() == '\\') g.source_folder.pop_back();
  g.move_flag = type == 2 ? 1 : 0;
  for (const DeviceEntry& e : entries) g.items.push_back({e.folder ? kHpcAttrFolder : kHpcAttrFile, e.relative});
  return BuildHpcFileGroup(g);
}

// Parses the finished block back and compares it with the input entry by entry, so the entries
// must be in the order they were built from.
bool DeviceBlockKeepsNames(std::string_view block, const std::string& base, const std::vector<DeviceEntry>& entries) {
  const std::optional<HpcFileGroup> g = ParseHpcFileGroup(block);
  if (!g || g->items.size() != entries.size()) return false;
  std::string folder = base;
  while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
  if (g->source_folder != folder) return false;
  for (size_t i = 0; i < entries.size(); ++i)
    if (g->items[i].name != entries[i].relative) return false;
  return true;
}

// One descriptor per entry, in the same order: DropFileGroupToPc asks for a file's contents by its
// index in the group.
std::vector<FileDescriptor> DescriptorsFor(const std::vector<DeviceEntry>& entries) {
  std::vector<FileDescriptor> out;
  for (const DeviceEntry& e : entries) {
    FileDescriptor d;
    d.attributes = e.folder ? 0x10 : 0x80;
    d.size = e.folder ? 0 : e.size;
    d.name = e.relative;
    out.push_back(d);
  }
  return out;
}

// The sink gets a view into a reused buffer, so it must consume each piece before it returns.
// Returning false stops the read and makes the result false. An empty file succeeds without a call
// to the sink.
bool RenderDeviceFile(RapiLibrary& rapi, const std::string& path, const std::function<bool(std::string_view)>& sink) {
  if (!rapi.CeCreateFile) return false;
  rapi::HANDLE in = rapi.CeCreateFile(text::Utf8ToUtf16(path).c_str(), rapi::kGenericRead, rapi::kFileShareRead | rapi::kFileShareWrite,
                                      nullptr, rapi::kOpenExisting, 0, nullptr);
  if (in == rapi::kInvalidHandle) return false;
  std::string buf(16384, '\0');
  bool ok = true;
  for (;;) {
    rapi::DWORD got = 0;
    if (!rapi.CeReadFile(in, buf.data(), static_cast<rapi::DWORD>(buf.size()), &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!sink(std::string_view(buf.data(), got))) {
      ok = false;
      break;
    }
  }
  rapi.CeCloseHandle(in);
  return ok;
}

// Stops at the first failure. Entries written before it stay in the folder, and a file already at
// a target name is overwritten.
int32_t RenderDeviceEntriesTo(RapiLibrary& rapi, const std::vector<DeviceEntry>& entries,
                              const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  for (const DeviceEntry& e : entries) {
    // Turns "a\b.txt" into "a/b.txt" and refuses names such as "..\b.txt" or "\b.txt" before
    // anything is created for them.
    const auto rel = ConfineRelativeName(e.relative, '/');
    if (!rel) return kErrorInvalidName;
    const fs::path target = folder / *rel;
    std::error_code ec;
    if (e.folder) {
      fs::create_directories(target, ec);
      if (ec) return Win32ErrorFromErrno(ec.value());
      continue;
    }
    // The error is not tested here, since the open below fails when the parent folder is missing.
    fs::create_directories(target.parent_path(), ec);
    // O_NOFOLLOW makes the open fail when the last component is a link, so the data does not land
    // in the link's target.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    int write_error = 0;
    const bool read = RenderDeviceFile(rapi, e.full, [&](std::string_view piece) {
      write_error = platform::WriteAllToFd(fd, piece.data(), piece.size());
      return write_error == 0;
    });
    // A file system may report a failed write only at close. An earlier write error is kept, being
    // the first cause.
    if (::close(fd) != 0 && write_error == 0) write_error = errno;
    if (!read || write_error) {
      ::unlink(target.c_str());
      // The PC's write error goes first: it also makes the sink stop the read, and the handheld's
      // last error would then be unrelated.
      if (write_error) return Win32ErrorFromErrno(write_error);
      const uint32_t e2 = rapi.CeGetLastError ? rapi.CeGetLastError() : 0;
      return e2 ? static_cast<int32_t>(e2) : kErrorFileNotFound;
    }
  }
  return 0;
}

namespace {
// A cache path that is unset or not absolute is ignored in favour of .cache in the home folder.
std::filesystem::path ExportBase() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const std::filesystem::path base =
      cache && *cache == '/' ? std::filesystem::path(cache) : platform::UserHome() / ".cache";
  return base / "velor" / "datadeck-export";
}
// The dash ends the number, so process 12 does not match a folder of process 123.
std::string OwnPrefix() { return std::to_string(::getpid()) + "-"; }
}  // namespace

std::filesystem::path NewHandheldExportFolder() {
  namespace fs = std::filesystem;
  const fs::path base = ExportBase();
  if (!platform::CreateFolders(base)) return {};
  // Folders whose process has ended are not needed by anyone any more.
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const long pid = std::strtol(name.c_str(), nullptr, 10);
    // Signal 0 only tests whether the process exists. Only ESRCH proves it gone; EPERM means it
    // runs under another user, and its folder stays. Names without a leading number parse as 0 and
    // are skipped, which also keeps kill from addressing a process group.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  std::string tmpl = (base / (OwnPrefix() + "XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so tmpl holds the real path afterwards.
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}

void RemoveHandheldExportFolders() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string own = OwnPrefix();
  for (fs::directory_iterator it(ExportBase(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(own, 0) == 0) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
}

std::string DeviceRootPath(RapiLibrary& rapi, const std::string& device_root) {
  std::string root;
  if (rapi.CeGetSpecialFolderPath) {
    char16_t buf[260] = {};
    const rapi::DWORD n = rapi.CeGetSpecialFolderPath(17, 260, buf);
    // A length of 260 or more would not fit the buffer, so it counts as no answer and the root
    // falls back to "\".
    if (n > 0 && n < 260) root = text::Utf16ToUtf8(std::u16string_view(buf, n));
  }
  if (root.empty()) root = "\\";
  // With root "\" and device_root "Card" the result is "\Card\".
  if (!device_root.empty()) root = WithBackslash(root) + device_root + "\\";
  return WithBackslash(root);
}

}  // namespace velor::datadeck
