/*
 * Implements the exports as short sequences over the CE layer: check the reply pointers, zero the
 * reply size, gather the data, then allocate a block and hand it over. The output pointers are
 * filled in only after everything has succeeded, so a failing call leaves size 0 and does not
 * touch the block pointer. A reply block passes to the caller on success; a failure after
 * allocation has to release it first.
 */
#include "bridges/probewell/Probewell.h"

#include <cstdio>
#include <cstring>

#include "bridges/probewell/CeShim.h"
#include "bridges/probewell/OemTable.h"

using namespace probewell;
using namespace probewell::ce;

namespace {

constexpr size_t kInstallDirUnits = 64;  // 128 bytes, terminator included
constexpr size_t kAppPathUnits = 128;
constexpr size_t kMapPathUnits = 260;
// Up to 50 bytes from the file plus a closing zero.
constexpr uint32_t kAppReplyBytes = 51;

// A path in the input block: at least one character, terminated within the
// first input_size / 2 characters. Copied out (the block need not be aligned).
bool TakePath(uint32_t input_size, const uint8_t* input, char16_t* out, size_t out_units) {
  if (!input) return false;
  // An odd last byte is dropped: 5 bytes count as 2 characters, so a terminator lying beyond them
  // is not seen.
  const size_t units = input_size / sizeof(char16_t);
  for (size_t i = 0; i < units && i < out_units; ++i) {
    std::memcpy(&out[i], input + i * sizeof(char16_t), sizeof(char16_t));
    // Reaching the terminator at index 0 means an empty path, which is refused.
    if (out[i] == 0) return i > 0;
  }
  return false;
}

// dst = a + b within dst_units; false when it does not fit.
bool Concat(char16_t* dst, size_t dst_units, const char16_t* a, const char16_t* b) {
  const size_t na = wcslen(a), nb = wcslen(b);
  // The 1 is for the terminator, which comes along with b in the second copy.
  if (na + nb + 1 > dst_units) return false;
  std::memcpy(dst, a, na * sizeof(char16_t));
  std::memcpy(dst + na, b, (nb + 1) * sizeof(char16_t));
  return true;
}

// Sends a text with its terminator as the reply. The -1 it returns when memory runs out goes
// straight to the remote caller as the export's own result.
int32_t ReplyText(const char16_t* text, uint32_t* output_size, uint8_t** output) {
  const auto bytes = static_cast<uint32_t>((wcslen(text) + 1) * sizeof(char16_t));
  auto* block = static_cast<uint8_t*>(LocalAlloc(LPTR, bytes));
  if (!block) return -1;
  std::memcpy(block, text, bytes);
  *output = block;
  *output_size = bytes;
  return 0;
}

}  // namespace

PROBEWELL_EXPORT int32_t RAPIGetAppVersion(uint32_t, uint8_t*, uint32_t* output_size, uint8_t** output, void*) {
  if (!output_size || !output) return -4;
  *output_size = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Apps\\Quenlow Systems Velor", 0, KEY_READ, &key) != 0) return -1;
  char16_t install_dir[kInstallDirUnits] = {};
  // The registry call counts in bytes, so this is 128, not 64. A value of 64 characters needs 130
  // with its terminator and fails with ERROR_MORE_DATA.
  DWORD size = sizeof install_dir;
  DWORD type = 0;
  const LONG rc = RegQueryValueExW(key, u"installDir", nullptr, &type, reinterpret_cast<uint8_t*>(install_dir), &size);
  // Closed before the result is examined, so no later return can leak the key.
  RegCloseKey(key);
  // A value that does not end within its 64 characters is no folder.
  bool terminated = false;
  for (char16_t c : install_dir) terminated = terminated || c == 0;
  if (rc != 0 || !terminated) return -2;
  char16_t path[kAppPathUnits] = {};
  if (!Concat(path, kAppPathUnits, install_dir, u"\\res\\AppDataInfo.bin")) return -2;
  std::FILE* f = _wfopen(path, u"rb");
  if (!f) return -3;
  auto* block = static_cast<uint8_t*>(LocalAlloc(LPTR, kAppReplyBytes));
  if (!block) {
    std::fclose(f);
    return -4;
  }
  // The block came zeroed and at most 50 bytes are read, so the last byte stays 0. A short file,
  // or a failed seek, leaves zeros and still gives a full 51-byte reply.
  if (std::fseek(f, 2, SEEK_SET) == 0) (void)std::fread(block, 1, kAppReplyBytes - 1, f);
  std::fclose(f);
  *output = block;
  *output_size = kAppReplyBytes;
  return 0;
}

PROBEWELL_EXPORT int32_t RAPIGetDiskSize(uint32_t input_size, uint8_t* input, uint32_t* output_size, uint8_t** output,
                                         void*) {
  if (!output_size || !output) return -2;
  *output_size = 0;
  char16_t path[kMapPathUnits] = {};
  if (!TakePath(input_size, input, path, kMapPathUnits)) return -2;
  uint64_t total = 0, free_bytes = 0;
  uint8_t* block = nullptr;
  if (GetDiskFreeSpaceExW(path, nullptr, &total, &free_bytes))
    block = static_cast<uint8_t*>(LocalAlloc(LPTR, 16));
  // Reached when the query failed or when no memory was left for the reply; either way the last
  // error says which.
  if (!block) {
    // Never 0 for a failure: that would read as a reply.
    const DWORD e = GetLastError();
    return e != 0 ? static_cast<int32_t>(e) : static_cast<int32_t>(ERROR_GEN_FAILURE);
  }
  for (int i = 0; i < 8; ++i) {
    // Written byte by byte, lowest first, so the layout does not depend on the processor's byte
    // order.
    block[i] = static_cast<uint8_t>(total >> (8 * i));
    block[8 + i] = static_cast<uint8_t>(free_bytes >> (8 * i));
  }
  *output = block;
  *output_size = 16;
  return 0;
}

PROBEWELL_EXPORT int32_t RAPIGetMapVersion(uint32_t input_size, uint8_t* input, uint32_t* output_size,
                                           uint8_t** output, void*) {
  if (!output_size || !output) return -1;
  *output_size = 0;
  char16_t folder[kMapPathUnits] = {};
  char16_t ver_path[kMapPathUnits] = {};
  char16_t data_path[kMapPathUnits] = {};
  if (!TakePath(input_size, input, folder, kMapPathUnits)) return -1;
  if (!Concat(ver_path, kMapPathUnits, folder, u"\\MapData\\MapVerInfo.bin") ||
      !Concat(data_path, kMapPathUnits, folder, u"\\MapData\\MapDataInfo.bin"))
    return -1;
  HANDLE file = CreateFileW(ver_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Any failure to open the version file, not just its absence, leads to the data file.
  if (file == INVALID_HANDLE_VALUE)
    file = CreateFileW(data_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -2;
  DWORD high = 0;
  const DWORD size = GetFileSize(file, &high);
  // Sizes that do not fit in 32 bits are treated like a failed size query. An empty file still
  // gets a block and produces a successful reply of size 0.
  uint8_t* block = (size == 0xFFFFFFFF || high != 0) ? nullptr : static_cast<uint8_t*>(LocalAlloc(LPTR, size));
  if (!block) {
    CloseHandle(file);
    return -3;
  }
  DWORD got = 0;
  const BOOL ok = ReadFile(file, block, size, &got, nullptr);
  CloseHandle(file);
  // A file that became shorter since its size was taken ends the read early; a partial reply is
  // dropped and its block freed.
  if (!ok || got < size) {
    LocalFree(block);
    return -4;
  }
  *output = block;
  *output_size = size;
  return 0;
}

PROBEWELL_EXPORT int32_t RAPIGetOemInfo(uint32_t, uint8_t*, uint32_t* output_size, uint8_t** output, void*) {
  if (!output_size || !output) return -1;
  *output_size = 0;
  char16_t oem[kOemBufferUnits] = {};
  if (!SystemParametersInfoW(SPI_GETOEMINFO, sizeof oem, oem, 0)) return -1;
  const int32_t code = OemTypeCode(oem);
  // "%2d|%s": the code is two digits, the name begins at the fourth character.
  char digits[8] = {};
  // The remainder keeps the number within two digits; a code below 10 would get a leading space.
  std::snprintf(digits, sizeof digits, "%2d", static_cast<int>(code % 100));
  char16_t reply[kOemBufferUnits + 4] = {static_cast<char16_t>(digits[0]), static_cast<char16_t>(digits[1]), u'|'};
  // Three units are taken by the code and the bar. The longest OEM text, 127 characters and a
  // terminator, needs 128 of the 129 units left.
  wcscpy_s(reply + 3, kOemBufferUnits + 1, oem);
  return ReplyText(reply, output_size, output);
}

PROBEWELL_EXPORT int32_t RAPIGetPlatInfo(uint32_t, uint8_t*, uint32_t* output_size, uint8_t** output, void*) {
  if (!output_size || !output) return -1;
  *output_size = 0;
  char16_t platform[kOemBufferUnits] = {};
  if (!SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof platform, platform, 0)) return -1;
  platform[kOemBufferUnits - 1] = 0;
  return ReplyText(platform, output_size, output);
}
