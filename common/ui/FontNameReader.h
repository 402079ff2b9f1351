// Reads the names (family, style, ...) from the `name` table of a TrueType
// font held in memory. Every read is checked against the block: offsets in a
// damaged or hostile file can point anywhere, and the reader then fails with
// the names read so far, never touching a byte outside the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velor::ui {

// All multi-byte numbers of a font file are big-endian.
void SwapBytes32(uint32_t* value);
void SwapBytes16(uint16_t* value);
void SwapBytes16Array(uint16_t* values, size_t count);

// A cursor over a block of bytes that belongs to the caller.
class CMemoryReader {
 public:
  CMemoryReader(const uint8_t* data, size_t size) : start_(data), size_(size) {}

  // Copies count blocks of block_size bytes and advances the cursor. Returns
  // the bytes copied: block_size * count, or 0 when the request does not lie
  // wholly inside the block (then nothing is copied and the cursor stays).
  size_t Read(void* buffer, size_t block_size, size_t count);
  // origin 0: from the start, 1: from the cursor, 2: from the end. Returns 0;
  // 1 for any other origin or a position outside [0, size] (cursor stays).
  int Seek(int64_t offset, int origin);
  uint64_t Tell() const { return cursor_; }

 private:
  const uint8_t* start_;
  uint64_t size_;
  uint64_t cursor_ = 0;
};

class CFontNameReader {
 public:
  static constexpr int kNameCount = 8;  // name IDs 0..7

  CFontNameReader() = default;
  CFontNameReader(const CFontNameReader&) = delete;
  CFontNameReader& operator=(const CFontNameReader&) = delete;

  // True when a `name` table was found and read completely.
  bool OpenMemory(const uint8_t* data, size_t size);
  void Reset();

  void SetName(int name_id, const std::string& text);        // UTF-8
  void SetNameAnsi(int name_id, const std::string& cp949);   // ANSI code page

  const std::string& Name(int name_id) const;  // "" outside 0..7
  const std::string& GetCopyright() const { return names_[0]; }
  const std::string& GetFamilyName() const { return names_[1]; }
  const std::string& GetSubfamilyName() const { return names_[2]; }
  const std::string& GetFullName() const { return names_[4]; }
  uint8_t FoundMask() const { return found_; }
  bool IsBold() const { return bold_ != 0; }
  bool IsRegular() const { return regular_ != 0; }
  bool IsItalic() const { return italic_ != 0; }

 private:
  bool ReadNameTable(uint32_t table_offset);

  std::string names_[kNameCount];
  uint8_t found_ = 0;
  uint8_t bold_ = 0, regular_ = 0, italic_ = 0;
  std::unique_ptr<CMemoryReader> reader_;
};

}  // namespace velor::ui
