// The clipboard and drag blocks byte for byte, the item lists, the column
// sort and the device list's texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "datamanager/engine/ClipboardFormats.h"
#include "datamanager/engine/DeviceFiles.h"
#include "datamanager/engine/ShellItemUtil.h"
#include "datamanager/engine/SortClass.h"

// GIO keeps its content-type tables (the type names' source) for the life
// of the process; the leak checker of the sanitizer pass is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgio-2.0.so\n"; }

namespace velor::datadeck {
namespace {

// Reads four bytes from b, lowest first, so that the integer fields of a block can be checked on
// any host. The inner cast to uint8_t matters: where char is signed, a byte of 0x80 or more would
// otherwise widen to a negative number and set the higher bits of v. The caller keeps at + 3
// inside the string.
uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

TEST(HpcFileGroup, LayoutIsByteExact) {
  // With no items the block is the 272-byte header plus one closing byte. Each item adds a record
  // of 332 bytes: 72 bytes of fields and a 260-byte name.
  EXPECT_EQ(BuildHpcFileGroup({"\\Storage Card", 0, {}})->size(), 273u);
  HpcFileGroup g{"\\Storage Card\\사진", 1, {{kHpcAttrFolder, "여행"}, {kHpcAttrFile, "여행\\a.jpg"}}};
  const std::string b = *BuildHpcFileGroup(g);
  ASSERT_EQ(b.size(), 273u + 2 * 332u);
  EXPECT_EQ(b.substr(0, 14), "\\Storage Card\\");
  EXPECT_EQ(b.substr(14, 4), "\xBB\xE7\xC1\xF8");  // 사진 in CP949
  EXPECT_EQ(b[18], '\0');
  // The header's numbers follow the 260-byte source field: a zero at 260, the move flag at 264 and
  // the item count at 268.
  EXPECT_EQ(U32(b, 260), 0u);
  EXPECT_EQ(U32(b, 264), 1u);
  EXPECT_EQ(U32(b, 268), 2u);
  EXPECT_EQ(b[272], '|');
  EXPECT_EQ(U32(b, 272 + 36), 0x10u);
  EXPECT_EQ(U32(b, 272 + 332 + 36), 0x20u);
  // The second record starts at 272 + 332 = 604 and its name at 676. The name keeps its folder
  // part, with 여행 taking four bytes in CP949, so an item inside a folder is told apart by its path
  // and not by nesting.
  EXPECT_EQ(b.substr(272 + 332 + 72, 6), "\xBF\xA9\xC7\xE0\\a");
  EXPECT_EQ(b.back(), '|');
  auto back = ParseHpcFileGroup(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->source_folder, g.source_folder);
  EXPECT_EQ(back->move_flag, 1u);
  ASSERT_EQ(back->items.size(), 2u);
  EXPECT_EQ(back->items[1].name, "여행\\a.jpg");
  EXPECT_TRUE(back->items[0].IsFolder());
  // Only exactly 0x10 is a folder.
  EXPECT_FALSE((HpcFileGroupItem{0x30, "x"}.IsFolder()));
}

TEST(HpcFileGroup, BadBlocksAreRefused) {
  // One item makes 272 + 332 + 1 = 605 bytes. The bad blocks below are copies of this one with a
  // single thing changed, so each refusal has one cause.
  const std::string good = *BuildHpcFileGroup({"\\SC", 0, {{kHpcAttrFile, "a.txt"}}});
  struct Case {
    const char* what;
    std::string block;
  };
  std::string no_source_nul = good;
  std::fill(no_source_nul.begin(), no_source_nul.begin() + 260, 'x');
  std::string no_name_nul = good;
  // Bytes 344 to 603 are the whole name field. Filling all 260 leaves no terminator, and a reader
  // looking for one would run on into the closing byte and past the end.
  std::fill(no_name_nul.begin() + 272 + 72, no_name_nul.begin() + 272 + 332, 'y');
  std::string count_too_big = good;
  // Two records would need 272 + 664 = 936 bytes, but the block has 605.
  count_too_big[268] = 2;
  std::string count_huge = good;
  // Byte 271 is the highest of the count, which becomes 0x7F000001. Multiplied by 332 that no
  // longer fits in 32 bits, so a size check done in 32 bits could wrap round and let the block
  // through.
  count_huge[271] = '\x7F';
  const Case cases[] = {
      {"shorter than a header", good.substr(0, 272)},
      {"shorter than its count", good.substr(0, good.size() - 2)},
      {"count past the block", count_too_big},
      {"count near 2^31", count_huge},
      {"source without NUL", no_source_nul},
      {"name without NUL", no_name_nul},
  };
  for (const Case& c : cases) EXPECT_FALSE(ParseHpcFileGroup(c.block)) << c.what;
  // Texts that do not fit their field are not built.
  EXPECT_FALSE(BuildHpcFileGroup({std::string(260, 'a'), 0, {}}));
  // The name field must also hold the terminating NUL, so 260 bytes are one too many and 259 just
  // fit.
  EXPECT_FALSE(BuildHpcFileGroup({"\\SC", 0, {{kHpcAttrFile, std::string(260, 'n')}}}));
  EXPECT_TRUE(BuildHpcFileGroup({"\\SC", 0, {{kHpcAttrFile, std::string(259, 'n')}}}));
  // 130 Korean syllables are 260 bytes in CP949: too long.
  std::string korean;
  for (int i = 0; i < 130; ++i) korean += "가";
  EXPECT_FALSE(BuildHpcFileGroup({"\\SC", 0, {{kHpcAttrFile, korean}}}));
}

TEST(FileGroupDescriptor, RoundTripAndRefusals) {
  std::vector<FileDescriptor> files = {{FD_ATTRIBUTES | FD_FILESIZE, 0x10, 0, "폴더"},
                                       {FD_ATTRIBUTES | FD_FILESIZE, 0x80, 5'000'000'000ULL, "폴더\\큰 파일.bin"}};
  const std::string b = *BuildFileGroupDescriptorW(files);
  // A 4-byte count comes first, then records of 592 bytes: 72 bytes of fields and 260 UTF-16 units
  // of name.
  ASSERT_EQ(b.size(), 4u + 2 * 592u);
  // FD_ATTRIBUTES (0x04) and FD_FILESIZE (0x40) together, which tell the reader that both fields
  // are filled in.
  EXPECT_EQ(U32(b, 4), 0x44u);
  // The size is split into two 32-bit halves, the high one first at offset 64 of the record.
  // 5,000,000,000 is 1 * 2^32 + 705,032,704, so the high half is 1. A reader that took only the
  // low half would report about 705 MB.
  EXPECT_EQ(U32(b, 4 + 592 + 64), 1u);  // size high
  auto back = ParseFileGroupDescriptorW(b);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[1].name, files[1].name);
  EXPECT_EQ((*back)[1].size, 5'000'000'000ULL);
  EXPECT_TRUE((*back)[0].IsFolder());
  std::string no_nul = b;
  // Overwrites the first record's complete name field, so no 16-bit unit in it is zero and the
  // name has no end.
  std::fill(no_nul.begin() + 4 + 72, no_nul.begin() + 4 + 592, 'z');
  EXPECT_FALSE(ParseFileGroupDescriptorW(no_nul));
  EXPECT_FALSE(ParseFileGroupDescriptorW(b.substr(0, b.size() - 1)));
  EXPECT_FALSE(ParseFileGroupDescriptorW("\x01\x00\x00"));
}

TEST(DroppedFileList, UriListAndTheDesktopsCopiedFiles) {
  // A name that is not UTF-8 (another system's card) travels as its bytes.
  const std::vector<std::string> paths = {"/home/u/사진 #1/a b%.jpg", "/tmp/x", "/card/inv\xFF\xFEname.txt"};
  const uint32_t hdrop = RegisterClipboardFormat(kFmtHdrop), gnome = RegisterClipboardFormat(kFmtGnomeCopiedFiles),
                 effect = RegisterClipboardFormat(kFmtPreferredDropEffect);
  // The paths hold characters with a meaning of their own in a URI: '#', a blank and '%'. They
  // survive only if the encoder escapes them, and the bytes FF FE only if neither side insists on
  // valid UTF-8.
  EXPECT_EQ(DecodeUriList(EncodeUriList(paths)), paths);
  // Of seven lines two give a path. The comment, the http address, the file on another host, the
  // malformed escape %zz and the escaped NUL are each left out without spoiling their neighbours.
  // The host "localhost" counts as this machine.
  EXPECT_EQ(DecodeUriList("# comment\r\nfile:///a%20b\r\nhttp://host/x\r\nfile://other/etc/passwd\r\n"
                          "file://localhost/c\r\nfile:///bad%zz\r\nfile:///nul%00x\r\n"),
            (std::vector<std::string>{"/a b", "/c"}));
  // Files cut in the desktop's file manager paste here as a move.
  MemoryDataObject desktop;
  // This one format carries both the verb and the paths, so DroppedFiles and PreferredDropEffect
  // both have an answer although the object holds no URI list.
  desktop.Set(gnome, EncodeGnomeCopiedFiles(kDropEffectMove, paths));
  EXPECT_EQ(DroppedFiles(desktop), paths);
  EXPECT_EQ(PreferredDropEffect(desktop), kDropEffectMove);
  // Our own effect wins over the desktop's verb.
  desktop.Set(effect, EncodeDropEffect(kDropEffectCopy));
  EXPECT_EQ(PreferredDropEffect(desktop), kDropEffectCopy);
  MemoryDataObject none;
  none.Set(hdrop, EncodeUriList(paths));
  // A plain URI list has no verb. The result is then empty instead of a default effect, and the
  // choice stays with the caller.
  EXPECT_FALSE(PreferredDropEffect(none));
  none.Set(effect, "\x02\x00");  // too short for an effect
  EXPECT_FALSE(PreferredDropEffect(none));
}

TEST(ClipboardFormatIds, SameNameSameIdAndMimeNames) {
  EXPECT_EQ(RegisterClipboardFormat("HPCFileGroupDescriptor"), RegisterClipboardFormat(kFmtHpcFileGroup));
  // Names are compared with their case, unlike on Windows, so a name spelled in lower case gets an
  // id of its own.
  EXPECT_NE(RegisterClipboardFormat("hpcfilegroupdescriptor"), RegisterClipboardFormat(kFmtHpcFileGroup));
  EXPECT_EQ(ClipboardFormatName(RegisterClipboardFormat(kFmtPreferredDropEffect)), kFmtPreferredDropEffect);
  // An id that was not registered gives an empty name.
  EXPECT_EQ(ClipboardFormatName(7), "");
  EXPECT_EQ(MimeForFormat(kFmtHdrop), "text/uri-list");
  EXPECT_EQ(MimeForFormat(kFmtPreferredDropEffect), "application/x-velor-preferred-dropeffect");
}

TEST(ItemLists, SizesEqualityPathsAndArrays) {
  ShellItemUtil util;
  EXPECT_EQ(ShellItemUtil::PidlSize(nullptr), 0u);
  const ItemIdList desktop;
  // An empty list is not the same as a null one: it still has its two-byte zero terminator, while
  // null measures 0.
  EXPECT_EQ(ShellItemUtil::PidlSize(&desktop), 2u);
  EXPECT_EQ(PidlBytes(desktop), std::string(2, '\0'));
  EXPECT_TRUE(ShellItemUtil::PidlEqual(desktop, ItemIdList{}));
  EXPECT_FALSE(ShellItemUtil::PidlEqual(desktop, *SpecialFolderLocation(CSIDL_DRIVES)));
  EXPECT_TRUE(util.IsMyComputer(ItemIdList{{kIdComputer}}));
  EXPECT_FALSE(util.IsMyDocuments(ItemIdList{{kIdComputer}}));

  const auto pidl = util.PidlFromPath("/tmp/a/b.txt");
  ASSERT_TRUE(pidl);
  // An absolute path becomes a list that starts with the computer's id. PathFromPidl needs that
  // start to turn the list back into a path.
  EXPECT_EQ(pidl->ids.front(), kIdComputer);
  EXPECT_EQ(util.PathFromPidl(*pidl), "/tmp/a/b.txt");
  EXPECT_EQ(PidlFromBytes(PidlBytes(*pidl)), pidl);
  EXPECT_FALSE(util.PidlFromPath("relative/x"));
  // A component never climbs out of its volume.
  EXPECT_EQ(util.PathFromPidl({{kIdComputer, "/tmp", ".."}}), "");
  // An id stands for one level. One that holds a separator would reach two levels down at once, so
  // the list gets no path at all.
  EXPECT_EQ(util.PathFromPidl({{kIdComputer, "/tmp", "a/b"}}), "");
  EXPECT_EQ(util.PathFromPidl({{kIdTrash}}), "");
  // Joining: a null side gives the other.
  EXPECT_EQ(ShellItemUtil::JoinPidls(desktop, *pidl), *pidl);
  EXPECT_EQ(ShellItemUtil::JoinPidls({{kIdComputer}}, {{"/"}}), (ItemIdList{{kIdComputer, "/"}}));
  // Special folders only once loaded.
  EXPECT_FALSE(util.IsSpecialFolder({{kIdTrash}}));
  // Until this call IsSpecialFolder answers false even for the trash, as checked just above. The
  // lookups below depend on it.
  EXPECT_TRUE(util.LoadSpecialFolders());
  for (int csidl : {CSIDL_BITBUCKET, CSIDL_PRINTERS, CSIDL_NETWORK, CSIDL_CONTROLS, CSIDL_INTERNET})
    EXPECT_TRUE(util.IsSpecialFolder(*SpecialFolderLocation(csidl))) << csidl;
  // The computer is not in the set of special folders; IsMyComputer is the question to ask for it.
  EXPECT_FALSE(util.IsSpecialFolder({{kIdComputer}}));
  // Broken byte forms.
  for (const std::string& bad : {std::string("\x05\x00" "ab", 4), std::string("\x02\x00\x00\x00", 4), std::string("\x01")})
    EXPECT_FALSE(PidlFromBytes(bad));
  // The block is a count of children, then the parent's offset and the children's offsets, then
  // the lists themselves.
  const std::string array = EncodeIdListArray({{kIdComputer, "/"}}, {{{"tmp"}}, {{"home"}}});
  auto decoded = DecodeIdListArray(array);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->second.size(), 2u);
  EXPECT_EQ(decoded->second[1], (ItemIdList{{"home"}}));
  std::string broken = array;
  // Bytes 4 to 7 are the parent's offset and 8 to 11 the first child's. Changing this low byte
  // sends the first child to a wrong place.
  broken[8] = '\x7F';
  EXPECT_FALSE(DecodeIdListArray(broken));
  // Six bytes end in the middle of the offset table, so the table must be checked against the
  // block's size before an offset is read.
  EXPECT_FALSE(DecodeIdListArray(array.substr(0, 6)));
}

// A clipboard block whose offsets all point at one long list would decode it
// once per offset: refused, while a sound array of the same size decodes.
TEST(ItemLists, ArraysThatRepeatOneListAreRefused) {
  // Each item is a 2-byte size and one character, so the list takes 3000 * 3 + 2 = 9002 bytes.
  const ItemIdList long_list{std::vector<std::string>(3000, "x")};  // 9 KB of 3-byte items
  const uint32_t offsets = 2000;
  auto put = [](std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string block;
  // The count leaves out the parent, which still has an offset: 1999 children and one parent make
  // 2000 offsets.
  put(block, offsets - 1);
  // 4 * 2001 = 8004 is the first byte after the count and the offsets, where the shared list is
  // placed.
  const uint32_t head = 4 * (offsets + 1);
  for (uint32_t i = 0; i < offsets; ++i) put(block, head);
  block += PidlBytes(long_list);
  // The block is only 8004 + 9002 = 17006 bytes long, yet decoding it offset by offset would build
  // 2000 * 3000 = 6,000,000 strings. The block's size alone is therefore no sign of the work it
  // asks for.
  ASSERT_LT(block.size(), 20000u);
  EXPECT_FALSE(DecodeIdListArray(block));
  // A sound array, each list once, decodes whatever its size.
  std::vector<ItemIdList> children(200, ItemIdList{{"child"}});
  // The 200 children are equal in content, so equal lists alone must not lead to a refusal.
  const auto sound = DecodeIdListArray(EncodeIdListArray(long_list, children));
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->first.ids.size(), 3000u);
  EXPECT_EQ(sound->second.size(), 200u);
}

TEST(ItemLists, TypeNamesComeFromTheDesktop) {
  EXPECT_FALSE(ShellItemUtil::TypeNameOf("a.txt", false).empty());
  EXPECT_NE(ShellItemUtil::TypeNameOf("a.txt", false), ShellItemUtil::TypeNameOf("a.png", false));
  EXPECT_EQ(ShellItemUtil::IconNameOf("x", true), "folder");
}

// A list for the sort: rows of (text per column, record).
struct FakeList : ISortableList {
  std::vector<std::pair<std::vector<std::string>, uintptr_t>> rows;
  int GetItemCount() const override { return static_cast<int>(rows.size()); }
  uintptr_t GetItemData(int r) const override { return rows[r].second; }
  // Lets a sorter exchange a row's data for a value of its own, which is why the test below checks
  // that the records are back afterwards.
  void SetItemData(int r, uintptr_t d) override { rows[r].second = d; }
  std::string GetItemText(int r, int c) const override { return rows[r].first[c]; }
  void SortItems(int (*cmp)(uintptr_t, uintptr_t, uintptr_t), uintptr_t v) override {
    // std::sort promises nothing about the order of equal elements, and the callback sees only the
    // item data, not the row. Keeping equal rows in order is thus left to the sorter and the
    // values it hands over.
    std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return cmp(a.second, b.second, v) < 0; });
  }
};

// Copies the name without a terminator, so it ends where the rest of cFileName is already zero,
// and it must be shorter than that field. A file value of 0 makes the row a folder.
CE_LIST_ITEM Row(const std::u16string& name, int file, uint64_t size) {
  CE_LIST_ITEM r;
  std::copy(name.begin(), name.end(), r.find.cFileName);
  r.file = file;
  r.size = size;
  return r;
}

TEST(SortClass, EqualKeysKeepTheirOrderAndRecordsComeBack) {
  // The rows keep the addresses of these elements, so the vector must not grow or move once the
  // list is filled. "A.txt" and "a.TXT" differ only in case and have the same size, which makes
  // them equal keys.
  std::vector<CE_LIST_ITEM> recs = {Row(u"b.txt", 1, 10), Row(u"A.txt", 1, 10), Row(u"dir", 0, 0),
                                    Row(u"c.txt", 1, 5), Row(u"a.TXT", 1, 10)};
  FakeList list;
  for (auto& r : recs)
    list.rows.push_back({{r.Name(), std::to_string(r.size), r.file ? "파일" : "폴더", "2024"}, reinterpret_cast<uintptr_t>(&r)});
  auto order = [&] {
    std::vector<std::string> names;
    for (auto& [t, d] : list.rows) names.push_back(reinterpret_cast<CE_LIST_ITEM*>(d)->Name());
    return names;
  };
  struct Case {
    int column;
    bool numeric, ascending;
    std::vector<std::string> want;
  };
  // Each case sorts the result of the one before.
  const Case cases[] = {
      {0, false, true, {"dir", "A.txt", "a.TXT", "b.txt", "c.txt"}},  // folders first, names without case
      {1, true, true, {"dir", "c.txt", "A.txt", "a.TXT", "b.txt"}},
      {1, true, false, {"A.txt", "a.TXT", "b.txt", "c.txt", "dir"}},   // equal sizes keep their order
      {2, false, true, {"A.txt", "a.TXT", "b.txt", "c.txt", "dir"}},   // "파일" < "폴더"
      {3, false, false, {"A.txt", "a.TXT", "b.txt", "c.txt", "dir"}},  // all equal: nothing moves
      {0, false, false, {"c.txt", "b.txt", "A.txt", "a.TXT", "dir"}},  // files first, names reversed
  };
  // The list is not reset between cases. After the first one it reads dir, A, a, b, c; ascending
  // sizes then give dir (0), c (5) and the three tens as they stood. Descending puts the tens
  // first but does not reverse them.
  for (const Case& c : cases) {
    {
      // The inner block destroys the sorter before anything is compared, so the checks see what it
      // leaves behind for good.
      CSortClass sort(&list, c.column, c.numeric, false);
      sort.Sort(c.ascending);
    }
    EXPECT_EQ(order(), c.want) << c.column << c.ascending;
    // Each row's data must be a record's address again, or the casts in order() would read
    // something else.
    for (auto& [t, d] : list.rows) EXPECT_GE(d, reinterpret_cast<uintptr_t>(&recs.front()));
  }
}

TEST(SortClass, ShellModeTakesItsDirectionFromTheSortValue) {
  // The two ones can only be told apart by address, so the expected results are pointers and not
  // values.
  std::vector<int> recs = {3, 1, 2, 1};
  FakeList list;
  for (auto& r : recs) list.rows.push_back({{""}, reinterpret_cast<uintptr_t>(&r)});
  auto cmp = [](uintptr_t a, uintptr_t b, int) { return *reinterpret_cast<int*>(a) - *reinterpret_cast<int*>(b); };
  auto values = [&] {
    std::vector<const int*> v;
    for (auto& [t, d] : list.rows) v.push_back(reinterpret_cast<int*>(d));
    return v;
  };
  {
    CSortClass sort(&list, 0, false, true, cmp);
    sort.SortByShell(0, true);
  }
  EXPECT_EQ(values(), (std::vector<const int*>{&recs[1], &recs[3], &recs[2], &recs[0]}));
  {
    CSortClass sort(&list, 0, false, true, cmp);
    // Starts from the ascending result. The direction is turned, yet the ones at index 1 and 3
    // keep their mutual order, which simply reading the list backwards would not give.
    sort.SortByShell(0, false);
  }
  EXPECT_EQ(values(), (std::vector<const int*>{&recs[0], &recs[2], &recs[1], &recs[3]}));
}

TEST(DeviceListTexts, SizesTimesAndTheStatusLine) {
  struct Case {
    uint64_t bytes;
    const char* want;
  };
  // From 1024 on, three digits are shown and the rest is cut, not rounded: 6000 / 1024 = 5.859
  // gives 5.85, and 23506 / 1024 = 22.955 gives 22.9.
  for (const Case& c : {Case{0, "0바이트"}, Case{532, "532바이트"}, Case{1023, "1023바이트"}, Case{1340, "1.30KB"},
                        Case{6000, "5.85KB"}, Case{23506, "22.9KB"}, Case{2400016, "2.28MB"},
                        Case{1024000000000ULL, "953GB"}, Case{5'000'000'000ULL, "4.65GB"}})
    EXPECT_EQ(StrFormatByteSize(c.bytes), c.want) << c.bytes;
  // The arguments have different units. The free space of 1000 prints as 1,000,000,000 bytes would
  // (953.67 MB, cut to 953), while the selection's 6000 is in bytes.
  EXPECT_EQ(DeviceStatusText(3, 1000, 6000), "총 3개 파일 / SD Card  여유공간  953MB / 선택파일 크기  5.85KB");

  // %p is 오전 / 오후 whatever the locale says.
  const char* old_tz = std::getenv("TZ");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // A FILETIME counts steps of 100 ns from 1601, and 11644473600 seconds lie between that year's
  // start and 1970.
  auto ft = [](int64_t unix_seconds) { return static_cast<uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL; };
  EXPECT_EQ(FormatListTime(ft(1700000000)), "2023-11-14 오후 10:13");
  // 1700000000 is 22:13 UTC, so 22 hours less is 00:13. On the 12-hour clock the hour after
  // midnight is written 12, as is the hour after noon in the next check.
  EXPECT_EQ(FormatListTime(ft(1700000000 - 22 * 3600)), "2023-11-14 오전 12:13");
  EXPECT_EQ(FormatListTime(ft(1700000000 - 10 * 3600)), "2023-11-14 오후 12:13");
  if (old_tz) ::setenv("TZ", old_tz, 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace velor::datadeck
