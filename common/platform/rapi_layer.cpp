// librapi.so: the RAPI layer over a stand-in handheld (see rapi.h).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/platform/confined.h"
#include "common/platform/copy_file.h"
#include "common/platform/handheld.h"
#include "common/platform/rapi.h"
#include "common/platform/text.h"
#include "common/platform/win32_error.h"

#define RAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace velor::rapi {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxPathUnits = 32767;

// How long an open file's reads and writes go on without looking at the
// handheld again. Its folder is looked at when the file opens; a block copy
// makes tens of thousands of calls on the handle, and a path lookup on each
// cost more than the copy itself. A file whose handheld went away still
// takes writes here (an unlinked inode does), so the look comes back at
// this pace and ends the copy with "not connected".
constexpr std::chrono::milliseconds kRecheckEvery{50};

struct OpenFile {
  int fd = -1;
  bool write = false;
  uint64_t* written = nullptr;  // the handheld's count for its quota (a node of Layer::written)
  std::chrono::steady_clock::time_point recheck{};
};

struct OpenSearch {
  std::vector<CE_FIND_DATA> entries;
  size_t next = 0;
};

// The one connection of the process and what hangs on it.
struct Layer {
  std::mutex mu;
  std::condition_variable cv;
  int32_t depth = 0;     // init calls not yet paired with CeRapiUninit
  bool up = false;       // the handheld answered and is connected
  bool pending = false;  // an attempt that the handheld never answers
  uint64_t attempt = 0;  // counts connection attempts, to wake the right waiter
  fs::path root;
  // The root, resolved once as the handheld connects and held: every name
  // below it is reached from this descriptor through no link.
  platform::FolderFd root_fd;
  handheld::Description desc;
  std::map<uintptr_t, OpenFile> files;
  std::map<uintptr_t, OpenSearch> searches;
  std::set<void*> buffers;
  uintptr_t next_handle = 0x100;
  std::map<std::string, uint64_t> written;  // bytes stored per handheld (its quota)
  RapiCounters counters{};
};

Layer& L() {
  static Layer layer;
  return layer;
}

RapiInitEvent g_event;
thread_local DWORD t_last_error = 0;

template <typename T>
T Failed(DWORD error, T result) {
  t_last_error = error;
  return result;
}

std::string ToUtf8(const char16_t* s) {
  if (!s) return {};
  size_t n = 0;
  while (n < kMaxPathUnits && s[n]) ++n;
  return text::Utf16ToUtf8(std::u16string_view(s, n));
}

// Caller holds the lock. False (last error set) without a live connection.
bool Ready(Layer& l) {
  std::error_code ec;
  if (l.depth > 0 && l.up && l.root_fd.get() >= 0 && fs::is_directory(l.root, ec)) return true;
  t_last_error = kErrorDeviceNotConnected;
  return false;
}

// The host path of a handheld path; last error set when refused.
std::optional<fs::path> Map(Layer& l, const char16_t* device_path) {
  if (!device_path) return Failed(kErrorInvalidParameter, std::optional<fs::path>{});
  const auto p = handheld::Resolve(l.root, ToUtf8(device_path));
  if (!p) return Failed(kErrorInvalidName, std::optional<fs::path>{});
  return p;
}

// errno of a call on path as the handheld reports it: a missing file is 2
// when its folder exists, 3 when the folder is missing too.
DWORD ErrorFor(int err, const fs::path& path) {
  if (err == ENOENT) {
    std::error_code ec;
    return fs::is_directory(path.parent_path(), ec) ? kErrorFileNotFound : kErrorPathNotFound;
  }
  return static_cast<DWORD>(Win32ErrorFromErrno(err));
}

// The folder that holds p (a path Map gave, below the root), opened from
// the held root through no link, and p's name in it ("." for the root);
// false with the last error set.
bool OpenParent(Layer& l, const fs::path& p, platform::FolderFd& dir, std::string& name) {
  const fs::path rel = p.lexically_relative(l.root);
  if (rel.empty() || *rel.begin() == "..") return Failed(kErrorInvalidName, false);
  const bool root = rel == ".";
  if (const int e = platform::OpenFolderAt(l.root_fd.get(), root ? fs::path() : rel.parent_path(), false, dir))
    return Failed(e == ENOENT || e == ENOTDIR ? DWORD{kErrorPathNotFound} : ErrorFor(e, p), false);
  name = root ? "." : rel.filename().string();
  return true;
}

// The status of p's own entry (a link is itself); false with the last error
// set.
bool StatEntry(Layer& l, const fs::path& p, platform::FolderFd& dir, std::string& name, struct stat& st) {
  if (!OpenParent(l, p, dir, name)) return false;
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failed(ErrorFor(errno, p), false);
  return true;
}

bool IsRootOrCard(Layer& l, const fs::path& p) {
  std::error_code ec;
  if (fs::equivalent(p, l.root, ec)) return true;
  if (p.parent_path() != l.root) return false;
  return handheld::CardOf(l.desc, p.filename().string()) != nullptr;
}

bool ReadOnlyMode(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

CeFileTime ToFileTime(const struct timespec& ts) {
  // 100-ns intervals since 1601-01-01.
  constexpr uint64_t kEpochDiff = 116444736000000000ULL;
  const uint64_t t = kEpochDiff + static_cast<uint64_t>(ts.tv_sec) * 10000000ULL +
                     static_cast<uint64_t>(ts.tv_nsec) / 100;
  return {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

DWORD AttributesOf(Layer& l, const fs::path& p, const struct stat& st) {
  DWORD a = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if (S_ISDIR(st.st_mode) && p.parent_path() == l.root && handheld::CardOf(l.desc, p.filename().string()))
    a |= kAttrTemporary;
  if (ReadOnlyMode(st)) a |= kAttrReadOnly;
  return a;
}

// Windows-style name match without regard to case: '*' any run, '?' one
// character, "*.*" everything.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*.*" || pattern == u"*") return true;
  auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || lower(pattern[p]) == lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool FillRecord(Layer& l, int dir_fd, const fs::path& p, CE_FIND_DATA& out) {
  struct stat st {};
  if (::fstatat(dir_fd, p.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return false;
  std::memset(&out, 0, sizeof out);
  out.dwFileAttributes = AttributesOf(l, p, st);
  out.ftCreationTime = ToFileTime(st.st_mtim);
  out.ftLastAccessTime = ToFileTime(st.st_atim);
  out.ftLastWriteTime = ToFileTime(st.st_mtim);
  const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  out.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  out.nFileSizeLow = static_cast<DWORD>(size);
  out.dwOID = static_cast<DWORD>(st.st_ino);
  const std::u16string name = text::Utf8ToUtf16(p.filename().string());
  if (name.size() >= 260) return false;
  std::copy(name.begin(), name.end(), out.cFileName);
  return true;
}

// The entries of a search pattern ("\Storage Card\*"), in name order; last
// error set and nullopt when the folder is not there.
std::optional<std::vector<CE_FIND_DATA>> List(Layer& l, const char16_t* pattern_in) {
  if (!pattern_in) return Failed(kErrorInvalidParameter, std::optional<std::vector<CE_FIND_DATA>>{});
  const std::string whole = ToUtf8(pattern_in);
  const size_t cut = whole.find_last_of('\\');
  const std::string folder = cut == std::string::npos ? std::string() : whole.substr(0, cut);
  const std::u16string pattern = text::Utf8ToUtf16(cut == std::string::npos ? whole : whole.substr(cut + 1));
  const auto dir = handheld::Resolve(l.root, folder);
  if (!dir) return Failed(kErrorInvalidName, std::optional<std::vector<CE_FIND_DATA>>{});
  // Listed from the held root through no link; a link in the folder is no
  // file of the handheld's.
  platform::FolderFd folder_fd;
  const fs::path rel = dir->lexically_relative(l.root);
  if (rel.empty() || *rel.begin() == ".." ||
      platform::OpenFolderAt(l.root_fd.get(), rel == "." ? fs::path() : rel, false, folder_fd) != 0)
    return Failed(kErrorPathNotFound, std::optional<std::vector<CE_FIND_DATA>>{});
  std::vector<fs::path> names;
  if (DIR* d = ::fdopendir(::dup(folder_fd.get()))) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (*dir == l.root && text::EqualsNoCase(name, handheld::kDescriptionFile)) continue;
      if (pattern.empty() || !Matches(pattern, text::Utf8ToUtf16(name))) continue;
      names.push_back(*dir / name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
    const std::string la = text::ToLowerAscii(a.filename().string());
    const std::string lb = text::ToLowerAscii(b.filename().string());
    return la != lb ? la < lb : a.filename() < b.filename();
  });
  std::vector<CE_FIND_DATA> out;
  out.reserve(names.size());
  for (const auto& p : names) {
    CE_FIND_DATA rec;
    if (FillRecord(l, folder_fd.get(), p, rec)) out.push_back(rec);
  }
  return out;
}

// The bytes stored on the connected handheld so far (its quota's count).
uint64_t& WrittenCount(Layer& l) { return l.written[l.root.string()]; }

uint64_t QuotaLeft(const Layer& l, uint64_t used) {
  if (!l.desc.quota) return UINT64_MAX;
  return used >= *l.desc.quota ? 0 : *l.desc.quota - used;
}
uint64_t QuotaLeft(Layer& l) { return QuotaLeft(l, WrittenCount(l)); }

// Ends the connection: handles left open are closed and counted.
void EndConnection(Layer& l) {
  for (auto& [h, f] : l.files) ::close(f.fd);
  l.counters.leaked_handles += static_cast<int32_t>(l.files.size() + l.searches.size());
  l.counters.open_files -= static_cast<int32_t>(l.files.size());
  l.counters.open_searches -= static_cast<int32_t>(l.searches.size());
  l.files.clear();
  l.searches.clear();
  l.root_fd = platform::FolderFd();
  l.up = false;
  if (l.pending) {
    l.pending = false;
    l.cv.notify_all();
  }
}

enum class Attempt { kUp, kFails, kNever, kNone };

// A new connection attempt (caller holds the lock, depth already counted).
Attempt StartAttempt(Layer& l) {
  if (l.depth > 1) return l.up ? Attempt::kUp : (l.pending ? Attempt::kNever : Attempt::kFails);
  ++l.attempt;
  const auto root = handheld::FindConnected();
  if (!root) return Attempt::kNone;
  auto desc = handheld::Load(*root);
  if (!desc) return Attempt::kNone;
  platform::FolderFd root_fd;
  if (platform::OpenRoot(*root, root_fd) != 0) return Attempt::kNone;
  l.root = *root;
  l.root_fd = std::move(root_fd);
  l.desc = std::move(*desc);
  switch (l.desc.connect) {
    case handheld::ConnectOutcome::kUp:
      l.up = true;
      return Attempt::kUp;
    case handheld::ConnectOutcome::kFails:
      return Attempt::kFails;
    case handheld::ConnectOutcome::kNever:
    case handheld::ConnectOutcome::kHeld:  // held again since the wait: as never
      l.pending = true;
      return Attempt::kNever;
  }
  return Attempt::kNone;
}

uintptr_t NewHandle(Layer& l) { return l.next_handle++; }

// A call on one handheld path: under the lock, with a live connection and a
// path that stays on the handheld; else `failed` with the last error set.
template <typename R, typename Fn>
R OnPath(const char16_t* device_path, R failed, Fn fn) {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  if (!Ready(l)) return failed;
  const auto p = Map(l, device_path);
  if (!p) return failed;
  return fn(l, *p);
}

// A call on two handheld paths (move, copy), the same way.
template <typename Fn>
BOOL OnTwoPaths(const char16_t* from, const char16_t* to, Fn fn) {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  if (!Ready(l)) return 0;
  const auto src = Map(l, from);
  if (!src) return 0;
  const auto dst = Map(l, to);
  if (!dst) return 0;
  return fn(l, *src, *dst);
}

// A call on an open file handle, the same way; the handheld itself is
// looked at again only once kRecheckEvery has passed for this handle (or
// when the call failed, so that a pulled handheld reports itself).
template <typename R, typename Fn>
R OnFile(HANDLE h, R failed, Fn fn) {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  if (l.depth <= 0 || !l.up) return Failed(kErrorDeviceNotConnected, failed);
  const auto it = l.files.find(reinterpret_cast<uintptr_t>(h));
  if (it == l.files.end()) return Failed(kErrorInvalidHandle, failed);
  OpenFile& file = it->second;
  const auto now = std::chrono::steady_clock::now();
  if (now >= file.recheck) {
    if (!Ready(l)) return failed;
    file.recheck = now + kRecheckEvery;
  }
  const R result = fn(l, file);
  if (result == failed) Ready(l);  // a handheld that is gone says so rather than the call's own error
  return result;
}

// A handheld described as held takes the connect and answers only once its
// description says how, or once it has gone: a test holds a connect for as
// long as it needs, whatever the machine's load. Outside the layer's lock,
// which the handheld's other calls need meanwhile.
void WaitWhileHeld() {
  for (;;) {
    const auto root = handheld::FindConnected();
    if (!root) return;
    const auto desc = handheld::Load(*root);
    if (!desc || desc->connect != handheld::ConnectOutcome::kHeld) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

RAPI_EXPORT HRESULT CeRapiInit() {
  WaitWhileHeld();
  Layer& l = L();
  std::unique_lock lock(l.mu);
  ++l.depth;
  ++l.counters.plain_inits;
  switch (StartAttempt(l)) {
    case Attempt::kUp: return kOk;
    case Attempt::kNever: {
      const uint64_t mine = l.attempt;
      l.cv.wait(lock, [&] { return !l.pending || l.attempt != mine; });
      return kFail;
    }
    case Attempt::kFails:
    case Attempt::kNone: break;
  }
  return kFail;
}

RAPI_EXPORT HRESULT CeRapiInitEx(RAPIINIT* init) {
  WaitWhileHeld();
  Layer& l = L();
  std::lock_guard lock(l.mu);
  ++l.depth;
  ++l.counters.ex_inits;
  if (!init || init->cbSize < sizeof(RAPIINIT)) return kInvalidArg;
  g_event.signaled.store(0);
  init->heRapiInit = &g_event;
  init->hrRapiInit = kOk;
  switch (StartAttempt(l)) {
    case Attempt::kUp:
      init->hrRapiInit = kOk;
      g_event.signaled.store(1, std::memory_order_release);
      return kOk;
    case Attempt::kFails:
      init->hrRapiInit = kFail;
      g_event.signaled.store(1, std::memory_order_release);
      return kOk;
    case Attempt::kNever: return kOk;
    case Attempt::kNone: break;
  }
  return kFail;
}

RAPI_EXPORT HRESULT CeRapiUninit() {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  if (l.depth == 0) {
    ++l.counters.unpaired_uninits;
    return kFail;
  }
  if (--l.depth == 0) EndConnection(l);
  return kOk;
}

RAPI_EXPORT DWORD CeGetLastError() { return t_last_error; }

RAPI_EXPORT HANDLE CeCreateFile(const char16_t* name, DWORD access, DWORD /*share*/, void* /*security*/,
                                DWORD disposition, DWORD /*flags*/, HANDLE /*template_file*/) {
  return OnPath(name, kInvalidHandle, [&](Layer& l, const fs::path& p) -> HANDLE {
    const bool write = (access & kGenericWrite) != 0;
    // Never blocking on the open: a FIFO in the handheld's folder is no file.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    flags |= write ? ((access & kGenericRead) ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (disposition) {
      case kCreateNew: flags |= O_CREAT | O_EXCL; break;
      case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
      case kOpenExisting: break;
      case kOpenAlways: flags |= O_CREAT; break;
      case kTruncateExisting: flags |= O_TRUNC; break;
      default: return Failed(kErrorInvalidParameter, kInvalidHandle);
    }
    if ((flags & O_TRUNC) && !write) return Failed(kErrorInvalidParameter, kInvalidHandle);
    platform::FolderFd dir;
    std::string name;
    if (!OpenParent(l, p, dir, name)) return kInvalidHandle;
    struct stat st {};
    const bool exists = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode)) return Failed(kErrorAccessDenied, kInvalidHandle);
    if (exists && disposition == kCreateNew) return Failed(kErrorFileExists, kInvalidHandle);
    // The read-only attribute holds even for a process that could write anyway.
    if (exists && write && ReadOnlyMode(st)) return Failed(kErrorAccessDenied, kInvalidHandle);
    const int fd = ::openat(dir.get(), name.c_str(), flags, 0644);
    if (fd < 0) return Failed(errno == ENXIO ? DWORD{kErrorAccessDenied} : ErrorFor(errno, p), kInvalidHandle);
    if (struct stat opened {}; ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      return Failed(kErrorAccessDenied, kInvalidHandle);
    }
    const uintptr_t h = NewHandle(l);
    l.files[h] = OpenFile{fd, write, &WrittenCount(l), std::chrono::steady_clock::now() + kRecheckEvery};
    ++l.counters.open_files;
    const bool reports_existing = exists && (disposition == kCreateAlways || disposition == kOpenAlways);
    t_last_error = reports_existing ? kErrorAlreadyExists : 0;
    return reinterpret_cast<HANDLE>(h);
  });
}

RAPI_EXPORT BOOL CeWriteFile(HANDLE h, const void* data, DWORD size, DWORD* written, void* /*overlapped*/) {
  if (written) *written = 0;
  return OnFile(h, BOOL{0}, [&](Layer& l, OpenFile& file) -> BOOL {
    if (!file.write) return Failed(kErrorAccessDenied, 0);
    if (size > 0 && !data) return Failed(kErrorInvalidParameter, 0);
    const uint64_t fits = std::min<uint64_t>(size, QuotaLeft(l, *file.written));
    uint64_t done = 0;
    while (done < fits) {
      const ssize_t n = ::write(file.fd, static_cast<const char*>(data) + done, fits - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *file.written += done;
        if (written) *written = static_cast<DWORD>(done);
        return Failed(static_cast<DWORD>(Win32ErrorFromErrno(n < 0 ? errno : ENOSPC)), 0);
      }
      done += static_cast<uint64_t>(n);
    }
    *file.written += done;
    if (written) *written = static_cast<DWORD>(done);
    if (done < size) return Failed(kErrorDiskFull, 0);
    t_last_error = 0;
    return 1;
  });
}

RAPI_EXPORT BOOL CeReadFile(HANDLE h, void* data, DWORD size, DWORD* read_out, void* /*overlapped*/) {
  if (read_out) *read_out = 0;
  return OnFile(h, BOOL{0}, [&](Layer&, OpenFile& file) -> BOOL {
    if (size > 0 && !data) return Failed(kErrorInvalidParameter, 0);
    DWORD done = 0;
    while (done < size) {
      const ssize_t n = ::read(file.fd, static_cast<char*>(data) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failed(static_cast<DWORD>(Win32ErrorFromErrno(errno)), 0);
      if (n == 0) break;
      done += static_cast<DWORD>(n);
    }
    if (read_out) *read_out = done;
    t_last_error = 0;
    return 1;
  });
}

RAPI_EXPORT DWORD CeGetFileSize(HANDLE h, DWORD* size_high) {
  return OnFile(h, kInvalidFileSize, [&](Layer&, OpenFile& file) -> DWORD {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return Failed(static_cast<DWORD>(Win32ErrorFromErrno(errno)), kInvalidFileSize);
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size_high) *size_high = static_cast<DWORD>(size >> 32);
    t_last_error = 0;
    return static_cast<DWORD>(size);
  });
}

RAPI_EXPORT BOOL CeCloseHandle(HANDLE h) {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  const auto it = l.files.find(reinterpret_cast<uintptr_t>(h));
  if (it == l.files.end()) return Failed(kErrorInvalidHandle, 0);
  ::close(it->second.fd);
  l.files.erase(it);
  --l.counters.open_files;
  return 1;
}

RAPI_EXPORT HANDLE CeFindFirstFile(const char16_t* pattern, CE_FIND_DATA* data) {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  if (!Ready(l)) return kInvalidHandle;
  if (!data) return Failed(kErrorInvalidParameter, kInvalidHandle);
  auto entries = List(l, pattern);
  if (!entries) return kInvalidHandle;
  if (entries->empty()) return Failed(kErrorFileNotFound, kInvalidHandle);
  *data = (*entries)[0];
  const uintptr_t h = NewHandle(l);
  l.searches[h] = OpenSearch{std::move(*entries), 1};
  ++l.counters.open_searches;
  t_last_error = 0;
  return reinterpret_cast<HANDLE>(h);
}

RAPI_EXPORT BOOL CeFindNextFile(HANDLE h, CE_FIND_DATA* data) {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  if (!Ready(l)) return 0;
  const auto it = l.searches.find(reinterpret_cast<uintptr_t>(h));
  if (it == l.searches.end()) return Failed(kErrorInvalidHandle, 0);
  if (!data) return Failed(kErrorInvalidParameter, 0);
  OpenSearch& s = it->second;
  if (s.next >= s.entries.size()) return Failed(kErrorNoMoreFiles, 0);
  *data = s.entries[s.next++];
  return 1;
}

RAPI_EXPORT BOOL CeFindClose(HANDLE h) {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  const auto it = l.searches.find(reinterpret_cast<uintptr_t>(h));
  if (it == l.searches.end()) return Failed(kErrorInvalidHandle, 0);
  l.searches.erase(it);
  --l.counters.open_searches;
  return 1;
}

RAPI_EXPORT BOOL CeFindAllFiles(const char16_t* pattern, DWORD flags, DWORD* count, CE_FIND_DATA** found) {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  if (count) *count = 0;
  if (found) *found = nullptr;
  if (!Ready(l)) return 0;
  if (!count || !found) return Failed(kErrorInvalidParameter, 0);
  auto entries = List(l, pattern);
  if (!entries) return 0;
  if (flags & kFafFoldersOnly)
    std::erase_if(*entries, [](const CE_FIND_DATA& e) { return (e.dwFileAttributes & kAttrDirectory) == 0; });
  auto* out = static_cast<CE_FIND_DATA*>(std::calloc(std::max<size_t>(entries->size(), 1), sizeof(CE_FIND_DATA)));
  if (!out) return Failed(kErrorNotEnoughMemory, 0);
  for (size_t i = 0; i < entries->size(); ++i) {
    const CE_FIND_DATA& e = (*entries)[i];
    CE_FIND_DATA& o = out[i];
    if (flags & kFafAttributes) o.dwFileAttributes = e.dwFileAttributes;
    if (flags & kFafCreationTime) o.ftCreationTime = e.ftCreationTime;
    if (flags & kFafLastAccessTime) o.ftLastAccessTime = e.ftLastAccessTime;
    if (flags & kFafLastWriteTime) o.ftLastWriteTime = e.ftLastWriteTime;
    if (flags & kFafSizeHigh) o.nFileSizeHigh = e.nFileSizeHigh;
    if (flags & kFafSizeLow) o.nFileSizeLow = e.nFileSizeLow;
    if (flags & kFafOid) o.dwOID = e.dwOID;
    if (flags & kFafName) std::memcpy(o.cFileName, e.cFileName, sizeof o.cFileName);
  }
  l.buffers.insert(out);
  ++l.counters.open_buffers;
  *count = static_cast<DWORD>(entries->size());
  *found = out;
  t_last_error = 0;
  return 1;
}

RAPI_EXPORT HRESULT CeRapiFreeBuffer(void* buffer) {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  if (!buffer) return kOk;
  if (l.buffers.erase(buffer) == 0) return kInvalidArg;
  std::free(buffer);
  --l.counters.open_buffers;
  return kOk;
}

RAPI_EXPORT BOOL CeCreateDirectory(const char16_t* path, void* /*security*/) {
  return OnPath(path, BOOL{0}, [](Layer& l, const fs::path& p) -> BOOL {
    platform::FolderFd dir;
    std::string name;
    if (!OpenParent(l, p, dir, name)) return 0;
    if (::mkdirat(dir.get(), name.c_str(), 0755) != 0)
      return Failed(errno == ENOENT ? DWORD{kErrorPathNotFound} : ErrorFor(errno, p), 0);
    return 1;
  });
}

RAPI_EXPORT BOOL CeRemoveDirectory(const char16_t* path) {
  return OnPath(path, BOOL{0}, [](Layer& l, const fs::path& p) -> BOOL {
    if (IsRootOrCard(l, p)) return Failed(kErrorAccessDenied, 0);
    platform::FolderFd dir;
    std::string name;
    struct stat st {};
    if (!StatEntry(l, p, dir, name, st)) return 0;
    if (!S_ISDIR(st.st_mode)) return Failed(kErrorDirectory, 0);
    if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0) return Failed(ErrorFor(errno, p), 0);
    return 1;
  });
}

RAPI_EXPORT BOOL CeDeleteFile(const char16_t* path) {
  return OnPath(path, BOOL{0}, [](Layer& l, const fs::path& p) -> BOOL {
    platform::FolderFd dir;
    std::string name;
    struct stat st {};
    if (!StatEntry(l, p, dir, name, st)) return 0;
    if (S_ISDIR(st.st_mode) || ReadOnlyMode(st)) return Failed(kErrorAccessDenied, 0);
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return Failed(ErrorFor(errno, p), 0);
    return 1;
  });
}

RAPI_EXPORT BOOL CeMoveFile(const char16_t* from, const char16_t* to) {
  return OnTwoPaths(from, to, [](Layer& l, const fs::path& src, const fs::path& dst) -> BOOL {
    platform::FolderFd from_dir, to_dir;
    std::string from_name, to_name;
    struct stat st {};
    if (!StatEntry(l, src, from_dir, from_name, st)) return 0;
    if (IsRootOrCard(l, src)) return Failed(kErrorAccessDenied, 0);
    if (!OpenParent(l, dst, to_dir, to_name)) return 0;
    if (::fstatat(to_dir.get(), to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Failed(kErrorAlreadyExists, 0);
    if (::renameat(from_dir.get(), from_name.c_str(), to_dir.get(), to_name.c_str()) != 0)
      return Failed(ErrorFor(errno, dst), 0);
    return 1;
  });
}

RAPI_EXPORT BOOL CeCopyFile(const char16_t* from, const char16_t* to, BOOL fail_if_exists) {
  return OnTwoPaths(from, to, [&](Layer& l, const fs::path& src, const fs::path& dst) -> BOOL {
    platform::FolderFd src_dir, dst_dir;
    std::string src_name, dst_name;
    struct stat st {};
    if (!StatEntry(l, src, src_dir, src_name, st)) return 0;
    if (S_ISDIR(st.st_mode)) return Failed(kErrorAccessDenied, 0);
    if (!OpenParent(l, dst, dst_dir, dst_name)) return 0;
    struct stat dst_st {};
    if (::fstatat(dst_dir.get(), dst_name.c_str(), &dst_st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (fail_if_exists) return Failed(kErrorFileExists, 0);
      if (S_ISDIR(dst_st.st_mode) || ReadOnlyMode(dst_st)) return Failed(kErrorAccessDenied, 0);
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > QuotaLeft(l)) return Failed(kErrorDiskFull, 0);
    // Read and written below the root, through no link either way.
    platform::CopyFileOptions options;
    options.source_root = l.root;
    if (const int e = platform::CopyFileBelow(l.root, src, dst, options)) return Failed(ErrorFor(e, dst), 0);
    WrittenCount(l) += size;
    return 1;
  });
}

RAPI_EXPORT DWORD CeGetFileAttributes(const char16_t* path) {
  return OnPath(path, kInvalidAttributes, [](Layer& l, const fs::path& p) -> DWORD {
    platform::FolderFd dir;
    std::string name;
    struct stat st {};
    if (!StatEntry(l, p, dir, name, st)) return kInvalidAttributes;
    return AttributesOf(l, p, st);
  });
}

RAPI_EXPORT BOOL CeSetFileAttributes(const char16_t* path, DWORD attributes) {
  return OnPath(path, BOOL{0}, [&](Layer& l, const fs::path& p) -> BOOL {
    // The entry itself is opened and changed: a link there is refused.
    platform::FolderFd dir;
    std::string name;
    if (!OpenParent(l, p, dir, name)) return 0;
    const platform::UniqueFd fd(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return Failed(ErrorFor(errno, p), 0);
    // A file with other names (hard links) shares its mode with them, which
    // may lie off the device's folder: not changed.
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) return Failed(ErrorFor(EPERM, p), 0);
    // Only the read-only attribute has a counterpart here: the write bits.
    const mode_t mode = (attributes & kAttrReadOnly) ? (st.st_mode & ~mode_t{0222}) : (st.st_mode | S_IWUSR);
    if (::fchmod(fd.get(), mode & 07777) != 0) return Failed(ErrorFor(errno, p), 0);
    return 1;
  });
}

RAPI_EXPORT void CeGetSystemInfo(CeSystemInfo* info) {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  if (!Ready(l)) return;
  const auto arch = static_cast<uint16_t>(l.desc.processor);
  info->wProcessorArchitecture = arch;
  info->dwPageSize = 4096;
  info->dwAllocationGranularity = 65536;
  info->dwNumberOfProcessors = 1;
  info->dwActiveProcessorMask = 1;
  info->dwProcessorType = arch == kProcessorArm ? 2577 : arch == kProcessorMips ? 4000 : arch == kProcessorShx ? 10003 : 0;
}

RAPI_EXPORT DWORD CeGetSpecialFolderPath(int32_t folder, DWORD buffer_chars, char16_t* buffer) {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  if (!Ready(l)) return 0;
  const auto it = l.desc.special_folders.find(folder);
  if (it == l.desc.special_folders.end()) return Failed(kErrorFileNotFound, DWORD{0});
  const std::u16string path = text::Utf8ToUtf16(it->second);
  if (!buffer || path.size() + 1 > buffer_chars) return Failed(kErrorInsufficientBuffer, DWORD{0});
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

// The stand-in handheld runs no programs of its own.
RAPI_EXPORT BOOL CeCreateProcess(const char16_t* application, const char16_t* /*command_line*/, void*, void*,
                                 BOOL /*inherit*/, DWORD /*flags*/, void* /*environment*/,
                                 const char16_t* /*folder*/, void* /*startup*/, void* /*process_information*/) {
  return OnPath(application, BOOL{0}, [](Layer&, const fs::path& p) -> BOOL {
    std::error_code ec;
    return Failed(fs::is_regular_file(p, ec) ? DWORD{kErrorNotSupported} : DWORD{kErrorFileNotFound}, 0);
  });
}

namespace {
// Loads the open library file fd by its descriptor's name. The loader takes
// a name it already has loaded for that module (one that stays loaded keeps
// its "/proc/self/fd/N" name after its descriptor was closed): the file is
// then loaded under a descriptor number no loaded module bears.
void* LoadOpenLibrary(int fd) {
  std::vector<platform::UniqueFd> aliases;
  for (int tries = 0; tries < 16; ++tries) {
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    void* loaded = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!loaded) return ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::dlclose(loaded);
    aliases.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, fd + 1));
    if (aliases.back().get() < 0) return nullptr;
    fd = aliases.back().get();
  }
  return nullptr;
}
}  // namespace

RAPI_EXPORT HRESULT CeRapiInvoke(const char16_t* dll, const char16_t* function, DWORD input_size, uint8_t* input,
                                 DWORD* output_size, uint8_t** output, void** stream, DWORD /*reserved*/) {
  Layer& l = L();
  if (output_size) *output_size = 0;
  if (output) *output = nullptr;
  if (stream) *stream = nullptr;
  platform::UniqueFd library;
  {
    std::lock_guard lock(l.mu);
    ++l.counters.invokes;
    if (!Ready(l)) return FromWin32(kErrorDeviceNotConnected);
    if (!dll || !function || !output_size || !output || (input_size > 0 && !input))
      return kInvalidArg;
    // A bare module name lies in \Windows; without an extension it is a .dll.
    std::string name = ToUtf8(dll);
    if (name.find('\\') == std::string::npos) name = "\\Windows\\" + name;
    if (name.substr(name.find_last_of('\\') + 1).find('.') == std::string::npos) name += ".dll";
    const auto p = handheld::Resolve(l.root, name);
    // A regular file reached from the held root through no link, opened
    // there and loaded from that descriptor: what is loaded is what was
    // checked, whatever is put at its path meanwhile.
    platform::FolderFd dir;
    std::string base;
    struct stat st {};
    if (!p || !StatEntry(l, *p, dir, base, st) || !S_ISREG(st.st_mode)) return FromWin32(kErrorModNotFound);
    library = platform::UniqueFd(::openat(dir.get(), base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (library.get() < 0 || ::fstat(library.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return FromWin32(kErrorModNotFound);
  }
  void* module = LoadOpenLibrary(library.get());
  if (!module) return FromWin32(kErrorModNotFound);
  const auto fn = reinterpret_cast<RapiExtensionFn>(::dlsym(module, ToUtf8(function).c_str()));
  if (!fn) {
    ::dlclose(module);
    return FromWin32(kErrorProcNotFound);
  }
  // The handheld gets its own copy of the input and the remote side frees it
  // after the call; the caller keeps and frees its block.
  uint8_t* device_input = nullptr;
  if (input_size > 0) {
    device_input = static_cast<uint8_t*>(std::malloc(input_size));
    if (!device_input) {
      ::dlclose(module);
      return FromWin32(kErrorNotEnoughMemory);
    }
    std::memcpy(device_input, input, input_size);
  }
  DWORD reply_size = 0;
  uint8_t* reply = nullptr;
  const HRESULT result = fn(input_size, device_input, &reply_size, &reply, nullptr);
  std::free(device_input);
  if (reply) {
    auto* copy = static_cast<uint8_t*>(std::malloc(std::max<size_t>(reply_size, 1)));
    if (copy) {
      std::memcpy(copy, reply, reply_size);
      std::lock_guard lock(l.mu);
      l.buffers.insert(copy);
      ++l.counters.open_buffers;
      *output_size = reply_size;
      *output = copy;
    }
    std::free(reply);  // the device side's LocalFree
  }
  ::dlclose(module);
  return result;
}

RAPI_EXPORT void VelorRapiCounters(RapiCounters* out) {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  if (!out) return;
  *out = l.counters;
  out->connections = l.depth;
}

RAPI_EXPORT void VelorRapiResetForTesting() {
  Layer& l = L();
  std::lock_guard lock(l.mu);
  EndConnection(l);
  for (void* b : l.buffers) std::free(b);
  l.buffers.clear();
  l.depth = 0;
  l.written.clear();
  l.counters = RapiCounters{};
  g_event.signaled.store(0);
}

// The entry points keep the shapes the binder expects.
static_assert(std::is_same_v<decltype(&CeCreateFile), PfnCeCreateFile>);
static_assert(std::is_same_v<decltype(&CeWriteFile), PfnCeWriteFile>);
static_assert(std::is_same_v<decltype(&CeCloseHandle), PfnCeCloseHandle>);
static_assert(std::is_same_v<decltype(&CeFindFirstFile), PfnCeFindFirstFile>);
static_assert(std::is_same_v<decltype(&CeGetFileSize), PfnCeGetFileSize>);
static_assert(std::is_same_v<decltype(&CeReadFile), PfnCeReadFile>);
static_assert(std::is_same_v<decltype(&CeFindNextFile), PfnCeFindNextFile>);
static_assert(std::is_same_v<decltype(&CeCreateDirectory), PfnCeCreateDirectory>);
static_assert(std::is_same_v<decltype(&CeCreateProcess), PfnCeCreateProcess>);
static_assert(std::is_same_v<decltype(&CeGetSystemInfo), PfnCeGetSystemInfo>);
static_assert(std::is_same_v<decltype(&CeGetLastError), PfnCeGetLastError>);
static_assert(std::is_same_v<decltype(&CeSetFileAttributes), PfnCeSetFileAttributes>);
static_assert(std::is_same_v<decltype(&CeDeleteFile), PfnCeDeleteFile>);
static_assert(std::is_same_v<decltype(&CeFindClose), PfnCeFindClose>);
static_assert(std::is_same_v<decltype(&CeRapiFreeBuffer), PfnCeRapiFreeBuffer>);
static_assert(std::is_same_v<decltype(&CeRapiInitEx), PfnCeRapiInitEx>);
static_assert(std::is_same_v<decltype(&CeFindAllFiles), PfnCeFindAllFiles>);
static_assert(std::is_same_v<decltype(&CeCopyFile), PfnCeCopyFile>);
static_assert(std::is_same_v<decltype(&CeRemoveDirectory), PfnCeRemoveDirectory>);
static_assert(std::is_same_v<decltype(&CeRapiInvoke), PfnCeRapiInvoke>);
static_assert(std::is_same_v<decltype(&CeGetFileAttributes), PfnCeGetFileAttributes>);
static_assert(std::is_same_v<decltype(&CeGetSpecialFolderPath), PfnCeGetSpecialFolderPath>);
static_assert(std::is_same_v<decltype(&CeMoveFile), PfnCeMoveFile>);
static_assert(std::is_same_v<decltype(&CeRapiUninit), PfnCeRapiUninit>);
static_assert(std::is_same_v<decltype(&CeRapiInit), PfnCeRapiInit>);
static_assert(std::is_same_v<decltype(&VelorRapiCounters), PfnVelorRapiCounters>);
static_assert(std::is_same_v<decltype(&VelorRapiResetForTesting), PfnVelorRapiReset>);

}  // namespace velor::rapi
