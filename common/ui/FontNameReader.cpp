/*
 * Pulls the strings with name ids 0 to 7 out of a font block and derives three style flags from
 * the one with id 2. OpenMemory clears the old result, walks the table directory with a temporary
 * CMemoryReader and hands the offset of the name table to ReadNameTable. That method reads all the
 * records first and then seeks to the string of each. Strings end up in SetName as UTF-8, and the
 * first one stored for an id wins until Reset.
 */
#include "common/ui/FontNameReader.h"

#include <cstring>
#include <cwctype>
#include <vector>

#include "common/platform/text.h"

namespace velor::ui {

void SwapBytes32(uint32_t* value) { *value = __builtin_bswap32(*value); }
void SwapBytes16(uint16_t* value) { *value = __builtin_bswap16(*value); }
void SwapBytes16Array(uint16_t* values, size_t count) {
  for (size_t i = 0; i < count; ++i) SwapBytes16(&values[i]);
}

size_t CMemoryReader::Read(void* buffer, size_t block_size, size_t count) {
  if (block_size == 0 || count == 0) return 0;
  // Dividing avoids the product: a huge count could otherwise wrap to a small byte total and pass
  // the range check below.
  if (count > SIZE_MAX / block_size) return 0;
  const uint64_t want = static_cast<uint64_t>(block_size) * count;
  // Comparing with the bytes left avoids a sum that could wrap, and the first test keeps the
  // subtraction from going below zero. With size 10 and cursor 8, 2 bytes are read and 3 are
  // refused.
  if (cursor_ > size_ || want > size_ - cursor_) return 0;
  std::memcpy(buffer, start_ + cursor_, want);
  cursor_ += want;
  return static_cast<size_t>(want);
}

int CMemoryReader::Seek(int64_t offset, int origin) {
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(cursor_); break;
    case 2: base = static_cast<int64_t>(size_); break;
    default: return 1;
  }
  int64_t pos;
  if (__builtin_add_overflow(base, offset, &pos)) return 1;
  if (pos < 0 || static_cast<uint64_t>(pos) > size_) return 1;
  cursor_ = static_cast<uint64_t>(pos);
  return 0;
}

namespace {

struct OffsetTable {
  uint32_t version;
  uint16_t num_tables, search_range, entry_selector, range_shift;
};
struct TableRecord {
  char tag[4];
  uint32_t checksum, offset, length;
};
struct NameHeader {
  uint16_t format, count, string_offset;
};
struct NameRecord {
  uint16_t platform, encoding, language, name_id, length, offset;
};
// The structs are filled by raw byte copies, so any padding would shift the fields against the
// file's layout.
static_assert(sizeof(OffsetTable) == 12 && sizeof(TableRecord) == 16);
static_assert(sizeof(NameHeader) == 6 && sizeof(NameRecord) == 12);

bool Contains(const std::wstring& s, const wchar_t* word) { return s.find(word) != std::wstring::npos; }

}  // namespace

void CFontNameReader::Reset() {
  reader_.reset();
  for (auto& n : names_) n.clear();
  found_ = 0;
  bold_ = regular_ = italic_ = 0;
}

const std::string& CFontNameReader::Name(int name_id) const {
  static const std::string kEmpty;
  return name_id >= 0 && name_id < kNameCount ? names_[name_id] : kEmpty;
}

bool CFontNameReader::OpenMemory(const uint8_t* data, size_t size) {
  Reset();
  if (data == nullptr) return false;
  reader_ = std::make_unique<CMemoryReader>(data, size);
  OffsetTable head{};
  bool result = false;
  if (reader_->Read(&head, sizeof head, 1) == sizeof head) {
    SwapBytes16(&head.num_tables);
    // The records follow the 12-byte header directly, so each read moves on to the next one. A
    // directory shorter than num_tables claims ends the loop with result still false.
    for (uint16_t i = 0; i < head.num_tables; ++i) {
      TableRecord rec{};
      if (reader_->Read(&rec, sizeof rec, 1) != sizeof rec) break;
      char tag[5] = {rec.tag[0], rec.tag[1], rec.tag[2], rec.tag[3], 0};
      if (text::ToLowerAscii(tag) == "name") {
        SwapBytes32(&rec.offset);
        result = ReadNameTable(rec.offset);
        break;
      }
    }
  }
  reader_.reset();
  return result;
}

bool CFontNameReader::ReadNameTable(uint32_t table_offset) {
  if (reader_->Seek(table_offset, 0) != 0) return false;
  NameHeader header{};
  if (reader_->Read(&header, sizeof header, 1) != sizeof header) return false;
  SwapBytes16Array(&header.format, 3);
  std::vector<NameRecord> records(header.count);
  for (auto& r : records) {
    if (reader_->Read(&r, sizeof r, 1) != sizeof r) return false;
    SwapBytes16Array(&r.platform, 6);
  }
  for (const NameRecord& r : records) {
    // Three offsets from the file add up to the string's place: 1000 + 30 + 12 gives 1042. The
    // 64-bit sum cannot wrap back into the block.
    const int64_t at = int64_t{table_offset} + header.string_offset + r.offset;
    if (reader_->Seek(at, 0) != 0) return false;
    if (r.platform == 0 || r.platform == 3) {
      // The length is in bytes. The extra unit leaves room for an odd one: 5 bytes fit into 3
      // units, of which only 2 are swapped and used.
      std::vector<uint16_t> units(r.length / 2 + 1, 0);
      if (r.length != 0 && reader_->Read(units.data(), r.length, 1) != r.length) return false;
      SwapBytes16Array(units.data(), r.length / 2);
      std::u16string s(units.begin(), units.begin() + r.length / 2);
      if (auto nul = s.find(u'\0'); nul != std::u16string::npos) s.resize(nul);
      SetName(r.name_id, text::Utf16ToUtf8(s));
      std::fill(units.begin(), units.end(), 0);
    } else {
      std::vector<char> bytes(size_t{r.length} + 1, 0);
      if (r.length != 0 && reader_->Read(bytes.data(), r.length, 1) != r.length) return false;
      // The spare zero byte ends the string here even when the record has no terminator.
      SetNameAnsi(r.name_id, std::string(bytes.data()));
      std::fill(bytes.begin(), bytes.end(), 0);
    }
    // All eight ids are filled, so later records could change nothing.
    if (found_ == 0xFF) break;
  }
  return true;
}

void CFontNameReader::SetName(int name_id, const std::string& text) {
  if (name_id < 0 || name_id >= kNameCount) return;
  const uint8_t bit = static_cast<uint8_t>(1u << name_id);
  if (found_ & bit) return;
  names_[name_id] = text;
  found_ |= bit;
  // Only the subfamily name sets the flags. They are substring matches on lower-case text, so
  // "Bold Italic" sets two of them.
  if (name_id != 2) return;
  bold_ = regular_ = italic_ = 0;
  std::u16string u = text::Utf8ToUtf16(text);
  std::wstring lower;
  for (char16_t c : u) lower.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
  if (Contains(lower, L"bold")) bold_ = 1;
  if (Contains(lower, L"italic")) italic_ = 1;
  if (Contains(lower, L"regular") || Contains(lower, L"normal") || Contains(lower, L"standard")) regular_ = 1;
}

void CFontNameReader::SetNameAnsi(int name_id, const std::string& cp949) {
  SetName(name_id, text::Cp949ToUtf8(cp949));
}

}  // namespace velor::ui
