/*
 * Checks how the application state classes memory sizes, reads the selected device and decides
 * whether a download or a backup has room. The fixture sets up a card, a PC drive and a second
 * drive, and one connected device with the card's figures. Tests change the shared singletons, the
 * volumes or the setup, call a check, then read its result, the firmware flag and the last box.
 * The teardown test stands apart: it starts a helper program and judges how it ends.
 */
#include "common/device/AppState.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "common/device/tests/device_fixture.h"
#include "common/platform/text.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace velor::testing {
namespace {

namespace fs = std::filesystem;

// Bounds are inclusive: 128 MB is class 2, 129 MB class 3. Sizes above 131072 go to class 1, not
// to a class 13.
TEST(CapacityClass, Table) {
  const std::pair<uint32_t, int32_t> cases[] = {
      {0, 2},     {128, 2},    {129, 3},      {256, 3},     {257, 4},     {1024, 5},  {2048, 6},
      {4096, 7},  {4097, 8},   {8192, 8},     {16384, 9},   {32768, 10},  {65536, 11}, {131072, 12},
      {131073, 1}, {UINT32_MAX, 1},
  };
  for (const auto& [mb, cls] : cases) EXPECT_EQ(CapacityClassFromMB(mb), cls) << mb;
}

TEST(CapacityClass, BoundsAndNames) {
  const std::pair<int32_t, uint32_t> bounds[] = {{1, 0}, {2, 128}, {7, 4096}, {12, 131072}, {13, 0}, {0, 0}, {-5, 0}};
  for (const auto& [cls, mb] : bounds) EXPECT_EQ(MBFromCapacityClass(cls), mb) << cls;
  // A class's bound maps back to the class.
  for (int32_t cls = 2; cls <= 12; ++cls) EXPECT_EQ(CapacityClassFromMB(MBFromCapacityClass(cls)), cls);

  // Names round up to the next size, 17 MB to 32M, as far as 131072. Above that the number is MB /
  // 1024 cut to a whole, so 132000 (128.9) gives 128; the trailing space belongs to the name.
  const std::pair<uint32_t, const char*> names[] = {
      {0, "16M"},     {16, "16M"},    {17, "32M"},   {200, "256M"},   {1024, "1G"},
      {1025, "2G"},   {4000, "4G"},   {131072, "128G"}, {262144, "256 하드형 "}, {132000, "128 하드형 "},
  };
  for (const auto& [mb, name] : names) EXPECT_EQ(CapacityNameOfMB(mb), name) << mb;
  EXPECT_EQ(IntToText(-42), "-42");
}

class AppStateTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Tests address volumes_ by the order of these calls: 1 is the PC drive, 2 the other one.
    card_ = AddVolume({"card", "removable", "NAVI", 4000, 900});
    pc_ = AddVolume({"pc", "fixed", "", 500000, 1500, 1500});
    other_ = AddVolume({"other", "fixed", "", 500000, 100, 100});
    _CONNECTED_DEVICE_INFO dev;
    dev.bAccepted = 1;
    dev.nKind = 1;
    dev.nTotalMB = 4000;
    dev.nFreeMB = 900;
    dev.szDriveRoot = card_;
    State().connected_devices.push_back(dev);
    State().selected_index = 0;
    setup_.InstallType = 0;
    // The setup counts bytes, the device record MB.
    setup_.InstallSize = 1000 * kMB;
    setup_.ExtractFolder = pc_ + "Download/QN-700_4000MB";
    setup_.BackupFolder = pc_ + "Backup/QN-700_4000_20261213";
  }
  CAppState& State() { return *CAppState::GetInstance(); }
  // Content on the card, as a sparse file.
  void CardContent(const std::string& rel, int64_t bytes) {
    // The file has to exist before resize_file can stretch it.
    dir_.Write("card/" + rel, "");
    fs::resize_file(dir_ / "card" / rel, static_cast<uintmax_t>(bytes));
  }
  std::string LastBox() const {
    const auto qs = box_->Questions();
    return qs.empty() ? std::string() : qs.back().text;
  }
  static constexpr int64_t kMB = 1048576;
  std::string card_, pc_, other_;
  FreeSpaceSetup setup_;
};

TEST_F(AppStateTest, SelectedDeviceGetters) {
  EXPECT_EQ(State().GetSelectedDrive(), card_);
  // 0 stands for the selected device's own total, 4000 MB here; CapacityNameOfMB(0) gives 16M
  // instead.
  EXPECT_EQ(State().CapacityNameFromMB(0), "4G");
  State().SetSelectedDeviceSizes(7600, 12);
  EXPECT_EQ(State().GetSelectedDevice().nTotalMB, 7600u);
  EXPECT_EQ(State().GetSelectedDevice().nFreeMB, 12u);

  std::string a, b, c;
  State().connected_devices[0].strDeviceInfo = {"d1", "d2", "d3", "", "", ""};
  State().connected_devices[0].strIdentity[0] = "i1";
  State().GetSelectedDeviceStrings(&a, &b, &c);
  EXPECT_EQ(a + b + c, "d1d2d3");
  // Source 10 switches the strings from strDeviceInfo to strIdentity.
  State().connected_devices[0].nSource = 10;
  State().GetSelectedDeviceStrings(&a, &b, &c);
  EXPECT_EQ(a, "i1");

  // An invalid index changes nothing and reads as an empty record.
  State().selected_index = 5;
  EXPECT_FALSE(State().HasSelectedDevice());
  EXPECT_EQ(State().GetSelectedDrive(), "");
  State().SetSelectedDeviceSizes(1, 1);
  EXPECT_EQ(State().connected_devices[0].nTotalMB, 7600u);
}

// A lone record answers with its kind even when not accepted. With two, the accepted one decides
// although selected_index still points at the first; with none accepted the kind is 0.
TEST_F(AppStateTest, SelectedDeviceKind) {
  auto& list = State().connected_devices;
  list[0].nKind = 16;
  EXPECT_EQ(State().GetSelectedDeviceKind(), 16);
  list[0].bAccepted = 0;  // the only one, not accepted
  EXPECT_EQ(State().GetSelectedDeviceKind(), 16);
  list.push_back(list[0]);  // two, none accepted
  EXPECT_EQ(State().GetSelectedDeviceKind(), 0);
  list[1].bAccepted = 1;
  list[1].nKind = 256;
  EXPECT_EQ(State().GetSelectedDeviceKind(), 256);
}

TEST_F(AppStateTest, FastBootThroughTheFormatterLibrary) {
  // The card's file is there from the start, so the first two zeros come from the library's side.
  // Swapping the links also shows that a failed lookup is not remembered.
  dir_.Write("card/FASTBOOT", "");
  EXPECT_EQ(State().IsFastBootSupported(), 0);  // no library
  fs::create_symlink(NOEXPORT_STUB, program_ / "libDiskprep.so");
  EXPECT_EQ(State().IsFastBootSupported(), 0);  // no export
  fs::remove(program_ / "libDiskprep.so");
  fs::create_symlink(FASTBOOT_STUB, program_ / "libDiskprep.so");
  EXPECT_EQ(State().IsFastBootSupported(), 1);
  fs::remove(dir_ / "card/FASTBOOT");
  EXPECT_EQ(State().IsFastBootSupported(), 0);
}

// Content folders count as room on the card: 900 MB free + 200 MB of content hold the 1,000 MB
// install. The card passes, and the box names the PC, 2,000 - 1,500 = 500 MB short.
TEST_F(AppStateTest, DownloadCheckShowsTheShortageOnThePc) {
  CardContent("mapdata/old.dat", 150 * kMB);
  CardContent("GPS/gps.dat", 50 * kMB);
  CardContent("music/song.mp3", 500 * kMB);  // not a content folder
  EXPECT_EQ(State().CheckDownloadFreeSpace(setup_), 0);
  EXPECT_EQ(State().content_size, 200 * kMB);
  EXPECT_EQ(setup_.FirmWareInstall, 1);  // 1,100 MB - 1,000 MB > 60 MB
  EXPECT_EQ(LastBox(), text::Format("안정적인 다운로드를 위해서는 %s 드라이브의 여유공간이 부족합니다.\r\n\r\n"
                                    "필요한 디스크 용량 - 2000.00MB\r\n드라이브 남은 용량 - 1500.00MB\r\n"
                                    "500.00MB가 더 필요합니다.\r\n\r\n런쳐의 환경설정에서 다운로드 경로를 변경해 주세요.",
                                    pc_.c_str()));
  EXPECT_EQ(box_->Questions().back().kind, kMbOk);
}

TEST_F(AppStateTest, DownloadCheckCases) {
  struct Case {
    const char* name;
    int32_t install_type;
    int64_t install_mb;
    int32_t kind;
    int64_t content_mb;
    int expected;
    int firmware;
    const char* box;  // start of the text, "" for none
  };
  // The card has 900 MB free: 895 leaves 5 and fails, 890 leaves 10 and passes, and 20 MB of
  // content lets 895 pass with 25 left. The firmware flag needs more than 60 MB left, as 700 does
  // with 200.
  const Case cases[] = {
      {"fits", 0, 700, 1, 0, 1, 1, ""},
      {"card short", 0, 895, 1, 0, 0, 0, "메모리 용량이 부족합니다. 데이터를"},
      {"card just enough", 0, 890, 1, 0, 1, 0, ""},
      {"content counts", 0, 895, 1, 20, 1, 0, ""},
      {"install type 2 ignores the size", 2, 5000, 1, 0, 1, 1, ""},
      {"kind 16 passes whatever the sizes", 0, 50000, 16, 0, 1, 0, ""},
  };
  volumes_[1].avail_mb = 5000;  // the PC has room: only the card decides
  WriteManifest();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Content left by an earlier row would count as room in this one.
    fs::remove_all(dir_ / "card/mapdata");
    if (c.content_mb) CardContent("mapdata/x.dat", c.content_mb * kMB);
    State().connected_devices[0].nKind = c.kind;
    setup_.InstallType = c.install_type;
    setup_.InstallSize = c.install_mb * kMB;
    const size_t before = box_->Questions().size();
    EXPECT_EQ(State().CheckDownloadFreeSpace(setup_), c.expected);
    EXPECT_EQ(setup_.FirmWareInstall, c.firmware);
    if (*c.box) {
      ASSERT_EQ(box_->Questions().size(), before + 1);
      EXPECT_EQ(LastBox().rfind(c.box, 0), 0u) << LastBox();
    } else {
      EXPECT_EQ(box_->Questions().size(), before);
    }
  }
}

// Both folders lie on the PC drive, so install and backup are added up: 500 + 300 + 2048 = 2,848
// MB, 1,348 more than the 1,500 available.
TEST_F(AppStateTest, BackupCheckOnOneDrive) {
  setup_.InstallSize = 500 * kMB;
  setup_.BackupSize = 300 * kMB;
  int built = 0;
  auto build = [&] { ++built; return 0; };
  // PC need 800 MB + 2 GB > 1,500 MB available.
  EXPECT_EQ(State().CheckBackupFreeSpace(setup_, build), 0);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(setup_.FirmWareInstall, 1);
  EXPECT_EQ(LastBox(), text::Format("안정적인 다운로드를 위해서는 %s 드라이브의 여유공간이 부족합니다.\r\n\r\n"
                                    "필요한 디스크 용량 - 2848.00MB\r\n드라이브 남은 용량 - 1500.00MB\r\n"
                                    "1348.00MB가 더 필요합니다.\r\n\r\n런쳐의 환경설정에서 다운로드 경로를 변경해 주세요.",
                                    pc_.c_str()));
  // Install type 2: no install size and no 2 GB margin.
  setup_.InstallType = 2;
  EXPECT_EQ(State().CheckBackupFreeSpace(setup_, build), 1);
  // The resume flag forgives the PC's shortage.
  setup_.InstallType = 0;
  // Stays set to the end of the test, so that the PC's shortage cannot decide the larger installs
  // below.
  CUserInfo::GetInstance()->resumed_backup_answer = 1;
  EXPECT_EQ(State().CheckBackupFreeSpace(setup_, build), 1);
  // Without the backup option the backup size is not counted on the card.
  setup_.InstallSize = 3900 * kMB;
  EXPECT_EQ(State().CheckBackupFreeSpace(setup_, build), 0);
  EXPECT_EQ(LastBox(), "메모리 용량이 부족합니다. 백업 데이터를 정리하시거나 다른 용량의 지도 데이터를 다운로드 하세요.");
  CUserInfo::GetInstance()->use_backup = 0;
  setup_.InstallSize = 3980 * kMB;
  EXPECT_EQ(State().CheckBackupFreeSpace(setup_, build), 1);
  EXPECT_EQ(setup_.FirmWareInstall, 0);
  // A failed backup-set computation stops without a box.
  const size_t boxes = box_->Questions().size();
  // The same setup passed just above, so the 0 comes from the callback's 3005.
  EXPECT_EQ(State().CheckBackupFreeSpace(setup_, [] { return 3005; }), 0);
  EXPECT_EQ(box_->Questions().size(), boxes);
}

TEST_F(AppStateTest, BackupCheckOnTwoDrives) {
  // A second drive splits the check: the backup's 300 MB against the 100 there, the download alone
  // against the PC drive.
  setup_.BackupFolder = other_ + "Backup/x";
  setup_.InstallSize = 100 * kMB;
  setup_.BackupSize = 300 * kMB;  // 100 MB free on the backup drive
  EXPECT_EQ(State().CheckBackupFreeSpace(setup_, nullptr), 0);
  EXPECT_EQ(LastBox(), text::Format("백업을 위해서는 %s 드라이브의 여유공간이 부족합니다.\r\n\r\n필요한 디스크 용량 - "
                                    "300.0MB\r\n드라이브 남은 용량 - 100.0MB\r\n200.0MB가 더 필요합니다.\r\n\r\n"
                                    "런쳐의 환경설정에서 다운로드 경로를 변경해 주세요.",
                                    other_.c_str()));
  setup_.BackupSize = 50 * kMB;  // download needs 100 MB + 2 GB of the 1,500 MB
  EXPECT_EQ(State().CheckBackupFreeSpace(setup_, nullptr), 0);
  // 100 + 2048 - 1500 = 648 MB short. Unlike the one-drive text this has one decimal and two
  // spaces before the drive; the text is compared whole, so both matter.
  EXPECT_EQ(LastBox(), text::Format("안정적인 다운로드를 위해서는  %s 드라이브의 여유공간이 부족합니다.\r\n\r\n"
                                    "필요한 디스크 용량 - 2148.0MB\r\n드라이브 남은 용량 - 1500.0MB\r\n"
                                    "648.0MB가 더 필요합니다.\r\n\r\n런쳐의 환경설정에서 다운로드 경로를 변경해 주세요.",
                                    pc_.c_str()));
  setup_.InstallType = 2;
  setup_.InstallSize = 4000 * kMB;  // ignored; the backup alone fits the card
  EXPECT_EQ(State().CheckBackupFreeSpace(setup_, nullptr), 1);
  setup_.BackupSize = 3995 * kMB;
  CUserInfo::GetInstance()->use_backup = 1;
  // With 5,000 MB the backup drive passes, which leaves the card to fail: 3,995 of its 4,000 MB
  // leaves 5.
  volumes_[2].avail_mb = volumes_[2].free_mb = 5000;
  WriteManifest();
  EXPECT_EQ(State().CheckBackupFreeSpace(setup_, nullptr), 0);
  EXPECT_EQ(LastBox(), "메모리 용량이 부족합니다. 백업 데이터를 정리하시거나 \r\n\r\n 다른 용량의 지도 데이터를 다운로드 하세요.");
}

}  // namespace
}  // namespace velor::testing

namespace velor {
namespace {

// A program that ends with the application state and the other singletons
// still alive, by returning from main or by exit(), ends cleanly: each is
// torn down once, the application state before the parser it owns.
TEST(SingletonTeardown, ProgramsEndingWithLiveSingletonsExitCleanly) {
  testing::TempDir dir;
  // Teardown runs as a process ends, so each way of ending needs a program of its own; a crash
  // there shows as a signal in the wait status.
  for (const char* mode : {"return", "exit"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {SINGLETON_EXIT_HELPER, mode, dir.path().string()};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop and
    // unchanged until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
}

}  // namespace
}  // namespace velor
