/*
 * Checks that the font name reader takes the family, subfamily and style words from a font's name
 * table and refuses damaged input. BuildFont assembles a small font image from NameRec entries
 * with the big-endian helpers, some tests then overwrite single fields through Put16 and Put32,
 * and Open hands the bytes to the reader. Those overwrites land by absolute offset, so the offset
 * constants must stay in step with what BuildFont writes. The last two tests read an installed
 * font and exercise the memory cursor by itself.
 */
#include "common/ui/FontNameReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace velor::ui {
namespace {

struct NameRec {
  uint16_t platform, encoding, language, id;
  std::string bytes;  // as stored in the file
};

void Be16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}
void Be32(std::string& s, uint32_t v) {
  Be16(s, v >> 16);
  Be16(s, v & 0xFFFF);
}
void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, v >> 16);
  Put16(s, at + 2, v & 0xFFFF);
}

std::string Utf16Be(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) Be16(out, c);
  return out;
}

// A font file with a dummy "head" table and a name table holding the records.
// Offsets of the interesting fields, for the tests that lie in them:
constexpr size_t kNumTablesAt = 4;
// 12 header bytes and one 16-byte record for head put this record at byte 28; the table itself
// follows both records, at 44.
constexpr size_t kNameRecordAt = 12 + 16;     // table record of the name table
constexpr size_t kNameTableAt = 12 + 2 * 16;  // the name table itself
std::string BuildFont(const std::vector<NameRec>& recs, const char* tag = "name") {
  std::string f;
  Be32(f, 0x00010000);
  Be16(f, 2);
  Be16(f, 32);
  Be16(f, 1);
  Be16(f, 0);
  f += "head";
  Be32(f, 0);
  Be32(f, 0);
  Be32(f, 0);
  f.append(tag, 4);
  Be32(f, 0);
  Be32(f, kNameTableAt);
  Be32(f, 0);  // length: not read
  Be16(f, 0);
  Be16(f, static_cast<uint32_t>(recs.size()));
  // String offsets count from the start of the name table: 6 header bytes and 12 per record, so
  // with four records the strings begin 54 bytes into it, at byte 98 of the file.
  Be16(f, static_cast<uint32_t>(6 + 12 * recs.size()));
  std::string strings;
  for (const NameRec& r : recs) {
    Be16(f, r.platform);
    Be16(f, r.encoding);
    Be16(f, r.language);
    Be16(f, r.id);
    Be16(f, static_cast<uint32_t>(r.bytes.size()));
    // Taken before the append, so it is where this record's string will start: lengths 11, 7 and 8
    // give the offsets 0, 11, 18 and 26.
    Be16(f, static_cast<uint32_t>(strings.size()));
    strings += r.bytes;
  }
  return f + strings;
}

// The bytes in a heap block of exactly their size, so that AddressSanitizer
// sees any read past the end.
struct Block {
  explicit Block(const std::string& s) : size(s.size()), data(new uint8_t[s.size() ? s.size() : 1]) {
    std::memcpy(data.get(), s.data(), s.size());
  }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

// The block is freed on return, so whatever a test asks of the reader afterwards must not lean on
// the input bytes.
bool Open(CFontNameReader& r, const std::string& bytes) {
  Block b(bytes);
  return r.OpenMemory(b.data.get(), b.size);
}

std::vector<NameRec> MacThenWindows() {
  return {
      {1, 0, 0, 1, "NanumGothic"},
      {1, 0, 0, 2, "Regular"},
      {3, 1, 0x412, 1, Utf16Be(u"나눔고딕")},
      {3, 1, 0x412, 2, Utf16Be(u"Bold")},
  };
}

TEST(FontNameReader, FirstRecordOfAnIdWinsAndTheStyleFollowsTheSubfamily) {
  CFontNameReader r;
  ASSERT_TRUE(Open(r, BuildFont(MacThenWindows())));
  EXPECT_EQ(r.GetFamilyName(), "NanumGothic");
  EXPECT_EQ(r.GetSubfamilyName(), "Regular");
  EXPECT_TRUE(r.IsRegular());
  EXPECT_FALSE(r.IsBold());
  EXPECT_FALSE(r.IsItalic());
  // One bit per name id: ids 1 and 2 were found, so bits 1 and 2 are set.
  EXPECT_EQ(r.FoundMask(), 0b110);

  // Windows records first: the Korean family, read as UTF-16 big-endian.
  auto recs = MacThenWindows();
  std::swap(recs[0], recs[2]);
  std::swap(recs[1], recs[3]);
  ASSERT_TRUE(Open(r, BuildFont(recs)));
  EXPECT_EQ(r.GetFamilyName(), "나눔고딕");
  EXPECT_TRUE(r.IsBold());
  EXPECT_FALSE(r.IsRegular());
}

TEST(FontNameReader, TagInCapitalsIsFoundAndAFontWithoutNameTableFails) {
  CFontNameReader r;
  EXPECT_TRUE(Open(r, BuildFont(MacThenWindows(), "NAME")));
  EXPECT_EQ(r.GetFamilyName(), "NanumGothic");
  EXPECT_FALSE(Open(r, BuildFont(MacThenWindows(), "cmap")));
  // A failed open must also drop the names left by the earlier successful one.
  EXPECT_EQ(r.GetFamilyName(), "");
  EXPECT_FALSE(r.OpenMemory(nullptr, 100));
}

TEST(FontNameReader, StyleWordsOfTheSubfamily) {
  const struct {
    const char* subfamily;
    bool bold, regular, italic;
  } cases[] = {
      {"Bold Italic", true, false, true}, {"REGULAR", false, true, false}, {"Normal", false, true, false},
      {"Standard", false, true, false},   {"Oblique", false, false, false}, {"", false, false, false},
  };
  for (const auto& c : cases) {
    CFontNameReader r;
    // The two pointers widen each char to a char16_t, which is enough because the subfamily words
    // are plain ASCII.
    ASSERT_TRUE(Open(r, BuildFont({{3, 1, 0x409, 2, Utf16Be(std::u16string(c.subfamily, c.subfamily +
                                                                                std::strlen(c.subfamily)))}})));
    EXPECT_EQ(r.IsBold(), c.bold) << c.subfamily;
    EXPECT_EQ(r.IsRegular(), c.regular) << c.subfamily;
    EXPECT_EQ(r.IsItalic(), c.italic) << c.subfamily;
  }
}

TEST(FontNameReader, StopsAsSoonAsAllEightNamesAreKnown) {
  std::vector<NameRec> recs;
  for (uint16_t id = 0; id < 8; ++id) recs.push_back({1, 0, 0, id, "n" + std::to_string(id)});
  recs.push_back({1, 0, 0, 1, "late"});
  std::string font = BuildFont(recs);
  // The ninth record points far outside the file: it is never read.
  const size_t ninth = kNameTableAt + 6 + 8 * 12;
  // This overwrites the record's string offset. Ids 0 to 7 have filled the mask by then, so the
  // open succeeds only if the reader stops before it.
  Put16(font, ninth + 10, 0xFFF0);
  CFontNameReader r;
  ASSERT_TRUE(Open(r, font));
  EXPECT_EQ(r.FoundMask(), 0xFF);
  EXPECT_EQ(r.GetFamilyName(), "n1");
  EXPECT_EQ(r.Name(7), "n7");
}

TEST(FontNameReader, EveryTruncationFailsCleanly) {
  const std::string font = BuildFont(MacThenWindows());
  for (size_t n = 0; n < font.size(); ++n) {
    CFontNameReader r;
    // Only ids 1 and 2 occur, so the reader cannot stop early, and the last record's string ends
    // on the file's last byte: every shorter prefix lacks something it needs.
    EXPECT_FALSE(Open(r, font.substr(0, n))) << "length " << n;
  }
  // Cut inside the last string: the names read before it stay.
  CFontNameReader r;
  EXPECT_FALSE(Open(r, font.substr(0, font.size() - 1)));
  EXPECT_EQ(r.GetFamilyName(), "NanumGothic");
}

TEST(FontNameReader, LyingOffsetsAndCountsFailWithoutReadingOutside) {
  const std::string good = BuildFont(MacThenWindows());
  const size_t first_record = kNameTableAt + 6;
  // Each lie overwrites one field of the good 132-byte font. The odd length is the fourth
  // record's: its string starts at 26 of 34 string bytes, so 9 instead of 8 runs one byte past the
  // end. The offset near 4 GiB would wrap in 32-bit sums, as 0xFFFFFFF0 + 16 is 0.
  const struct {
    const char* what;
    size_t at;
    int bytes;
    uint32_t value;
  } lies[] = {
      {"name table offset past the end", kNameRecordAt + 8, 4, static_cast<uint32_t>(good.size() + 1)},
      {"name table offset near 4 GiB", kNameRecordAt + 8, 4, 0xFFFFFFF0},
      {"record count", kNameTableAt + 2, 2, 0xFFFF},
      {"string offset", kNameTableAt + 4, 2, 0xFFFF},
      {"string length", first_record + 8, 2, 0xFFFF},
      {"string offset of a record", first_record + 10, 2, 0xFFFE},
      {"odd length reaching the end", first_record + 12 * 3 + 8, 2, 9},
  };
  for (const auto& lie : lies) {
    std::string font = good;
    if (lie.bytes == 2)
      Put16(font, lie.at, lie.value);
    else
      Put32(font, lie.at, lie.value);
    CFontNameReader r;
    EXPECT_FALSE(Open(r, font)) << lie.what;
  }
  // A table count far beyond the directory, and no name table in it.
  std::string font = BuildFont(MacThenWindows(), "cmap");
  // 65535 records of 16 bytes would span about 1 MB, so the search has to end with the data and
  // not with the count.
  Put16(font, kNumTablesAt, 0xFFFF);
  CFontNameReader r;
  EXPECT_FALSE(Open(r, font));
}

TEST(FontNameReader, TheEmbeddedFaceIsNanumGothicRegular) {
  std::ifstream in("/usr/share/fonts/truetype/nanum/NanumGothic.ttf", std::ios::binary);
  ASSERT_TRUE(in) << "fonts-nanum is missing";
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CFontNameReader r;
  ASSERT_TRUE(Open(r, bytes));
  EXPECT_EQ(r.GetFamilyName(), "NanumGothic");
  EXPECT_EQ(r.GetSubfamilyName(), "Regular");
  EXPECT_TRUE(r.IsRegular());
  EXPECT_FALSE(r.IsBold());
  EXPECT_FALSE(r.IsItalic());
}

TEST(MemoryReader, SeekAndReadStayInsideTheBlock) {
  const uint8_t data[4] = {1, 2, 3, 4};
  CMemoryReader m(data, sizeof data);
  uint8_t out[4] = {};
  // Seek gives 0 when it moves and 1 when it refuses. Origin 7 is unknown; -1 from origin 2, the
  // end, lands on index 3, whose byte is 4.
  EXPECT_EQ(m.Seek(1, 7), 1);
  EXPECT_EQ(m.Seek(-1, 2), 0);
  EXPECT_EQ(m.Read(out, 1, 1), 1u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(m.Read(out, 1, 1), 0u);  // at the end
  EXPECT_EQ(m.Seek(5, 0), 1);        // past the end: cursor stays
  EXPECT_EQ(m.Tell(), 4u);
  EXPECT_EQ(m.Seek(-4, 1), 0);
  // The result counts bytes, not items: two items of two bytes give 4.
  EXPECT_EQ(m.Read(out, 2, 2), 4u);
  // The cursor stands at 4, so adding INT64_MAX would overflow a signed 64-bit sum.
  EXPECT_EQ(m.Seek(INT64_MAX, 1), 1);
  EXPECT_EQ(m.Read(out, SIZE_MAX, 2), 0u);  // size overflow
}

}  // namespace
}  // namespace velor::ui
