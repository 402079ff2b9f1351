/*
 * Writes state documents from sample setups, reads them back and compares records, exact bytes and
 * the files left in the folder. There are two kinds, the upgrade state with its items and install
 * entries and the backup state with its progress log, plus a card copy made from the first.
 * Comparison goes through tuples of references, so the written and the read record types can be
 * matched field by field. Further tests cover hand-written and damaged input, failing writes, a
 * writer process killed in mid-loop, and the parser singleton that keeps the last results.
 */
#include "common/service/StateDocuments.h"
#include "common/service/VelorParser.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>
#include <tuple>

#include "common/platform/text.h"
#include "common/service/tests/state_doc_samples.h"
#include "tests/support/temp_dir.h"

// POSIX leaves this declaration to the program; Spawn passes it on so that the child gets the same
// environment.
extern char** environ;

namespace velor::statedoc {
namespace {

using velor::testing::SampleSetup;
using velor::testing::TempDir;

// The fields that a setup entry and the record read back share.
template <class R>
auto Tie(const R& r) {
  // The member that a record has chooses the branch: BackupPath marks a backup entry, SrcName an
  // install entry, and the rest are items. Branches not taken are not compiled for that type, so
  // they may name members it lacks. The tuple holds references, so the record must outlive it. ID,
  // MainID and SubID are left out because the reader's records are checked for them separately.
  if constexpr (requires { r.BackupPath; })
    return std::tie(r.FileSize, r.bInstall, r.bFolder, r.bBackup, r.FilePath, r.FileName, r.BackupPath);
  else if constexpr (requires { r.SrcName; })
    return std::tie(r.SrcName, r.Size, r.Inst, r.Extract);
  else
    return std::tie(r.enMemSize, r.DisplayName, r.DisplaySubName, r.Version, r.VersionPath, r.FileName,
                    r.FilePath, r.FileSize, r.ExtractPath, r.InstallSize, r.ServerType, r.IsSelectable,
                    r.Download, r.SelectDownload, r.eDownloadStatus, r.InstCnt, r.InstTotalSize, r.dwMapType,
                    r.MakeVer);
}
// The two types may differ, as long as both lead to the same branch of Tie and so to tuples of
// equal length.
template <class A, class B>
bool Same(const A& a, const B& b) {
  return Tie(a) == Tie(b);
}
// A field added to the header has to be added here as well, or the round trip will not notice its
// loss.
auto TieHeader(const _SETUPXMLINFO& h) {
  return std::tie(h.BinVersion, h.PDAName, h.InstallType, h.MemType, h.VelorName, h.VelorVer, h.MapVer,
                  h.AppBuild, h.BackupSize, h.TotBackupCnt, h.DnTotalSize, h.InstallSize, h.InstallPath,
                  h.DownloadPath, h.ExtractFolder, h.BackupFolder, h.eUpgradeStep, h.MapDnCnt, h.AppDnCnt,
                  h.Format, h.BackupInstallDone, h.UseBackup, h.SystemShutdown, h.FirmWareInstall);
}
auto TieState(const _BACKUPSTATEINFO& s) {
  return std::tie(s.Format, s.BackupInstallDone, s.BackupDone, s.BackupFolder, s.MemorySize, s.AppBuild,
                  s.AppVer, s.MapVer, s.ProductCode, s.UserID, s.UUID);
}
// A std::list has no index, so this gives pointers to its elements in order. They hold as long as
// the list lives and keeps those elements.
template <class T>
std::vector<const T*> Items(const std::list<T>& l) {
  std::vector<const T*> v;
  for (const T& t : l) v.push_back(&t);
  return v;
}

struct ReadBack {
  bool ok = false;
  _SETUPXMLINFO header;
  SetupInfoLists lists;
};

// Starts from new records each time, so nothing from an earlier read can pass for a value of this
// document. The records are returned on failure too; check ok first.
ReadBack Read(const fs::path& p) {
  ReadBack r;
  r.ok = ReadSetupInfoList(p, r.header, r.lists);
  return r;
}

TEST(UpgradeStateDocument, RoundTripGivesEqualRecords) {
  TempDir dir;
  const _SETUPINFO setup = SampleSetup(7, 3, 4, 3);
  ASSERT_TRUE(WriteSetupInfoList(dir / "P_8192MB.xml", setup));
  const ReadBack r = Read(dir / "P_8192MB.xml");
  ASSERT_TRUE(r.ok);

  EXPECT_TRUE(TieHeader(r.header) == TieHeader(setup));
  // 5000000000 plus generation 7: the value would not fit into 32 bits.
  EXPECT_EQ(r.header.BackupSize, 5'000'000'007ull);
  EXPECT_EQ(r.header.DnTotalSize, UINT64_MAX);
  EXPECT_EQ(r.header.MemType, -1);

  const auto backups = Items(r.lists.backups);
  ASSERT_EQ(backups.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(Same(*backups[i], setup.backup[i])) << i;
    // The reader's ID is the entry's position in its table, as text.
    EXPECT_EQ(backups[i]->ID, std::to_string(i));
  }
  // Items 0 and 2 carry three install entries each, items 1 and 3 none.
  const auto items = Items(r.lists.items);
  ASSERT_EQ(items.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(Same(*items[i], setup.download[i])) << i;
    EXPECT_EQ(items[i]->ID, std::to_string(i));
  }
  const auto installs = Items(r.lists.installs);
  ASSERT_EQ(installs.size(), 6u);
  for (size_t n = 0; n < 6; ++n) {
    // The install entries of all items come back in one list. With three each for items 0 and 2,
    // entry 4 belongs to item 2 and is its second, so MainID is "2" and SubID is "1".
    const size_t item = n < 3 ? 0 : 2, sub = n % 3;
    const auto& e = *installs[n];
    EXPECT_TRUE(Same(e, setup.download[item].install[sub])) << n;
    EXPECT_EQ(e.MainID, std::to_string(item));
    EXPECT_EQ(e.SubID, std::to_string(sub));
  }
}

TEST(UpgradeStateDocument, FileIsIndentedUtf8WithItsDeclaration) {
  TempDir dir;
  _SETUPINFO setup = SampleSetup(1, 0, 1, 2);
  ASSERT_TRUE(WriteSetupInfoList(dir / "s.xml", setup));
  const std::string bytes = dir.Read("s.xml");
  // A reverse search limited to position 0 finds the text only at the very start of the file.
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("\n<SetupInfoList>"), std::string::npos);
  EXPECT_NE(bytes.find("\n\t<SetupInfo BinVersion=\"1.7\" PDAName="), std::string::npos);
  EXPECT_NE(bytes.find("BackupSize=\"5000000001\""), std::string::npos);
  // Two tabs, because the install entry lies inside its item, which lies inside the root.
  EXPECT_NE(bytes.find("\n\t\t<InstallInfoINST SrcName="), std::string::npos);
  // The second install entry of the first item; both numbers count from zero.
  EXPECT_NE(bytes.find("MainID=\"0\" SubID=\"1\""), std::string::npos);
  // Without backups no such element is written, not even an empty one.
  EXPECT_EQ(bytes.find("<BackupInfo"), std::string::npos);
}

TEST(UpgradeStateDocument, EmptySetupGivesOnlyTheHeader) {
  TempDir dir;
  // A default record has empty tables, and writing it is still a success.
  ASSERT_TRUE(WriteSetupInfoList(dir / "s.xml", _SETUPINFO{}));
  const ReadBack r = Read(dir / "s.xml");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.lists.backups.empty());
  EXPECT_TRUE(r.lists.items.empty());
  EXPECT_TRUE(r.lists.installs.empty());
}

TEST(UpgradeStateDocument, CountsLargerThanTheTablesAreNotReadPastThem) {
  TempDir dir;
  _SETUPINFO setup = SampleSetup(1, 2, 2, 3);
  // Each count now exceeds its table: 9 against 2 backups, 40 against 2 items and 100 against 3
  // install entries. What is written ends with the table.
  setup.TotBackupCnt = 9;
  setup.MapDnCnt = 40;
  setup.download[0].InstCnt = 100;
  ASSERT_TRUE(WriteSetupInfoList(dir / "s.xml", setup));
  const ReadBack r = Read(dir / "s.xml");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.lists.backups.size(), 2u);
  EXPECT_EQ(r.lists.items.size(), 2u);
  EXPECT_EQ(r.lists.installs.size(), 3u);
  EXPECT_EQ(r.header.TotBackupCnt, 9u);  // the count itself is kept as written
}

// Documents written by hand: how single values come back.
TEST(UpgradeStateDocument, ValuesReadAsTheirFieldsSay) {
  struct Case {
    const char* attrs;
    uint64_t backup_size;
    int32_t mem_type;
    uint32_t tot;
  };
  // The three fields follow different rules. BackupSize takes a whole unsigned 64-bit number or
  // stays unchanged, so "12abc" leaves 77. MemType reads the leading number, so "12abc" gives 12
  // and "x" gives 0, and a value that is too small stops at the 32-bit minimum. TotBackupCnt also
  // turns "-1" into 0xFFFFFFFF and an empty text into 0, keeps 4000000000, but stops 99999999999
  // at 0x7FFFFFFF. A missing attribute leaves the field alone, which is why 3 remains in the fifth
  // case.
  const Case cases[] = {
      {R"(BackupSize="5000000000" MemType="-1" TotBackupCnt="4")", 5'000'000'000ull, -1, 4},
      {R"(BackupSize="18446744073709551615" MemType="12abc" TotBackupCnt="-1")", UINT64_MAX, 12, 0xFFFFFFFFu},
      // Not an unsigned number: the field keeps what it held (here 77).
      {R"(BackupSize="-1" MemType="x" TotBackupCnt="")", 77, 0, 0},
      {R"(BackupSize="18446744073709551616" MemType=" +5" TotBackupCnt="99999999999")", 77, 5, 0x7FFFFFFFu},
      {R"(BackupSize="12abc" MemType="-99999999999")", 77, INT32_MIN, 3},
      {R"(BackupSize="1e10" TotBackupCnt="4000000000")", 77, 0, 4'000'000'000u},
  };
  TempDir dir;
  for (const Case& c : cases) {
    dir.Write("h.xml", std::string("<SetupInfoList><SetupInfo ") + c.attrs + "/></SetupInfoList>");
    _SETUPXMLINFO h;
    // Values that no default would give, so a field left untouched can be told from one set to
    // zero.
    h.BackupSize = 77;
    h.TotBackupCnt = 3;
    ASSERT_TRUE(ReadSetupInfoHeader(dir / "h.xml", h)) << c.attrs;
    EXPECT_EQ(h.BackupSize, c.backup_size) << c.attrs;
    EXPECT_EQ(h.MemType, c.mem_type) << c.attrs;
    EXPECT_EQ(h.TotBackupCnt, c.tot) << c.attrs;
  }
}

TEST(UpgradeStateDocument, MissingAttributesKeepTheHeaderAndOtherRootsAreRead) {
  TempDir dir;
  // The header element sits one level deeper than usual and the root has another name; both are
  // accepted.
  dir.Write("a.xml", R"(<Other><X><SetupInfo MapVer="10.01"/></X><BackupInfo FileName="f" bBackup="1"/>
    <InstallInfoDN ID="0" InstCnt="0"><InstallInfoINST SrcName="ignored"/></InstallInfoDN></Other>)");
  _SETUPXMLINFO h;
  h.PDAName = "kept";
  SetupInfoLists lists;
  ASSERT_TRUE(ReadSetupInfoList(dir / "a.xml", h, lists));
  EXPECT_EQ(h.PDAName, "kept");
  EXPECT_EQ(h.MapVer, "10.01");
  ASSERT_EQ(lists.backups.size(), 1u);
  EXPECT_EQ(lists.backups.front().bBackup, 1);
  // The item itself is still listed although its count says that it has no install entries.
  EXPECT_EQ(lists.items.size(), 1u);
  EXPECT_TRUE(lists.installs.empty());  // InstCnt 0: its children are not read
}

TEST(UpgradeStateDocument, MissingOrBrokenFilesFailAndLeaveTheHeader) {
  TempDir dir;
  // The text ends inside a tag, so the header's attribute is present but must not reach the
  // record.
  dir.Write("broken.xml", "<SetupInfoList><SetupInfo PDAName=\"x\"");
  dir.Write("empty.xml", "");
  for (const char* name : {"none.xml", "broken.xml", "empty.xml"}) {
    _SETUPXMLINFO h;
    h.PDAName = "before";
    SetupInfoLists lists;
    EXPECT_FALSE(ReadSetupInfoList(dir / name, h, lists)) << name;
    EXPECT_FALSE(ReadSetupInfoHeader(dir / name, h)) << name;
    EXPECT_EQ(h.PDAName, "before");
    EXPECT_TRUE(lists.items.empty());
  }
}

TEST(UpgradeStateDocument, LongValuesAreCutToTheirFields) {
  TempDir dir;
  const std::string long_text(600, 'a');
  const std::string korean(40, 'x');
  dir.Write("l.xml", "<SetupInfoList><SetupInfo PDAName=\"" + long_text + "\" InstallPath=\"" + long_text +
                         "\"/><InstallInfoDN ID=\"" + long_text + "\" ServerType=\"84\" FilePath=\"" + long_text +
                         "\" DisplayName=\"" + std::string(20, 'k') + "지도지도지도지도지도지도\"/></SetupInfoList>");
  _SETUPXMLINFO h;
  SetupInfoLists lists;
  ASSERT_TRUE(ReadSetupInfoList(dir / "l.xml", h, lists));
  // The fields keep room for a terminator: 31 characters of 32, and 259 of 260.
  EXPECT_EQ(h.PDAName.size(), 31u);
  EXPECT_EQ(h.InstallPath.size(), 259u);
  ASSERT_EQ(lists.items.size(), 1u);
  const _SETUPINSTINFO_DN& item = lists.items.front();
  EXPECT_EQ(item.ID.size(), 31u);
  // This field holds a single character, so "84" becomes "8".
  EXPECT_EQ(item.ServerType, "8");
  EXPECT_EQ(item.FilePath.size(), units::kItemFilePath - 1);
  // The limit counts characters, not UTF-8 bytes: 20 letters and 11 of the 12 syllables make 31,
  // though they take 53 bytes. The cut falls between syllables and leaves none broken.
  EXPECT_EQ(item.DisplayName, std::string(20, 'k') + "지도지도지도지도지도지");
}

// Names of the user's files come back byte for byte from both documents the
// PC keeps, whatever they hold; the card's copy of the upgrade-state document
// holds what the ANSI code page can.
TEST(StateDocuments, NamesRoundTripThroughThePcDocumentsTheCardCopyIsAnsi) {
  // On the card each character outside the code page, each stray byte and each control character
  // becomes one question mark, so "caf\xE9 \xFF\xFE.jpg" gives three. Markup and percent signs
  // pass unchanged, and "%41" is not decoded into a letter. The last name ends like the name of an
  // attribute, which must not confuse the reader.
  struct Case {
    const char* name;
    std::string file;
    std::string on_card;  // as the card's copy gives it back
  } cases[] = {
      {"emoji and accents", "사진/😀 café.jpg", "사진/? caf?.jpg"},
      {"not UTF-8", "caf\xE9 \xFF\xFE.jpg", "caf? ??.jpg"},
      {"control characters", "a\tb\nc\x01.txt", "a?b?c?.txt"},
      {"markup and escapes", "100% <a&b> \"q\" 'x' %41.txt", "100% <a&b> \"q\" 'x' %41.txt"},
      {"ends like the bytes attribute", "FilePathRaw", "FilePathRaw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    _SETUPINFO setup = SampleSetup(1, 1, 1, 1);
    // The same odd name goes into all three paths of the entry and into the header's folder, since
    // each is stored as an attribute of its own.
    setup.backup[0].FilePath = "/media/카드/" + c.file;
    setup.backup[0].FileName = c.file;
    setup.backup[0].BackupPath = "/home/u/Backup/" + c.file;
    setup.BackupFolder = "/home/u/Backup/" + c.file;
    ASSERT_TRUE(WriteSetupInfoList(dir / "u.xml", setup));
    ASSERT_TRUE(WriteBackupInfoList(dir / "b.xml", BackupCaller{}, setup));

    const ReadBack u = Read(dir / "u.xml");
    ASSERT_TRUE(u.ok);
    EXPECT_EQ(u.header.BackupFolder, setup.BackupFolder);
    ASSERT_EQ(u.lists.backups.size(), 1u);
    EXPECT_TRUE(Same(u.lists.backups.front(), setup.backup[0]));

    _BACKUPSTATEINFO state;
    std::list<_BACKUPXMLINFO> backups;
    ASSERT_TRUE(ReadBackupInfoList(dir / "b.xml", state, backups));
    EXPECT_EQ(state.BackupFolder, setup.BackupFolder);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(Same(backups.front(), setup.backup[0]));

    // A card folder that is a link, or no root at all, gets no copy.
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "lnk");
    // The link lies below the given root but leads elsewhere, so a check of the path's text alone
    // would let it through.
    EXPECT_FALSE(WriteCardCopy(dir / "u.xml", dir.path(), dir / "lnk/Manager.xml"));
    EXPECT_FALSE(WriteCardCopy(dir / "u.xml", "", dir / "Manager.xml"));
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_FALSE(fs::exists(dir / "Manager.xml"));
    ASSERT_TRUE(WriteCardCopy(dir / "u.xml", dir.path(), dir / "Manager.xml"));
    const std::string card_bytes = dir.Read("Manager.xml");
    // The PC document adds attributes ending in Raw for names whose bytes cannot be shown as text;
    // the card's copy must have none of them.
    EXPECT_EQ(card_bytes.find("Raw=\""), std::string::npos) << card_bytes;
    const ReadBack card = Read(dir / "Manager.xml");
    ASSERT_TRUE(card.ok);
    ASSERT_EQ(card.lists.backups.size(), 1u);
    EXPECT_EQ(card.lists.backups.front().FileName, c.on_card);
    // The header comes across with the entries.
    EXPECT_EQ(card.header.PDAName, setup.PDAName);
  }
}

TEST(BackupStateDocument, RoundTripGivesEqualRecords) {
  TempDir dir;
  _SETUPINFO setup = SampleSetup(3, 4, 0, 0);
  setup.BackupInstallDone = 1;
  setup.Format = 1;
  // The values are, in order, the user, the product code, the memory size, the UUID and the
  // backup-done flag, as the expected record below shows.
  const BackupCaller caller{"member01", "VN-800", "8192", "A1B2-C3D4", 1};
  ASSERT_TRUE(WriteBackupInfoList(dir / "b.xml", caller, setup));

  _BACKUPSTATEINFO state;
  std::list<_BACKUPXMLINFO> backups;
  ASSERT_TRUE(ReadBackupInfoList(dir / "b.xml", state, backups));
  _BACKUPSTATEINFO expected;
  expected.Format = 1;
  expected.BackupInstallDone = 1;
  expected.BackupDone = 1;
  expected.BackupFolder = setup.BackupFolder;
  expected.MemorySize = "8192";
  expected.AppBuild = setup.AppBuild;
  // The setup's VelorVer is stored under the name AppVer.
  expected.AppVer = setup.VelorVer;
  expected.MapVer = setup.MapVer;
  expected.ProductCode = "VN-800";
  expected.UserID = "member01";
  expected.UUID = "A1B2-C3D4";
  EXPECT_TRUE(TieState(state) == TieState(expected));
  const auto read = Items(backups);
  ASSERT_EQ(read.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(Same(*read[i], setup.backup[i])) << i;
    EXPECT_EQ(read[i]->ID, std::to_string(i));
  }
  EXPECT_EQ(read[0]->FileSize, 5'000'000'000ull);

  // The entries keep this document's attribute order.
  const std::string bytes = dir.Read("b.xml");
  // BackupPath comes before FileName here. Readers go by attribute name, so the order matters to
  // the bytes but not to the values.
  EXPECT_NE(bytes.find("<BackupInfo FileSize=\"5000000000\" BackupPath=\"/home/u/Backup/0\" FileName="),
            std::string::npos)
      << bytes;
  EXPECT_NE(bytes.find("<ProcessStep BackupInstallDone=\"1\" Format=\"1\" BackupDone=\"1\""), std::string::npos);
}

// Earlier runs' documents and later runs' readers meet in this file: its
// bytes stay as they have always been, markup and names that need their
// bytes beside them included; a writer may only choose how to make them.
TEST(BackupStateDocument, KeepsItsBytes) {
  TempDir dir;
  _SETUPINFO setup;
  setup.BackupFolder = "/home/u/Backup/P_1";
  setup.AppBuild = "12";
  setup.VelorVer = "1.0";
  // Of these five characters the less-than sign, the ampersand and the double quote are escaped;
  // the apostrophe and the greater-than sign are written as they are.
  setup.MapVer = "<&\"'>";
  setup.BackupInstallDone = 1;
  setup.Format = 0;
  setup.TotBackupCnt = 3;  // the fourth entry lies past the count
  // One entry more than the count above: here the count is smaller than the table, and it is the
  // count that ends the writing.
  setup.backup.resize(4);
  auto entry = [&](size_t i, std::string path, std::string name, std::string copy, uint64_t size, int32_t backed_up,
                   int32_t folder) {
    setup.backup[i].FilePath = std::move(path);
    setup.backup[i].FileName = std::move(name);
    setup.backup[i].BackupPath = std::move(copy);
    setup.backup[i].FileSize = size;
    setup.backup[i].bBackup = backed_up;
    setup.backup[i].bFolder = folder;
  };
  entry(0, "Music/100% <a&b> \"q\" 'x'.mp3", "100% <a&b> \"q\" 'x'.mp3", "/home/u/Backup/P_1/x.mp3", 5'000'000'000ull,
        1, 0);
  // A byte that is no UTF-8 and a tab. The readable attribute shows a replacement character and a
  // question mark for them, and a second one with Raw in its name holds the true bytes as %E9 and
  // %09. The first entry has a percent sign too but gets no such attribute, as its names are plain
  // text already.
  entry(1, "Photo/caf\xE9\t.jpg", "caf\xE9\t.jpg", "/home/u/Backup/P_1/caf\xE9\t.jpg", 7, 0, 0);
  // An empty copy path is still written, as an empty attribute.
  entry(2, "past/count", "count", "", 1, 0, 1);
  entry(3, "not/written", "written", "", 2, 0, 0);
  // The last three values describe the card and end up as CardDevice, CardSerial and CardLabel in
  // the SetupInfo element.
  const BackupCaller caller{"m&1", "VN", "8192", "U-1", 1, "/dev/sdz1", "S<1>", "카드"};
  ASSERT_TRUE(WriteBackupInfoList(dir / "b.xml", caller, setup));
  // Compared as a whole, so a changed attribute order, blank or line end fails as surely as a
  // changed value.
  EXPECT_EQ(dir.Read("b.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<BackupInfoList>\n"
            "\t<SetupInfo UUID=\"U-1\" BackupFolder=\"/home/u/Backup/P_1\" AppBuild=\"12\" AppVer=\"1.0\" "
            "MemorySize=\"8192\" MapVer=\"&lt;&amp;&quot;'>\" ProductCode=\"VN\" UserID=\"m&amp;1\" "
            "CardDevice=\"/dev/sdz1\" CardSerial=\"S&lt;1>\" CardLabel=\"카드\" />\n"
            "\t<ProcessStep BackupInstallDone=\"1\" Format=\"0\" BackupDone=\"1\" />\n"
            "\t<BackupInfo FileSize=\"5000000000\" BackupPath=\"/home/u/Backup/P_1/x.mp3\" "
            "FileName=\"100% &lt;a&amp;b> &quot;q&quot; 'x'.mp3\" "
            "FilePath=\"Music/100% &lt;a&amp;b> &quot;q&quot; 'x'.mp3\" bFolder=\"0\" bInstall=\"0\" bBackup=\"1\" "
            "ID=\"0\" />\n"
            "\t<BackupInfo FileSize=\"7\" BackupPath=\"/home/u/Backup/P_1/caf\xEF\xBF\xBD?.jpg\" "
            "BackupPathRaw=\"/home/u/Backup/P_1/caf%E9%09.jpg\" FileName=\"caf\xEF\xBF\xBD?.jpg\" "
            "FileNameRaw=\"caf%E9%09.jpg\" FilePath=\"Photo/caf\xEF\xBF\xBD?.jpg\" "
            "FilePathRaw=\"Photo/caf%E9%09.jpg\" bFolder=\"0\" bInstall=\"0\" bBackup=\"0\" ID=\"1\" />\n"
            "\t<BackupInfo FileSize=\"1\" BackupPath=\"\" FileName=\"count\" FilePath=\"past/count\" bFolder=\"1\" "
            "bInstall=\"0\" bBackup=\"0\" ID=\"2\" />\n"
            "</BackupInfoList>\n");
}

TEST(BackupStateDocument, EntriesInTheUpgradeStateOrderReadTheSame) {
  TempDir dir;
  const _SETUPINFO setup = SampleSetup(2, 2, 0, 0);
  ASSERT_TRUE(WriteSetupInfoList(dir / "u.xml", setup));
  _BACKUPSTATEINFO state;
  // The upgrade-state document has no user attribute, so this value must survive the read.
  state.UserID = "previous";
  std::list<_BACKUPXMLINFO> backups;
  // A document without ProcessStep and with another root: read, state kept.
  ASSERT_TRUE(ReadBackupInfoList(dir / "u.xml", state, backups));
  EXPECT_EQ(state.UserID, "previous");
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_TRUE(Same(backups.back(), setup.backup[1]));
}

TEST(BackupStateDocument, MissingFileFails) {
  TempDir dir;
  _BACKUPSTATEINFO state;
  std::list<_BACKUPXMLINFO> backups;
  EXPECT_FALSE(ReadBackupInfoList(dir / "none.xml", state, backups));
  // The list was empty before the call, and the failure adds nothing to it.
  EXPECT_TRUE(backups.empty());
}

// The progress a backup or restore recorded in the document's log since its
// last whole write is read with it: entries backed up (a copy's path with
// odd characters as it was) and put back. What the disk holds torn at the
// log's end, a log left by another write of the document (by this version
// or an earlier one) and a log of a document written whole since are not
// taken.
TEST(StateDocuments, TheProgressLogIsReadWithItsDocumentOnly) {
  // The step in after changes the files between the last flush and the read. The two vectors name
  // the entries, by position, that must then read as backed up or put back.
  struct Case {
    const char* what;
    std::function<void(const fs::path& doc, const _SETUPINFO& setup)> after;  // after the records
    std::vector<int> backed_up, put_back;                                     // entries read so
  } const cases[] = {
      {"the log as written", nullptr, {0, 2}, {1}},
      {"a torn last line",
       [](const fs::path& doc, const _SETUPINFO&) {
         const fs::path log = BackupProgressPath(doc);
         std::ifstream in(log, std::ios::binary);
         // The whole log is read before the line below opens the same file again and empties it.
         const std::string bytes{std::istreambuf_iterator<char>(in), {}};
         // Three bytes less leave the last record, the one for putting back entry 1, incomplete.
         // It is dropped while the records before it still count.
         std::ofstream(log, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 3);
       },
       {0, 2},
       {}},
      {"a line of other bytes",
       [](const fs::path& doc, const _SETUPINFO&) {
         // Taken as a record, this line would mark entry 3 as backed up; since it lacks the form
         // of the log's own lines, it is passed over.
         std::ofstream(BackupProgressPath(doc), std::ios::binary | std::ios::app) << "0 B 3 /x\n";
       },
       {0, 2},
       {1}},
      {"the document written whole again",
       [](const fs::path& doc, const _SETUPINFO& setup) {
         // The setup still has its marks at zero, so if the old log were applied to the new
         // document, entries 0, 1 and 2 would show it.
         ASSERT_TRUE(WriteBackupInfoList(doc, BackupCaller{}, setup));
       },
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path doc = dir / "b.xml";
    _SETUPINFO setup = SampleSetup(1, 4, 0, 0);
    // The sample sets bBackup everywhere and bInstall on odd entries. With both cleared, a mark
    // found later can only come from the log.
    for (auto& e : setup.backup) e.bBackup = e.bInstall = 0;
    ASSERT_TRUE(WriteBackupInfoList(doc, BackupCaller{}, setup));
    // The log is made of lines, so a path with a line feed, a carriage return and a percent sign
    // must be encoded to come back unchanged.
    const std::string odd = "/pc/Backup/a 100%\nb\r.mp3";
    BackupProgressLog log(doc);
    log.BackedUp(0, odd);
    ASSERT_EQ(log.Flush(), 0);
    // Recorded after a first flush, so the second one has to add to the log and not replace it.
    log.BackedUp(2, "/pc/Backup/c.mp3");
    log.PutBack(1);
    ASSERT_EQ(log.Flush(), 0);
    if (c.after) c.after(doc, setup);
    _BACKUPSTATEINFO state;
    std::list<_BACKUPXMLINFO> read;
    ASSERT_TRUE(ReadBackupInfoList(doc, state, read));
    ASSERT_EQ(read.size(), 4u);
    std::vector<int> backed_up, put_back;
    int i = 0;
    for (const _BACKUPXMLINFO& e : read) {
      if (e.bBackup == 1) backed_up.push_back(i);
      if (e.bInstall == 1) put_back.push_back(i);
      ++i;
    }
    EXPECT_EQ(backed_up, c.backed_up);
    EXPECT_EQ(put_back, c.put_back);
    // The first entry was logged with the odd path, which differs from the one in the document, so
    // this shows that the log's path replaces it. Where no record counts there is nothing to
    // compare.
    if (!c.backed_up.empty()) EXPECT_EQ(read.front().BackupPath, odd);
  }
}

TEST(StateDocuments, WritingFailsIntoAMissingFolderAndKeepsTheOldFile) {
  TempDir dir;
  // The missing folders are not created; the write reports failure.
  EXPECT_FALSE(WriteSetupInfoList(dir / "no/such/s.xml", SampleSetup(1, 1, 1, 1)));
  EXPECT_FALSE(WriteBackupInfoList(dir / "no/such/b.xml", BackupCaller{}, SampleSetup(1, 1, 0, 0)));

  // A write that fails over an existing document (the file system refuses
  // more bytes than the old document holds): the old one stays whole, and
  // nothing else is left in the folder. The failing writes run in a child,
  // whose file-size limit makes them fail even for root.
  ASSERT_TRUE(WriteSetupInfoList(dir / "s.xml", SampleSetup(1, 1, 1, 1)));
  ASSERT_TRUE(WriteBackupInfoList(dir / "b.xml", BackupCaller{}, SampleSetup(1, 1, 0, 0)));
  // The exact bytes are kept, since a rewritten file could hold equal records and still not be the
  // old one.
  const std::string old_setup = dir.Read("s.xml");
  const std::string old_backup = dir.Read("b.xml");
  // The limit set below applies to a whole process and could not be raised again without
  // privileges, so a child takes it and the tests that follow are not affected.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // No file may grow past 1024 bytes. With SIGXFSZ ignored, a write beyond that returns an error
    // instead of ending the process, so the writers get to handle it.
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Forty entries of each kind go far beyond the limit. The generation is 2, so any part of it
    // in the old file would show.
    const bool setup_written = WriteSetupInfoList(dir / "s.xml", SampleSetup(2, 40, 40, 40));
    const bool backup_written = WriteBackupInfoList(dir / "b.xml", BackupCaller{}, SampleSetup(2, 40, 0, 0));
    // Leaves without running destructors or exit handlers; otherwise the child would remove the
    // temporary folder that the parent still reads. The exit code is 1 if either write claimed
    // success.
    _exit(setup_written || backup_written ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit code, so this comes before the code is looked at.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a write past the limit reported success";
  EXPECT_EQ(dir.Read("s.xml"), old_setup);
  EXPECT_EQ(dir.Read("b.xml"), old_backup);
  const ReadBack r = Read(dir / "s.xml");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.header.PDAName, "PDA-1");

  // A write that succeeds replaces it.
  ASSERT_TRUE(WriteSetupInfoList(dir / "s.xml", SampleSetup(2, 0, 0, 0)));
  const ReadBack r2 = Read(dir / "s.xml");
  ASSERT_TRUE(r2.ok);
  EXPECT_EQ(r2.header.PDAName, "PDA-2");
  EXPECT_TRUE(r2.lists.items.empty());
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  // Just the two documents: neither the failed writes nor the successful one left a temporary file
  // behind.
  EXPECT_EQ(files, 2u);
}

// args is taken by value because argv points into its strings, which must last until the spawn has
// returned. The list ends with a null pointer, and its first entry must be a path to the program,
// as no search through PATH is made.
pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// A writer killed at any moment leaves a document that reads whole: one
// generation throughout, counts matching the elements.
TEST(UpgradeStateDocument, AWriterKilledAtRandomMomentsLeavesAWholeDocument) {
  TempDir dir;
  const fs::path doc = dir / "P_8192MB.xml";
  // A fixed seed gives the same row of pauses in each run, though where the writer stands at the
  // kill still varies.
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<int> pause_us(0, 30000);
  for (int round = 0; round < 25; ++round) {
    const pid_t w = Spawn({STATE_DOC_WRITER, doc.string()});
    ASSERT_GT(w, 0);
    // Let the writer get going (a first document exists), then kill it at a
    // random moment of its loop.
    while (!fs::exists(doc)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The pause is at most 30 ms. From the second round on the document exists already, so the
    // pause begins right after the spawn and a kill may also meet a writer that is only starting.
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    kill(w, SIGKILL);
    int status = 0;
    waitpid(w, &status, 0);
    // The writer exits by itself only when a write fails or its arguments are wrong, so an end by
    // signal shows that it was still at work.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself";

    const ReadBack r = Read(doc);
    ASSERT_TRUE(r.ok) << "round " << round;
    // Skips the four characters of "PDA-": "PDA-123" gives "123", which the other generation
    // fields must then carry too.
    const std::string gen = r.header.PDAName.substr(4);
    EXPECT_EQ(r.header.AppBuild, "B" + gen);
    // The writer varies its tables from one generation to the next, with 20 to 24 backups and 60
    // to 66 items, so a mixture of two writes would likely show in the counts as well.
    EXPECT_EQ(r.header.TotBackupCnt, r.lists.backups.size());
    EXPECT_EQ(static_cast<size_t>(r.header.MapDnCnt), r.lists.items.size());
    size_t installs = 0;
    for (const auto& item : r.lists.items) {
      EXPECT_EQ(item.DisplaySubName, "sub" + gen);
      // The items' own counts are added up, because the install entries of all items share one
      // list.
      installs += static_cast<size_t>(item.InstCnt);
    }
    EXPECT_EQ(installs, r.lists.installs.size());
    for (const auto& b : r.lists.backups) EXPECT_TRUE(b.FileName.ends_with("-" + gen));
  }
  // Besides abandoned hidden temporary files, only the document is there.
  size_t visible = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (!e.path().filename().string().starts_with(".")) ++visible;
  EXPECT_EQ(visible, 1u);
}

}  // namespace
}  // namespace velor::statedoc

namespace velor {
namespace {

// The parser's operations: its lists are emptied before anything can fail,
// and the two header records are filled by their own readers.
TEST(ParserStateDocuments, ListsAreEmptiedFirstAndHeadersKeptApart) {
  velor::testing::TempDir dir;
  // Other tests may have left results in the singleton; the next GetInstance starts a new one. The
  // pointer p is good until the DestroyInstance at the end.
  CVelorParser::DestroyInstance();
  CVelorParser* p = CVelorParser::GetInstance();
  ASSERT_TRUE(CVelorParser::WriteSetupInfoList(dir / "s.xml", velor::testing::SampleSetup(4, 2, 2, 1)));
  ASSERT_TRUE(CVelorParser::ReadSetupInfoList(dir / "s.xml"));
  EXPECT_EQ(p->SetupXmlInfo.PDAName, "PDA-4");
  EXPECT_EQ(p->SetupBackupList.size(), 2u);
  EXPECT_EQ(p->SetupDnList.size(), 2u);
  // Only the first of the two items has an even index and so gets its one install entry.
  EXPECT_EQ(p->SetupInstList.size(), 1u);
  // Reading the whole document fills SetupXmlInfo and leaves the separate header record empty.
  EXPECT_EQ(p->SetupXmlHeader.PDAName, "");

  ASSERT_TRUE(CVelorParser::WriteSetupInfoList(dir / "h.xml", velor::testing::SampleSetup(5, 0, 0, 0)));
  ASSERT_TRUE(CVelorParser::ReadSetupInfoHeader(dir / "h.xml"));
  EXPECT_EQ(p->SetupXmlHeader.PDAName, "PDA-5");
  // Reading just a header changes neither the record nor the lists of the last full read.
  EXPECT_EQ(p->SetupXmlInfo.PDAName, "PDA-4");
  EXPECT_EQ(p->SetupDnList.size(), 2u);

  EXPECT_FALSE(CVelorParser::ReadSetupInfoList(dir / "none.xml"));
  // The lists are cleared although the file does not exist, so entries of an earlier document
  // cannot be taken for this one's. The header record below still holds that earlier document, so
  // after a failure the two no longer belong together.
  EXPECT_TRUE(p->SetupBackupList.empty());
  EXPECT_TRUE(p->SetupDnList.empty());
  EXPECT_TRUE(p->SetupInstList.empty());
  EXPECT_EQ(p->SetupXmlInfo.PDAName, "PDA-4");

  _SETUPINFO setup = velor::testing::SampleSetup(6, 3, 0, 0);
  // The order differs from BackupCaller: the setup stands before the backup-done flag and the
  // UUID.
  ASSERT_TRUE(CVelorParser::WriteBackupInfoList(dir / "b.xml", "id", "VN", "8192", setup, 1, "U-1"));
  ASSERT_TRUE(CVelorParser::ReadBackupInfoList(dir / "b.xml"));
  EXPECT_EQ(p->BackupStateList.size(), 3u);
  EXPECT_EQ(p->BackupStateInfo.UUID, "U-1");
  EXPECT_EQ(p->BackupStateInfo.BackupDone, 1);
  EXPECT_FALSE(CVelorParser::ReadBackupInfoList(dir / "none.xml"));
  EXPECT_TRUE(p->BackupStateList.empty());
  // As with the setup header, the state of the last successful read stays while its list is
  // emptied.
  EXPECT_EQ(p->BackupStateInfo.UUID, "U-1");
  CVelorParser::DestroyInstance();
}

}  // namespace
}  // namespace velor
