// One navigation upgrade end to end without windows: the member hand-off, the
// card and member search on a folder card, the device choice, the step
// machine with the real device and service operations, the download and
// install jobs and the completion page, against the local service with a
// catalogue of real ZIP packages. Then the card, the state documents, the
// PC's folders, the service's journal and the message boxes are checked.
// Variants of the road run as rows of one table.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/device/AppState.h"
#include "common/device/SetupInfo.h"
#include "common/platform/confined.h"
#include "common/platform/folders.h"
#include "common/platform/named_lock.h"
#include "common/platform/profile.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "common/service/FileDownloader.h"
#include "common/service/StateDocuments.h"
#include "common/service/SuiteSettings.h"
#include "tests/support/road_kit.h"
#include "tests/support/temp_dir.h"
#include "upgrader/Startup.h"
#include "upgrader/WorkflowOps.h"
#include "upgrader/jobs/FileDownloadProc.h"
#include "upgrader/headless/HeadlessRoad.h"
#include "tests/support/wait_scale.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;
using upgrader::HeadlessRoadOptions;
using upgrader::HeadlessRoadOutcome;
using upgrader::RunHeadlessRoad;

std::string Collapsed(std::string path) {
  for (size_t at; (at = path.find("//")) != std::string::npos;) path.erase(at, 1);
  return path;
}

// Whether the file holds exactly these bytes.
bool SameBytes(const fs::path& file, const std::string& bytes) {
  std::ifstream in(file, std::ios::binary);
  return in.good() && std::string(std::istreambuf_iterator<char>(in), {}) == bytes;
}

// Every path of the catalogue's packages on the service, as asked for.
std::vector<std::string> PackageRequests(const LocalService& s, const RoadCatalogue& cat) {
  std::vector<std::string> out;
  for (const JournalEntry& e : s.Journal())
    for (const RoadPackage& p : cat.packages())
      if (text::EqualsNoCase(Collapsed(e.path), cat.PackagePath(p))) out.push_back(p.name);
  return out;
}

const RoadPackage& PackageNamed(const RoadCatalogue& cat, const std::string& name) {
  for (const RoadPackage& p : cat.packages())
    if (p.name == name) return p;
  ADD_FAILURE() << "no package " << name;
  return cat.packages().front();
}

std::string ServicePath(const RoadCatalogue& cat, const std::string& name) {
  return cat.PackagePath(PackageNamed(cat, name));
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
    // Aerial data: single files of the two linked aerial sets (map type 1),
    // moved into place rather than unpacked.
    catalogue_.AddPackage(AerialPhotoPackage(RandomBytes(70000, 5)));
    catalogue_.AddPackage({.name = "seoul_model.m3d",
                           .extract = "\\v3ds\\Aero\\Model",
                           .entries = {{"", RandomBytes(50000, 6)}},
                           .map_type = 1,
                           .display_name = kAerialModelName,
                           .file_path = "\\aeromodel\\seoul"});
    // The firmware offered after a good run: unpacked onto the card under a
    // name of its own, renamed by the follow-up.
    catalogue_.firmware = RoadFirmware{.bytes = RandomBytes(90000, 7)};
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
    if (!o.adjust_card_steps)
      o.adjust_card_steps = [](upgrader::CardStepsConfig& c) {
        c.retry_pause_ms = 20;
        c.end_pause_ms = 20;
        c.mount_wait_ms = 50;
      };
    o.timeout_ms = 120000;
    return RunHeadlessRoad(o);
  }

  fs::path Downloads() const { return program_ / "Download"; }

  // The run is stopped once the page's loop sees a package installed. The
  // stop must find work left: the packages' card copies after the first
  // package's wait for it. Left to the loop alone, a loaded machine saw the
  // last package installed before the first one's message was handled, and
  // the run ended whole.
  void StopOnceAPackageIsInstalled(HeadlessRoadOptions& o) const {
    o.after_message = [](const _SETUPINFO& s) {
      for (const auto& item : s.download)
        if (item.eDownloadStatus == 6) CUserInfo::GetInstance()->stop = 1;
    };
    auto package_of = std::make_shared<std::map<std::string, std::string>>();
    for (const RoadPackage& p : catalogue_.packages()) {
      const std::string base = text::ReplaceAll(p.extract, "\\", "/").substr(1);
      for (const ZipEntry& e : p.entries) (*package_of)[base + "/" + e.name] = p.name;
    }
    auto first_package = std::make_shared<std::string>();
    auto first_lock = std::make_shared<std::mutex>();
    o.adjust_config = [=](upgrader::UpgradeConfig& cfg) {
      cfg.copy = [=](const fs::path& source, const fs::path& target,
                     const std::function<bool(uint64_t, uint64_t)>& progress) {
        // Below the card's root, which the format moves: from its v3ds on.
        const std::string path = target.generic_string();
        const size_t at = path.find("/v3ds/");
        const auto it = at == std::string::npos ? package_of->end() : package_of->find(path.substr(at + 1));
        if (it != package_of->end()) {
          bool later;
          {
            std::lock_guard lock(*first_lock);
            if (first_package->empty()) *first_package = it->second;
            later = *first_package != it->second;
          }
          if (later)
            velor::testing::PollUntil([] { return CUserInfo::GetInstance()->stop.load() != 0; }, 20000);
        }
        return upgrader::DefaultCardCopy(source, target, progress, nullptr, target.parent_path());
      };
    };
  }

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

  // The card was formatted: it came back under a new root with the
  // product's label, and the old map files are gone.
  const fs::path card = card_.CurrentRoot();
  EXPECT_NE(card, card_.root());
  EXPECT_FALSE(fs::exists(card_.root()));
  EXPECT_EQ(card_.CurrentLabel(), "QN700");
  EXPECT_FALSE(fs::exists(card / "v3ds/Mapdata/old_roads.dat"));
  // Every entry of every package on the card, byte-identical.
  for (const auto& [rel, bytes] : catalogue_.CardFiles()) {
    SCOPED_TRACE(rel);
    std::ifstream in(card / rel, std::ios::binary);
    ASSERT_TRUE(in.good());
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes);
  }
  // The firmware's pending rename was applied: its image under its final
  // name only, and the service heard the firmware's statistics.
  EXPECT_FALSE(fs::exists(card / catalogue_.firmware->PendingName()));
  EXPECT_FALSE(fs::exists(card / "QLUpdate.cfg"));
  EXPECT_EQ(service_.JournalFor(catalogue_.FirmwarePath()).size(), 1u);
  bool firmware_statistics = false;
  for (const JournalEntry& e : service_.JournalFor("/_menu/Datadeck/note/SetStati.asp"))
    firmware_statistics |= e.Field("ContentsType") == "201" && e.Field("FirmVersion") == "2.1.7";
  EXPECT_TRUE(firmware_statistics);
  // The user's own files are back, byte-identical, under the new root.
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
  // The card's copy says what the PC's document says (the device reads it).
  _SETUPXMLINFO card_header;
  statedoc::SetupInfoLists card_lists;
  ASSERT_TRUE(statedoc::ReadSetupInfoList(card / "v3ds/Mapdata/Manager.xml", card_header, card_lists));
  EXPECT_EQ(card_header.MapVer, header.MapVer);
  EXPECT_EQ(card_header.eUpgradeStep, 4004);
  ASSERT_EQ(card_lists.items.size(), lists.items.size());
  for (auto pc = lists.items.begin(), on_card = card_lists.items.begin(); pc != lists.items.end(); ++pc, ++on_card) {
    EXPECT_EQ(on_card->FileName, pc->FileName);
    EXPECT_EQ(on_card->eDownloadStatus, 6) << on_card->FileName;
  }
  // Temporary files gone: no package left in the PC's temporary folder (the
  // unpacked files stay: a later run checks them against the card).
  for (const auto& [rel, bytes] : ReadTree(Downloads() / "Temp")) ADD_FAILURE() << "left on the PC: " << rel;
  // Each package served once, in the list's order of requests.
  std::vector<std::string> fetched = PackageRequests(service_, catalogue_);
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<std::string>{"aerial_seoul.img", "app.zip", "map_a.zip", "map_b.zip",
                                               "seoul_model.m3d", "voice.zip"}));
  // The service heard the road in its order: the member's devices, the data
  // sets, then the packages (the run's report is the completion page's
  // window's; the program's road test checks it).
  const auto journal = service_.Journal();
  auto first = [&](const std::function<bool(const JournalEntry&)>& is) {
    for (size_t i = 0; i < journal.size(); ++i)
      if (is(journal[i])) return static_cast<long>(i);
    return -1L;
  };
  auto at = [](const char* path) {
    return [path](const JournalEntry& e) { return text::EqualsNoCase(Collapsed(e.path), path); };
  };
  auto package = [&](const JournalEntry& e) {
    for (const RoadPackage& p : catalogue_.packages())
      if (text::EqualsNoCase(Collapsed(e.path), catalogue_.PackagePath(p))) return true;
    return false;
  };
  const long members = first(at("/_menu/Datadeck/note/GetUserNaviList.asp"));
  const long versions = first(at("/_Menu/Datadeck/Note/GetVerList.asp"));
  ASSERT_GE(members, 0);
  EXPECT_LT(members, versions);
  EXPECT_LT(versions, first(package));
  // The lock is free again.
  upgrader::AppLifetime next;
  EXPECT_TRUE(next.TakeLock());
  next.Exit();
}

// What a variant does to the road and what it must end with.
struct Variant {
  const char* name;
  std::function<void(LocalService&, RoadCatalogue&, RoadCard&)> arrange;
  bool completes;        // the completion page is reached
  int32_t result;        // its result code
  bool card_complete;    // every package entry is on the card
  // Changes of the road's options (failures injected at the card copy).
  std::function<void(HeadlessRoadOptions&)> options = nullptr;
  // Further checks: the test's folder, the program folder, the card.
  std::function<void(const fs::path&, const fs::path&, const RoadCard&)> check = nullptr;
};

// Every user file of the card is in the backup folder, byte-identical (under
// whatever name the backup gave it), and the backup-state document is there.
void ExpectUserFilesInBackup(const fs::path&, const fs::path& program, const RoadCard& card) {
  const auto backup = ReadTree(program / "Backup");
  bool state_document = false;
  for (const auto& [rel, bytes] : backup) state_document |= rel.ends_with(".xml");
  EXPECT_TRUE(state_document) << "no backup-state document";
  for (const auto& [rel, bytes] : card.user_files) {
    bool found = false;
    for (const auto& [brel, bbytes] : backup) found |= bbytes == bytes;
    EXPECT_TRUE(found) << rel << " not in the backup folder";
  }
}

class RoadVariants : public Road, public ::testing::WithParamInterface<Variant> {};

TEST_P(RoadVariants, EndsWithItsCodeAndLeavesTheCardConsistent) {
  const Variant& v = GetParam();
  v.arrange(service_, catalogue_, card_);
  HeadlessRoadOptions o;
  if (v.options) v.options(o);
  const HeadlessRoadOutcome out = Run(o);
  if (v.check) v.check(dir_.path(), program_, card_);
  ASSERT_TRUE(out.started);
  EXPECT_EQ(out.completed, v.completes) << out.failure;
  if (v.completes) {
    EXPECT_EQ(out.result, v.result);
  }
  const fs::path card = card_.CurrentRoot();
  if (v.card_complete) {
    for (const auto& [rel, bytes] : catalogue_.CardFiles()) {
      std::ifstream in(card / rel, std::ios::binary);
      EXPECT_TRUE(in.good() && std::string(std::istreambuf_iterator<char>(in), {}) == bytes) << rel;
    }
  }
  // Whatever the end, nothing was written outside the card and the PC's
  // folders, and the user's files are untouched.
  for (const auto& [rel, bytes] : ReadTree(dir_.path())) EXPECT_EQ(rel.find("escaped.txt"), std::string::npos) << rel;
  for (const auto& [rel, bytes] : card_.user_files) {
    std::ifstream in(card / rel, std::ios::binary);
    EXPECT_TRUE(in.good() && std::string(std::istreambuf_iterator<char>(in), {}) == bytes) << rel;
  }
  // The connection cut: the package was continued with Range.
  if (std::string(v.name) == "ConnectionCutOnce") {
    const auto hits = service_.JournalFor(catalogue_.PackagePath(catalogue_.packages()[0]));
    bool ranged = false;
    for (const auto& h : hits) ranged |= h.Header("Range").has_value();
    EXPECT_TRUE(ranged);
  }
}

// A download that failed left no empty file in the download folder.
void ExpectNoEmptyDownload(const fs::path&, const fs::path& program, const RoadCard&) {
  std::error_code ec, entry_ec;
  for (fs::recursive_directory_iterator it(program / "Download/Temp", ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(entry_ec) && it->file_size(entry_ec) == 0 && !entry_ec)
      ADD_FAILURE() << "empty file left: " << it->path();
}

// Makes a package of the catalogue (by name) unreadable as a ZIP: its central
// directory is overwritten, its size stays.
void Corrupt(const RoadCatalogue& cat, const std::string& name) {
  for (const RoadPackage& p : cat.packages()) {
    if (p.name != name) continue;
    const fs::path f = cat.PackageFile(p);
    const auto size = fs::file_size(f);
    std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(size - 200));
    io.write(std::string(200, '\x5A').data(), 200);
  }
}

// The member's other device, a product of its own.
RoadProduct OtherProduct() {
  RoadProduct p;
  p.name = "QX300";
  p.code = "C-02";
  p.product_code = "QX-300";
  p.volume_label = "QX300";
  p.terminal_name = "아빠 차";
  return p;
}


INSTANTIATE_TEST_SUITE_P(
    Road, RoadVariants,
    ::testing::Values(
        Variant{"ConnectionCutOnce",
                [](LocalService& s, RoadCatalogue& c, RoadCard&) {
                  s.InjectFault(c.PackagePath(c.packages()[0]), Fault::DropAfter(60000));
                },
                true, 0, true},
        Variant{"PackageMissing",
                [](LocalService& s, RoadCatalogue& c, RoadCard&) {
                  s.InjectFault(ServicePath(c, "voice.zip"), Fault::Status(404, -1));
                },
                true, kDownloadNotFound, false, nullptr, ExpectNoEmptyDownload},
        Variant{"PackageForbidden",
                [](LocalService& s, RoadCatalogue& c, RoadCard&) {
                  s.InjectFault(ServicePath(c, "voice.zip"), Fault::Status(403, -1));
                },
                true, kDownloadForbidden, false, nullptr, ExpectNoEmptyDownload},
        // A host that takes the request and never answers.
        Variant{"PackageStalls",
                [](LocalService& s, RoadCatalogue& c, RoadCard&) {
                  s.InjectFault(ServicePath(c, "voice.zip"), Fault::Stall(-1, -1));
                },
                true, kDownloadSendFailed, false,
                [](HeadlessRoadOptions& o) {
                  o.adjust_config = [](upgrader::UpgradeConfig& c) { c.download_timeout_ms = 300; };
                },
                ExpectNoEmptyDownload},
        Variant{"CorruptPackage", [](LocalService&, RoadCatalogue& c, RoadCard&) { Corrupt(c, "map_b.zip"); },
                true, upgrader::kUnpackArchiveError, false},
        Variant{"EntryEscapesTheCard",
                [](LocalService& s, RoadCatalogue& c, RoadCard&) {
                  RoadPackage bad{.name = "bad.zip",
                                  .extract = "\\v3ds",
                                  .entries = {{"../../../../escaped.txt", "out", 0, true}}};
                  c.AddPackage(bad);
                  ASSERT_TRUE(c.Build());
                  c.Serve(s);
                },
                true, upgrader::kUnpackInvalidName, false},
        Variant{"FailedFormatWithAGoodFallback",
                [](LocalService&, RoadCatalogue&, RoadCard&) { setenv("VELOR_TEST_DISKPREP_FAIL", "FormatEx", 1); },
                true, 0, true, nullptr,
                [](const fs::path&, const fs::path&, const RoadCard& card) {
                  // The low-level format named it "NO NAME"; the product's label followed.
                  EXPECT_EQ(card.CurrentLabel(), "QN700");
                  EXPECT_NE(card.CurrentRoot(), card.root());
                }},
        Variant{"FailedFallback",
                [](LocalService&, RoadCatalogue&, RoadCard&) {
                  setenv("VELOR_TEST_DISKPREP_FAIL", "FormatEx,Format_Low", 1);
                },
                true, upgrader::kFormatFailed, false,
                [](HeadlessRoadOptions& o) {
                  // The folder card has no block device for the system's own
                  // format routine either: it fails at once, as it does for
                  // a card that cannot be formatted.
                  o.adjust_card_steps = [](upgrader::CardStepsConfig& c) {
                    c.retry_pause_ms = 20;
                    c.end_pause_ms = 20;
                    c.mount_wait_ms = 50;
                    c.system_format = [](const std::string&) { return false; };
                  };
                },
                ExpectUserFilesInBackup},
        // A card with no room left: the copy of the application fails as the
        // file system fails it, and the card's free space confirms why.
        Variant{"CardFullDuringTheCopy",
                [](LocalService&, RoadCatalogue&, RoadCard& card) {
                  card.free_mb = 0;
                  ASSERT_TRUE(card.WriteManifest());
                },
                true, upgrader::kCopyCardFull, false,
                [](HeadlessRoadOptions& o) {
                  o.adjust_config = [](upgrader::UpgradeConfig& c) {
                    c.copy = [](const fs::path& source, const fs::path& target,
                                const std::function<bool(uint64_t, uint64_t)>& progress) {
                      if (target.filename() == "navi.bin") return ENOSPC;
                      return upgrader::DefaultCardCopy(source, target, progress, nullptr, target.parent_path());
                    };
                  };
                }},
        // The hand-off names the member's other device: the run follows the
        // card, with the card's product's software and label.
        Variant{"TheCardIsTheMembersDeviceListedSecond",
                [](LocalService& s, RoadCatalogue& c, RoadCard&) {
                  c.other_devices = {OtherProduct()};
                  c.others_first = true;
                  c.Serve(s);
                },
                true, 0, true, nullptr,
                [](const fs::path&, const fs::path&, const RoadCard& card) {
                  EXPECT_EQ(card.CurrentLabel(), "QN700");
                }},
        // A card of a product the member does not have is told so and never
        // formatted: its device folder and identity stay.
        Variant{"ACardOfAnotherProductIsLeftAlone",
                [](LocalService&, RoadCatalogue&, RoadCard& card) {
                  card = RoadCard(card.root(), card.manifest(), OtherProduct());
                  ASSERT_TRUE(card.Build());
                },
                false, 0, false, nullptr,
                [](const fs::path&, const fs::path&, const RoadCard& card) {
                  EXPECT_EQ(card.CurrentRoot(), card.root()) << "formatted";
                  EXPECT_TRUE(fs::exists(card.root() / "v3ds/devinfo.bin"));
                  EXPECT_TRUE(fs::exists(card.root() / "v3ds/Mapdata/old_roads.dat"));
                }},
        Variant{"TinyCardIsRefusedBeforeTheRun",
                [](LocalService&, RoadCatalogue&, RoadCard& card) {
                  card.free_mb = 0;
                  card.total_mb = 1;
                  ASSERT_TRUE(card.WriteManifest());
                },
                false, 0, false}),
    [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

// The upgrade's trace says how the run ended and that each of the page's
// workers is down when the page goes: the backup and the restore, then the
// download side.
struct TraceCase {
  const char* name;
  bool format_fails;
  int32_t result;
  std::vector<const char*> ordered_lines;  // in this order
  std::vector<const char*> absent;
};

class RoadTrace : public Road, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(RoadTrace, TheUpgradesLogSaysHowTheRunAndItsWorkersEnded) {
  const TraceCase& c = GetParam();
  if (c.format_fails) setenv("VELOR_TEST_DISKPREP_FAIL", "FormatEx,Format_Low", 1);
  std::mutex mu;
  std::string trace;
  HeadlessRoadOptions o;
  o.trace = [&](const std::string& line) {
    std::lock_guard lock(mu);
    trace += line;
  };
  o.adjust_card_steps = [&](upgrader::CardStepsConfig& cfg) {
    cfg.retry_pause_ms = 20;
    cfg.end_pause_ms = 20;
    cfg.mount_wait_ms = 50;
    if (c.format_fails) cfg.system_format = [](const std::string&) { return false; };
  };
  const HeadlessRoadOutcome out = Run(o);
  ASSERT_TRUE(out.completed) << out.failure;
  EXPECT_EQ(out.result, c.result);
  std::lock_guard lock(mu);
  size_t at = 0;
  for (const char* line : c.ordered_lines) {
    const size_t found = trace.find(line, at);
    EXPECT_NE(found, std::string::npos) << "no \"" << line << "\" after the lines before it";
    if (found != std::string::npos) at = found;
  }
  for (const char* line : c.absent) EXPECT_EQ(trace.find(line), std::string::npos) << line;
  if (HasFailure()) std::cerr << trace;
}

INSTANTIATE_TEST_SUITE_P(
    Road, RoadTrace,
    ::testing::Values(
        TraceCase{"AGoodRun", false, 0,
                  {"LoadDiskprep 자동포맷 실행", "ExcuteDiskprep 종료", "인스톨 쓰레드 종료 체크 끝 - DownloadProc.", "백업 쓰레드 체크 성공 - CheckEndofThread.",
                   "인스톨 백업 쓰레드 체크 성공 - CheckEndofThread.",
                   "다운로드 인스톨 쓰레드 체크 성공 - CheckEndofThread.", "다운로드 성공 종료 - DownloadProc.", "백업 쓰레드 종료 성공 - DlgBackup.",
                   "인스톨 백업 쓰레드 종료 성공 - DlgBackup.", "다운로드 쓰레드 종료 성공 - CUpgradeDlg."},
                  {"성공 아님 - DownloadProc."}},
        // The card cannot be formatted: the page goes with its workers down
        // (how the jobs' ends decide after a backup failure is the flow's
        // test: here the failure may end the road before they all report).
        TraceCase{"AFormatThatFails", true, upgrader::kFormatFailed,
                  {"백업 쓰레드 종료 성공 - DlgBackup.", "다운로드 쓰레드 종료 성공 - CUpgradeDlg."},
                  {"다운로드 성공 아님 - DownloadProc.", "다운로드 성공 종료 - DownloadProc."}}),
    [](const ::testing::TestParamInfo<TraceCase>& i) { return std::string(i.param.name); });

TEST_F(Road, AStoppedRunResumesAndFetchesOnlyWhatIsMissing) {
  // The first run stops once one package is on the card.
  HeadlessRoadOptions first;
  StopOnceAPackageIsInstalled(first);
  const HeadlessRoadOutcome stopped = Run(first);
  ASSERT_TRUE(stopped.completed) << stopped.failure;
  EXPECT_TRUE(stopped.result == 1 || stopped.result == kDownloadStopped) << stopped.result;
  std::vector<std::string> before = PackageRequests(service_, catalogue_);
  ASSERT_FALSE(before.empty());
  // Fully fetched in the first run: the items the state document marks installed.
  _SETUPXMLINFO header;
  statedoc::SetupInfoLists lists;
  ASSERT_TRUE(statedoc::ReadSetupInfoList(Downloads() / "QN700_4096MB.xml", header, lists));
  std::vector<std::string> done;
  for (const auto& item : lists.items)
    if (item.eDownloadStatus == 6) done.push_back(item.FileName);
  ASSERT_FALSE(done.empty());
  service_.ClearJournal();

  // The second run: the member takes up the interrupted run.
  const HeadlessRoadOutcome resumed = Run();
  ASSERT_TRUE(resumed.completed) << resumed.failure;
  EXPECT_EQ(resumed.result, 0);
  const std::vector<std::string> again = PackageRequests(service_, catalogue_);
  for (const std::string& name : done)
    EXPECT_EQ(std::count(again.begin(), again.end(), name), 0) << name << " fetched twice";
  const fs::path card = card_.CurrentRoot();
  for (const auto& [rel, bytes] : catalogue_.CardFiles()) {
    std::ifstream in(card / rel, std::ios::binary);
    EXPECT_TRUE(in.good() && std::string(std::istreambuf_iterator<char>(in), {}) == bytes) << rel;
  }
}

// Stopped after the restore while the install runs, the card then damaged
// by hand (an installed file deleted, another cut short): the member takes
// the run up, 예 to the download question, and what the list records as
// installed is checked file by file. The damaged files are installed again,
// and the run reports success only with every file whole.
TEST_F(Road, AResumedRunInstallsAgainWhatWasDamagedOnTheCard) {
  HeadlessRoadOptions first;
  first.after_message = [](const _SETUPINFO& s) {
    int installed = 0;
    for (const auto& item : s.download) installed += item.dwMapType == 0 && item.eDownloadStatus == 6;
    if (installed >= 2) CUserInfo::GetInstance()->stop = 1;
  };
  const HeadlessRoadOutcome stopped = Run(first);
  ASSERT_TRUE(stopped.completed) << stopped.failure;
  ASSERT_TRUE(stopped.result == 1 || stopped.result == kDownloadStopped) << stopped.result;
  _SETUPXMLINFO header;
  statedoc::SetupInfoLists lists;
  ASSERT_TRUE(statedoc::ReadSetupInfoList(Downloads() / "QN700_4096MB.xml", header, lists));
  // A file of more than 1000 bytes of each package recorded installed.
  std::vector<std::string> damaged;
  for (const auto& item : lists.items) {
    if (item.dwMapType != 0 || item.eDownloadStatus != 6) continue;
    const RoadPackage& p = PackageNamed(catalogue_, item.FileName);
    std::string base = text::ReplaceAll(p.extract, "\\", "/").substr(1);
    for (const ZipEntry& e : p.entries)
      if (e.data.size() > 1000) {
        damaged.push_back(base + "/" + e.name);
        break;
      }
  }
  ASSERT_GE(damaged.size(), 2u);
  const fs::path card = card_.CurrentRoot();
  ASSERT_TRUE(fs::remove(card / damaged[0]));
  fs::resize_file(card / damaged[1], 1000);

  HeadlessRoadOptions again;
  again.answers_when = {{"계속해서 이어받기를 하시겠습니까?", kMbResultOk}};
  const HeadlessRoadOutcome resumed = Run(again);
  ASSERT_TRUE(resumed.completed) << resumed.failure;
  bool asked = false;
  for (const auto& q : resumed.messages) asked |= q.text.find("계속해서 이어받기를 하시겠습니까?") != std::string::npos;
  EXPECT_TRUE(asked) << "the member was not asked to take the run up";
  EXPECT_EQ(resumed.result, 0);
  EXPECT_EQ(resumed.step, 4004);
  for (const std::string& rel : damaged) {
    std::error_code ec;
    EXPECT_TRUE(fs::exists(card / rel, ec)) << rel << " still missing";
  }
  for (const auto& [rel, bytes] : catalogue_.CardFiles()) EXPECT_TRUE(SameBytes(card / rel, bytes)) << rel;
}

// Every file and folder below root with its size (-1 for a folder).
std::map<std::string, int64_t> Listing(const fs::path& root) {
  std::map<std::string, int64_t> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? -1 : static_cast<int64_t>(e.file_size());
  return out;
}

// A download folder on the card (an older or hand-edited settings file) is
// refused at Next before anything is written to the card or fetched; the
// member reads which folder is wrong and where to change it.
TEST_F(Road, ADownloadFolderOnTheCardIsRefusedBeforeTheCardIsTouched) {
  const std::string card = card_.root().string();
  const auto before = Listing(card_.root());
  // As a settings file may spell it: plain, with doubled or with backslashes.
  for (const std::string& folder : {card + "/Velor/Download", card + "//Velor//Download/",
                                    text::ReplaceAll(card + "/Velor/Download", "/", "\\")}) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(platform::profile::WriteString(program_ / CSuiteSettings::kFileName, "FILE DOWNLOAD",
                                               "DefaultDownloadFolder", folder));
    const HeadlessRoadOutcome out = Run();
    ASSERT_TRUE(out.started);
    EXPECT_EQ(out.failure, "the run was refused at the device choice");
    EXPECT_EQ(out.step, 4001);
    EXPECT_EQ(card_.CurrentRoot(), card_.root()) << "the card was not formatted";
    EXPECT_EQ(Listing(card_.root()), before) << "nothing was written to the card";
    EXPECT_TRUE(PackageRequests(service_, catalogue_).empty());
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].text, text::Format(upgrader::kDownloadFolderOnCard, folder.c_str()));
  }
}

// A download or backup folder whose place a file of the member's takes (a
// hand-edited setting, a file made since) can hold nothing: it is refused at
// Next, naming the folder, before anything is fetched, backed up or made,
// and the file stays as it was.
TEST_F(Road, AFolderWhosePlaceAFileTakesIsRefusedAtNext) {
  const std::string file = (dir_ / "notes.txt").string();
  const struct {
    bool backup;  // the backup folder, else the download folder
    std::string folder;
  } cases[] = {
      {false, file},
      {false, file + "/Download"},
      {true, file},
      {true, file + "/Backup/"},
  };
  const auto before = Listing(card_.root());
  const fs::path settings = program_ / CSuiteSettings::kFileName;
  for (const auto& c : cases) {
    SCOPED_TRACE((c.backup ? "backup " : "download ") + c.folder);
    dir_.Write("notes.txt", "the member's own notes");
    const fs::path downloads = dir_ / "pc" / "Download";
    std::error_code ec;
    fs::remove_all(downloads, ec);
    ASSERT_TRUE(platform::profile::WriteString(settings, "FILE DOWNLOAD", "DefaultDownloadFolder",
                                               c.backup ? downloads.string() : c.folder));
    ASSERT_TRUE(platform::profile::WriteString(settings, "FILE DOWNLOAD", "DefaultBackupFolder",
                                               c.backup ? c.folder : (dir_ / "pc" / "Backup").string()));
    const HeadlessRoadOutcome out = Run();
    ASSERT_TRUE(out.started);
    EXPECT_EQ(out.failure, "the run was refused at the device choice");
    EXPECT_EQ(out.step, 4001);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].text,
              text::Format(c.backup ? upgrader::kBackupFolderUnusable : upgrader::kDownloadFolderUnusable,
                           c.folder.c_str()));
    EXPECT_EQ(card_.CurrentRoot(), card_.root()) << "the card was not formatted";
    EXPECT_EQ(Listing(card_.root()), before) << "nothing was written to the card";
    EXPECT_TRUE(PackageRequests(service_, catalogue_).empty());
    EXPECT_FALSE(fs::exists(downloads)) << "no folder was made for a refused run";
    EXPECT_TRUE(SameBytes(file, "the member's own notes"));
  }
}

// A package that failed to unpack is not kept as downloaded: the next start
// (the member takes the run up) fetches it again and the run ends well once
// the service has a sound package.
TEST_F(Road, APackageThatFailedToUnpackIsFetchedAgainOnTheNextStart) {
  Corrupt(catalogue_, "map_b.zip");
  const HeadlessRoadOutcome first = Run();
  ASSERT_TRUE(first.completed) << first.failure;
  EXPECT_EQ(first.result, upgrader::kUnpackArchiveError);
  // The service's package is whole again; the damaged copy must not be used.
  ASSERT_TRUE(catalogue_.Build());
  service_.ClearJournal();

  const HeadlessRoadOutcome second = Run();
  ASSERT_TRUE(second.completed) << second.failure;
  EXPECT_EQ(second.result, 0);
  const std::vector<std::string> again = PackageRequests(service_, catalogue_);
  EXPECT_EQ(std::count(again.begin(), again.end(), "map_b.zip"), 1);
  for (const auto& [rel, bytes] : catalogue_.CardFiles()) EXPECT_TRUE(SameBytes(card_.CurrentRoot() / rel, bytes)) << rel;
}

// A start after a finished run: its records make it a partial update, which
// the validation's check of the card turns into a full install when the card
// cannot be matched with the data set of its map (this catalogue's packages
// bring no mapdatainfo.bin, so the card of the finished run names no map). The
// device choice says the road the run then takes from the first, and Next
// goes on along it: never back to the page with a changed scope.
struct RerunCase {
  const char* name;
  // Changes after the first run (the PC's download folder, the card's root).
  std::function<void(const fs::path&, const fs::path&)> arrange;
  const char* scope;     // what the device choice says
  bool formatted;        // the second run formats the card
};

// Both state documents of the finished run say it installed the older map.
void RecordTheOlderMap(const fs::path& downloads, const fs::path& card) {
  for (const fs::path& doc : {downloads / "QN700_4096MB.xml", card / "v3ds/Mapdata/Manager.xml"}) {
    std::ifstream in(doc, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    ASSERT_NE(text.find("\"5.12.0035\""), std::string::npos) << doc;
    text = text::ReplaceAll(text, "\"5.12.0035\"", "\"5.12.0030\"");
    std::ofstream(doc, std::ios::binary | std::ios::trunc) << text;
  }
}

class RoadRerun : public Road, public ::testing::WithParamInterface<RerunCase> {};

TEST_P(RoadRerun, TheDeviceChoiceSaysTheRoadTheValidationTakes) {
  const RerunCase& c = GetParam();
  const HeadlessRoadOutcome first = Run();
  ASSERT_TRUE(first.completed) << first.failure;
  ASSERT_EQ(first.result, 0);
  const fs::path card = card_.CurrentRoot();
  ASSERT_FALSE(fs::exists(card / "v3ds/Mapdata/mapdatainfo.bin"));
  c.arrange(Downloads(), card);

  HeadlessRoadOptions o;
  std::vector<std::string> reports;
  o.report = [&](const std::string& line) { reports.push_back(line); };
  const HeadlessRoadOutcome second = Run(o);
  std::vector<std::string> scopes;
  for (const std::string& r : reports)
    if (r.starts_with("install scope: ")) scopes.push_back(r.substr(15));
  EXPECT_EQ(scopes, std::vector<std::string>{c.scope});
  for (const auto& q : second.messages) ADD_FAILURE() << "message box: " << q.text;
  ASSERT_TRUE(second.completed) << second.failure;
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(card_.CurrentRoot() != card, c.formatted) << "formatted: " << card_.CurrentRoot();
  for (const auto& [rel, bytes] : catalogue_.CardFiles()) EXPECT_TRUE(SameBytes(card_.CurrentRoot() / rel, bytes)) << rel;
}

INSTANTIATE_TEST_SUITE_P(
    Road, RoadRerun,
    ::testing::Values(
        RerunCase{"SameVersionAgain", [](const fs::path&, const fs::path&) {}, "full install", true},
        RerunCase{"AfterAnOlderMap", RecordTheOlderMap, "full install", true},
        // The card names its map again: its set links an aerial set of its
        // own, which the run replaces, so the card is taken as it is.
        RerunCase{"CardNamesItsMap",
                  [](const fs::path&, const fs::path& card) {
                    std::ofstream(card / "v3ds/Mapdata/mapdatainfo.bin", std::ios::binary)
                        << MapDataInfoBytes("5.12.0030");
                  },
                  "partial update", false}),
    [](const ::testing::TestParamInfo<RerunCase>& i) { return std::string(i.param.name); });

// A host that announces ten bytes more than it sends: the rest it is asked
// for does not exist (416, its file ends where the PC's does), so the run
// ends with the length's code after one whole fetch instead of starting the
// package over.
TEST_F(Road, AHostThatAnnouncesMoreThanItSendsEndsAfterOneWholeFetch) {
  const std::string path = ServicePath(catalogue_, "map_b.zip");
  service_.InjectFault(path, Fault::WrongLength(10));
  const HeadlessRoadOutcome out = Run();
  ASSERT_TRUE(out.completed) << out.failure;
  EXPECT_EQ(out.result, kDownloadLengthMismatch);
  const auto hits = service_.JournalFor(path);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_FALSE(hits[0].Header("Range"));
  EXPECT_TRUE(hits[1].Header("Range"));
  EXPECT_EQ(hits[1].status, 416);
}

// Killed (SIGKILL) at one step of the road, then started again, the question
// whether to take up the interrupted backup or format answered 예 or 아니오
// (every other question 예): the second run ends well, every one of the
// user's files, every package's file and the firmware's image is on the
// card byte-identical, the card was formatted once (twice only when the kill
// came before the first format was known to be done, or the second start
// does not take the downloads up and runs anew), no package that the first
// run had recorded whole is fetched again unless the run starts anew (the
// service's journal says), and no temporary of a copy is left anywhere on
// the card or in the backup folder. The firmware's image is never half
// there under its final name. One backup of the card is left on the PC, and
// it awaits no restore.
struct KillPoint {
  const char* name;
  // True once the first run has reached the point (its output so far, the
  // program folder, the card).
  std::function<bool(const std::string& output, const fs::path& program, const RoadCard& card)> reached;
  bool answer_no = false;
  int formats = 1;  // the card's formats over both runs, at most
  // Before the first run: faults of the service, files of the card.
  std::function<void(LocalService& service, const RoadCatalogue& catalogue, RoadCard& card)> prepare;
  // How the first run is slowed down (upgrader_road_child's arguments).
  std::vector<std::string> first_run = {"slow"};
  // The second start declines to take up the downloads: they start afresh.
  bool fresh_downloads = false;
  // A package whole on the PC at the kill that the list does not record so:
  // the second start asks the service nothing for it.
  const char* whole_unrecorded = nullptr;
  // A package installed on the card at the kill that the list does not yet
  // record so: it is still whole on the PC, and not fetched again.
  const char* installed_unrecorded = nullptr;
  // The questions answered 아니오 (answer_no, fresh_downloads) are answered
  // by closing their boxes instead.
  bool closed_box = false;
};

bool AnyFileBelow(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) return true;
  return false;
}

// The packages the run's upgrade-state document records with one of the
// states; nullopt when there is no document.
std::optional<std::vector<std::string>> RecordedAs(const fs::path& program, std::initializer_list<int32_t> states) {
  _SETUPXMLINFO header;
  statedoc::SetupInfoLists lists;
  if (!statedoc::ReadSetupInfoList(program / "Download/QN700_4096MB.xml", header, lists)) return std::nullopt;
  std::vector<std::string> found;
  for (const auto& item : lists.items)
    if (std::find(states.begin(), states.end(), item.eDownloadStatus) != states.end()) found.push_back(item.FileName);
  return found;
}

// Those recorded as whole on the PC or on the card.
std::optional<std::vector<std::string>> RecordedWhole(const fs::path& program) { return RecordedAs(program, {5, 6}); }

bool SomePackageRecordedWhole(const fs::path& program) {
  const auto whole = RecordedWhole(program);
  return whole && !whole->empty();
}

// How often the folder card was formatted: its root gets "-fmtN".
int Formats(const RoadCard& card) {
  const std::string name = card.CurrentRoot().filename().string();
  const auto at = name.rfind("-fmt");
  return at == std::string::npos ? 0 : std::atoi(name.c_str() + at + 4);
}

// The processes that have a file open ("pid command" lines), to say who
// holds a lock that a wait found taken.
std::string HoldersOf(const fs::path& file) {
  std::string out;
  std::error_code ec;
  for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
    std::error_code fd_ec;
    for (fs::directory_iterator fd(proc->path() / "fd", fd_ec); !fd_ec && fd != end; fd.increment(fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd->path(), link_ec) != file) continue;
      std::ifstream comm(proc->path() / "comm");
      std::string name;
      std::getline(comm, name);
      out += proc->path().filename().string() + " " + name + "\n";
      break;
    }
  }
  return out.empty() ? "nobody\n" : out;
}

using ReachedPoint = std::function<bool(const std::string& output, const fs::path& program, const RoadCard& card)>;

// Starts the road as a program of its own (upgrader_road_child with args,
// its output in first.log of the test's folder) and kills it (SIGKILL) once
// it has reached the point; then waits for the tool lock to go with it.
void KillARunAt(const TempDir& dir, const fs::path& program, const RoadCard& card,
                const std::vector<std::string>& args, const ReachedPoint& reached_point) {
  platform::SpawnOptions so;
  so.output_file = dir / "first.log";
  auto first = platform::SpawnProcess(VELOR_ROAD_CHILD, args, so);
  ASSERT_TRUE(first);
  const auto deadline = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(60));
  bool reached = false;
  while (!reached && std::chrono::steady_clock::now() < deadline && !first->Wait(0)) {
    reached = reached_point(dir.Read("first.log"), program, card);
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(reached) << "the first run never reached the point:\n" << dir.Read("first.log");
  kill(first->pid(), SIGKILL);
  ASSERT_TRUE(first->Wait(velor::testing::WaitCeilingMs(10000)));
  // The tool lock goes with the killed program. A kill that comes while the
  // program starts another one (the card's error files are handed to a
  // program during the backup) leaves the start's half-made child, which
  // holds copies of every descriptor until it closes them before the exec;
  // on a busy machine that is not at once. The second start waits for the
  // lock's release, which must come, or every tool would refuse to start.
  const fs::path lock = platform::RuntimeFolder() / (std::string(upgrader::kAppMutex) + ".lock");
  for (const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(10));
       platform::NamedLock::Exists(upgrader::kAppMutex) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(platform::NamedLock::Exists(upgrader::kAppMutex)) << "held by:\n" << HoldersOf(lock);
}

class RoadKills : public Road, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(RoadKills, ASecondStartFinishesTheRunWithTheUsersFilesWhole) {
  const KillPoint& k = GetParam();
  if (k.prepare) k.prepare(service_, catalogue_, card_);
  std::vector<std::string> args = {dir_.path().string()};
  if (k.answer_no) args.push_back(k.closed_box ? "no-closed" : "no");
  std::vector<std::string> first_args = args;
  first_args.insert(first_args.end(), k.first_run.begin(), k.first_run.end());
  KillARunAt(dir_, program_, card_, first_args, k.reached);
  if (HasFatalFailure()) return;
  // Whatever the kill cut short, the firmware's image is never half there
  // under its final name.
  const fs::path image = card_.CurrentRoot() / catalogue_.firmware->image;
  EXPECT_TRUE(!fs::exists(image) || SameBytes(image, catalogue_.firmware->bytes)) << "a half firmware image";
  // The service is sound again for the second start.
  service_.ClearFaults();
  service_.ReleaseStalls();

  // What the first run had whole, as it recorded it.
  const auto whole = RecordedWhole(program_);
  ASSERT_TRUE(whole) << "the first run recorded nothing";
  // The list never says more than the card holds: every package it records
  // installed has its files there.
  for (const std::string& name : RecordedAs(program_, {6}).value_or(std::vector<std::string>{}))
    for (const auto& [rel, bytes] : catalogue_.CardFilesOf(PackageNamed(catalogue_, name)))
      EXPECT_TRUE(SameBytes(card_.CurrentRoot() / rel, bytes)) << name << " recorded installed without " << rel;
  if (k.installed_unrecorded) {
    // Its files are on the card and the save its install asked for is held:
    // its package goes only once the list records the install, so unless a
    // save the hold did not reach recorded it (one that began before the
    // item was marked installed and read the list after), it is still whole
    // on the PC.
    const std::string name = k.installed_unrecorded;
    for (const auto& [rel, bytes] : catalogue_.CardFilesOf(PackageNamed(catalogue_, name)))
      ASSERT_TRUE(SameBytes(card_.CurrentRoot() / rel, bytes)) << name << " not installed at the kill: " << rel;
    const auto installed = RecordedAs(program_, {6});
    if (std::count(installed->begin(), installed->end(), name) != 0) {
      std::cerr << name << " was recorded installed before the kill by a save the hold did not reach\n";
    } else {
      std::ifstream in(catalogue_.PackageFile(PackageNamed(catalogue_, name)), std::ios::binary);
      EXPECT_TRUE(SameBytes(Downloads() / "Temp" / name, std::string(std::istreambuf_iterator<char>(in), {})))
          << name << " gone from the PC before the list recorded it installed";
    }
  }
  if (k.whole_unrecorded) {
    // The package is whole on the PC either way. A save of the list that the
    // hold does not reach (the backup set's table is saved as the backup
    // starts, beside the downloads) may still have recorded it on a slow
    // run; the second start must then not fetch it either.
    const std::string name = k.whole_unrecorded;
    if (std::count(whole->begin(), whole->end(), name) != 0)
      std::cerr << name << " was recorded whole before the kill by a save the hold did not reach\n";
    std::ifstream in(catalogue_.PackageFile(PackageNamed(catalogue_, name)), std::ios::binary);
    ASSERT_TRUE(SameBytes(Downloads() / "Temp" / name, std::string(std::istreambuf_iterator<char>(in), {})))
        << name << " not whole on the PC at the kill";
  }
  service_.ClearJournal();

  platform::SpawnOptions so;
  so.output_file = dir_ / "second.log";
  if (k.fresh_downloads) args.push_back(k.closed_box ? "fresh-closed" : "fresh");
  auto second = platform::SpawnProcess(VELOR_ROAD_CHILD, args, so);
  ASSERT_TRUE(second);
  const auto code = second->Wait(velor::testing::WaitCeilingMs(120000));
  ASSERT_TRUE(code) << dir_.Read("second.log");
  EXPECT_EQ(*code, 0) << dir_.Read("first.log") << "----\n" << dir_.Read("second.log");

  const fs::path card = card_.CurrentRoot();
  for (const auto& [rel, bytes] : card_.user_files) EXPECT_TRUE(SameBytes(card / rel, bytes)) << rel;
  for (const auto& [rel, file] : card_.large_user_files) EXPECT_TRUE(file.SameAs(card / rel)) << rel;
  for (const auto& [rel, bytes] : catalogue_.CardFiles()) EXPECT_TRUE(SameBytes(card / rel, bytes)) << rel;
  EXPECT_FALSE(fs::exists(card / catalogue_.firmware->PendingName())) << "the firmware's rename was not applied";
  // No temporary of a copy, the killed run's or this one's, is left anywhere
  // on the card.
  for (fs::recursive_directory_iterator it(card), end; it != end; ++it)
    EXPECT_FALSE(platform::IsPartialName(it->path().filename().string())) << it->path() << " left on the card";
  // A run killed after its jobs ended had the user's files back on the card:
  // the next start backs up nothing.
  if (dir_.Read("first.log").find("jobs ended: 0") != std::string::npos) {
    EXPECT_EQ(dir_.Read("second.log").find("백업중"), std::string::npos) << "backed up again";
  }
  // What the killed run left in the backup folder went, no temporary of
  // ours was taken for a file of the member's, and no card file was backed
  // up a second time under a numbered name (the card's names are all
  // different).
  std::error_code ec;
  for (fs::recursive_directory_iterator it(program_ / "Backup", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    EXPECT_FALSE(platform::IsPartialName(name)) << it->path() << " left by the killed copy";
    EXPECT_FALSE(it->is_regular_file() && name.ends_with(")") && name.find('(') != std::string::npos)
        << it->path() << ": a second copy";
  }
  // The run ended well: one backup of the card is left, the one it restored
  // from (an earlier one that the card no longer needed went), and none
  // says it awaits a restore.
  std::vector<std::string> backups;
  for (fs::directory_iterator it(program_ / "Backup", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory() || !it->path().filename().string().starts_with("QN700_")) continue;
    backups.push_back(it->path().filename().string());
    EXPECT_FALSE(fs::exists(it->path() / "Restore.pending")) << it->path() << " still awaits a restore";
  }
  EXPECT_LE(backups.size(), 1u) << "backups left: " << ::testing::PrintToString(backups);
  EXPECT_GE(Formats(card_), 1);
  EXPECT_LE(Formats(card_), k.formats);
  const std::vector<std::string> again = PackageRequests(service_, catalogue_);
  for (const std::string& name : *whole) {
    if (!k.fresh_downloads) {
      EXPECT_EQ(std::count(again.begin(), again.end(), name), 0) << name << " fetched again";
    }
  }
  if (k.whole_unrecorded) {
    EXPECT_EQ(std::count(again.begin(), again.end(), k.whole_unrecorded), 0) << k.whole_unrecorded << " fetched again";
  }
  if (HasFailure()) std::cerr << "first run:\n" << dir_.Read("first.log") << "second run:\n" << dir_.Read("second.log");
}

bool CameBack(const std::string& out) { return out.find("the card came back at") != std::string::npos; }

bool Restoring(const std::string& out, const RoadCard& card) { return CameBack(out) && AnyFileBelow(card.CurrentRoot()); }

// The backup is under way and the downloads have brought a package.
bool BackingUp(const std::string&, const fs::path& program, const RoadCard&) {
  return AnyFileBelow(program / "Backup") && SomePackageRecordedWhole(program);
}
// The card is formatted; its result is not yet in.
bool FormatReported(const std::string& out, const fs::path&, const RoadCard&) {
  return out.find("포맷 100%") != std::string::npos;
}
bool RightAfterTheFormat(const std::string& out, const fs::path&, const RoadCard&) { return CameBack(out); }
// The format is recorded as begun and has reported its start, and the card
// is not yet written (the child holds the format there).
bool BeforeTheFormatWrites(const std::string& out, const fs::path&, const RoadCard& card) {
  return out.find("포맷 0% 진행중") != std::string::npos && Formats(card) == 0;
}
// The restore has put the card's files back and packages are installed
// with their packages gone from the PC; the backup-state document is still
// there (the child holds the restore's end).
bool RightAfterTheRestore(const std::string& out, const fs::path& program, const RoadCard&) {
  if (out.find("holding the restore's end") == std::string::npos) return false;
  std::error_code ec;
  for (const std::string& name : RecordedAs(program, {6}).value_or(std::vector<std::string>{}))
    if (!fs::exists(program / "Download/Temp" / name, ec)) return true;
  return false;
}
bool DuringTheRestore(const std::string& out, const fs::path&, const RoadCard& card) { return Restoring(out, card); }
// A card file of the install lies under its temporary name (the copy holds
// before each rename).
bool WritingACardFile(const std::string& out, const fs::path&, const RoadCard& card) {
  if (!CameBack(out)) return false;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(card.CurrentRoot() / "v3ds", ec), end; !ec && it != end; it.increment(ec))
    if (platform::IsPartialName(it->path().filename().string())) return true;
  return false;
}
// The same in the voice package's folder, which the backup takes as the
// member's (the map's folder it leaves out).
bool WritingAVoiceFile(const std::string& out, const fs::path&, const RoadCard& card) {
  if (!CameBack(out)) return false;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(card.CurrentRoot() / "v3ds/Voice", ec), end; !ec && it != end;
       it.increment(ec))
    if (platform::IsPartialName(it->path().filename().string())) return true;
  return false;
}
bool DuringACopy(const std::string& out, const fs::path&, const RoadCard& card) {
  return CameBack(out) && (fs::exists(card.CurrentRoot() / "v3ds/Mapdata/map.dat") ||
                           fs::exists(card.CurrentRoot() / "v3ds/Voice") || fs::exists(card.CurrentRoot() / "v3ds/navi.bin"));
}

// A package is coming in: the service holds it after its first bytes.
constexpr const char* kHeldPackage = "map_b.zip";
void HoldAPackage(LocalService& service, const RoadCatalogue& catalogue, RoadCard&) {
  for (const RoadPackage& p : catalogue.packages())
    if (p.name == kHeldPackage) service.InjectFault(catalogue.PackagePath(p), Fault::Stall(40000));
}
bool DuringADownload(const std::string&, const fs::path& program, const RoadCard&) {
  std::error_code ec;
  const fs::path part = program / "Download/Temp" / kHeldPackage;
  return fs::exists(part.string() + ".part", ec) && fs::file_size(part, ec) > 0 && !ec;
}

// The held package is whole on the PC; the save that would record it waits.
bool HoldingTheSave(const std::string& out, const fs::path&, const RoadCard&) {
  return out.find("holding the list's save") != std::string::npos;
}

// The firmware is coming in after the run's packages are all on the card:
// the service holds it after its first bytes.
void HoldTheFirmware(LocalService& service, const RoadCatalogue& catalogue, RoadCard&) {
  service.InjectFault(catalogue.FirmwarePath(), Fault::Stall(30000));
}
bool DuringTheFirmwareDownload(const std::string& out, const fs::path& program, const RoadCard&) {
  std::error_code ec;
  const fs::path part = program / "Firmware" / RoadFirmware{}.name;
  return out.find("firmware download started") != std::string::npos && fs::file_size(part, ec) > 0 && !ec;
}
// The firmware's files are on the card under the names of its package; the
// follow-up has not yet renamed them.
bool BeforeTheFirmwaresRenames(const std::string& out, const fs::path&, const RoadCard& card) {
  return out.find("firmware download ended: 3001, installed") != std::string::npos &&
         fs::exists(card.CurrentRoot() / RoadFirmware{}.PendingName());
}

// A user file the backup cannot read: the member skips it, and the format
// takes it from the card; every other file must come back.
void LockAUserFile(LocalService&, const RoadCatalogue&, RoadCard& card) { card.user_files.erase("Music/drive.mp3"); }

// The user's video of over a gigabyte, restored when the run is killed.
constexpr const char* kVideo = "Video/2026/drive_0614.mp4";
void AddALargeVideo(LocalService&, const RoadCatalogue&, RoadCard& card) {
  SparseFile video;
  video.size = (1ull << 30) + (7ull << 20) + 4321;  // past 1 GiB and no multiple of a block
  for (const uint64_t at : std::initializer_list<uint64_t>{0, 512ull << 20, (1ull << 30) + 4096, video.size - 1000})
    video.blocks.emplace_back(at, RandomBytes(1000, static_cast<unsigned>(at % 977)));
  card.large_user_files[kVideo] = video;
  ASSERT_TRUE(video.Write(card.root() / kVideo));
}
// The backup's own copy (no slowed copy of a test) is in the middle of the
// video: its temporary is in the backup folder.
bool BackingUpTheVideo(const std::string&, const fs::path& program, const RoadCard&) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(program / "Backup", ec), end; !ec && it != end; it.increment(ec))
    if (platform::IsPartialName(it->path().filename().string(), fs::path(kVideo).filename().string())) return true;
  return false;
}
bool RestoringTheVideo(const std::string& out, const fs::path&, const RoadCard& card) {
  std::error_code ec;
  return CameBack(out) && fs::exists(card.CurrentRoot() / "Video/2026/~drive_0614.mp4.restore", ec);
}

INSTANTIATE_TEST_SUITE_P(
    Road, RoadKills,
    // Both answers where the card holds its own files (the backup) and where
    // it does not yet have them back (the format), and while a package comes
    // in (which may be before, during or after the backup); one of them
    // after the format and during the restore, which take the same road from
    // there, the restore once more in the middle of a file over a gigabyte;
    // in the firmware step after the jobs ended, while its package comes in
    // and once its files are on the card but not yet renamed (the user's
    // files are back by then, so no backup question comes: both answers
    // take one road there).
    ::testing::Values(KillPoint{"DuringTheBackup", BackingUp}, KillPoint{"DuringTheBackupNo", BackingUp, true},
                      KillPoint{"AfterTheFormatBeforeItsResult", FormatReported, false, 2},
                      KillPoint{"AfterTheFormatBeforeItsResultNo", FormatReported, true, 2},
                      KillPoint{"RightAfterTheFormat", RightAfterTheFormat},
                      // A file skipped in the backup: the backup is taken up
                      // all the same, whichever the answer, and also when the
                      // downloads start afresh (the PC's document then gives
                      // no backup table).
                      KillPoint{"RightAfterTheFormatWithASkippedFile", RightAfterTheFormat, false, 1, LockAUserFile,
                                {"slow", "locked"}, true},
                      KillPoint{"RightAfterTheFormatWithASkippedFileNo", RightAfterTheFormat, true, 1, LockAUserFile,
                                {"slow", "locked"}, true},
                      KillPoint{"AfterTheFormatBeforeItsResultWithASkippedFile", FormatReported, false, 2,
                                LockAUserFile, {"slow", "locked"}},
                      KillPoint{"AfterTheFormatBeforeItsResultWithASkippedFileNo", FormatReported, true, 2,
                                LockAUserFile, {"slow", "locked"}},
                      // In the middle of a file the backup's own copy
                      // writes, taken up by the next start.
                      KillPoint{"InTheMiddleOfABackedUpFile", BackingUpTheVideo, false, 1, AddALargeVideo, {}},
                      KillPoint{"DuringTheRestoreNo", DuringTheRestore, true},
                      KillPoint{"DuringTheRestoreOfALargeFileNo", RestoringTheVideo, true, 1, AddALargeVideo},
                      KillPoint{"DuringADownload", DuringADownload, false, 1, HoldAPackage},
                      KillPoint{"DuringADownloadNo", DuringADownload, true, 1, HoldAPackage},
                      KillPoint{"DuringACopy", DuringACopy},
                      // A card file half written under its temporary name.
                      KillPoint{"WhileACardFileIsWritten", WritingACardFile, false, 1, nullptr, {"hold-card-writes"}},
                      // The same in a folder the backup takes; the downloads
                      // taken up, or not (아니오, or the box closed): then the
                      // new run backs the card up, not the killed copy's
                      // temporary.
                      KillPoint{"WhileAVoiceFileIsWritten", WritingAVoiceFile, false, 1, nullptr,
                                {"hold-card-writes"}},
                      KillPoint{"WhileAVoiceFileIsWrittenFresh", WritingAVoiceFile, false, 2, nullptr,
                                {"hold-card-writes"}, true},
                      KillPoint{"WhileAVoiceFileIsWrittenFreshClosed", WritingAVoiceFile, false, 2, nullptr,
                                {"hold-card-writes"}, true, nullptr, nullptr, true},
                      // The format recorded as begun, the card not yet
                      // written: 아니오 (or the closed boxes) leaves a backup
                      // that no record and no card needs.
                      KillPoint{"BeforeTheFormatWrites", BeforeTheFormatWrites, false, 1, nullptr,
                                {"hold-format-start"}},
                      KillPoint{"BeforeTheFormatWritesNo", BeforeTheFormatWrites, true, 1, nullptr,
                                {"hold-format-start"}, true},
                      KillPoint{"BeforeTheFormatWritesClosed", BeforeTheFormatWrites, true, 1, nullptr,
                                {"hold-format-start"}, true, nullptr, nullptr, true},
                      // Packages installed, the backup-state document not yet
                      // gone: whichever the answer, what the card holds whole
                      // is not fetched again.
                      KillPoint{"RightAfterTheRestore", RightAfterTheRestore, false, 1, nullptr, {"hold-restore-end"}},
                      KillPoint{"RightAfterTheRestoreNo", RightAfterTheRestore, true, 1, nullptr,
                                {"hold-restore-end"}},
                      KillPoint{"RightAfterTheRestoreClosed", RightAfterTheRestore, true, 1, nullptr,
                                {"hold-restore-end"}, false, nullptr, nullptr, true},
                      // Every save waits there, the card steps' too: the
                      // kill may come after a format that no save recorded.
                      KillPoint{"BetweenAPackagesLastByteAndItsRecord", HoldingTheSave, false, 2, nullptr,
                                {std::string("hold-saves-after:") + kHeldPackage}, false, kHeldPackage},
                      // The same once a package is on the card: its
                      // package stays until the list says it is installed.
                      KillPoint{"BetweenAPackagesInstallAndItsRecord", HoldingTheSave, false, 1, nullptr,
                                {std::string("hold-saves-installed:") + kHeldPackage}, false, nullptr, kHeldPackage},
                      KillPoint{"DuringTheFirmwareDownload", DuringTheFirmwareDownload, false, 1, HoldTheFirmware, {}},
                      KillPoint{"BeforeTheFirmwaresRenamesNo", BeforeTheFirmwaresRenames, true, 1, nullptr,
                                {"hold-renames"}}),
    [](const ::testing::TestParamInfo<KillPoint>& i) { return std::string(i.param.name); });

// Every answer to each question about an interrupted run, through the
// whole road: the question whether to take up an interrupted backup or
// format, and the one whether to take up the interrupted downloads, each
// answered 예, 아니오 or by closing its box. Each question is asked at most
// once; 예 to the backup question takes the run up whole and asks nothing
// more. The packages the PC holds from the earlier run are the new run's
// only where the member took it up, and only once read through whole: the
// service's journal says which were fetched again. The run never goes back
// to the device choice, takes the road the answers chose (formatting the
// card only on a full install's road), and ends with every package's and
// every one of the member's files on the card.
constexpr int kClosedBox = -1;  // the box closed without a button
struct AnswerCase {
  const char* name;
  enum First {
    kNoEarlierRun,         // a damaged package lies in the download folder all the same
    kStopped,              // a full install stopped by the member once a package was on the card
    kStoppedPartial,       // the same of a partial update after a finished run
    kKilledDuringBackup,   // the program killed while it backs the card up
    kKilledAfterFormat,    // the same once the card came back from its format: its files are in the backup only
  } first;
  std::optional<int> backup;    // the answer to the backup question; unset: it must not come
  std::optional<int> download;  // the same for the download question
  bool taken_up;                // the packages on the PC are the run's
  bool damaged = false;         // 4 KiB flipped in the middle of a package left on the PC
  int formats = 1;              // how often the second run formats the card
};

// The backup is under way, its document written, the card not yet being
// formatted, and the downloads have brought a package (the child holds its
// backup there).
bool BackingUpRecorded(const std::string& out, const fs::path& program, const RoadCard& card) {
  std::error_code ec;
  bool document = false;
  for (fs::directory_iterator it(program / "Backup", ec), end; !ec && it != end; it.increment(ec))
    document |= it->path().extension() == ".xml" && it->is_regular_file(ec);
  return document && out.find("자동 포맷") == std::string::npos && BackingUp(out, program, card);
}

class RoadAnswers : public Road, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(RoadAnswers, TheAnswerChoosesTheRoadAndWhatIsTakenUp) {
  const AnswerCase& c = GetParam();
  constexpr const char* kDamaged = "map_a.zip";
  if (c.first == AnswerCase::kStoppedPartial) {
    // A finished run, whose card then names its map: the next start's road
    // is a partial update.
    const HeadlessRoadOutcome finished = Run();
    ASSERT_TRUE(finished.completed && finished.result == 0) << finished.failure;
    std::ofstream(card_.CurrentRoot() / "v3ds/Mapdata/mapdatainfo.bin", std::ios::binary)
        << MapDataInfoBytes("5.12.0030");
  }
  if (c.first == AnswerCase::kStopped) {
    HeadlessRoadOptions first;
    StopOnceAPackageIsInstalled(first);
    const HeadlessRoadOutcome stopped = Run(first);
    ASSERT_TRUE(stopped.completed) << stopped.failure;
    ASSERT_TRUE(stopped.result == 1 || stopped.result == kDownloadStopped) << stopped.result;
  }
  if (c.first == AnswerCase::kStoppedPartial) {
    // The partial update has too little to do to be stopped in its middle:
    // it runs, and its PC record is left as a run killed before its end
    // leaves it (under way, step 4003).
    const HeadlessRoadOutcome partial = Run();
    ASSERT_TRUE(partial.completed && partial.result == 0) << partial.failure;
    ASSERT_EQ(Formats(card_), 1) << "the partial update formatted the card";
    const fs::path doc = Downloads() / "QN700_4096MB.xml";
    std::ifstream in(doc, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    ASSERT_NE(text.find("eUpgradeStep=\"4004\""), std::string::npos);
    text = text::ReplaceAll(text, "eUpgradeStep=\"4004\"", "eUpgradeStep=\"4003\"");
    std::ofstream(doc, std::ios::binary | std::ios::trunc) << text;
  }
  if (c.first == AnswerCase::kKilledDuringBackup || c.first == AnswerCase::kKilledAfterFormat) {
    std::vector<std::string> args = {dir_.path().string(), "slow"};
    if (c.first == AnswerCase::kKilledDuringBackup) args.push_back("hold-backup-recorded");
    KillARunAt(dir_, program_, card_, args,
               c.first == AnswerCase::kKilledDuringBackup ? ReachedPoint(BackingUpRecorded)
                                                          : [](const std::string& out, const fs::path& program,
                                                               const RoadCard&) {
                                                              return CameBack(out) && SomePackageRecordedWhole(program);
                                                            });
    if (HasFatalFailure()) return;
  }
  const int formats_before = Formats(card_);
  std::vector<std::string> whole;
  if (c.first != AnswerCase::kNoEarlierRun) {
    const auto recorded = RecordedWhole(program_);
    ASSERT_TRUE(recorded) << "the first run recorded nothing";
    for (const std::string& name : *recorded)
      if (fs::exists(Downloads() / "Temp" / name)) whole.push_back(name);
    ASSERT_TRUE(!whole.empty() || c.first == AnswerCase::kStoppedPartial) << "no package whole on the PC";
  }
  std::string damaged;
  if (c.damaged) {
    damaged = c.first == AnswerCase::kNoEarlierRun ? kDamaged : whole.front();
    const fs::path package = Downloads() / "Temp" / damaged;
    std::ifstream in(catalogue_.PackageFile(PackageNamed(catalogue_, damaged)), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(bytes.size(), 3 * 4096u);
    for (size_t i = bytes.size() / 2 - 2048; i < bytes.size() / 2 + 2048; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    fs::create_directories(package.parent_path());
    std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;
  }
  service_.ClearJournal();

  HeadlessRoadOptions o;
  o.default_answer = kMbResultOk;
  const auto answer = [](int a) { return a == kClosedBox ? ClosedBoxAnswer(kMbYesNo) : a; };
  if (c.backup) o.answers_when.emplace_back("이어서 백업/포맷을 진행하시겠습니까?", answer(*c.backup));
  if (c.download) o.answers_when.emplace_back("계속해서 이어받기를 하시겠습니까?", answer(*c.download));
  std::mutex trace_mu;
  std::vector<std::string> trace;
  o.trace = [&](const std::string& line) {
    std::lock_guard lock(trace_mu);
    trace.push_back(line);
  };
  const HeadlessRoadOutcome second = Run(o);
  ASSERT_TRUE(second.completed) << second.failure;
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.step, 4004);

  // Each question as the case says, once; never the road's change at Next.
  const auto asked = [&](const char* question) {
    return std::count_if(second.messages.begin(), second.messages.end(),
                         [&](const auto& q) { return q.text.find(question) != std::string::npos; });
  };
  EXPECT_EQ(asked("이어서 백업/포맷을 진행하시겠습니까?"), c.backup ? 1 : 0);
  EXPECT_EQ(asked("계속해서 이어받기를 하시겠습니까?"), c.download ? 1 : 0);
  EXPECT_EQ(asked("설치 범위가 바뀌었습니다"), 0);
  EXPECT_EQ(Formats(card_) - formats_before, c.formats) << "formatted: " << card_.CurrentRoot();

  // What the service was asked for: a package the PC held whole is fetched
  // again only when the run was not taken up or it was damaged.
  const std::vector<std::string> fetched = PackageRequests(service_, catalogue_);
  for (const std::string& name : whole) {
    const bool again = !c.taken_up || name == damaged;
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), name), again ? 1 : 0) << name;
  }
  if (!damaged.empty()) {
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), damaged), 1) << damaged;
  }
  // A scope the answer changed is the member's, and logged so.
  if (c.first == AnswerCase::kStoppedPartial && !c.taken_up) {
    std::lock_guard lock(trace_mu);
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const std::string& l) {
      return l.find("설치 범위 변경 : 전체설치 (회원 선택)") != std::string::npos;
    }));
  }

  const fs::path card = card_.CurrentRoot();
  for (const auto& [rel, bytes] : catalogue_.CardFiles()) EXPECT_TRUE(SameBytes(card / rel, bytes)) << rel;
  for (const auto& [rel, bytes] : card_.user_files) EXPECT_TRUE(SameBytes(card / rel, bytes)) << rel;
}

INSTANTIATE_TEST_SUITE_P(
    Road, RoadAnswers,
    ::testing::Values(
        AnswerCase{"NoEarlierRunWithADamagedPackage", AnswerCase::kNoEarlierRun, {}, {}, false, true},
        AnswerCase{"DownloadYes", AnswerCase::kStopped, {}, kMbResultOk, true, false, 0},
        AnswerCase{"DownloadYesWithADamagedPackage", AnswerCase::kStopped, {}, kMbResultOk, true, true, 0},
        AnswerCase{"DownloadNo", AnswerCase::kStopped, {}, kMbResultNo, false},
        AnswerCase{"DownloadClosed", AnswerCase::kStopped, {}, kClosedBox, false},
        // An interrupted partial update: 예 goes on with it, 아니오 and the
        // closed box start a new run on a full install's road.
        AnswerCase{"PartialDownloadYes", AnswerCase::kStoppedPartial, {}, kMbResultOk, true, false, 0},
        AnswerCase{"PartialDownloadNo", AnswerCase::kStoppedPartial, {}, kMbResultNo, false},
        AnswerCase{"PartialDownloadClosed", AnswerCase::kStoppedPartial, {}, kClosedBox, false},
        AnswerCase{"BackupYes", AnswerCase::kKilledDuringBackup, kMbResultOk, {}, true},
        AnswerCase{"BackupYesWithADamagedPackage", AnswerCase::kKilledDuringBackup, kMbResultOk, {}, true, true},
        AnswerCase{"BackupNoDownloadYes", AnswerCase::kKilledDuringBackup, kMbResultNo, kMbResultOk, true},
        AnswerCase{"BackupNoDownloadNo", AnswerCase::kKilledDuringBackup, kMbResultNo, kMbResultNo, false},
        AnswerCase{"BackupNoDownloadClosed", AnswerCase::kKilledDuringBackup, kMbResultNo, kClosedBox, false},
        AnswerCase{"BackupClosedDownloadYes", AnswerCase::kKilledDuringBackup, kClosedBox, kMbResultOk, true},
        AnswerCase{"BackupClosedDownloadNo", AnswerCase::kKilledDuringBackup, kClosedBox, kMbResultNo, false},
        // After the format the backup is taken up whatever the answer (the
        // member is told why); only 예 to it takes the downloads up with it,
        // else the download question decides. The card is not formatted again.
        AnswerCase{"FormatYes", AnswerCase::kKilledAfterFormat, kMbResultOk, {}, true, false, 0},
        AnswerCase{"FormatNoDownloadYes", AnswerCase::kKilledAfterFormat, kMbResultNo, kMbResultOk, true, false, 0},
        AnswerCase{"FormatNoDownloadNo", AnswerCase::kKilledAfterFormat, kMbResultNo, kMbResultNo, false, false, 0},
        AnswerCase{"FormatClosedDownloadClosed", AnswerCase::kKilledAfterFormat, kClosedBox, kClosedBox, false, false,
                   0}),
    [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

// Both formats fail without writing the card: the run ends 20 with the card
// as it was. The member then adds a file to the card and starts again,
// taking the interrupted backup up (예) or not (아니오): either way the card
// is backed up with the added file before it is formatted, and every one of
// the member's files is on the card at the end.
class RoadFormatNeverWrote : public Road, public ::testing::WithParamInterface<bool> {};

TEST_P(RoadFormatNeverWrote, NoFileAddedBeforeTheNextStartIsLost) {
  const bool take_up = GetParam();
  {
    setenv("VELOR_TEST_DISKPREP_FAIL", "FormatEx,Format_Low", 1);
    const HeadlessRoadOutcome failed = Run();
    ASSERT_TRUE(failed.completed) << failed.failure;
    ASSERT_EQ(failed.result, upgrader::kFormatFailed);
    unsetenv("VELOR_TEST_DISKPREP_FAIL");
    ASSERT_EQ(Formats(card_), 0);
    for (const auto& [rel, bytes] : card_.user_files) ASSERT_TRUE(SameBytes(card_.CurrentRoot() / rel, bytes)) << rel;

    const std::string added = "MyPhotos/added-after.jpg";
    const std::string added_bytes(4000, 'a');
    fs::create_directories((card_.CurrentRoot() / added).parent_path());
    std::ofstream(card_.CurrentRoot() / added, std::ios::binary) << added_bytes;
    HeadlessRoadOptions o;
    if (!take_up) o.answers_when.emplace_back("이어서 백업/포맷을 진행하시겠습니까?", kMbResultNo);
    const HeadlessRoadOutcome second = Run(o);
    ASSERT_TRUE(second.completed) << second.failure;
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(Formats(card_), 1);
    const fs::path card = card_.CurrentRoot();
    EXPECT_TRUE(SameBytes(card / added, added_bytes)) << "the file added before the second start";
    for (const auto& [rel, bytes] : card_.user_files) EXPECT_TRUE(SameBytes(card / rel, bytes)) << rel;
    bool asked = false;
    for (const auto& q : second.messages) asked |= q.text.find("이전에 백업/포맷 중 중단된 이력이 있습니다.") != std::string::npos;
    EXPECT_TRUE(asked);
  }
}

INSTANTIATE_TEST_SUITE_P(Road, RoadFormatNeverWrote, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "TakenUp" : "NotTakenUp"; });

// The folder card's formatter, killed at any moment of its formats, leaves
// the card's manifest naming a folder that exists: the demo and the road's
// kills format through it.
TEST_F(Road, TheFolderCardsFormatNamesAnExistingFolderWheneverItIsKilled) {
  for (int i = 0; i < 40; ++i) {
    auto formats = platform::SpawnProcess(VELOR_ROAD_CHILD, {dir_.path().string(), "format-loop", card_.device});
    ASSERT_TRUE(formats);
    // Once its formats run, at a moment that moves from kill to kill.
    const int before = Formats(card_);
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         Formats(card_) == before && std::chrono::steady_clock::now() < end && !formats->Wait(0);)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_GT(Formats(card_), before) << "no format ran";
    std::this_thread::sleep_for(std::chrono::microseconds(100 + 170 * (i % 13)));
    kill(formats->pid(), SIGKILL);
    ASSERT_TRUE(formats->Wait(10000));
    const fs::path root = card_.CurrentRoot();
    ASSERT_TRUE(fs::is_directory(root)) << root << " after " << i + 1 << " kills";
  }
}

}  // namespace
}  // namespace velor::testing
