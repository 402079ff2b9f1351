// The few Windows CE system calls that Probewell makes, with their CE shapes
// (texts are UTF-16 as char16_t: wchar_t has 4 bytes here). Probewell is
// written once over them. They answer from the handheld that holds the
// library: the nearest folder above the loaded file with a handheld
// description (common/platform/handheld.h), on the PC as under qemu-arm.
// Paths are that handheld's paths ("\Storage Card\MapData"), resolved
// without regard to case and never leaving its folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace probewell::ce {

using BOOL = int32_t;
using DWORD = uint32_t;
using LONG = int32_t;
using HRESULT = int32_t;
using HANDLE = void*;
using HKEY = void*;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002});

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_MORE_DATA = 234;

constexpr uint32_t SPI_GETPLATFORMTYPE = 257;
constexpr uint32_t SPI_GETOEMINFO = 258;

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t LPTR = 0x40;  // fixed and zero-initialised
constexpr DWORD REG_SZ = 1;
constexpr DWORD KEY_READ = 0x20019;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char16_t szCSDVersion[128];
};

DWORD GetLastError();
void SetLastError(DWORD error);

// uiParam is the buffer's size in bytes. The text is copied as far as it
// fits with its terminator (a small buffer gets the text's beginning).
BOOL SystemParametersInfoW(uint32_t action, uint32_t ui_param, void* pv_param, uint32_t win_ini);
BOOL GetVersionExW(OSVERSIONINFOW* info);
BOOL GetDiskFreeSpaceExW(const char16_t* path, uint64_t* free_to_caller, uint64_t* total, uint64_t* total_free);

LONG RegOpenKeyExW(HKEY root, const char16_t* sub_key, DWORD options, DWORD sam, HKEY* result);
// size: in bytes, the buffer's on entry, the value's (terminator included)
// on return; ERROR_MORE_DATA when the value does not fit.
LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, uint8_t* data, DWORD* size);
LONG RegCloseKey(HKEY key);

std::FILE* _wfopen(const char16_t* path, const char16_t* mode);
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE template_file);
DWORD GetFileSize(HANDLE file, DWORD* size_high);
BOOL ReadFile(HANDLE file, void* data, DWORD size, DWORD* read, void* overlapped);
BOOL CloseHandle(HANDLE handle);

// The handheld's local heap: a block larger than the handheld's heap limit
// (its description's "heap") is refused with ERROR_NOT_ENOUGH_MEMORY.
void* LocalAlloc(uint32_t flags, size_t bytes);
void* LocalFree(void* block);

// The C library's wide-text functions for 2-byte characters.
size_t wcslen(const char16_t* s);
int wcsncmp(const char16_t* a, const char16_t* b, size_t n);
int wcscmp(const char16_t* a, const char16_t* b);
const char16_t* wcsstr(const char16_t* haystack, const char16_t* needle);
// Copies src with its terminator into dst of dst_units; false (dst untouched)
// when it does not fit.
bool wcscpy_s(char16_t* dst, size_t dst_units, const char16_t* src);

}  // namespace probewell::ce
