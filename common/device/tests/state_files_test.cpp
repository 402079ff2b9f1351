// The state files: the older binary file read field by field and refused
// when hostile, the documents on the PC and the card, and the start-of-run
// check through its questions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "common/device/BackupSet.h"
#include "common/device/FileManager.h"
#include "common/device/SetupInfo.h"
#include "common/device/StateFiles.h"
#include "common/device/tests/run_fixture.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/service/StateDocuments.h"
#include "tests/support/hostile_tree.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;

// ---- an older binary state file, laid out by hand ----

// Offsets of the file, as the older program wrote it.
constexpr size_t kHeaderSize = 2404;
constexpr size_t kBackupStart = 4808;
constexpr size_t kBackupSlot = 3160;
constexpr size_t kItemSlot = 2576;
constexpr size_t kInstSlot = 1072;
constexpr size_t kInstRecord = 536;

class LegacyFile {
 public:
  // Unread areas are filled with a pattern, so that reading them would show.
  explicit LegacyFile(size_t size) : bytes_(size, '\xAB') {}
  void Text(size_t at, size_t field_bytes, const std::string& utf8) {
    std::memset(&bytes_[at], 0, field_bytes);
    const std::u16string s = text::Utf8ToUtf16(utf8);
    for (size_t i = 0; i < s.size() && 2 * i + 1 < field_bytes; ++i) {
      bytes_[at + 2 * i] = static_cast<char>(s[i] & 0xFF);
      bytes_[at + 2 * i + 1] = static_cast<char>(s[i] >> 8);
    }
  }
  // A field filled to its end with 'X', with no terminator.
  void Unterminated(size_t at, size_t field_bytes) {
    for (size_t i = 0; i + 1 < field_bytes; i += 2) {
      bytes_[at + i] = 'X';
      bytes_[at + i + 1] = 0;
    }
  }
  template <class T>
  void Num(size_t at, T v) {
    std::memcpy(&bytes_[at], &v, sizeof v);
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// A header with the given counts; every field set.
void WriteHeader(LegacyFile& f, const char* version, uint32_t backups, int32_t items) {
  f.Text(0, 32, version);
  f.Text(32, 64, "벨로르 X7");
  f.Num<int32_t>(96, 2);
  f.Num<int32_t>(100, 9);
  f.Text(104, 64, "VelorNavi");
  f.Text(168, 32, "7.1.0");
  f.Text(200, 32, "21.1.3");
  f.Text(232, 32, "B100");
  f.Num<uint64_t>(264, 5000000000ull);
  f.Num<uint32_t>(272, backups);
  f.Num<uint64_t>(276, 6000000000ull);
  f.Num<uint64_t>(284, 7000000000ull);
  f.Text(292, 520, "\\");
  f.Text(812, 520, "C:\\Download");
  f.Text(1332, 520, "C:\\Download\\X7_8192MB");
  f.Text(1852, 520, "D:\\Backup\\X7");
  f.Num<int32_t>(2372, 4003);
  f.Num<int32_t>(2376, items);
  f.Num<int32_t>(2380, 1);
  f.Num<int32_t>(2384, 1);
  f.Num<int32_t>(2388, 0);
  f.Num<int32_t>(2392, 1);
  f.Num<int32_t>(2396, 1);
  f.Num<int32_t>(2400, 1);
}

void WriteBackup(LegacyFile& f, size_t at, int i) {
  f.Num<uint64_t>(at, 4294967296ull + i);
  f.Num<int32_t>(at + 8, 1);
  f.Num<int32_t>(at + 12, i);
  f.Num<int32_t>(at + 16, 1);
  f.Text(at + 20, 520, "E:\\music\\song" + std::to_string(i) + ".mp3");
  f.Text(at + 540, 520, "song" + std::to_string(i) + ".mp3");
  f.Text(at + 1060, 520, "D:\\Backup\\X7\\music\\song" + std::to_string(i) + ".mp3");
}

void WriteItem(LegacyFile& f, size_t at, int32_t inst_count) {
  f.Num<int32_t>(at, 1);
  f.Text(at + 4, 64, "도로");
  f.Text(at + 68, 64, "전국");
  f.Text(at + 132, 64, "21.1.3");
  f.Text(at + 196, 128, "\\v2113");
  f.Text(at + 324, 128, "road.zip");
  f.Text(at + 452, 128, "\\map");
  f.Text(at + 580, 256, "5000000000");
  f.Text(at + 836, 128, "\\velor3d\\mapdata");
  f.Text(at + 964, 256, "6000000000");
  f.Text(at + 1220, 4, "A");
  f.Num<int32_t>(at + 1224, 1);
  f.Num<int32_t>(at + 1228, 1);
  f.Num<int32_t>(at + 1232, 1);
  f.Num<int32_t>(at + 1236, 6);
  f.Num<int32_t>(at + 1240, inst_count);
  f.Num<uint64_t>(at + 1244, 6000000000ull);
  f.Num<uint32_t>(at + 1252, 1);
  f.Num<uint32_t>(at + 1256, 0xDEADBEEF);
  f.Text(at + 1260, 32, "MK2");
}

void WriteInstall(LegacyFile& f, size_t at, int j) {
  f.Text(at, 520, "C:\\Download\\X7_8192MB\\f" + std::to_string(j));
  f.Num<uint64_t>(at + 520, 3000000000ull + j);
  f.Num<int32_t>(at + 528, 1);
  f.Num<int32_t>(at + 532, j % 2);
}

// Two backups, one item with three install entries: header at 0, backups at
// 4808 and 7968, the item at 11128, its install block at 13704.
LegacyFile SampleFile() {
  LegacyFile f(13704 + 3 * kInstSlot);
  WriteHeader(f, "1.7", 2, 1);
  WriteBackup(f, 4808, 0);
  WriteBackup(f, 7968, 1);
  WriteItem(f, 11128, 3);
  for (int j = 0; j < 3; ++j) WriteInstall(f, 13704 + kInstRecord * j, j);
  return f;
}

TEST(LegacyStateTest, ReadsEveryFieldAtItsOffset) {
  LegacyFile f = SampleFile();
  _SETUPINFO s;
  ASSERT_EQ(CSetupInfo::ParseLegacyState(s, f.bytes()), 1);
  EXPECT_EQ(s.BinVersion, "1.7");
  EXPECT_EQ(s.PDAName, "벨로르 X7");
  EXPECT_EQ(s.InstallType, 2);
  EXPECT_EQ(s.MemType, 9);
  EXPECT_EQ(s.VelorName, "VelorNavi");
  EXPECT_EQ(s.VelorVer, "7.1.0");
  EXPECT_EQ(s.MapVer, "21.1.3");
  EXPECT_EQ(s.AppBuild, "B100");
  EXPECT_EQ(s.BackupSize, 5000000000ull);
  EXPECT_EQ(s.TotBackupCnt, 2u);
  EXPECT_EQ(s.DnTotalSize, 6000000000ull);
  EXPECT_EQ(s.InstallSize, 7000000000ull);
  EXPECT_EQ(s.InstallPath, "\\");
  EXPECT_EQ(s.DownloadPath, "C:\\Download");
  EXPECT_EQ(s.ExtractFolder, "C:\\Download\\X7_8192MB");
  EXPECT_EQ(s.BackupFolder, "D:\\Backup\\X7");
  EXPECT_EQ(s.eUpgradeStep, 4003);
  EXPECT_EQ(s.MapDnCnt, 1);
  EXPECT_EQ(s.AppDnCnt, 1);
  EXPECT_EQ(s.Format, 1);
  EXPECT_EQ(s.BackupInstallDone, 0);
  EXPECT_EQ(s.UseBackup, 1);
  EXPECT_EQ(s.SystemShutdown, 1);
  EXPECT_EQ(s.FirmWareInstall, 1);
  ASSERT_EQ(s.backup.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const _SETUPINFO_BACKUP& b = s.backup[i];
    EXPECT_EQ(b.FileSize, 4294967296ull + i);
    EXPECT_EQ(b.bInstall, 1);
    EXPECT_EQ(b.bFolder, i);
    EXPECT_EQ(b.bBackup, 1);
    EXPECT_EQ(b.FilePath, "E:\\music\\song" + std::to_string(i) + ".mp3");
    EXPECT_EQ(b.FileName, "song" + std::to_string(i) + ".mp3");
    EXPECT_EQ(b.BackupPath, "D:\\Backup\\X7\\music\\song" + std::to_string(i) + ".mp3");
  }
  ASSERT_EQ(s.download.size(), 1u);
  const _SETUPINFO_DN& e = s.download[0];
  EXPECT_EQ(e.enMemSize, 1);
  EXPECT_EQ(e.DisplayName, "도로");
  EXPECT_EQ(e.DisplaySubName, "전국");
  EXPECT_EQ(e.Version, "21.1.3");
  EXPECT_EQ(e.VersionPath, "\\v2113");
  EXPECT_EQ(e.FileName, "road.zip");
  EXPECT_EQ(e.FilePath, "\\map");
  EXPECT_EQ(e.FileSize, "5000000000");
  EXPECT_EQ(e.ExtractPath, "\\velor3d\\mapdata");
  EXPECT_EQ(e.InstallSize, "6000000000");
  EXPECT_EQ(e.ServerType, "A");
  EXPECT_EQ(e.IsSelectable, 1);
  EXPECT_EQ(e.Download, 1);
  EXPECT_EQ(e.SelectDownload, 1);
  EXPECT_EQ(e.eDownloadStatus, 6);
  EXPECT_EQ(e.InstCnt, 3);
  EXPECT_EQ(e.InstTotalSize, 6000000000ull);
  EXPECT_EQ(e.dwMapType, 1u);
  EXPECT_EQ(e.MakeVer, "MK2");
  ASSERT_EQ(e.install.size(), 3u);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(e.install[j].SrcName, "C:\\Download\\X7_8192MB\\f" + std::to_string(j));
    EXPECT_EQ(e.install[j].Size, 3000000000ull + j);
    EXPECT_EQ(e.install[j].Inst, 1);
    EXPECT_EQ(e.install[j].Extract, j % 2);
  }
}

TEST(LegacyStateTest, FixedTextsEndAtTheirField) {
  LegacyFile f = SampleFile();
  f.Unterminated(32, 64);       // PDAName: 32 units, no terminator
  f.Unterminated(11128 + 1260, 32);  // MakeVer: only 14 units are read
  f.Unterminated(11128 + 1220, 4);   // ServerType: one character
  _SETUPINFO s;
  ASSERT_EQ(CSetupInfo::ParseLegacyState(s, f.bytes()), 1);
  EXPECT_EQ(s.PDAName, std::string(31, 'X'));
  EXPECT_EQ(s.download[0].MakeVer, std::string(14, 'X'));
  EXPECT_EQ(s.download[0].ServerType, "X");
  EXPECT_EQ(s.VelorName, "VelorNavi");  // the next field is not run into
}

TEST(LegacyStateTest, HostileFilesAreRefusedWhole) {
  struct Case {
    const char* name;
    std::function<void(LegacyFile&)> edit;
    size_t cut;  // 0: keep the length
  };
  const Case cases[] = {
      {"another version", [](LegacyFile& f) { f.Text(0, 32, "1.6"); }, 0},
      {"version with a suffix", [](LegacyFile& f) { f.Text(0, 32, "1.7a"); }, 0},
      {"shorter than the header", nullptr, kHeaderSize - 1},
      {"empty", nullptr, 1},
      {"backup area cut", nullptr, 7968 + 100},
      {"item cut", nullptr, 11128 + 1000},
      {"install block cut", nullptr, 13704 + 2 * kInstSlot + 10},
      {"backup count past the end", [](LegacyFile& f) { f.Num<uint32_t>(272, 4); }, 0},
      {"largest backup count", [](LegacyFile& f) { f.Num<uint32_t>(272, 0xFFFFFFFFu); }, 0},
      {"item count past the end", [](LegacyFile& f) { f.Num<int32_t>(2376, 2); }, 0},
      {"largest item count", [](LegacyFile& f) { f.Num<int32_t>(2376, std::numeric_limits<int32_t>::max()); }, 0},
      {"install count past the end", [](LegacyFile& f) { f.Num<int32_t>(11128 + 1240, 4); }, 0},
      {"largest install count",
       [](LegacyFile& f) { f.Num<int32_t>(11128 + 1240, std::numeric_limits<int32_t>::max()); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LegacyFile f = SampleFile();
    if (c.edit) c.edit(f);
    std::string bytes = f.bytes();
    if (c.cut) bytes.resize(c.cut - 1);
    _SETUPINFO s;
    s.PDAName = "left over";
    s.download.resize(3);
    EXPECT_EQ(CSetupInfo::ParseLegacyState(s, bytes), 0);
    EXPECT_EQ(s.PDAName, "");
    EXPECT_TRUE(s.download.empty());
    EXPECT_TRUE(s.backup.empty());
  }
}

TEST(LegacyStateTest, CountsWithoutEntries) {
  struct Case {
    const char* name;
    int32_t items;
    size_t size;
  } cases[] = {{"no items, header only", 0, kHeaderSize},
               {"negative item count", -5, kHeaderSize},
               {"negative install count reads as none", 1, kBackupStart + kItemSlot}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LegacyFile f(c.size);
    WriteHeader(f, "1.7", 0, c.items);
    if (c.items > 0) WriteItem(f, kBackupStart, -3);
    _SETUPINFO s;
    ASSERT_EQ(CSetupInfo::ParseLegacyState(s, f.bytes()), 1);
    EXPECT_EQ(s.MapDnCnt, static_cast<int32_t>(s.download.size()));
    EXPECT_EQ(s.download.size(), c.items > 0 ? 1u : 0u);
    if (c.items > 0) {
      EXPECT_EQ(s.download[0].InstCnt, 0);
      EXPECT_TRUE(s.download[0].install.empty());
    }
  }
  (void)kBackupSlot;
}

// ---- documents on the PC and the card ----

class StateFilesTest : public RunTest {
 protected:
  // The current run as a finished or interrupted earlier run recorded it.
  _SETUPINFO EarlierRun(int32_t step) {
    _SETUPINFO s;
    s.BinVersion = "1.7";
    s.PDAName = "벨로르 X7";
    s.MemType = CapacityClassFromMB(8192);
    s.MapVer = "21.1.3";
    s.VelorVer = "7.1.0";
    s.AppBuild = "B100";
    s.InstallPath = "\\";
    s.eUpgradeStep = step;
    s.BackupSize = 5000000000ull;
    _SETUPINFO_DN e;
    e.ID = "0";
    e.DisplayName = "도로";
    e.Version = "21.1.3";
    for (int j = 0; j < 2; ++j) {
      _SETUPINFO_INST inst;
      inst.SrcName = "C:\\\\Download\\\\f" + std::to_string(j);
      inst.Size = 3000000000ull + j;
      inst.Inst = 1;
      e.install.push_back(inst);
    }
    e.InstCnt = 2;
    s.download = {e};
    s.MapDnCnt = 1;
    _SETUPINFO_BACKUP b;
    b.FilePath = card_ + "music/a.mp3";
    b.FileSize = 4;
    s.backup = {b};
    s.TotBackupCnt = 1;
    return s;
  }
  void WritePcState(const _SETUPINFO& s) {
    ASSERT_TRUE(CVelorParser::WriteSetupInfoList(UpgradeStatePath(), s));
  }
  // A backup-state document whose entries' copies are in the backup folder
  // (missing_copy: the first one is not), of a card formatted (format 1) or
  // not yet (0).
  void WriteBackupState(bool missing_copy, int32_t format = 1) {
    _SETUPINFO s = EarlierRun(4003);
    const std::string folder = backup_ + "/X7_run";
    s.BackupFolder = folder;
    s.Format = format;
    s.backup.clear();
    for (int i = 0; i < 2; ++i) {
      _SETUPINFO_BACKUP b;
      b.FilePath = card_ + "music/s" + std::to_string(i) + ".mp3";
      b.BackupPath = folder + "/music/s" + std::to_string(i) + ".mp3";
      b.FileSize = 10 + i;
      b.bBackup = 1;
      if (!(missing_copy && i == 0)) MakeFile(b.BackupPath, b.FileSize);
      s.backup.push_back(b);
    }
    s.TotBackupCnt = 2;
    ASSERT_TRUE(CVelorParser::WriteBackupInfoList(StateFileName(), "member", "X7", "8192", s, 1, "uuid"));
  }
};

TEST_F(StateFilesTest, PathsFollowTheProductAndTheCard) {
  EXPECT_EQ(UpgradeStatePath(), download_ + "/벨로르 X7_8192MB.xml");
  EXPECT_EQ(MapFileName(), download_ + "/벨로르 X7_8192MB.bin");
  EXPECT_EQ(StateFileName(), backup_ + "/벨로르 X7_8192_X7.xml");
  const std::pair<int32_t, std::string> kinds[] = {{2, "velor3d/"}, {0, "v3ds/"}, {1, "v3ds/"}, {-1, "dp/"}};
  state().chosen_product.DefaultPath = "\\dp";
  for (const auto& [kind, folder] : kinds) {
    SCOPED_TRACE(kind);
    state().chosen_product.TSType = kind;
    EXPECT_EQ(ManagerXmlPath(), card_ + folder + "Mapdata/Manager.xml");
    EXPECT_EQ(ManagerBinPath(), card_ + folder + "Mapdata/Manager.bin");
  }
  // The card's own case is found.
  fs::create_directories(fs::path(card_) / "VELOR3D/MAPDATA");
  state().chosen_product.TSType = 2;
  EXPECT_EQ(ManagerXmlPath(), card_ + "VELOR3D/MAPDATA/Manager.xml");
  // A default path from the service that leaves the card is refused.
  state().chosen_product.TSType = -1;
  state().chosen_product.DefaultPath = "..\\..\\etc";
  EXPECT_EQ(ManagerXmlPath(), "");
}

TEST_F(StateFilesTest, PcDocumentReadsBackIntoTheCurrentSetup) {
  WritePcState(EarlierRun(4003));
  ASSERT_TRUE(LoadPcState());
  const _SETUPINFO& s = info().current_setup;
  EXPECT_EQ(s.PDAName, "벨로르 X7");
  EXPECT_EQ(s.BackupSize, 5000000000ull);
  EXPECT_EQ(s.eUpgradeStep, 4003);
  ASSERT_EQ(s.backup.size(), 1u);
  EXPECT_EQ(s.TotBackupCnt, 1u);
  ASSERT_EQ(s.download.size(), 1u);
  EXPECT_EQ(s.MapDnCnt, 1);
  ASSERT_EQ(s.download[0].install.size(), 2u);
  EXPECT_EQ(s.download[0].install[1].Size, 3000000001ull);
  EXPECT_EQ(s.download[0].install[0].SrcName, "C:/Download/f0");
  EXPECT_EQ(clock_.SleptMs(), 100u);
}

TEST_F(StateFilesTest, DocumentCountsStopAtTheBoundOverTheWholeDocument) {
  // A document that claims two billion install entries for its item, and a
  // second item after it: the first table stops at the bound with its
  // records in place, and nothing is left for the second.
  _SETUPINFO s = EarlierRun(4003);
  s.download[0].InstCnt = std::numeric_limits<int32_t>::max();
  s.download.push_back(s.download[0]);
  s.download[1].InstCnt = 2;
  s.MapDnCnt = 2;
  WritePcState(s);
  ASSERT_TRUE(LoadPcState());
  const _SETUPINFO_DN& e = info().current_setup.download.at(0);
  ASSERT_EQ(e.install.size(), kMaxInstallEntries);
  EXPECT_EQ(e.InstCnt, static_cast<int32_t>(kMaxInstallEntries));
  EXPECT_EQ(e.install[1].Size, 3000000001ull);
  EXPECT_TRUE(e.install[2].SrcName.empty());
  EXPECT_EQ(info().current_setup.download.at(1).InstCnt, 0);
  EXPECT_TRUE(info().current_setup.download.at(1).install.empty());
}

// A card's Manager.xml written by someone else: install records whose
// numbers no table could hold, holes and counts that do not match the
// records. Each table has the entries its InstCnt says (up to the bound),
// entry j from the record whose SubID is j; nothing escapes the load.
TEST_F(StateFilesTest, HostileInstallRecordsOnTheCard) {
  struct Case {
    const char* name;
    const char* installs;  // InstallInfoINST elements of item 0
    const char* count;     // its InstCnt
    size_t size;                       // the table that results: its size
    std::vector<std::string> sources;  // and its first entries
  } cases[] = {
      {"sub id two billion", R"(<InstallInfoINST SrcName="a" MainID="0" SubID="2000000000"/>)", "2000000000",
       kMaxInstallEntries, {"", ""}},
      {"negative sub id", R"(<InstallInfoINST SrcName="a" MainID="0" SubID="-5"/>)", "1", 1, {""}},
      {"no count", R"(<InstallInfoINST SrcName="a" MainID="0" SubID="0"/>)", "0", 0, {}},
      {"in order", R"(<InstallInfoINST SrcName="a" MainID="0" SubID="0"/><InstallInfoINST SrcName="b" MainID="0" SubID="1"/>)",
       "2147483647", kMaxInstallEntries, {"a", "b", ""}},
      {"reversed, and one of another item",
       R"(<InstallInfoINST SrcName="b" MainID="0" SubID="1"/><InstallInfoINST SrcName="x" MainID="7" SubID="0"/>)"
       R"(<InstallInfoINST SrcName="a" MainID="0" SubID="0"/>)",
       "5", 5, {"a", "b", "", "", ""}},
      {"a hole: the missing entry stays empty, the one after it is kept",
       R"(<InstallInfoINST SrcName="a" MainID="0" SubID="0"/><InstallInfoINST SrcName="c" MainID="0" SubID="2"/>)",
       "3", 3, {"a", "", "c"}},
      {"records past the count",
       R"(<InstallInfoINST SrcName="a" MainID="0" SubID="0"/><InstallInfoINST SrcName="c" MainID="0" SubID="2"/>)"
       R"(<InstallInfoINST SrcName="d" MainID="0" SubID="1999999999"/>)",
       "2", 2, {"a", ""}},
      {"the first of two records of one entry",
       R"(<InstallInfoINST SrcName="a" MainID="0" SubID="0"/><InstallInfoINST SrcName="z" MainID="0" SubID="0"/>)",
       "1", 1, {"a"}},
  };
  fs::create_directories(fs::path(card_) / "velor3d/Mapdata");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write(fs::relative(ManagerXmlPath(), dir_.path()).string(),
               std::string(R"(<?xml version="1.0" encoding="UTF-8"?><SetupInfoList><SetupInfo MapVer="1"/>)") +
                   R"(<InstallInfoDN ID="0" InstCnt=")" + c.count + R"(">)" + c.installs +
                   "</InstallInfoDN></SetupInfoList>");
    ASSERT_EQ(LoadCardState(), 1);
    const _SETUPINFO& setup = info().card_setup;
    ASSERT_EQ(setup.download.size(), 1u);
    const auto& table = setup.download[0].install;
    ASSERT_EQ(table.size(), c.size);
    EXPECT_EQ(setup.download[0].InstCnt, static_cast<int32_t>(c.size));
    std::vector<std::string> sources;
    for (size_t j = 0; j < c.sources.size(); ++j) sources.push_back(table[j].SrcName);
    EXPECT_EQ(sources, c.sources);
  }
}

// The card's record of an old item whose second install record is missing:
// the file of its third is still the item's, and goes with it when a new
// list drops the item (with the table sized by the records found, the third
// record fell off the table and its file stayed on the card for good).
TEST_F(StateFilesTest, AnOldItemWithAHoleInItsRecordsLosesEveryFileItNames) {
  fs::create_directories(fs::path(card_) / "velor3d/Mapdata");
  for (const char* f : {"v/first.dat", "v/third.dat"}) MakeFile(fs::path(card_) / f);
  const std::string kept = MakeFile(fs::path(card_) / "v/other.dat");
  dir_.Write(fs::relative(ManagerXmlPath(), dir_.path()).string(),
             std::string(R"(<?xml version="1.0" encoding="UTF-8"?><SetupInfoList><SetupInfo MapVer="1"/>)") +
                 R"(<InstallInfoDN ID="0" DisplayName="old" Version="1" InstCnt="3">)" +
                 R"(<InstallInfoINST SrcName=")" + extract_ + R"(/v/first.dat" MainID="0" SubID="0" Size="4"/>)" +
                 R"(<InstallInfoINST SrcName=")" + extract_ + R"(/v/third.dat" MainID="0" SubID="2" Size="4"/>)" +
                 "</InstallInfoDN></SetupInfoList>");
  ASSERT_EQ(LoadCardState(), 1);
  _MAPDOWNLOADINFO road;
  road.DisplayName = "road";
  road.Version = "1";
  road.FileName = "road.zip";
  road.Default = 1;
  parser().DownloadList = {road};
  parser().SelectedCount = 1;
  ASSERT_EQ(info().PrepareUpgrade(6), 1);
  EXPECT_FALSE(fs::exists(fs::path(card_) / "v/first.dat"));
  EXPECT_FALSE(fs::exists(fs::path(card_) / "v/third.dat"));
  EXPECT_TRUE(fs::exists(kept));
}

// A FIFO or a device in the place of a state file must not hang the start
// of the run: it reads as no state file.
TEST_F(StateFilesTest, StateFilesThatAreNoRegularFilesAreNotRead) {
  fs::create_directories(fs::path(card_) / "velor3d/Mapdata");
  ASSERT_EQ(::mkfifo(MapFileName().c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(ManagerXmlPath().c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", ManagerBinPath());
  EXPECT_EQ(info().LoadLegacyPcState(), 0);
  EXPECT_EQ(info().LoadLegacyCardState(), 0);
  EXPECT_EQ(LoadCardState(), 0);
  EXPECT_TRUE(box_->Questions().empty());
}

TEST_F(StateFilesTest, OversizedBinaryFileIsNotRead) {
  MakeFile(MapFileName(), kMaxLegacyStateBytes + 1);
  info().current_setup.PDAName = "earlier";
  EXPECT_EQ(info().LoadLegacyPcState(), 0);
  EXPECT_EQ(info().current_setup.PDAName, "");
  const auto q = box_->Questions();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].text, "메모리 할당 실패");
  // A file of the right layout is read.
  LegacyFile f = SampleFile();
  dir_.Write("program/Download/벨로르 X7_8192MB.bin", f.bytes());
  EXPECT_EQ(info().LoadLegacyPcState(), 1);
  EXPECT_EQ(info().current_setup.download.size(), 1u);
}

TEST_F(StateFilesTest, CardWithBothStateFilesUsesTheDocument) {
  fs::create_directories(fs::path(card_) / "velor3d/Mapdata");
  _SETUPINFO card = EarlierRun(4004);
  card.MapVer = "20.9.9";
  ASSERT_TRUE(CVelorParser::WriteSetupInfoList(ManagerXmlPath(), card));
  LegacyFile f = SampleFile();
  dir_.Write("card/velor3d/Mapdata/Manager.bin", f.bytes());
  EXPECT_EQ(info().PrepareEnvironment(), kEnvNothing);  // nothing on the PC
  EXPECT_EQ(info().card_state_xml, 1);
  EXPECT_EQ(info().card_setup.MapVer, "20.9.9");
  info().DeleteStateFiles();
  EXPECT_FALSE(fs::exists(ManagerXmlPath()));
  EXPECT_TRUE(fs::exists(ManagerBinPath()));

  // With the document gone the binary one is read, and deleted in its turn.
  EXPECT_EQ(info().PrepareEnvironment(), kEnvNothing);
  EXPECT_EQ(info().card_state_xml, 0);
  EXPECT_EQ(info().card_setup.MapVer, "21.1.3");
  info().DeleteStateFiles();
  EXPECT_FALSE(fs::exists(ManagerBinPath()));
  EXPECT_EQ(pages_.waits.size(), 2u);
  EXPECT_EQ(pages_.hidden, 2);
  EXPECT_TRUE(box_->Questions().empty());
}

TEST_F(StateFilesTest, CopyToTheCardIsWholeOrNothing) {
  state().chosen_product.TSType = 2;
  WritePcState(EarlierRun(4004));
  // No Mapdata folder on the card: nothing is written, and that is reported.
  EXPECT_EQ(CopyStateToCard(), 0);
  fs::create_directories(fs::path(card_) / "velor3d/Mapdata");
  const fs::path target = fs::path(card_) / "velor3d/Mapdata/Manager.xml";
  dir_.Write("card/velor3d/Mapdata/Manager.xml", "old");
  platform::SetFileAttributes(target, platform::kAttrReadOnly);
  ASSERT_EQ(CopyStateToCard(), 1);
  EXPECT_EQ(dir_.Read("card/velor3d/Mapdata/Manager.xml"), dir_.Read("program/Download/벨로르 X7_8192MB.xml"));
  // Without the PC document the card keeps its copy.
  fs::remove(UpgradeStatePath());
  EXPECT_EQ(CopyStateToCard(), 0);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_NE(fs::file_size(target), 0u);
  // A folder in the file's place is not replaced.
  WritePcState(EarlierRun(4004));
  fs::remove(target);
  fs::create_directories(target);
  EXPECT_EQ(CopyStateToCard(), 0);
  EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(StateFilesTest, SavingCopiesToTheCardOnlyAfterAFinishedRun) {
  fs::create_directories(fs::path(card_) / "velor3d/Mapdata");
  for (int32_t step : {kStepStopped, kStepFinished}) {
    SCOPED_TRACE(step);
    fs::remove(ManagerXmlPath());
    info().current_setup = EarlierRun(step);
    EXPECT_EQ(MapDataCopyManagerXml(), 1);
    EXPECT_TRUE(fs::exists(UpgradeStatePath()));
    EXPECT_EQ(fs::exists(fs::path(card_) / "velor3d/Mapdata/Manager.xml"), step == kStepFinished);
  }
  // A folder in the document's place: the writer fails and says so.
  fs::remove(UpgradeStatePath());
  fs::create_directories(UpgradeStatePath());
  EXPECT_EQ(MapDataCopyManagerXml(), 0);
}

// ---- the start-of-run check ----

struct ResumeCase {
  const char* name;
  bool pc_xml;
  const char* legacy_version;  // nullptr: no binary PC file
  int32_t step;
  const char* map_ver;         // recorded map version
  std::vector<int> answers;    // scripted answers, in order
  int32_t finished_check;      // the map-data manager's proposal
  int32_t expected;
  size_t questions;
  int32_t resumed_download_answer;
};

TEST_F(StateFilesTest, ResumeMatrix) {
  const ResumeCase cases[] = {
      {"nothing on the PC", false, nullptr, 4003, "21.1.3", {}, 0, kEnvNothing, 0, 0},
      {"interrupted, 예", true, nullptr, 4003, "21.1.3", {kMbResultOk}, 0, kEnvResumeDownload, 1, 1},
      {"interrupted, 아니오", true, nullptr, 4003, "21.1.3", {kMbResultNo}, 0, kEnvNothing, 1, 0},
      {"interrupted, other map version", true, nullptr, 4003, "21.1.4", {}, 0, kEnvNothing, 0, 0},
      {"finished", true, nullptr, 4004, "21.1.3", {}, 0, kEnvMergeNew, 0, 0},
      {"finished, check proposes 7", true, nullptr, 4004, "21.1.3", {}, 7, kEnvReinstall, 0, 0},
      {"interrupted, check proposes 6", true, nullptr, 4003, "21.1.3", {}, 6, kEnvMergeNew, 0, 0},
      {"binary 1.7, 예", false, "1.7", 4003, "21.1.3", {kMbResultOk}, 0, kEnvResumeDownload, 1, 1},
      {"binary 1.6", false, "1.6", 4003, "21.1.3", {}, 0, kEnvNothing, 0, 0},
      {"both, the document wins", true, "1.7", 4004, "21.1.3", {}, 0, kEnvMergeNew, 0, 0},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(download_);
    fs::create_directories(download_);
    ScriptedMessageBox box(kMbResultNo);
    for (int a : c.answers) box.Answer(a);
    SetFinishedRunCheck([&] { return c.finished_check; });
    if (c.pc_xml) {
      _SETUPINFO s = EarlierRun(c.step);
      s.MapVer = c.map_ver;
      WritePcState(s);
    }
    if (c.legacy_version) {
      LegacyFile f = SampleFile();
      WriteHeader(f, c.legacy_version, 2, 1);
      f.Num<int32_t>(100, CapacityClassFromMB(8192));
      f.Num<int32_t>(2372, c.pc_xml ? 4003 : c.step);
      f.Text(200, 32, c.map_ver);
      dir_.Write("program/Download/벨로르 X7_8192MB.bin", f.bytes());
    }
    user().resumed_download_answer = 1;  // cleared by the check
    parser().RecentMapVer = "?";
    const int32_t result = info().PrepareEnvironment();
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(box.Questions().size(), c.questions);
    EXPECT_EQ(user().resumed_download_answer.load(), c.resumed_download_answer);
    EXPECT_EQ(info().pc_state_found, c.pc_xml || (c.legacy_version && std::string(c.legacy_version) == "1.7"));
    if (c.questions > 0) {
      EXPECT_NE(box.Questions()[0].text.find("선택 단말명 : 벨로르 X7\r\n지도데이터버전 : 21.1.3"), std::string::npos);
      EXPECT_EQ(box.Questions()[0].kind, kMbYesNo);
    }
    if (c.resumed_download_answer) {
      EXPECT_EQ(parser().RecentMapVer, "21.1.3");
    }
  }
}

// The card's state document read for the road (its paths taken on the
// window's thread, the read on a worker) and for the run, while the card's
// state folder is swapped for a link to a PC folder holding another run's
// Manager.xml and back: what is read is the card's own document or none,
// never the PC's.
TEST_F(StateFilesTest, ACardStateFolderSwappedForALinkGivesNoPcDocument) {
  _SETUPINFO card = EarlierRun(4004);
  card.MapVer = "21.1.3";
  fs::create_directories(fs::path(card_) / "velor3d/Mapdata");
  const fs::path folder = fs::path(ManagerXmlPath()).parent_path();
  ASSERT_TRUE(CVelorParser::WriteSetupInfoList(ManagerXmlPath(), card));
  _SETUPINFO pc = card;
  pc.MapVer = "9.9.9";
  fs::create_directories(dir_ / "pc_mapdata");
  ASSERT_TRUE(CVelorParser::WriteSetupInfoList(dir_ / "pc_mapdata/Manager.xml", pc));
  const RoadPaths paths = RoadPathsOfChoice();
  int pc_read = 0;
  {
    velor::testing::FolderSwapper swapper(folder, dir_ / "pc_mapdata");
    for (int i = 0; i < 300; ++i) pc_read += ReadRoadRecords(paths).card.MapVer == "9.9.9";
    for (int i = 0; i < 10; ++i) pc_read += LoadCardState() == 1 && info().card_setup.MapVer == "9.9.9";
    swapper.Stop();
    EXPECT_GT(swapper.swaps(), 0);
  }
  EXPECT_EQ(pc_read, 0) << "the PC's document was read as the card's";
  EXPECT_EQ(ReadRoadRecords(paths).card.MapVer, "21.1.3");
}

// What the device choice page says of a choice (the road its records give)
// against the road the start-of-run check then takes, card and record states
// by case. The two differ only where the member's answer makes them differ;
// the step machine sends the member back to the page then.
TEST_F(StateFilesTest, TheRoadThePageSaysIsTheRoadTheRunTakes) {
  enum Pc { kNoRecord, kFinished, kInterruptedFull, kInterruptedPartial };
  const struct {
    const char* name;
    Pc pc;
    bool card_state;       // the card holds the finished run's Manager.xml
    bool backup;           // an interrupted backup's document
    const char* map_ver;   // of the PC's record
    const char* pda_name;  // of the PC's record
    int answer;            // to every question
    RunRoad label;
    RunRoad taken;
  } cases[] = {
      {"nothing recorded", kNoRecord, false, false, "21.1.3", "벨로르 X7", kMbResultOk, RunRoad::kFull, RunRoad::kFull},
      {"finished, the card holds its state", kFinished, true, false, "21.1.3", "벨로르 X7", kMbResultOk,
       RunRoad::kPartial, RunRoad::kPartial},
      {"finished, the card lost its state", kFinished, false, false, "21.1.3", "벨로르 X7", kMbResultOk,
       RunRoad::kFull, RunRoad::kFull},
      {"finished with an older map", kFinished, true, false, "21.1.2", "벨로르 X7", kMbResultOk, RunRoad::kPartial,
       RunRoad::kPartial},
      {"finished, another product", kFinished, true, false, "21.1.3", "벨로르 X5", kMbResultOk, RunRoad::kFull,
       RunRoad::kFull},
      {"partial update interrupted, taken up", kInterruptedPartial, false, false, "21.1.3", "벨로르 X7", kMbResultOk,
       RunRoad::kPartial, RunRoad::kPartial},
      {"partial update interrupted, not taken up", kInterruptedPartial, false, false, "21.1.3", "벨로르 X7",
       kMbResultNo, RunRoad::kPartial, RunRoad::kFull},
      {"full run interrupted, taken up", kInterruptedFull, false, false, "21.1.3", "벨로르 X7", kMbResultOk,
       RunRoad::kFull, RunRoad::kFull},
      {"full run interrupted in its backup, taken up", kInterruptedFull, false, true, "21.1.3", "벨로르 X7",
       kMbResultOk, RunRoad::kFull, RunRoad::kFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& folder : {download_, backup_, card_ + "velor3d"}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    if (c.pc != kNoRecord) {
      _SETUPINFO s = EarlierRun(c.pc == kFinished ? 4004 : 4003);
      s.MapVer = c.map_ver;
      s.PDAName = c.pda_name;
      s.InstallType = c.pc == kInterruptedPartial ? 3 : 0;
      WritePcState(s);
      if (c.card_state) {
        fs::create_directories(fs::path(ManagerXmlPath()).parent_path());
        ASSERT_TRUE(CVelorParser::WriteSetupInfoList(ManagerXmlPath(), s));
      }
    }
    if (c.backup) WriteBackupState(false);
    ScriptedMessageBox box(c.answer);
    EXPECT_EQ(RoadOfChoice().road, c.label);
    const int32_t type = info().PrepareEnvironment();
    EXPECT_EQ(RoadOfInstallType(type, info().current_setup), c.taken) << "install type " << type;
  }
}

TEST_F(StateFilesTest, InterruptedBackupDeclinedDeletesItsRecord) {
  WritePcState(EarlierRun(4003));
  WriteBackupState(false, 0);
  // The progress a killed backup logged beside its document goes with it.
  const fs::path log = statedoc::BackupProgressPath(StateFileName());
  { std::ofstream(log) << "progress\n"; }
  box_->Answer(kMbResultNo);  // no backup resume
  box_->Answer(kMbResultNo);  // no download resume
  EXPECT_EQ(info().PrepareEnvironment(), kEnvNothing);
  EXPECT_FALSE(fs::exists(StateFileName()));
  EXPECT_FALSE(fs::exists(log));
  const auto q = box_->Questions();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_NE(q[0].text.find("이전에 백업/포맷 중 중단된 이력이 있습니다."), std::string::npos);
  EXPECT_NE(q[1].text.find("계속해서 이어받기를 하시겠습니까?"), std::string::npos);
  EXPECT_EQ(user().resumed_backup_answer.load(), 0);
}

// A card formatted after its backup holds its files only in the backup
// folder: 아니오 does not give that backup up for a new one of the emptied
// card; the member is told, and the backup is taken up.
TEST_F(StateFilesTest, InterruptedBackupOfAFormattedCardIsNeverGivenUp) {
  WritePcState(EarlierRun(4003));
  WriteBackupState(false, kFormatStarted);
  box_->Answer(kMbResultNo);  // no backup resume
  box_->Answer(kMbResultOk);  // the notice
  box_->Answer(kMbResultNo);  // no download resume
  EXPECT_EQ(info().PrepareEnvironment(), kEnvNothing);
  EXPECT_EQ(user().resumed_backup_answer.load(), 1);
  EXPECT_TRUE(fs::exists(StateFileName()));
  EXPECT_EQ(info().current_setup.BackupFolder, backup_ + "/X7_run");
  const auto q = box_->Questions();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[1].kind, kMbOk);
  EXPECT_NE(q[1].text.find("백업 폴더의 파일을 메모리카드에 먼저 복원합니다."), std::string::npos);
}

// The format is recorded as begun just before it writes the card. A run
// killed in between (or one whose format was declined or failed without
// writing) left the card as it was: the same volume, every backed-up file in
// its place with its size. That backup is a backup, not the only place of
// the files: 아니오 gives it up like any interrupted backup, and the new run
// backs the card up again with whatever it gained since. A card that lost a
// backed-up file, or is another volume now, may have been written by the
// format: its backup is never given up. Nor is one whose files the card
// reaches only through a link (to a PC folder that holds files of the same
// names and sizes): those are not the card's. The folder's own mark that it
// awaits a restore is judged the same way, also where the document does not
// record the format (its record was not written): a backup given up loses
// the mark with its record, so that a later good run removes it; one whose
// card lacks a file keeps both.
TEST_F(StateFilesTest, AFormatThatNeverWroteTheCardLeavesTheBackupABackup) {
  struct Case {
    const char* name;
    bool file_gone;
    const char* serial_now;
    bool folder_linked;  // the card's folder is a link to a PC folder holding the files
    bool given_up;
    int32_t format = kFormatStarted;  // as the document records it
  } cases[] = {
      {"card whole", false, "AAAA-1111", false, true},
      {"a backed-up file gone", true, "AAAA-1111", false, false},
      {"another volume", false, "BBBB-2222", false, false},
      {"the files behind a link", false, "AAAA-1111", true, false},
      {"the format not recorded, card whole", false, "AAAA-1111", false, true, 0},
      {"the format not recorded, a backed-up file gone", true, "AAAA-1111", false, false, 0},
      {"the format not recorded, another volume", false, "BBBB-2222", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(card_ + "music");
    fs::remove_all(dir_ / "pc_music");
    user().resumed_backup_answer = 0;
    info().ClearCurrentSetup();
    volumes_.front().serial = c.serial_now;
    WriteManifest();
    WritePcState(EarlierRun(4003));
    _SETUPINFO s = EarlierRun(4003);
    s.BackupFolder = backup_ + "/X7_run";
    s.Format = c.format;
    s.backup.clear();
    for (int i = 0; i < 2; ++i) {
      _SETUPINFO_BACKUP b;
      b.FilePath = card_ + "music/s" + std::to_string(i) + ".mp3";
      b.BackupPath = s.BackupFolder + "/s" + std::to_string(i) + ".mp3";
      b.FileSize = 10 + i;
      b.bBackup = 1;
      MakeFile(b.BackupPath, b.FileSize);
      fs::remove(b.FilePath);
      if (!(c.file_gone && i == 1)) MakeFile(b.FilePath, b.FileSize);
      s.backup.push_back(b);
    }
    if (c.folder_linked) {
      fs::rename(card_ + "music", dir_ / "pc_music");
      fs::create_directory_symlink(dir_ / "pc_music", card_ + "music");
    }
    // A file the member added to the card since.
    MakeFile(fs::path(card_) / "music/added.mp3", 5);
    s.TotBackupCnt = 2;
    statedoc::BackupCaller caller{"member", "X7", "8192", "uuid", 1, "", "AAAA-1111", "VELOR"};
    ASSERT_TRUE(statedoc::WriteBackupInfoList(StateFileName(), caller, s));
    ASSERT_TRUE(MarkBackupAwaitingRestore(s.BackupFolder));
    ScriptedMessageBox box(kMbResultNo);  // 아니오 to every question, 확인 to the notice
    box.AnswerWhen("백업 폴더의 파일을 메모리카드에 먼저 복원합니다.", kMbResultOk);
    EXPECT_EQ(info().PrepareEnvironment(), kEnvNothing);
    EXPECT_EQ(fs::exists(StateFileName()), !c.given_up);
    EXPECT_EQ(BackupAwaitingRestore(s.BackupFolder), !c.given_up);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(fs::exists(s.backup[i].BackupPath)) << "a copy went at the start";
    EXPECT_EQ(user().resumed_backup_answer.load(), c.given_up ? 0 : 1);
    const auto q = box.Questions();
    ASSERT_FALSE(q.empty());
    EXPECT_NE(q[0].text.find("이전에 백업/포맷 중 중단된 이력이 있습니다."), std::string::npos);
    bool told = false;
    for (const auto& x : q) told = told || x.text.find("백업 폴더의 파일을 메모리카드에 먼저 복원합니다.") != std::string::npos;
    EXPECT_EQ(told, !c.given_up);
    if (c.given_up) {
      // The new run's backup set holds the added file.
      CList_BACKUPEXINFO list;
      user().use_backup = 1;
      EXPECT_EQ(MapDataComputeBackupSize(list), 0);
      bool added = false;
      for (size_t i = 0; i < list.size(); ++i) added = added || list.at(i).FilePath == card_ + "music/added.mp3";
      EXPECT_TRUE(added);
    }
  }
}

// An interrupted backup taken up. 예 takes the whole run up: no second
// question, a new run's list (result 0) whose packages on the PC the
// download job takes up once read through. Kept although the member
// answered 아니오 (the formatted card needs it), the downloads are the
// member's to take up (the backup-state document giving the card's state)
// or to start afresh.
TEST_F(StateFilesTest, InterruptedBackupWithItsCopiesIsResumed) {
  const struct {
    const char* name;
    std::vector<int> answers;
    int32_t result;
    size_t questions;
    int32_t resumed_download;
  } cases[] = {
      {"예", {kMbResultOk}, kEnvNothing, 1, 0},
      {"아니오, kept, 예 to the download", {kMbResultNo, kMbResultOk, kMbResultOk}, kEnvResumeDownload, 3, 1},
      {"아니오, kept, 아니오 to the download", {kMbResultNo, kMbResultOk, kMbResultNo}, kEnvNothing, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    user().resumed_backup_answer = 0;
    info().ClearCurrentSetup();
    WritePcState(EarlierRun(4003));
    WriteBackupState(false);
    ScriptedMessageBox box(kMbResultNo);
    for (int a : c.answers) box.Answer(a);
    const int32_t result = info().PrepareEnvironment();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(user().resumed_backup_answer.load(), 1);
    EXPECT_EQ(user().resumed_download_answer.load(), c.resumed_download);
    EXPECT_EQ(user().run_taken_up.load(), c.answers.front() == kMbResultOk ? 1 : 0);
    EXPECT_EQ(info().current_setup.BackupFolder, backup_ + "/X7_run");
    const auto q = box.Questions();
    ASSERT_EQ(q.size(), c.questions);
    EXPECT_NE(q[0].text.find("이전에 백업/포맷 중 중단된 이력이 있습니다."), std::string::npos);
    for (size_t i = 0; i + 1 < q.size(); ++i)
      EXPECT_EQ(q[i].text.find("계속해서 이어받기를 하시겠습니까?"), std::string::npos) << i;
    if (c.questions == 3) {
      EXPECT_NE(q[2].text.find("계속해서 이어받기를 하시겠습니까?"), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(StateFileName()));
    if (c.result == kEnvResumeDownload) {
      EXPECT_EQ(info().current_setup.download.size(), 1u);
      ASSERT_EQ(info().current_setup.backup.size(), 2u);
      EXPECT_EQ(info().current_setup.backup[1].FilePath, card_ + "music/s1.mp3");
      EXPECT_EQ(info().current_setup.Format, 1);
    }
  }
}

// The state files and an interrupted backup's copies are looked at before
// the questions (a window does it on a worker): the decision that follows
// asks from what was found and reads no file again, so copies gone in
// between do not change it.
TEST_F(StateFilesTest, TheDecisionAfterTheLoadsReadsNoFileAgain) {
  WritePcState(EarlierRun(4003));
  WriteBackupState(false);
  box_->Answer(kMbResultOk);  // take up the backup, and with it the downloads
  std::thread([this] { info().LoadEnvironment(); }).join();
  fs::remove_all(backup_ + "/X7_run");
  EXPECT_EQ(info().DecideEnvironment(), kEnvNothing);
  EXPECT_EQ(user().resumed_backup_answer.load(), 1);
  EXPECT_EQ(box_->Questions().size(), 1u);
}

// Entries stored relative to the card's root are read below the root the
// card has now (the selected card, when the named block device is gone).
TEST_F(StateFilesTest, BackupEntriesRelativeToTheCardAreFoundBelowItsRootNow) {
  _SETUPINFO s = EarlierRun(4003);
  s.BackupFolder = backup_ + "/X7_run";
  s.backup[0].FilePath = "music/a.mp3";
  statedoc::BackupCaller caller{"member", "X7", "8192", "uuid", 1, "/dev/gone", "", "VELOR"};
  ASSERT_TRUE(statedoc::WriteBackupInfoList(StateFileName(), caller, s));
  ASSERT_TRUE(LoadBackupState());
  ASSERT_EQ(parser().BackupStateList.size(), 1u);
  EXPECT_EQ(parser().BackupStateList.front().FilePath, card_ + "music/a.mp3");
  EXPECT_EQ(parser().BackupStateInfo.CardDevice, "/dev/gone");
}

// A copy gone from the backup folder of a formatted card: 아니오 stops the
// run with everything kept; 예 goes on with what the folder holds (the
// member hears that it is restored first) and passes the lost entry over,
// never starting a new backup of the emptied card.
TEST_F(StateFilesTest, InterruptedBackupWithAMissingCopyDoesNotFormat) {
  for (int second_answer : {kMbResultNo, kMbResultOk}) {
    SCOPED_TRACE(second_answer);
    user().resumed_backup_answer = 0;
    WritePcState(EarlierRun(4003));
    WriteBackupState(true);
    ScriptedMessageBox box(kMbResultNo);
    box.Answer(kMbResultOk);
    box.Answer(second_answer);
    box.Answer(kMbResultOk);  // the notice
    const int32_t result = info().PrepareEnvironment();
    const auto q = box.Questions();
    ASSERT_GE(q.size(), 2u);
    EXPECT_NE(q[1].text.find("백업을 새로 시작하시겠습니까?"), std::string::npos);
    EXPECT_TRUE(fs::exists(StateFileName()));
    if (second_answer == kMbResultNo) {
      EXPECT_EQ(result, kEnvStop);
      EXPECT_EQ(user().resumed_backup_answer.load(), 0);
    } else {
      EXPECT_EQ(result, kEnvNothing);  // the downloads taken up with it: no question follows
      EXPECT_EQ(user().resumed_backup_answer.load(), 1);
      ASSERT_EQ(q.size(), 3u);
      EXPECT_NE(q[2].text.find("백업 폴더의 파일을 메모리카드에 먼저 복원합니다."), std::string::npos);
      EXPECT_EQ(parser().BackupStateList.front().bBackup, 0);  // its copy is gone
      EXPECT_EQ(parser().BackupStateList.back().bBackup, 1);
    }
  }
}

// A backup in which the member skipped a file that could not be copied,
// interrupted once it had run to its end and the card's format had begun
// (Format 2, also what a failed format leaves) or was done (1), with a copy
// gone from the folder as well or not: whatever the answers, short of the
// stop, the run is taken up and restores first. The document and the
// copies stay until a restore has put the files back: neither the next
// start nor a later good run's clean-up gives them up.
TEST_F(StateFilesTest, ABackupWithASkippedFileIsTakenUpWhateverTheAnswers) {
  constexpr int kYes = kMbResultOk, kNo = kMbResultNo;
  struct Case {
    const char* name;
    int32_t format;
    bool missing_copy;
    std::vector<int> answers;  // then 아니오 (the download question, asked only after 아니오 to the first)
    bool stop;
    size_t questions;
  } cases[] = {
      {"format done, 예", 1, false, {kYes}, false, 1},
      {"format done, 아니오", 1, false, {kNo, kYes}, false, 3},
      {"format begun, 예", kFormatStarted, false, {kYes}, false, 1},
      {"format begun, 아니오", kFormatStarted, false, {kNo, kYes}, false, 3},
      {"a copy missing, 예 then 예", 1, true, {kYes, kYes, kYes}, false, 3},
      {"a copy missing, 예 then 아니오", 1, true, {kYes, kNo}, true, 2},
      {"a copy missing, 아니오 then 예", kFormatStarted, true, {kNo, kYes, kYes}, false, 4},
      {"a copy missing, 아니오 then 아니오", kFormatStarted, true, {kNo, kYes, kNo}, true, 3},
  };
  const std::string prefix = backup_ + "/" + SafeComponent("벨로르 X7") + "_8192_";
  const std::string folder = prefix + "2026121380";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backup_);
    user().resumed_backup_answer = 0;
    info().ClearCurrentSetup();
    WritePcState(EarlierRun(4003));
    // Entry 0 skipped (never copied), 1 copied, 2 copied but gone since.
    _SETUPINFO s = EarlierRun(4003);
    s.BackupFolder = folder;
    s.Format = c.format;
    s.backup.clear();
    for (int i = 0; i < (c.missing_copy ? 3 : 2); ++i) {
      _SETUPINFO_BACKUP b;
      b.FilePath = card_ + "music/s" + std::to_string(i) + ".mp3";
      b.FileSize = 10 + i;
      b.bBackup = i == 0 ? 0 : 1;
      if (b.bBackup) b.BackupPath = folder + "/s" + std::to_string(i) + ".mp3";
      if (i == 1) MakeFile(b.BackupPath, b.FileSize);
      s.backup.push_back(b);
    }
    s.TotBackupCnt = static_cast<uint32_t>(s.backup.size());
    ASSERT_TRUE(CVelorParser::WriteBackupInfoList(StateFileName(), "member", "X7", "8192", s, 1, "uuid"));
    ASSERT_TRUE(WriteBackupCardMark(folder, "ID-1"));

    ScriptedMessageBox box(kMbResultNo);
    for (int a : c.answers) box.Answer(a);
    const int32_t result = info().PrepareEnvironment();
    EXPECT_EQ(result, c.stop ? kEnvStop : kEnvNothing);
    EXPECT_EQ(user().resumed_backup_answer.load(), c.stop ? 0 : 1);
    EXPECT_EQ(box.Questions().size(), c.questions);
    if (!c.stop) {
      EXPECT_EQ(info().current_setup.BackupFolder, folder);
    }
    EXPECT_TRUE(fs::exists(StateFileName()));
    EXPECT_TRUE(fs::exists(folder + "/s1.mp3"));

    // The next start finds the backup and takes it up.
    user().resumed_backup_answer = 0;
    ScriptedMessageBox again(kMbResultNo);
    again.Answer(kYes);
    again.Answer(kYes);
    again.Answer(kYes);
    info().PrepareEnvironment();
    EXPECT_EQ(user().resumed_backup_answer.load(), 1);

    // A later run of the same card that ends well keeps the backup.
    const std::string later = prefix + "2026121490";
    fs::create_directories(later);
    ASSERT_TRUE(WriteBackupCardMark(later, "ID-1"));
    info().current_setup = EarlierRun(kStepFinished);
    info().current_setup.BackupFolder = later;
    EXPECT_EQ(MapDataCopyManagerXml(), 1);
    EXPECT_TRUE(fs::exists(folder + "/s1.mp3"));
  }
}

// A run that ended well removes the backup folders its card's earlier
// (killed) runs left, and only those: not another card's, not another
// product's, not one a backup-state document still names, not its own.
TEST_F(StateFilesTest, AFinishedRunRemovesTheEarlierBackupsOfItsCard) {
  const std::string prefix = backup_ + "/" + SafeComponent("벨로르 X7") + "_8192_";
  struct Folder {
    std::string path, mark;
    bool stays;
  } folders[] = {
      {prefix + "2026121490", "ID-1", true},    // the run's own
      {prefix + "2026121380", "ID-1", false},   // an earlier run of the card
      {prefix + "2026121381", "ID-2", true},    // another card
      {prefix + "2026121382", "ID-1", true},    // named by the backup-state document
      {prefix + "2026121383", "", true},        // no mark
      {prefix + "2026121384", "ID-1", true},    // its card awaits the restore
      {backup_ + "/Y9_8192_2026121380", "ID-1", true},  // another product
  };
  for (const Folder& f : folders) {
    MakeFile(f.path + "/music/a.mp3", 10);
    if (!f.mark.empty()) {
      ASSERT_TRUE(WriteBackupCardMark(f.path, f.mark));
    }
  }
  ASSERT_TRUE(MarkBackupAwaitingRestore(folders[5].path));
  _SETUPINFO doc = EarlierRun(4003);
  doc.BackupFolder = folders[3].path;
  ASSERT_TRUE(CVelorParser::WriteBackupInfoList(StateFileName(), "member", "X7", "8192", doc, 1, "uuid"));
  info().current_setup = EarlierRun(4004);
  info().current_setup.BackupFolder = folders[0].path;
  EXPECT_EQ(MapDataCopyManagerXml(), 1);
  for (const Folder& f : folders) EXPECT_EQ(fs::exists(f.path + "/music/a.mp3"), f.stays) << f.path;
  // A run that did not end well removes nothing.
  MakeFile(folders[1].path + "/music/a.mp3", 10);
  ASSERT_TRUE(WriteBackupCardMark(folders[1].path, "ID-1"));
  info().current_setup.eUpgradeStep = 4005;
  EXPECT_EQ(MapDataCopyManagerXml(), 1);
  EXPECT_TRUE(fs::exists(folders[1].path));
}

TEST_F(StateFilesTest, BackupCopiesOutsideTheBackupFolderDoNotCount) {
  WriteBackupState(false);
  ASSERT_TRUE(LoadBackupState());
  EXPECT_EQ(MapDataVerifyBackupCopies(), 1);
  // The document names a copy outside its folder of the same size.
  const std::string elsewhere = MakeFile(dir_ / "elsewhere/s0.mp3", 10);
  parser().BackupStateList.front().BackupPath = backup_ + "/X7_run/../../elsewhere/s0.mp3";
  EXPECT_EQ(MapDataVerifyBackupCopies(), 0);
  parser().BackupStateList.front().BackupPath = elsewhere;
  EXPECT_EQ(MapDataVerifyBackupCopies(), 0);
  // An entry not copied: not yet, before the card was formatted or the
  // backup done; skipped by the member, once the backup ran to its end; lost,
  // when the card's format began before that.
  parser().BackupStateList.front().bBackup = 0;
  parser().BackupStateInfo.Format = 0;
  parser().BackupStateInfo.BackupDone = 0;
  EXPECT_EQ(MapDataVerifyBackupCopies(), 1);
  parser().BackupStateInfo.BackupDone = 1;
  for (int32_t format : {0, 1, kFormatStarted}) {
    parser().BackupStateInfo.Format = format;
    EXPECT_EQ(MapDataVerifyBackupCopies(), 1) << format;
  }
  parser().BackupStateInfo.BackupDone = 0;
  EXPECT_EQ(MapDataVerifyBackupCopies(), 0);
  EXPECT_EQ(MapDataMissingBackupCopies(), std::vector<size_t>{0});
}

}  // namespace
}  // namespace velor::testing
