/*
 * Converts device information between its file form, its in-memory record and the fixed text
 * block. Serialize and Parse apply the same slot and length rules, so a record that one writes is
 * accepted by the other. FillBlock lays a record out at the offsets of kSlots, and TextAt reads a
 * text back from there. PlaceOf is the shared lookup that decides which slot numbers exist.
 * WriteDevInfoFile converts UTF-8 texts and stores the serialized result.
 */
#include "common/device/devident/DevInfoFile.h"

#include <cstring>
#include <system_error>

#include "common/platform/files.h"
#include "common/platform/text.h"

namespace velor::devinfo {

namespace {

constexpr char kMagic[4] = {'V', 'D', 'I', 'B'};
constexpr size_t kHeader = 16;

void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The casts through uint8_t keep bytes from 0x80 up from being sign-extended into the result. The
// caller ensures that two bytes are there; 04 01 gives 0x0104, 260.
uint16_t Get16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
uint32_t Get32(std::string_view b, size_t at) {
  uint32_t v = 0;
  // Runs from the highest byte down: 00 10 00 00 becomes 0x10 at i = 1 and 0x1000, 4096, at i = 0.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}
void Store32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
}

}  // namespace

std::optional<SlotPlace> PlaceOf(int slot) {
  for (const SlotPlace& p : kSlots)
    if (p.slot == slot) return p;
  return std::nullopt;
}

std::optional<std::string> Serialize(const DevInfo& info) {
  if (info.texts.size() > kMaxEntries) return std::nullopt;
  std::string out(kMagic, sizeof kMagic);
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(info.texts.size()));
  Put32(out, static_cast<uint32_t>(info.family));
  Put32(out, static_cast<uint32_t>(info.memory_kind));
  for (const auto& [slot, bytes] : info.texts) {
    // The size test keeps room for the terminator: a 260-byte slot takes 259 bytes, and 260 are
    // refused. One bad entry refuses the whole record.
    const auto place = PlaceOf(slot);
    if (!place || bytes.size() >= place->size || bytes.find('\0') != std::string::npos) return std::nullopt;
    out += static_cast<char>(slot);
    out += '\0';
    Put16(out, static_cast<uint16_t>(bytes.size()));
    out += bytes;
  }
  return out;
}

// Writes *error only on refusal; error may be null.
std::optional<DevInfo> Parse(std::string_view b, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<DevInfo> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (b.size() > kMaxFileSize) return fail("devinfo.bin: file too large");
  if (b.size() < kHeader || std::memcmp(b.data(), kMagic, 4) != 0) return fail("devinfo.bin: not a device file");
  if (Get16(b, 4) != 1) return fail("devinfo.bin: unknown format version");
  const size_t n = Get16(b, 6);
  if (n > kMaxEntries) return fail("devinfo.bin: too many entries");
  DevInfo info;
  info.family = static_cast<int32_t>(Get32(b, 8));
  info.memory_kind = static_cast<int32_t>(Get32(b, 12));
  size_t at = kHeader;
  for (size_t i = 0; i < n; ++i) {
    // at never passes b.size(), so this unsigned subtraction cannot wrap. The header check
    // establishes that, and each advance below is preceded by its own length check.
    if (b.size() - at < 4) return fail("devinfo.bin: entry cut short");
    const int slot = static_cast<uint8_t>(b[at]);
    const size_t len = Get16(b, at + 2);
    at += 4;
    const auto place = PlaceOf(slot);
    if (!place) return fail("devinfo.bin: unknown slot");
    if (len >= place->size) return fail("devinfo.bin: text longer than its slot");
    if (b.size() - at < len) return fail("devinfo.bin: text cut short");
    std::string text(b.substr(at, len));
    if (text.find('\0') != std::string::npos) return fail("devinfo.bin: NUL inside a text");
    info.texts[slot] = std::move(text);
    at += len;
  }
  if (at != b.size()) return fail("devinfo.bin: bytes after the last entry");
  return info;
}

void FillBlock(const DevInfo& info, uint8_t* block) {
  // Zeroing first supplies every text's terminator, since the copies below add none. The block
  // must have room for kBlockSize bytes.
  std::memset(block, 0, kBlockSize);
  std::memcpy(block, kMagic, 4);
  Store32(block + 4, info.family);
  Store32(block + 8, info.memory_kind);
  Store32(block + kMemoryKindOffset, info.memory_kind);
  for (const auto& [slot, bytes] : info.texts) {
    const auto place = PlaceOf(slot);
    if (!place) continue;
    // Parse already refuses longer texts; a record filled in by other means is cut here to stay
    // inside its slot.
    const size_t n = std::min(bytes.size(), place->size - 1);
    std::memcpy(block + place->offset, bytes.data(), n);
  }
}

std::string TextAt(const uint8_t* block, int slot) {
  const auto place = PlaceOf(slot);
  if (!place) return {};
  const char* p = reinterpret_cast<const char*>(block + place->offset);
  // strnlen stops at the slot's end, even when the block has no terminator there.
  return std::string(p, strnlen(p, place->size));
}

bool WriteDevInfoFile(const std::filesystem::path& path, int32_t family, int32_t memory_kind,
                      const std::map<int, std::string>& utf8_texts) {
  DevInfo info;
  info.family = family;
  info.memory_kind = memory_kind;
  for (const auto& [slot, t] : utf8_texts) info.texts[slot] = text::Utf8ToCp949(t);
  // Serializing before touching the disk means that refused texts create neither folder nor file.
  const auto bytes = Serialize(info);
  if (!bytes) return false;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return platform::WriteFileAtomic(path, *bytes);
}

}  // namespace velor::devinfo
