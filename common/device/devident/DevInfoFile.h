// devinfo.bin: the file from which the suite's device identification provider
// (libDeviceIdent.so) answers. A navigation device writes one into each of its
// application folders (v3ds, velor3d), into the card root, or the service
// folder R7OSSwitch of the program folder carries one.
//
// Layout (little-endian, no padding):
//   offset 0   4 bytes  magic "VDIB"
//   offset 4   uint16   format version, 1
//   offset 6   uint16   number of text entries N (at most 32)
//   offset 8   int32    device family code (256, 4096, 8192, ...)
//   offset 12  int32    memory kind (1 or 2; other values: not told apart)
//   offset 16  N entries, each:
//              uint8  slot number (see Slot)
//              uint8  0
//              uint16 length L of the text in bytes
//              L bytes, the text in CP949, without a terminator
// The file is at most 64 KiB. A slot listed twice takes the last entry. A text
// must be shorter than its slot in the device text block (below), so that it
// keeps its terminator there; a file that breaks any of this is refused whole.
//
// The device text block (4,164 bytes) that the provider fills from it:
//   bytes 0..15   "VDIB", family code, memory kind, 0 (the provider's own)
//   1040  text 1 (780 bytes)       1820 text 2        2080 text 3
//   2340  int32 memory kind        2344 text 5        2604 text 6
//   2864  text 7 (app version)     3124 text 9 (product tag)
//   3384  text 8 (app build)       3644 text 4 (product code)
// Slots other than text 1 hold 260 bytes; every text is NUL-terminated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velor::devinfo {

constexpr size_t kBlockSize = 4164;
constexpr size_t kMaxFileSize = 64 * 1024;
constexpr size_t kMaxEntries = 32;
constexpr size_t kMemoryKindOffset = 2340;

struct SlotPlace {
  int slot;
  size_t offset;
  size_t size;
};

// Text slots 1 to 9 and where they lie in the block.
inline constexpr std::array<SlotPlace, 9> kSlots = {{
    {1, 1040, 780}, {2, 1820, 260}, {3, 2080, 260}, {4, 3644, 260}, {5, 2344, 260},
    {6, 2604, 260}, {7, 2864, 260}, {8, 3384, 260}, {9, 3124, 260},
}};
std::optional<SlotPlace> PlaceOf(int slot);

struct DevInfo {
  int32_t family = 0;
  int32_t memory_kind = 0;
  std::map<int, std::string> texts;  // slot -> CP949 bytes
};

// The file's bytes; nullopt when a text does not fit its slot or the slot
// number is unknown.
std::optional<std::string> Serialize(const DevInfo& info);
// The file's content; nullopt with a reason in *error when it is refused.
std::optional<DevInfo> Parse(std::string_view bytes, std::string* error);
// Fills the 4,164-byte block.
void FillBlock(const DevInfo& info, uint8_t* block);
// A text of the block, read up to its terminator and never past its slot.
std::string TextAt(const uint8_t* block, int slot);

// Test and demo helper: writes a devinfo.bin with UTF-8 texts (converted to
// CP949), creating the parent folders. false when the texts do not fit.
bool WriteDevInfoFile(const std::filesystem::path& path, int32_t family, int32_t memory_kind,
                      const std::map<int, std::string>& utf8_texts);

}  // namespace velor::devinfo
