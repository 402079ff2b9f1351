// The Windows CE remote API (ActiveSync's RAPI) as the suite's RAPI layer
// offers it: librapi.so in the program folder, bound at run time by name.
// The handheld on the other side is a stand-in (handheld.h): a folder below
// $VELOR_HANDHELDS with its description; CeRapiInvoke loads the device-side
// library from the handheld's own folder (\Windows\<name>.dll) with dlopen and
// calls the export in block mode.
//
// The 25 entry points keep the names and the shape of rapi.dll's; texts are
// UTF-16 (char16_t: wchar_t has 4 bytes here), structures keep the sizes the
// handheld's records have (CE_FIND_DATA is 560 bytes). Rules of the layer:
// - Every CeRapiInit / CeRapiInitEx, whatever it answered, is paired with one
//   CeRapiUninit; the connection ends with the last one, and handles left
//   open then are closed and counted as leaked.
// - CeRapiInitEx signals its event before it returns when the handheld
//   answers (connect up or fails); for a handheld that never answers the
//   event stays unset. The caller polls the event (RapiInitEvent) on its own
//   clock. CeRapiInit on such a handheld waits until another thread calls
//   CeRapiUninit. Without any handheld both fail at once.
// - The last error is kept per thread; the calls are safe from any thread
//   (the data manager's copy worker uses them beside the window thread).
// - Searches list a folder in name order; storage cards (the description's
//   cards) carry the attributes 0x110 (directory | temporary).
// - A write past the handheld's quota stores what fits and fails with 112.
#pragma once

#include <atomic>
#include <cstdint>

namespace velor::rapi {

using BOOL = int32_t;
using DWORD = uint32_t;
using HRESULT = int32_t;
using HANDLE = void*;

inline HANDLE const kInvalidHandle = reinterpret_cast<HANDLE>(~uintptr_t{0});
constexpr DWORD kInvalidAttributes = 0xFFFFFFFF;
constexpr DWORD kInvalidFileSize = 0xFFFFFFFF;

constexpr HRESULT kOk = 0;
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);
constexpr HRESULT FromWin32(DWORD e) { return e == 0 ? 0 : static_cast<HRESULT>(0x80070000u | (e & 0xFFFF)); }

constexpr DWORD kGenericRead = 0x80000000;
constexpr DWORD kGenericWrite = 0x40000000;
constexpr DWORD kFileShareRead = 1;
constexpr DWORD kFileShareWrite = 2;
constexpr DWORD kCreateNew = 1;
constexpr DWORD kCreateAlways = 2;
constexpr DWORD kOpenExisting = 3;
constexpr DWORD kOpenAlways = 4;
constexpr DWORD kTruncateExisting = 5;

constexpr DWORD kAttrReadOnly = 0x1;
constexpr DWORD kAttrDirectory = 0x10;
constexpr DWORD kAttrArchive = 0x20;
constexpr DWORD kAttrNormal = 0x80;
constexpr DWORD kAttrTemporary = 0x100;

// CeFindAllFiles flags.
constexpr DWORD kFafAttributes = 0x01;
constexpr DWORD kFafCreationTime = 0x02;
constexpr DWORD kFafLastAccessTime = 0x04;
constexpr DWORD kFafLastWriteTime = 0x08;
constexpr DWORD kFafSizeHigh = 0x10;
constexpr DWORD kFafSizeLow = 0x20;
constexpr DWORD kFafOid = 0x40;
constexpr DWORD kFafName = 0x80;
constexpr DWORD kFafFoldersOnly = 0x4000;

// wProcessorArchitecture of the handheld.
constexpr uint16_t kProcessorMips = 1;
constexpr uint16_t kProcessorShx = 4;
constexpr uint16_t kProcessorArm = 5;

struct CeFileTime {
  DWORD low;
  DWORD high;
};

struct CE_FIND_DATA {
  DWORD dwFileAttributes;
  CeFileTime ftCreationTime;
  CeFileTime ftLastAccessTime;
  CeFileTime ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwOID;
  char16_t cFileName[260];
};
static_assert(sizeof(CE_FIND_DATA) == 560, "the handheld's find record");

// The event of CeRapiInitEx: set once the connection attempt has ended; then
// hrRapiInit holds its result. Owned by the layer; poll it, never free it.
struct RapiInitEvent {
  std::atomic<int32_t> signaled{0};
};

struct RAPIINIT {
  DWORD cbSize;
  RapiInitEvent* heRapiInit;
  HRESULT hrRapiInit;
};

struct CeSystemInfo {
  uint16_t wProcessorArchitecture;
  uint16_t wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  DWORD dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  uint16_t wProcessorLevel;
  uint16_t wProcessorRevision;
};

// A device-side export in block mode: input size and block, reply size and
// block (allocated by the device side with the C heap), stream (unused).
using RapiExtensionFn = HRESULT (*)(DWORD, uint8_t*, DWORD*, uint8_t**, void*);

// The 25 entry points, in the order the data manager binds them.
using PfnCeCreateFile = HANDLE (*)(const char16_t* name, DWORD access, DWORD share, void* security,
                                   DWORD disposition, DWORD flags_and_attributes, HANDLE template_file);
using PfnCeWriteFile = BOOL (*)(HANDLE, const void* data, DWORD size, DWORD* written, void* overlapped);
using PfnCeCloseHandle = BOOL (*)(HANDLE);
using PfnCeFindFirstFile = HANDLE (*)(const char16_t* pattern, CE_FIND_DATA* data);
using PfnCeGetFileSize = DWORD (*)(HANDLE, DWORD* size_high);
using PfnCeReadFile = BOOL (*)(HANDLE, void* data, DWORD size, DWORD* read, void* overlapped);
using PfnCeFindNextFile = BOOL (*)(HANDLE, CE_FIND_DATA* data);
using PfnCeCreateDirectory = BOOL (*)(const char16_t* path, void* security);
using PfnCeCreateProcess = BOOL (*)(const char16_t* application, const char16_t* command_line, void*, void*,
                                    BOOL inherit, DWORD flags, void* environment, const char16_t* folder,
                                    void* startup, void* process_information);
using PfnCeGetSystemInfo = void (*)(CeSystemInfo*);
using PfnCeGetLastError = DWORD (*)();
using PfnCeSetFileAttributes = BOOL (*)(const char16_t* path, DWORD attributes);
using PfnCeDeleteFile = BOOL (*)(const char16_t* path);
using PfnCeFindClose = BOOL (*)(HANDLE);
using PfnCeRapiFreeBuffer = HRESULT (*)(void*);
using PfnCeRapiInitEx = HRESULT (*)(RAPIINIT*);
using PfnCeFindAllFiles = BOOL (*)(const char16_t* pattern, DWORD flags, DWORD* count, CE_FIND_DATA** found);
using PfnCeCopyFile = BOOL (*)(const char16_t* from, const char16_t* to, BOOL fail_if_exists);
using PfnCeRemoveDirectory = BOOL (*)(const char16_t* path);
using PfnCeRapiInvoke = HRESULT (*)(const char16_t* dll, const char16_t* function, DWORD input_size,
                                    uint8_t* input, DWORD* output_size, uint8_t** output, void** stream,
                                    DWORD reserved);
using PfnCeGetFileAttributes = DWORD (*)(const char16_t* path);
using PfnCeGetSpecialFolderPath = DWORD (*)(int32_t folder, DWORD buffer_chars, char16_t* buffer);
using PfnCeMoveFile = BOOL (*)(const char16_t* from, const char16_t* to);
using PfnCeRapiUninit = HRESULT (*)();
using PfnCeRapiInit = HRESULT (*)();

// What the layer counts, for tests: connections still to be paired with
// CeRapiUninit, CeRapiUninit calls without a connection, open handles and
// reply buffers not yet freed, handles closed for the caller at the end of a
// connection, and how often each connect call ran.
struct RapiCounters {
  int32_t connections;
  int32_t unpaired_uninits;
  int32_t open_files;
  int32_t open_searches;
  int32_t open_buffers;
  int32_t leaked_handles;
  int32_t plain_inits;
  int32_t ex_inits;
  int32_t invokes;
};
using PfnVelorRapiCounters = void (*)(RapiCounters*);
using PfnVelorRapiReset = void (*)();  // ends everything and zeroes the counters
inline constexpr const char* kCountersExport = "VelorRapiCounters";
inline constexpr const char* kResetExport = "VelorRapiResetForTesting";

// The layer's file in the program folder.
inline constexpr const char* kLibraryFile = "librapi.so";

}  // namespace velor::rapi
