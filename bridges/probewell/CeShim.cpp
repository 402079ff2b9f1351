/*
 * Answers the Windows CE calls from a description file and a folder on the POSIX host. A typical
 * call finds the handheld again through ThisHandheld, resolves CE paths inside its root, then
 * works on plain descriptors or on values in the loaded description. Failures outside the registry
 * calls pass through Failed, which records the thread's last error; the registry calls return
 * their error code and leave that record alone. Open files and registry keys are small heap
 * objects behind void* handles, so each successful CreateFileW needs one CloseHandle and each
 * successful RegOpenKeyExW one RegCloseKey.
 */
#include "bridges/probewell/CeShim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/platform/handheld.h"
#include "common/platform/text.h"

namespace probewell::ce {
namespace {

namespace fs = std::filesystem;
namespace hh = velor::handheld;

// Success does not reset this, so the value means something only straight after a call that
// reported failure. Each thread sees its own errors.
thread_local DWORD t_last_error = 0;

// A snapshot owned by the calling function. Pointers taken into desc (a card, a registry value,
// the OEM text) hold only while that local object lives.
struct Handheld {
  fs::path root;
  hh::Description desc;
};

// The handheld holding this library, read afresh at every call: the library
// keeps no state between calls.
std::optional<Handheld> ThisHandheld() {
  // dladdr maps an address to the loaded file that contains it; GetLastError serves here merely as
  // an address inside this library.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&GetLastError), &info) == 0 || !info.dli_fname) return std::nullopt;
  // Loaded from a descriptor ("/proc/self/fd/N", held while the library is
  // called), the library lies where that descriptor's file is.
  std::error_code ec;
  const fs::path file = fs::canonical(info.dli_fname, ec);
  // canonical needs an existing file and follows links. When it fails, the search starts from the
  // name the loader reported.
  const auto root = hh::RootHolding(ec ? fs::path(info.dli_fname) : file);
  if (!root) return std::nullopt;
  auto desc = hh::Load(*root);
  if (!desc) return std::nullopt;
  return Handheld{*root, std::move(*desc)};
}

// Null becomes the empty text, so RegQueryValueExW with a null name looks up an empty name.
std::string ToUtf8(const char16_t* s) { return s ? velor::text::Utf16ToUtf8(std::u16string_view(s, wcslen(s))) : ""; }

// Lets a failing path record its error and return in one statement. T is whatever the caller's
// signature uses for failure: 0, a null pointer, INVALID_HANDLE_VALUE or 0xFFFFFFFF.
template <typename T>
T Failed(DWORD error, T result) {
  t_last_error = error;
  return result;
}

// What a HANDLE from CreateFileW points to. It has no destructor: the descriptor is closed by
// CloseHandle, not by deleting the object.
struct File {
  int fd;
};

// What an opened HKEY points to. It keeps just the full key name, so each query looks the value up
// in a freshly loaded description.
struct Key {
  std::string name;
};

}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

BOOL SystemParametersInfoW(uint32_t action, uint32_t ui_param, void* pv_param, uint32_t /*win_ini*/) {
  // One unit is the least that can hold the terminator. Without this check a size of 0 or 1 would
  // make the room computed below wrap around to a huge number.
  if (!pv_param || ui_param < sizeof(char16_t)) return Failed(ERROR_INVALID_PARAMETER, 0);
  const auto h = ThisHandheld();
  if (!h) return Failed(ERROR_GEN_FAILURE, 0);
  const std::optional<std::string>* source = nullptr;
  if (action == SPI_GETOEMINFO) source = &h->desc.oem;
  else if (action == SPI_GETPLATFORMTYPE) source = &h->desc.platform;
  else return Failed(ERROR_INVALID_PARAMETER, 0);
  // A text absent from the description is an error, while a present but empty one succeeds and
  // yields just the terminator.
  if (!source->has_value()) return Failed(ERROR_FILE_NOT_FOUND, 0);
  const std::u16string t = velor::text::Utf8ToUtf16(**source);
  // Characters that fit beside the terminator: 256 bytes give 127, and the 16 bytes of the OEM
  // table's second read give 7.
  const size_t room = ui_param / sizeof(char16_t) - 1;
  const size_t n = t.size() < room ? t.size() : room;
  auto* out = static_cast<char16_t*>(pv_param);
  std::memcpy(out, t.data(), n * sizeof(char16_t));
  out[n] = 0;
  return 1;
}

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  // The caller fills in the size before the call, as in Windows. A larger structure is accepted, a
  // smaller one refused before anything is written.
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) return Failed(ERROR_INVALID_PARAMETER, 0);
  const auto h = ThisHandheld();
  if (!h) return Failed(ERROR_GEN_FAILURE, 0);
  info->dwMajorVersion = h->desc.os_major;
  info->dwMinorVersion = h->desc.os_minor;
  info->dwBuildNumber = h->desc.os_build;
  info->dwPlatformId = 3;  // VER_PLATFORM_WIN32_CE
  info->szCSDVersion[0] = 0;
  return 1;
}

BOOL GetDiskFreeSpaceExW(const char16_t* path, uint64_t* free_to_caller, uint64_t* total, uint64_t* total_free) {
  if (!path) return Failed(ERROR_INVALID_PARAMETER, 0);
  const auto h = ThisHandheld();
  if (!h) return Failed(ERROR_GEN_FAILURE, 0);
  const std::string p = ToUtf8(path);
  const auto host = hh::Resolve(h->root, p);
  std::error_code ec;
  // Existence is checked before any sizes are picked, so a missing path reports
  // ERROR_PATH_NOT_FOUND even when the description has sizes for the main store.
  if (!host || !fs::exists(*host, ec)) return Failed(ERROR_PATH_NOT_FOUND, 0);
  hh::Sizes sizes;
  // A path on a storage card gets that card's sizes and any other path those of the main store. A
  // handheld described without a store refuses the latter.
  if (const hh::StorageCard* card = hh::CardOf(h->desc, p)) sizes = card->sizes;
  else if (h->desc.store) sizes = *h->desc.store;
  else return Failed(ERROR_INVALID_PARAMETER, 0);
  // Each result pointer may be null. The description has a single free figure, so both free
  // results receive it.
  if (free_to_caller) *free_to_caller = sizes.free;
  if (total) *total = sizes.total;
  if (total_free) *total_free = sizes.free;
  return 1;
}

LONG RegOpenKeyExW(HKEY root, const char16_t* sub_key, DWORD /*options*/, DWORD /*sam*/, HKEY* result) {
  if (!result || !sub_key) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  // Only this root is served. The result was cleared just before, so a failed open leaves a null
  // key, which the other registry calls refuse.
  if (root != HKEY_LOCAL_MACHINE) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  const auto h = ThisHandheld();
  if (!h) return static_cast<LONG>(ERROR_GEN_FAILURE);
  std::string name = "HKEY_LOCAL_MACHINE\\" + ToUtf8(sub_key);
  if (!hh::HasKey(h->desc, name)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  // The nothrow form turns a failed allocation of the key object into an error code instead of an
  // exception.
  auto* key = new (std::nothrow) Key{std::move(name)};
  if (!key) return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
  *result = key;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* /*reserved*/, DWORD* type, uint8_t* data, DWORD* size) {
  // The predefined root is a fixed number cast to a pointer, not a Key, so it must be turned away
  // before the cast below reads through it.
  if (!key || key == HKEY_LOCAL_MACHINE) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  const auto h = ThisHandheld();
  if (!h) return static_cast<LONG>(ERROR_GEN_FAILURE);
  const hh::RegistryValue* v = hh::FindValue(h->desc, static_cast<Key*>(key)->name, ToUtf8(name));
  if (!v) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  const std::u16string text = velor::text::Utf8ToUtf16(v->value);
  // Bytes including the terminator: a value of 3 characters needs (3 + 1) * 2 = 8.
  const auto need = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  if (type) *type = REG_SZ;
  // Without a size there is no bound for copying, so data is refused; asking for the type alone
  // succeeds.
  if (!size) return data ? static_cast<LONG>(ERROR_INVALID_PARAMETER) : static_cast<LONG>(ERROR_SUCCESS);
  // Nothing is copied when the buffer is short, but the needed size is reported so that the caller
  // can retry. With null data the call is a plain size query and succeeds.
  if (data && *size < need) {
    *size = need;
    return static_cast<LONG>(ERROR_MORE_DATA);
  }
  if (data) std::memcpy(data, text.c_str(), need);
  *size = need;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegCloseKey(HKEY key) {
  // The predefined root was never allocated, so it must not reach delete.
  if (!key || key == HKEY_LOCAL_MACHINE) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  delete static_cast<Key*>(key);
  return static_cast<LONG>(ERROR_SUCCESS);
}

std::FILE* _wfopen(const char16_t* path, const char16_t* mode) {
  if (!path || !mode) return Failed(ERROR_INVALID_PARAMETER, static_cast<std::FILE*>(nullptr));
  const auto h = ThisHandheld();
  if (!h) return Failed(ERROR_GEN_FAILURE, static_cast<std::FILE*>(nullptr));
  const auto host = hh::Resolve(h->root, ToUtf8(path));
  if (!host) return Failed(ERROR_PATH_NOT_FOUND, static_cast<std::FILE*>(nullptr));
  // Only reading, and only a regular file: the open never blocks (a FIFO).
  if (ToUtf8(mode) != "rb") return Failed(ERROR_INVALID_PARAMETER, static_cast<std::FILE*>(nullptr));
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait. O_NOCTTY keeps a terminal
  // device from becoming the controlling terminal before the file type is checked.
  const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Failed(ERROR_FILE_NOT_FOUND, static_cast<std::FILE*>(nullptr));
  struct stat st {};
  // The type is checked on the open descriptor, not on the path, so it describes the very file
  // that will be read. On success the stream owns the descriptor and fclose closes it; otherwise
  // it is closed here.
  std::FILE* f = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, "rb") : nullptr;
  if (!f) {
    ::close(fd);
    return Failed(ERROR_FILE_NOT_FOUND, static_cast<std::FILE*>(nullptr));
  }
  return f;
}

HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD /*share*/, void* /*security*/, DWORD disposition,
                   DWORD /*flags*/, HANDLE /*template_file*/) {
  // Probewell only reads files that are there.
  if (!path || access != GENERIC_READ || disposition != OPEN_EXISTING)
    return Failed(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  const auto h = ThisHandheld();
  if (!h) return Failed(ERROR_GEN_FAILURE, INVALID_HANDLE_VALUE);
  const auto host = hh::Resolve(h->root, ToUtf8(path));
  if (!host) return Failed(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // errno is read directly after open, before another call can change it.
  if (fd < 0) return Failed(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failed(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  }
  auto* file = new (std::nothrow) File{fd};
  // No File took over the descriptor, so it has to be closed here or it would leak.
  if (!file) {
    ::close(fd);
    return Failed(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
  }
  return file;
}

DWORD GetFileSize(HANDLE file, DWORD* size_high) {
  if (!file || file == INVALID_HANDLE_VALUE) return Failed(ERROR_INVALID_HANDLE, DWORD{0xFFFFFFFF});
  struct stat st {};
  if (::fstat(static_cast<File*>(file)->fd, &st) != 0) return Failed(ERROR_INVALID_HANDLE, DWORD{0xFFFFFFFF});
  const auto size = static_cast<uint64_t>(st.st_size);
  // A file of 5368709120 bytes gives high 1 and low 1073741824. Callers that ignore the high half
  // would see only the remainder.
  if (size_high) *size_high = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

BOOL ReadFile(HANDLE file, void* data, DWORD size, DWORD* read_out, void* /*overlapped*/) {
  if (read_out) *read_out = 0;
  if (!file || file == INVALID_HANDLE_VALUE) return Failed(ERROR_INVALID_HANDLE, 0);
  if (size > 0 && !data) return Failed(ERROR_INVALID_PARAMETER, 0);
  DWORD done = 0;
  // read may deliver less than asked, so the loop continues until the buffer is full or the file
  // ends. End of file still counts as success: callers compare the count with the size they
  // wanted.
  while (done < size) {
    const ssize_t n = ::read(static_cast<File*>(file)->fd, static_cast<char*>(data) + done, size - done);
    // A signal interrupted the read before any byte arrived; the same part is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(ERROR_GEN_FAILURE, 0);
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read_out) *read_out = done;
  return 1;
}

BOOL CloseHandle(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return Failed(ERROR_INVALID_HANDLE, 0);
  auto* file = static_cast<File*>(handle);
  ::close(file->fd);
  delete file;
  return 1;
}

void* LocalAlloc(uint32_t /*flags*/, size_t bytes) {
  // Every block comes zeroed (LPTR is all Probewell asks for). The remote
  // API releases replies with free().
  const auto h = ThisHandheld();
  // The limit is applied to each block by itself, not to the sum of live blocks. Without a
  // handheld or a heap entry there is no limit.
  if (h && h->desc.heap && bytes > *h->desc.heap) return Failed(ERROR_NOT_ENOUGH_MEMORY, static_cast<void*>(nullptr));
  // A request for 0 bytes still gets a real block, so an empty file is not mistaken for a lack of
  // memory.
  void* p = std::calloc(bytes ? bytes : 1, 1);
  if (!p) return Failed(ERROR_NOT_ENOUGH_MEMORY, static_cast<void*>(nullptr));
  return p;
}

void* LocalFree(void* block) {
  std::free(block);
  return nullptr;
}

size_t wcslen(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Compares UTF-16 units as numbers and stops at a shared terminator. When n is past the end of one
// text its terminator takes part, so "Navian" and "Navian X" differ at n = 7.
int wcsncmp(const char16_t* a, const char16_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

int wcscmp(const char16_t* a, const char16_t* b) { return wcsncmp(a, b, SIZE_MAX); }

const char16_t* wcsstr(const char16_t* haystack, const char16_t* needle) {
  const size_t n = wcslen(needle);
  for (const char16_t* p = haystack; *p; ++p)
    if (wcsncmp(p, needle, n) == 0) return p;
  // The loop never runs on an empty haystack, yet an empty needle must still be found there.
  return n == 0 ? haystack : nullptr;
}

bool wcscpy_s(char16_t* dst, size_t dst_units, const char16_t* src) {
  const size_t n = wcslen(src);
  if (n + 1 > dst_units) return false;
  std::memcpy(dst, src, (n + 1) * sizeof(char16_t));
  return true;
}

}  // namespace probewell::ce
