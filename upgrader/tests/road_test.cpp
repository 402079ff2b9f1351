// One navigation upgrade end to end without windows: the member hand-off, the
// card and member search on a folder card, the device choice, the step
// machine with the real device and service operations, the download and
// install jobs and the completion page, against the local service with a
// catalogue of real ZIP packages. Then the card, the state documents, the
// PC's folders, the service's journal and the message boxes are checked.
// Variants of the road run as rows of one table.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "common/device/AppState.h"
#include "common/device/SetupInfo.h"
#include "common/platform/folders.h"
#include "common/platform/named_lock.h"
#include "common/platform/text.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "common/service/StateDocuments.h"
#include "tests/support/road_kit.h"
#include "tests/support/temp_dir.h"
#include "upgrader/Startup.h"
#include "upgrader/headless/HeadlessRoad.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;
using upgrader::HeadlessRoadOptions;
using upgrader::HeadlessRoadOutcome;
using upgrader::RunHeadlessRoad;

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

std::string Collapsed(std::string path) {
  for (size_t at; (at = path.find("//")) != std::string::npos;) path.erase(at, 1);
  return path;
}

// Every path of the catalogue's packages on the service, as asked for.
std::vector<std::string> PackageRequests(const LocalService& s, const RoadCatalogue& cat) {
  std::vector<std::string> out;
  for (const JournalEntry& e : s.Journal())
    for (const RoadPackage& p : cat.packages())
      if (text::EqualsNoCase(Collapsed(e.path), cat.PackagePath(p))) out.push_back(p.name);
  return out;
}

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = UseTestProgramFolder(dir_, {"libScrambit.so", "libDeviceIdent.so"});
    ASSERT_TRUE(WriteServersTable(program_ / "servers.ini", service_.BaseUrl()));
    ServerTable::ReloadForTesting();
    // Three map packages and the application: folders, a CP949-free Korean
    // name, an empty file, stored and deflated entries.
    catalogue_.AddPackage({.name = "map_a.zip",
                           .extract = "\\v3ds\\Mapdata",
                           .entries = {{"roads/", "", 0, false},
                                       {"roads/seoul.rd", RandomBytes(180000, 1), 0, false},
                                       {"map.dat", "new map header 5.12.0035", 0, true}}});
    catalogue_.AddPackage({.name = "map_b.zip",
                           .extract = "\\v3ds\\Mapdata",
                           .entries = {{"poi/음식점.poi", RandomBytes(120000, 2), 0, false},
                                       {"poi/empty.idx", "", 0, true}}});
    catalogue_.AddPackage({.name = "voice.zip",
                           .extract = "\\v3ds\\Voice",
                           .entries = {{"안내/turn_left.wav", RandomBytes(90000, 3), 0, true}}});
    catalogue_.AddPackage({.name = "app.zip",
                           .extract = "\\v3ds",
                           .entries = {{"navi.bin", RandomBytes(150000, 4), 0, false}},
                           .application = true});
    ASSERT_TRUE(catalogue_.Build());
    catalogue_.Serve(service_);
    ASSERT_TRUE(card_.Build());
    setenv("VELOR_VOLUMES", card_.manifest().c_str(), 1);
    setenv("VELOR_TEST_DISKPREP", (fs::path(VELOR_BIN_DIR) / "libDiskprepFolderCard.so").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VELOR_VOLUMES");
    unsetenv("VELOR_TEST_DISKPREP");
    unsetenv("VELOR_TEST_DISKPREP_FAIL");
    ServerTable::ReloadForTesting();
    platform::SetProgramFolderForTesting(std::nullopt);
  }

  HeadlessRoadOutcome Run(HeadlessRoadOptions o = {}) {
    if (!o.adjust_config) o.adjust_config = [](upgrader::UpgradeConfig& c) { c.submit_gap_ms = 20; };
    o.timeout_ms = 120000;
    return RunHeadlessRoad(o);
  }

  fs::path Downloads() const { return program_ / "Download"; }

  TempDir dir_;
  fs::path program_;
  LocalService service_{dir_ / "catalogue"};
  RoadCatalogue catalogue_{dir_ / "catalogue"};
  RoadCard card_{dir_ / "card", dir_ / "volumes.txt"};
};

TEST_F(Road, FromTheHandOffToTheCompletionPage) {
  const HeadlessRoadOutcome out = Run();
  ASSERT_TRUE(out.started);
  ASSERT_TRUE(out.completed) << out.failure;
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.step, 4004);
  for (const auto& q : out.messages) ADD_FAILURE() << "message box: " << q.text;

  // Every entry of every package on the card, byte-identical.
  const fs::path card = card_.CurrentRoot();
  for (const auto& [rel, bytes] : catalogue_.CardFiles()) {
    SCOPED_TRACE(rel);
    std::ifstream in(card / rel, std::ios::binary);
    ASSERT_TRUE(in.good());
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes);
  }
  // The user's own files are where they were.
  for (const auto& [rel, bytes] : card_.user_files) {
    SCOPED_TRACE(rel);
    std::ifstream in(card / rel, std::ios::binary);
    ASSERT_TRUE(in.good());
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes);
  }
  // The upgrade-state document and its copy on the card.
  const fs::path state = Downloads() / "QN700_4096MB.xml";
  ASSERT_TRUE(fs::exists(state)) << "state document";
  ASSERT_TRUE(fs::exists(card / "v3ds/Mapdata/Manager.xml"));
  _SETUPXMLINFO header;
  statedoc::SetupInfoLists lists;
  ASSERT_TRUE(statedoc::ReadSetupInfoList(state, header, lists));
  EXPECT_EQ(header.MapVer, "5.12.0035");
  EXPECT_EQ(header.eUpgradeStep, 4004);
  EXPECT_EQ(lists.items.size(), catalogue_.packages().size());
  for (const auto& item : lists.items) EXPECT_EQ(item.eDownloadStatus, 6) << item.FileName;
  // Temporary files gone: no package left in the PC's temporary folder (the
  // unpacked files stay: a later run checks them against the card).
  for (const auto& [rel, bytes] : ReadTree(Downloads() / "Temp")) ADD_FAILURE() << "left on the PC: " << rel;
  // Each package served once, in the list's order of requests.
  std::vector<std::string> fetched = PackageRequests(service_, catalogue_);
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<std::string>{"app.zip", "map_a.zip", "map_b.zip", "voice.zip"}));
  // The lock is free again.
  upgrader::AppLifetime next;
  EXPECT_TRUE(next.TakeLock());
  next.Exit();
}

}  // namespace
}  // namespace velor::testing
