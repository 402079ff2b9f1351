// The download and install jobs against the local service, with a temporary
// folder as the card: whole runs, stops and resumes, the reconciliation of an
// interrupted list, unpacking of hostile and huge packages, the card copy's
// failure table and the decision of the final code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "common/device/AppState.h"
#include "common/device/SetupInfo.h"
#include "common/platform/confined.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/service/FileDownloader.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "tests/support/hostile_tree.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "upgrader/jobs/UpgradeFlow.h"
#include "upgrader/tests/jobs_fixture.h"
#include "tests/support/wait_scale.h"

namespace velor::upgrader {
namespace {

namespace fs = std::filesystem;
using testing::BuildZip;
using testing::Fault;
using testing::LocalService;
using testing::TempDir;
using testing::ZipEntry;
using jobs_test::Flags;
using jobs_test::RunFixture;
using jobs_test::TestView;
using jobs_test::ServedPackageItem;

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The package with one byte of a stored entry's data changed: the entry's
// CRC fails.
void DamageEntry(const fs::path& zip, const std::string& entry_data) {
  std::string bytes = ReadAll(zip);
  const size_t at = bytes.find(entry_data.substr(entry_data.size() / 2, 64));
  ASSERT_NE(at, std::string::npos);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<ZipEntry> SamplePackage(unsigned seed) {
  return {{"road/", "", 0, false},
          {"road/main.bin", RandomBytes(300000 + seed, seed), 0, false},
          {"road/empty.dat", "", 0, true},
          {"voice/안내.wav", RandomBytes(70000, seed + 1), 0, false},
          {"top.txt", "top level " + std::to_string(seed), 0, true}};
}

void ExpectOnCard(const fs::path& card, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, data] : files) {
    const fs::path p = card / rel;
    ASSERT_TRUE(fs::is_regular_file(p)) << rel;
    EXPECT_EQ(std::hash<std::string>{}(ReadAll(p)), std::hash<std::string>{}(data)) << rel;
  }
}

// The Android model's vehicle-data and driving-record folders are emptied
// before the install; every other model's are left alone.
TEST(UpgradeJobs, OnlyTheAndroidModelHasItsDataFoldersEmptied) {
  const std::pair<const char*, bool> cases[] = {
      {"QUOKKA", true}, {"quokka", true}, {"VELOR X9", false}, {"", false}};
  for (const auto& [model, emptied] : cases) {
    SCOPED_TRACE(model);
    RunFixture f;
    f.dir().Write("card/app/VCDATA_PV/trip.dat", "trip");
    f.dir().Write("card/app/drivex/day/1.rec", "rec");
    f.dir().Write("card/app/keep/x.dat", "x");
    UpgradeConfig extra;
    extra.model_code = model;
    f.Make(std::move(extra));
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(fs::exists(f.card() / "VCDATA_PV/trip.dat"), !emptied);
    EXPECT_EQ(fs::exists(f.card() / "drivex/day/1.rec"), !emptied);
    EXPECT_TRUE(fs::exists(f.card() / "keep/x.dat"));
  }
}

TEST(UpgradeJobs, AFullRunInstallsEveryEntryByteIdentical) {
  RunFixture f;
  auto a = f.AddPackage("alpha.zip", "mapdata", SamplePackage(1));
  auto b = f.AddPackage("beta.zip", "voice/pack", SamplePackage(2));
  auto c = f.AddPackage("gamma.zip", "mapdata/extra", SamplePackage(3));
  f.Make();
  ASSERT_EQ(f.Run(), 0);
  ExpectOnCard(f.card(), a);
  ExpectOnCard(f.card(), b);
  ExpectOnCard(f.card(), c);
  EXPECT_TRUE(fs::is_directory(f.card() / "mapdata/road"));
  for (const auto& item : f.setup().download) {
    EXPECT_EQ(item.eDownloadStatus, kInstalled) << item.FileName;
    EXPECT_EQ(item.Download, 1);
    for (const auto& e : item.install) EXPECT_EQ(e.Inst, 1) << e.SrcName;
    // The package is gone from the PC once unpacked.
    EXPECT_FALSE(fs::exists(f.dir() / "pc/Temp" / item.FileName));
  }
  EXPECT_EQ(f.flow().bytes_downloaded(), static_cast<int64_t>(f.setup().DnTotalSize));
  EXPECT_EQ(f.flow().bytes_installed(), static_cast<int64_t>(f.setup().InstallSize));
  EXPECT_EQ(f.flow().rate_counter(), 2 * static_cast<int64_t>(f.setup().InstallSize));
  // The card written out for each package before its record, and at the end.
  EXPECT_EQ(f.syncs.load(), 4);
  const auto snap = f.flow().Snapshot();
  EXPECT_EQ(snap.bar_download, 100);
  EXPECT_EQ(snap.bar_install, 100);
  // The phase timer: 3 s at the start, 5 s once the install phase began.
  std::lock_guard l(f.view().mu);
  ASSERT_GE(f.view().timers.size(), 2u);
  EXPECT_EQ(f.view().timers[0], std::make_pair(kTimerRemaining, 3000));
  EXPECT_EQ(f.view().timers[1], std::make_pair(kTimerRemaining, 5000));
}

// The install jobs wait for the card and for the packages by their events,
// not by looking again after a pause: with waits that would last ten
// minutes, the run ends once the card is ready and the packages are in.
TEST(UpgradeJobs, TheInstallJobsWakeWhenTheCardIsReadyAndWhenAPackageComesIn) {
  RunFixture f;
  RunSignal signal;
  f.flags().wake = &signal;
  f.flags().wait_bound_ms = 10 * 60 * 1000;
  f.flags().backup_done = 0;
  auto a = f.AddPackage("alpha.zip", "mapdata", SamplePackage(1));
  auto b = f.AddPackage("beta.zip", "voice", SamplePackage(2));
  // The second package comes only once the first is on the card, so that
  // the install jobs wait for it as well as for the card.
  f.service().InjectFault("/Data/v1/pkg/beta.zip", Fault::Stall());
  UpgradeConfig patient;
  patient.download_timeout_ms = 120000;  // the stalled answer is no failure
  f.Make(std::move(patient));
  auto status_of = [&](size_t i) {
    std::lock_guard lock(f.flow().item_lock());
    return f.setup().download[i].eDownloadStatus;
  };
  std::thread card([&] {
    const auto deadline = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(60));
    auto wait_for = [&](int32_t status) {
      while (status_of(0) != status && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // The card is ready once the first package is on the PC (a restore may
    // end while the downloads go on).
    wait_for(kDownloaded);
    f.flags().backup_done = 1;
    signal.Notify();
    wait_for(kInstalled);
    f.service().ReleaseStalls();
  });
  const auto code = f.Run();
  f.service().ReleaseStalls();
  card.join();
  ASSERT_EQ(code, 0) << "the run did not end: an install job did not wake at its event";
  ExpectOnCard(f.card(), a);
  ExpectOnCard(f.card(), b);
}

// A single-file aerial item (map type 1): downloaded into its sub-folder,
// moved into the aerial folder and copied below the application root, the
// list's leading separator naming that root. The copy's error record names
// the file's place on the card, never the PC's folders.
// An aerial item of these bytes, served by the fixture's service, with the
// status the run finds.
void AddAerialItem(RunFixture& f, const std::string& bytes, int32_t status = kWaitDownload) {
  f.dir().Write("catalogue/Data/v1/AERO/32GB/seoul.img", bytes);
  _SETUPINFO_DN item;
  item.DisplayName = "항공모델링";
  item.FileName = "seoul.img";
  item.VersionPath = "/Data/v1";
  item.FilePath = "\\AERO\\32GB";
  item.ServerType = "1";
  item.ExtractPath = "\\v3ds\\Aero";
  item.FileSize = item.InstallSize = std::to_string(bytes.size());
  item.SelectDownload = 1;
  item.eDownloadStatus = status;
  item.dwMapType = 1;
  f.setup().download.push_back(item);
  f.setup().DnTotalSize = f.setup().InstallSize = bytes.size();
}

TEST(UpgradeJobs, AnAerialItemIsMovedAndCopiedBelowTheRoot) {
  RunFixture f;
  const std::string bytes = RandomBytes(90000, 7);
  AddAerialItem(f, bytes);
  UpgradeConfig cfg;
  std::atomic<int> failed{0};
  cfg.copy = [&](const fs::path& s, const fs::path& t, const std::function<bool(uint64_t, uint64_t)>& p) {
    if (failed++ == 0) return EIO;  // once: the record, then the retry
    return DefaultCardCopy(s, t, p, nullptr, t.parent_path());
  };
  f.Make(std::move(cfg));
  ASSERT_EQ(f.Run(), 0);
  EXPECT_EQ(ReadAll(f.card() / "v3ds/Aero/seoul.img"), bytes);
  EXPECT_EQ(f.setup().download[0].eDownloadStatus, kInstalled);
  const std::string history = f.log().ErrorHistory();
  EXPECT_NE(history.find("다운IO에러:원본-v3ds/Aero/seoul.img,대상-app/v3ds/Aero/seoul.img"), std::string::npos)
      << history;
  EXPECT_EQ(history.find(f.dir().path().string()), std::string::npos) << history;
}

// A single aerial file that a killed run left whole on the PC is taken up
// where it lies, whatever its record says, and fetched only when it is not
// whole anywhere; one in the download folder only when the member took the
// run up (a run started afresh fetches it anew).
TEST(UpgradeJobs, ASingleFileWholeOnThePcIsNotFetchedAgain) {
  struct Case {
    const char* name;
    int32_t recorded;         // the status the next start finds
    const char* left;         // where the file lies: "download", "part", "moved", "card"
    int32_t reconciled;       // the status it starts the jobs with
    size_t requests;          // of the file, by the run
    bool taken_up = true;     // the member took the run up
  };
  const Case cases[] = {
      {"downloaded, recorded waiting", kWaitDownload, "download", kDownloaded, 0},
      {"downloaded, the run not taken up", kWaitDownload, "download", kWaitDownload, 1, false},
      {"moved, recorded waiting", kWaitDownload, "moved", kDownloaded, 0},
      {"moved and copied, recorded waiting", kWaitDownload, "card", kInstalled, 0},
      {"moved, recorded downloaded", kDownloaded, "moved", kDownloaded, 0},
      {"half downloaded, recorded waiting", kWaitDownload, "part", kWaitDownload, 1},
      {"nowhere, recorded downloaded", kDownloaded, "", kWaitDownload, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f;
    f.flags().resume = c.taken_up ? 1 : 0;
    const std::string bytes = RandomBytes(90000, 7);
    AddAerialItem(f, bytes, c.recorded);
    const std::string left = c.left;
    if (left == "download") f.dir().Write("pc/Temp/32GB/seoul.img", bytes);
    if (left == "part") {
      f.dir().Write("pc/Temp/32GB/seoul.img", bytes);  // its size, but the download goes on
      f.dir().Write("pc/Temp/32GB/seoul.img.part", "90000\n\"v1\"\n\n");
    }
    if (left == "moved" || left == "card") f.dir().Write("pc/VelorM_Aero/seoul.img", bytes);
    if (left == "card") f.dir().Write("card/app/v3ds/Aero/seoul.img", bytes);
    f.Make();
    f.flow().ResetInterruptedItems();
    EXPECT_EQ(f.setup().download[0].eDownloadStatus, c.reconciled);
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(ReadAll(f.card() / "v3ds/Aero/seoul.img"), bytes);
    EXPECT_EQ(f.service().JournalFor("/Data/v1/AERO/32GB/seoul.img").size(), c.requests);
  }
}

// A package an earlier run left in the download folder: whole while the
// list says it waits (the run ended between its last byte and the list's
// save), or recorded downloaded and not yet unpacked. It is the new run's
// only where the member took the run up (예 to the download question, or to
// the backup question), and only with its listed size and every entry read
// through with its checksum matched; anything else is deleted and fetched
// again, a partial download's record with it. Either way its files reach the
// card whole.
TEST(UpgradeJobs, APackageOnThePcIsTakenUpOnlyInARunTakenUpAndWhenSound) {
  enum Agreed { kNone, kDownload, kBackup };
  struct Case {
    const char* name;
    Agreed agreed;
    int32_t recorded;  // the status the next start finds
    const char* left;  // in the download folder: "whole", "record", "cut", "no archive", "flipped", "partial"
    size_t requests;   // of the package, by the run
  };
  const Case cases[] = {
      {"whole, recorded waiting", kDownload, kWaitDownload, "whole", 0},
      {"whole, recorded downloading", kDownload, kDownloading, "whole", 0},
      {"whole, recorded downloaded", kDownload, kDownloaded, "whole", 0},
      {"whole, under the backup's 예", kBackup, kWaitDownload, "whole", 0},
      {"whole with its download's record", kDownload, kWaitDownload, "record", 0},
      {"shorter than listed", kDownload, kWaitDownload, "cut", 1},
      {"of its size but no archive", kDownload, kWaitDownload, "no archive", 1},
      {"4 KiB flipped in its middle", kDownload, kWaitDownload, "flipped", 1},
      {"4 KiB flipped, recorded downloaded", kDownload, kDownloaded, "flipped", 1},
      {"4 KiB flipped, under the backup's 예", kBackup, kWaitDownload, "flipped", 1},
      {"whole, the run not taken up", kNone, kWaitDownload, "whole", 1},
      {"whole, recorded downloaded, the run not taken up", kNone, kDownloaded, "whole", 1},
      // A partial download of the run not taken up is not continued: the
      // package is fetched from its first byte.
      {"partial with its record, the run not taken up", kNone, kWaitDownload, "partial", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f;
    const auto files = f.AddPackage("map.zip", "v3ds/Mapdata", SamplePackage(3));
    f.setup().download[0].eDownloadStatus = c.recorded;
    f.flags().resume = c.agreed == kDownload ? 1 : 0;
    f.flags().resume_backup = c.agreed == kBackup ? 1 : 0;
    std::string bytes = ReadAll(f.dir() / "catalogue/Data/v1/pkg/map.zip");
    ASSERT_GT(bytes.size(), 3 * 4096u);
    const std::string left = c.left;
    if (left == "cut") bytes.resize(bytes.size() - 100);
    if (left == "partial") bytes.resize(bytes.size() / 2);
    if (left == "no archive") bytes.replace(bytes.size() - 200, 200, std::string(200, 'Z'));  // its directory
    if (left == "flipped")
      for (size_t i = bytes.size() / 2 - 2048; i < bytes.size() / 2 + 2048; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    f.dir().Write("pc/Temp/map.zip", bytes);
    const fs::path served = f.dir() / "catalogue/Data/v1/pkg/map.zip";
    if (left == "record") f.dir().Write("pc/Temp/map.zip.part", std::to_string(bytes.size()) + "\n\"v1\"\n\n");
    if (left == "partial") {
      // The record of a download the service would continue: its ETag.
      struct stat st {};
      ASSERT_EQ(::stat(served.c_str(), &st), 0);
      f.dir().Write("pc/Temp/map.zip.part", std::to_string(st.st_size) + "\n" +
                                                testing::ServedETag(static_cast<uint64_t>(st.st_size), st) + "\n\n");
    }
    f.Make();
    ASSERT_EQ(f.Run(), 0);
    ExpectOnCard(f.card(), files);
    const auto hits = f.service().JournalFor("/Data/v1/pkg/map.zip");
    ASSERT_EQ(hits.size(), c.requests);
    for (const auto& h : hits) EXPECT_FALSE(h.Header("Range")) << "continued an earlier download";
    EXPECT_FALSE(fs::exists(f.dir() / "pc/Temp/map.zip.part"));
  }
}

// The card is written out before the run reports its end, and a failed
// write-out is the copy's failure. It waits for the card's device: never on
// the page's thread, which paints and answers its close box meanwhile.
TEST(UpgradeJobs, TheRunEndsAfterTheCardsWriteOutOffThePagesThread) {
  for (const int sync_error : {0, EIO}) {
    SCOPED_TRACE(sync_error ? "the write-out fails" : "the write-out succeeds");
    RunFixture f;
    f.AddPackage("alpha.zip", "mapdata", SamplePackage(1));
    std::atomic<int> on_page_thread{0}, closing{0};
    UpgradeConfig cfg;
    cfg.sync_card = [&](const std::string&) {
      if (std::this_thread::get_id() == f.page_thread.load()) ++on_page_thread;
      // The package's own write-out comes before its record; the run's
      // closing one after it.
      if (f.setup_info().ProgressCopy().download.at(0).eDownloadStatus != kInstalled) return 0;
      ++closing;
      return sync_error;
    };
    f.Make(std::move(cfg));
    EXPECT_EQ(f.Run(), sync_error ? kCopyIoError : 0);
    EXPECT_EQ(closing.load(), 1);
    EXPECT_EQ(on_page_thread.load(), 0) << "the card was written out on the page's thread";
  }
}

// A save says an item is on the card (installed, or one of its entries
// copied) only once the card was written out after its copies: the next
// start takes an item so recorded for installed by its files' names and
// sizes, which a power cut can leave without their bytes. When the card
// cannot be written out, no save says so and the packages stay on the PC.
TEST(UpgradeJobs, AnItemIsRecordedOnTheCardOnlyOnceTheCardIsWrittenOut) {
  for (const int sync_error : {0, EIO}) {
    SCOPED_TRACE(sync_error ? "the card is not written out" : "the card is written out");
    RunFixture f;
    f.AddPackage("alpha.zip", "mapdata", SamplePackage(1));
    f.AddPackage("beta.zip", "voice", SamplePackage(2));
    std::mutex mu;
    std::set<std::string> unwritten;  // card files copied since the last write-out
    std::vector<std::string> ahead;
    int saves = 0;
    UpgradeConfig cfg;
    cfg.copy = [&](const fs::path& s, const fs::path& t, const std::function<bool(uint64_t, uint64_t)>& p) {
      const int rc = DefaultCardCopy(s, t, p, nullptr, t.parent_path());
      std::lock_guard l(mu);
      unwritten.insert(t.string());
      return rc;
    };
    cfg.sync_card = [&](const std::string&) {
      std::lock_guard l(mu);
      if (sync_error == 0) unwritten.clear();
      return sync_error;
    };
    cfg.save_progress = [&] {
      // What the program's save writes: the list as the jobs leave it for
      // a save (an item being installed as it was when taken).
      const _SETUPINFO saved = f.setup_info().ProgressCopy();
      std::lock_guard l(mu);
      ++saves;
      for (const _SETUPINFO_DN& item : saved.download) {
        bool on_card = item.eDownloadStatus == kInstalled;
        for (const _SETUPINFO_INST& e : item.install) on_card = on_card || e.Inst != 0;
        if (!on_card) continue;
        const std::string below = (f.card() / item.ExtractPath).string() + "/";
        for (const std::string& t : unwritten)
          if (t.rfind(below, 0) == 0) ahead.push_back(item.FileName + ": " + t);
      }
    };
    f.Make(std::move(cfg));
    EXPECT_EQ(f.Run(), sync_error ? kCopyIoError : 0);
    EXPECT_GT(saves, 0);
    EXPECT_TRUE(ahead.empty()) << "recorded before the card was written out: " << ahead.front();
    if (sync_error) {
      for (const _SETUPINFO_DN& item : f.setup().download) {
        EXPECT_NE(item.eDownloadStatus, kInstalled) << item.FileName;
        if (item.eDownloadStatus == kInstalling || item.eDownloadStatus == kDownloaded)
          EXPECT_TRUE(fs::exists(f.dir() / "pc/Temp" / item.FileName)) << item.FileName << " gone from the PC";
      }
    }
  }
}

TEST(UpgradeJobs, AStopDuringACopyThenAResumeCopiesOnlyWhatIsMissing) {
  RunFixture f;
  auto a = f.AddPackage("alpha.zip", "mapdata", SamplePackage(1));
  auto b = f.AddPackage("beta.zip", "voice", SamplePackage(2));
  std::mutex mu;
  std::vector<std::string> copied;
  UpgradeConfig cfg;
  std::atomic<int32_t>* stop = &f.flags().stop;
  // The member closes the window while beta's big file is on its way.
  cfg.copy = [&, stop](const fs::path& s, const fs::path& t, const std::function<bool(uint64_t, uint64_t)>& p) {
    if (s.filename() == "main.bin" && s.string().find("/voice/") != std::string::npos) {
      // ... once alpha is on the card, so that the resume has one item done.
      for (int i = 0; i < 3000; ++i) {
        {
          std::lock_guard l(f.flow().item_lock());
          if (f.setup().download[0].eDownloadStatus == kInstalled) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      stop->store(1);
    }
    {
      std::lock_guard l(mu);
      copied.push_back(t.string());
    }
    return DefaultCardCopy(s, t, p, stop, t.parent_path());
  };
  f.Make(std::move(cfg));
  EXPECT_EQ(f.Run(), 1);
  EXPECT_FALSE(fs::exists(f.card() / "voice/road/main.bin")) << "a cancelled copy leaves no file";
  // The resume: a new run over the list as it was left.
  f.flags().stop = 0;
  f.flags().resume = 1;
  std::vector<std::string> recopied;
  UpgradeConfig cfg2;
  cfg2.copy = [&](const fs::path& s, const fs::path& t, const std::function<bool(uint64_t, uint64_t)>& p) {
    {
      std::lock_guard l(mu);
      recopied.push_back(t.string());
    }
    return DefaultCardCopy(s, t, p, nullptr, t.parent_path());
  };
  f.Remake(std::move(cfg2));
  ASSERT_EQ(f.Run(), 0);
  ExpectOnCard(f.card(), a);
  ExpectOnCard(f.card(), b);
  for (const std::string& t : recopied) EXPECT_EQ(t.find("/mapdata/"), std::string::npos) << t << " copied twice";
  EXPECT_FALSE(recopied.empty());
}

// A run installs an item from its unpacked files, its package gone with an
// earlier run that installed it (a run after a finished one does), and is
// killed meanwhile: the list that a save records then says the item is
// unpacked, and the next start installs it from those files instead of
// fetching its package again.
TEST(UpgradeJobs, AnItemTakenUnpackedIsRecordedSoAndNotFetchedAfterAKill) {
  RunFixture f;
  const fs::path pc = f.dir() / "pc/extract/voice/a.bin";
  fs::create_directories(pc.parent_path());
  std::ofstream(pc) << "0123456789";
  _SETUPINFO_DN item = ServedPackageItem("voice.zip", "voice", 100, 10);
  item.eDownloadStatus = kDownloaded;
  item.Download = 1;
  _SETUPINFO_INST e;
  e.SrcName = pc.string();
  e.Size = 10;
  e.Extract = 1;
  item.install = {e};
  item.InstCnt = 1;
  item.InstTotalSize = 10;
  f.setup().download = {item};
  f.setup().DnTotalSize = 100;
  f.setup().InstallSize = 10;
  f.setup().InstallType = 4;  // a finished run's items installed again
  std::optional<_SETUPINFO> saved;
  UpgradeConfig cfg;
  std::atomic<int32_t>* stop = &f.flags().stop;
  cfg.copy = [&, stop](const fs::path& s, const fs::path& t, const std::function<bool(uint64_t, uint64_t)>& p) {
    // What a save writes while the item's files go to the card; the kill
    // comes then.
    saved = f.setup_info().ProgressCopy();
    stop->store(1);
    return DefaultCardCopy(s, t, p, stop, t.parent_path());
  };
  f.Make(std::move(cfg));
  EXPECT_NE(f.Run(), 0);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->download.size(), 1u);
  EXPECT_EQ(saved->download[0].eDownloadStatus, kDownloaded);
  EXPECT_EQ(saved->download[0].Download, 1);
  ASSERT_EQ(saved->download[0].install.size(), 1u);
  EXPECT_EQ(saved->download[0].install[0].SrcName, pc.string());

  // The next start over the list as the kill left it.
  f.setup() = *saved;
  f.flags().stop = 0;
  f.flags().resume = 1;
  f.Remake();
  ASSERT_EQ(f.Run(), 0);
  EXPECT_EQ(ReadAll(f.card() / "voice/a.bin"), "0123456789");
  EXPECT_TRUE(f.service().JournalFor("/Data/v1/pkg/voice.zip").empty());
}

// The reconciliation of a list that an interrupted run left behind.
TEST(UpgradeJobs, ReconciliationOfAnInterruptedList) {
  struct Case {
    const char* name;
    int32_t resume;
    int32_t status_before;
    std::function<void(RunFixture&, _SETUPINFO_DN&)> damage;
    int32_t status_after;
    int32_t download_after;
  };
  auto install_item = [](RunFixture& f, _SETUPINFO_DN& item) {
    // The item as a finished run leaves it: unpacked on the PC, copied to the card.
    const fs::path pc = f.dir() / "pc/extract/mapdata/a.bin";
    fs::create_directories(pc.parent_path());
    std::ofstream(pc) << "0123456789";
    fs::create_directories(f.card() / "mapdata");
    std::ofstream(f.card() / "mapdata/a.bin") << "0123456789";
    _SETUPINFO_INST e;
    e.SrcName = pc.string();
    e.Size = 10;
    e.Inst = 1;
    e.Extract = 1;
    item.install = {e};
    item.InstCnt = 1;
    item.InstTotalSize = 10;
    item.Download = 1;
  };
  const std::vector<Case> cases = {
      {"first run resets half-way items", 0, kDownloading, nullptr, kWaitDownload, 0},
      {"first run leaves installed items", 0, kInstalled, nullptr, kInstalled, 1},
      {"first run resets interrupted installs", 0, kInterrupted, nullptr, kWaitDownload, 0},
      {"resume keeps a complete install", 1, kInstalled, nullptr, kInstalled, 1},
      {"resume: a file deleted from the card is copied again", 1, kInstalled,
       [](RunFixture& f, _SETUPINFO_DN&) { fs::remove(f.card() / "mapdata/a.bin"); }, kDownloaded, 1},
      {"resume: a file cut short on the card is copied again", 1, kInstalled,
       [](RunFixture& f, _SETUPINFO_DN&) { std::ofstream(f.card() / "mapdata/a.bin") << "01"; }, kDownloaded, 1},
      {"resume: the downloaded archive is gone", 1, kDownloaded,
       [](RunFixture&, _SETUPINFO_DN& item) { item.install.clear(); item.InstCnt = 0; item.Download = 0; },
       kWaitDownload, 0},
      // A state document that lacks one of the item's install records: the
      // entry stays in its place without a name.
      {"resume: an installed item with a nameless entry is fetched again", 1, kInstalled,
       [](RunFixture&, _SETUPINFO_DN& item) {
         item.install.insert(item.install.begin(), _SETUPINFO_INST{});
         item.InstCnt = 2;
       },
       kWaitDownload, 0},
      {"resume: a downloaded item with a nameless entry is fetched again", 1, kDownloaded,
       [](RunFixture&, _SETUPINFO_DN& item) {
         item.install.push_back(_SETUPINFO_INST{});
         item.InstCnt = 2;
       },
       kWaitDownload, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f;
    _SETUPINFO_DN item;
    item.FileName = "a.zip";
    item.FileSize = "100";
    item.InstallSize = "10";
    item.SelectDownload = 1;
    install_item(f, item);
    item.eDownloadStatus = c.status_before;
    if (c.damage) c.damage(f, item);
    f.setup().download = {item};
    f.setup().DnTotalSize = 100;
    f.setup().InstallSize = 10;
    f.flags().resume = c.resume;
    f.Make();
    f.flow().ResetInterruptedItems();
    f.flow().ReconcileItems();
    const auto& after = f.setup().download[0];
    EXPECT_EQ(after.eDownloadStatus, c.status_after);
    EXPECT_EQ(after.Download, c.download_after);
    if (c.resume && c.status_after == kInstalled) {
      EXPECT_EQ(f.flow().Snapshot().bar_download, 100);
      EXPECT_EQ(f.flow().Snapshot().bar_install, 100);
      EXPECT_EQ(f.flow().rate_counter(), 20);
    }
    if (c.status_after == kDownloaded) {
      EXPECT_EQ(after.install[0].Inst, 0);
      EXPECT_EQ(f.flow().rate_counter(), 10) << "the unpack half counts as done";
    }
  }
}

// A package whose entry is damaged ends the run with the unpack's code and
// goes (the next start fetches it again). Its failure is reported once: the
// other install job, which takes the item up once it is done with a larger
// package, does not report the package it finds gone.
TEST(UpgradeJobs, ADamagedPackageIsReportedOnce) {
  RunFixture f;
  std::vector<ZipEntry> entries = SamplePackage(1);
  for (ZipEntry& e : entries) e.store = true;
  f.AddPackage("alpha.zip", "mapdata", entries);
  DamageEntry(f.dir() / "catalogue/Data/v1/pkg/alpha.zip", entries[1].data);
  std::vector<ZipEntry> larger;
  for (int i = 0; i < 8; ++i) larger.push_back({"big/" + std::to_string(i), RandomBytes(1000000, 20 + i), 0, false});
  f.AddPackage("beta.zip", "voice", larger);
  f.Make();
  EXPECT_EQ(f.Run(), kUnpackEntryUnreadable);
  EXPECT_FALSE(fs::exists(f.dir() / "pc/Temp/alpha.zip"));
  EXPECT_EQ(f.setup().download[0].eDownloadStatus, kDownloaded);
  const std::string history = f.log().ErrorHistory();
  EXPECT_EQ(history.find("지정된 경로를 찾을 수 없습니다"), std::string::npos) << history;
  size_t records = 0;
  for (size_t at = history.find("대상 파일 : "); at != std::string::npos; at = history.find("대상 파일 : ", at + 1))
    ++records;
  EXPECT_EQ(records, 1u) << history;
  EXPECT_NE(history.find("alpha.zip/road/main.bin"), std::string::npos) << history;
}

TEST(UpgradeJobs, AFailedDownloadEndsTheRunWithItsCode) {
  RunFixture f;
  f.AddPackage("alpha.zip", "mapdata", SamplePackage(1));
  f.AddPackage("beta.zip", "voice", SamplePackage(2));
  f.service().InjectFault("/Data/v1/pkg/beta.zip", testing::Fault::Status(404));
  f.Make();
  EXPECT_EQ(f.Run(), kDownloadNotFound);
  EXPECT_EQ(f.setup().download[1].eDownloadStatus, kWaitDownload);
}

// A package whose server code has no address in the servers table ends the
// run at once with its failure: no relative address is ever asked for.
TEST(UpgradeJobs, APackageWithoutAServerEndsTheRunAtOnce) {
  RunFixture f;
  f.AddPackage("alpha.zip", "mapdata", SamplePackage(1));
  f.setup().download[0].ServerType = "9";
  UpgradeConfig cfg;
  cfg.servers.Set("Download", "9", "");
  f.Make(std::move(cfg));
  EXPECT_EQ(f.Run(), kDownloadNotFound);
  EXPECT_EQ(f.setup().download[0].eDownloadStatus, kWaitDownload);
  EXPECT_TRUE(f.service().JournalFor("/Data/v1/pkg/alpha.zip").empty());
}

TEST(UpgradeJobs, NamesFromTheServiceStayInTheirFolders) {
  struct Case {
    const char* file_name;
    const char* extract_path;
    int32_t code;
  };
  const Case cases[] = {
      {"../../escape.zip", "mapdata", kDownloadFileOpenFailed},
      {"alpha.zip", "../../outside", kUnpackInvalidName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name + std::string(" ") + c.extract_path);
    RunFixture f;
    f.AddPackage("alpha.zip", "mapdata", SamplePackage(1));
    f.setup().download[0].FileName = c.file_name;
    f.setup().download[0].ExtractPath = c.extract_path;
    f.Make();
    EXPECT_EQ(f.Run(), c.code);
    EXPECT_FALSE(fs::exists(f.dir() / "escape.zip"));
    EXPECT_FALSE(fs::exists(f.dir() / "outside"));
    EXPECT_FALSE(fs::exists(f.dir() / "pc/outside"));
  }
}

// ---- unpacking ----

struct UnpackFixture {
  TempDir dir;
  Flags flags;
  RunFlags run = flags.Run();
  UnpackContext ctx;
  uint64_t rate = 0;
  // The folder below parent (empty: the system's temporary folder).
  explicit UnpackFixture(const fs::path& parent = {}) : dir(parent) {
    ctx.flags = &run;
    ctx.extract_folder = (dir / "extract").string();
    ctx.add_rate = [this](uint64_t n) { rate += n; };
    fs::create_directories(dir / "pkg");
  }
  int32_t Unpack(_SETUPINFO_DN& item, const std::vector<ZipEntry>& entries, const std::string& sub = "map") {
    EXPECT_TRUE(BuildZip(dir / "pkg/p.zip", entries));
    return UnpackPackage(item, (dir / "pkg").string(), "p.zip", sub, ctx);
  }
};

TEST(UnpackPackage, HostileNamesAreRefusedWithNothingWrittenOutside) {
  const std::vector<ZipEntry> hostile = {
      {"../x", "up", 0, false},
      {"/x", "absolute", 0, false},
      {"a\\..\\..\\x", "backslashes", 0, false},
      {"link", "/etc/passwd", 0120777, false},
  };
  for (const ZipEntry& bad : hostile) {
    SCOPED_TRACE(bad.name);
    UnpackFixture u;
    _SETUPINFO_DN item;
    EXPECT_EQ(u.Unpack(item, {{"ok.txt", "fine", 0, false}, bad}), kUnpackInvalidName);
    EXPECT_FALSE(fs::exists(u.dir / "x"));
    EXPECT_FALSE(fs::exists(u.dir / "extract/x"));
    EXPECT_FALSE(fs::exists(u.dir / "extract/map/link"));
    EXPECT_EQ(u.flags.unpacking.load(), 0);
  }
}

TEST(UnpackPackage, RecordsEntriesAndSizesAndMapsTheTemporaryFolders) {
  UnpackFixture u;
  _SETUPINFO_DN item;
  item.DisplayName = "월별안전운행";
  item.ExtractPath = "guide/newguide";
  ASSERT_EQ(u.Unpack(item, {{"d/", "", 0, false}, {"d/f.bin", "12345", 0, false}, {"g.txt", "ab", 0, true}},
                     "guide\\newguide"),
            kUnpackOk);
  ASSERT_EQ(item.InstCnt, 3);
  EXPECT_EQ(item.InstTotalSize, 7u) << "only files count";
  EXPECT_EQ(item.install[0].Size, 0u);
  EXPECT_EQ(item.install[0].SrcName.back(), '/');
  EXPECT_TRUE(fs::is_regular_file(u.dir / "extract/guide/tempnewguide/d/f.bin"));
  EXPECT_EQ(u.rate, 7u);
  // Back out of the temporary folder for the card.
  EXPECT_EQ(MapTempExtractPath(item, "/guide/tempnewguide/d/f.bin", 0), "/guide/newguide/d/f.bin");
  // "'" unpacks straight into the extract folder.
  _SETUPINFO_DN plain;
  ASSERT_EQ(u.Unpack(plain, {{"top.bin", "x", 0, false}}, "'"), kUnpackOk);
  EXPECT_TRUE(fs::is_regular_file(u.dir / "extract/top.bin"));
}

TEST(UnpackPackage, AStopEndsBeforeTheNextEntryAndReleasesTheCounter) {
  UnpackFixture u;
  _SETUPINFO_DN item;
  int calls = 0;
  u.ctx.add_rate = [&](uint64_t) {
    if (++calls == 1) u.flags.stop = 1;
  };
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 5; ++i) entries.push_back({"f" + std::to_string(i), RandomBytes(200000, i), 0, false});
  EXPECT_EQ(u.Unpack(item, entries), kUnpackStopped);
  EXPECT_EQ(u.flags.unpacking.load(), 0);
  EXPECT_FALSE(fs::exists(u.dir / "extract/map/f0")) << "the stopped entry leaves no half file";
  EXPECT_FALSE(fs::exists(u.dir / "extract/map/f1"));
}

// A package that cannot be used ends the unpack with its code, and the error
// record (sent with the statistics) names the package by its own name, an
// entry by its place in it: none of the PC's folders.
TEST(UnpackPackage, UnreadableAndDamagedPackagesAreNamedByTheirOwnNames) {
  const std::string big = RandomBytes(200000, 9);
  const struct {
    const char* file;
    const char* left;  // "none", "text", "damaged"
    int32_t code;
    const char* named;
  } cases[] = {
      {"missing.zip", "none", kUnpackCannotOpen, "대상 파일 : missing.zip, "},
      {"bad.zip", "text", kUnpackArchiveError, ",File=bad.zip"},
      {"지도_전국_1403.zip", "damaged", kUnpackEntryUnreadable, "대상 파일 : 지도_전국_1403.zip/road/main.bin, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    UnpackFixture u;
    LogManager log;
    SetAppLog(&log);
    const fs::path package = u.dir / "pkg" / c.file;
    const std::string left = c.left;
    if (left == "text") std::ofstream(package) << "not an archive at all";
    if (left == "damaged") {
      ASSERT_TRUE(BuildZip(package, {{"road/", "", 0, true}, {"road/main.bin", big, 0, true}}));
      DamageEntry(package, big);
    }
    _SETUPINFO_DN item;
    EXPECT_EQ(UnpackPackage(item, (u.dir / "pkg").string(), c.file, "map", u.ctx), c.code);
    EXPECT_EQ(u.flags.unpacking.load(), 0);
    const std::string history = log.ErrorHistory();
    EXPECT_NE(history.find(c.named), std::string::npos) << history;
    EXPECT_EQ(history.find(u.dir.path().string()), std::string::npos) << history;
    SetAppLog(nullptr);
  }
}

// More entries than a 16-bit count holds: every one is unpacked and
// recorded, the sizes of those past the 16-bit range counted too. The count
// is what the test is about, not the disk: its 70,000 files are made and
// removed in memory where the system has a memory file system (on a disk
// that other programs kept busy, their removal alone took minutes), and the
// entries within the 16-bit range are empty, so that no file of them takes a
// page of memory.
TEST(UnpackPackage, APackageOf70000Entries) {
  UnpackFixture u(testing::MemoryFolder());
  std::vector<ZipEntry> entries;
  entries.reserve(70000);
  for (int i = 0; i < 70000; ++i)
    entries.push_back({"d" + std::to_string(i / 1000) + "/" + std::to_string(i), i < 65536 ? "" : "x", 0, true});
  _SETUPINFO_DN item;
  ASSERT_EQ(u.Unpack(item, entries), kUnpackOk);
  EXPECT_EQ(item.InstCnt, 70000);
  EXPECT_EQ(item.InstTotalSize, 70000u - 65536u);
  EXPECT_TRUE(fs::is_regular_file(u.dir / "extract/map/d0/0"));
  EXPECT_TRUE(fs::is_regular_file(u.dir / "extract/map/d69/69999"));
  EXPECT_EQ(fs::file_size(u.dir / "extract/map/d69/69999"), 1u);
  EXPECT_EQ(item.install[65535].SrcName, (u.dir / "extract/map/d65/65535").string());
  EXPECT_EQ(item.install[69999].SrcName, (u.dir / "extract/map/d69/69999").string());
  EXPECT_EQ(item.install[69999].Size, 1u);
}

// ---- the card copy ----

TEST(CopyToCard, FailuresByError) {
  struct Case {
    int err;
    int32_t stop;
    bool space_short;
    int32_t result;
    const char* tag;  // in the error history, or null for none
    bool message;
    bool stop_after;
    // The reason the message ends with, in the user's language; null: the
    // message gives none.
    const char* reason = nullptr;
  };
  const Case cases[] = {
      {ECANCELED, 1, false, kCopyStopped, nullptr, false, true},
      {ECANCELED, 0, false, kCopyFailed, nullptr, false, false},
      {EACCES, 0, false, kCopyFailed, nullptr, false, false},
      {EIO, 0, false, kCopyIoError, "다운IO", true, false},
      {ENOENT, 0, false, kCopyFailed, "다운2", true, false, "지정된 경로를 찾을 수 없습니다."},
      {ENODEV, 0, false, kCopyFailed, "다운2", true, false, "장치가 준비되지 않았습니다."},
      {EUCLEAN, 0, false, kCopyFailed, "다운2", true, true, "파일 시스템이 손상되었습니다. 디스크 검사를 실행하십시오."},
      {ENOSPC, 0, true, kCopyCardFull, "다운풀", false, false},
      {ENOSPC, 0, false, kCopyFailed, "다운2", false, false},
      {EMFILE, 0, false, kCopyFailed, "다운2", false, false},
  };
  for (const Case& c : cases) {
    for (int quiet : {0, 1}) {
      SCOPED_TRACE(std::to_string(c.err) + " quiet " + std::to_string(quiet));
      TempDir dir;
      LogManager log;
      SetAppLog(&log);
      ScriptedMessageBox boxes;
      Flags flags;
      flags.stop = c.stop;
      RunFlags run = flags.Run();
      CopyContext ctx;
      ctx.flags = &run;
      ctx.drive_root = "/media/card";
      ctx.copy = [&](const fs::path&, const fs::path&, const std::function<bool(uint64_t, uint64_t)>&) {
        return c.err;
      };
      ctx.card_space_short = [&](const fs::path&) { return c.space_short; };
      JobRecord rec;
      rec.attempt = 3;
      const fs::path target = dir.Write("card/t.bin", "old");
      EXPECT_EQ(CopyToCard(ctx, rec, dir / "src.bin", target, quiet), c.result);
      const std::string history = log.ErrorHistory();
      if (c.tag) {
        EXPECT_NE(history.find(c.tag), std::string::npos) << history;
      } else {
        EXPECT_EQ(history, "");
      }
      EXPECT_EQ(boxes.Questions().size(), c.message && !quiet ? 1u : 0u);
      if (c.message && !quiet && c.err != EIO) {
        EXPECT_NE(boxes.Questions()[0].text.find("/media/card"), std::string::npos);
      }
      if (c.reason && !quiet) {
        const std::string text = boxes.Questions()[0].text;
        const std::string tail = std::string("\r\n\r\n에러원인 : ") + c.reason;
        EXPECT_TRUE(text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
            << text;
      }
      EXPECT_EQ(flags.stop.load() != 0, c.stop_after);
      // The old target stays unless it was what denied the copy access.
      if (c.err == EACCES) {
        EXPECT_FALSE(fs::exists(target));
      } else {
        EXPECT_EQ(ReadAll(target), "old");
      }
      SetAppLog(nullptr);
    }
  }
}

TEST(CopyToCard, AReadOnlyTargetIsReplacedAndTheModeKept) {
  TempDir dir;
  Flags flags;
  RunFlags run = flags.Run();
  CopyContext ctx;
  ctx.flags = &run;
  const fs::path src = dir.Write("src.bin", RandomBytes(3 << 20, 5));
  fs::permissions(src, fs::perms::owner_read | fs::perms::group_read);
  const fs::path target = dir.Write("card/t.bin", "old");
  fs::permissions(target, fs::perms::owner_read);
  JobRecord rec;
  uint64_t last = 0;
  ctx.progress = [&](uint64_t, uint64_t done, JobRecord&) {
    last = done;
    return 0;
  };
  ASSERT_EQ(CopyToCard(ctx, rec, src, target, 0), kCopyOk);
  EXPECT_EQ(ReadAll(target), ReadAll(src));
  EXPECT_EQ(last, 3u << 20);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_write, fs::perms::none);
}

// A card copy's context over the folder "card" of a fresh temporary folder.
struct CardCopy {
  TempDir dir;
  Flags flags;
  RunFlags run = flags.Run();
  CopyContext ctx;
  CardCopy() {
    ctx.flags = &run;
    ctx.app_root = dir / "card";
  }
};

// A list's entry names its folder with a trailing separator; one listed
// without it (a list of another writer) is made on the card all the same,
// and a file never counts as copied onto a folder that stands at its name.
TEST(CopyToCard, FoldersListedWithoutTheirSeparatorAreMadeAndFilesNeverLandOnAFolder) {
  CardCopy c;
  TempDir& dir = c.dir;
  CopyContext& ctx = c.ctx;
  platform::FolderCache folders;
  ctx.folders = &folders;
  fs::create_directories(dir / "pc/tiles");
  fs::create_directories(dir / "card/voice.bin");
  const fs::path src = dir.Write("pc/voice.bin", "voice");
  JobRecord rec;
  EXPECT_EQ(CopyToCard(ctx, rec, dir / "pc/tiles", dir / "card/tiles", 1), kCopyOk);
  EXPECT_TRUE(fs::is_directory(dir / "card/tiles"));
  EXPECT_NE(CopyToCard(ctx, rec, src, dir / "card/voice.bin", 1), kCopyOk);
  EXPECT_TRUE(fs::is_directory(dir / "card/voice.bin"));
  EXPECT_TRUE(fs::is_empty(dir / "card/voice.bin"));
}

// Where an entry of the unpacked list lands below the application root:
// the unpack's own clean names and any other spelling of the same place
// alike, and nothing for a name outside the extract folder.
TEST(UpgradeJobs, AnEntrysCardPlaceIsTheSameHoweverItsPathIsSpelt) {
  RunFixture f;
  f.AddPackage("alpha.zip", "mapdata", SamplePackage(1));
  f.Make();
  const std::string e = (f.dir() / "pc/extract").string();
  struct Case {
    std::string src;
    const char* rel;  // null: not below the extract folder
  };
  const Case cases[] = {
      {e + "/mapdata/a.bin", "mapdata/a.bin"},
      {e + "/mapdata/sub/", "mapdata/sub"},
      {e + "//mapdata/./b.bin", "mapdata/b.bin"},
      {e + "/../extract/mapdata/c.bin", "mapdata/c.bin"},
      {e + "\\mapdata\\d.bin", "mapdata/d.bin"},
      {e + "x/mapdata/a.bin", nullptr},
      {e + "/../a.bin", nullptr},
      {e, nullptr},
      {e + "/", nullptr},
      {"/elsewhere/a.bin", nullptr},
  };
  const _SETUPINFO_DN& item = f.setup().download[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    _SETUPINFO_INST entry;
    entry.SrcName = c.src;
    std::optional<std::string> rel;
    const auto card = f.flow().CardPathOf(item, entry, nullptr, &rel);
    if (!c.rel) {
      EXPECT_FALSE(card.has_value());
      continue;
    }
    ASSERT_TRUE(rel.has_value());
    EXPECT_EQ(*rel, c.rel);
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->string(), (f.card() / c.rel).string());
  }
}

// A card whose links lead out of the application root: no copy (and no
// removal after a denied copy) writes or deletes anything outside it.
TEST(CopyToCard, TheCardsLinksNeverTakeTheCopyOutsideTheApplicationRoot) {
  for (const std::string& name : velor::testing::HostileTree::Names()) {
    SCOPED_TRACE(name);
    TempDir dir;
    velor::testing::HostileTree tree(dir.path());
    const fs::path src = dir.Write("src.bin", "new card file");
    const std::string before = tree.Snapshot();
    Flags flags;
    RunFlags run = flags.Run();
    ScriptedMessageBox boxes;
    CopyContext ctx;
    ctx.flags = &run;
    ctx.app_root = tree.card();
    JobRecord rec;
    const fs::path target = tree.card() / paths::ToSlashes(name);
    if (CopyToCard(ctx, rec, src, target, 1) == kCopyOk) {
      EXPECT_EQ(ReadAll(target), "new card file");
    }
    EXPECT_EQ(tree.Snapshot(), before);
    ctx.copy = [](const fs::path&, const fs::path&, const std::function<bool(uint64_t, uint64_t)>&) { return EACCES; };
    EXPECT_EQ(CopyToCard(ctx, rec, src, target, 1), kCopyFailed);
    EXPECT_EQ(tree.Snapshot(), before);
  }
}

// The card copy routine without a root refuses, never copying below the
// working folder (where the plain copy would have put "rel/x.bin").
TEST(CopyToCard, AnEmptyRootIsARefusal) {
  TempDir dir;
  const fs::path src = dir.Write("src.bin", "new card file");
  fs::create_directories(dir / "work");
  const fs::path was = fs::current_path();
  fs::current_path(dir / "work");
  const int err = DefaultCardCopy(src, "rel/x.bin", [](uint64_t, uint64_t) { return true; }, nullptr, "");
  fs::current_path(was);
  EXPECT_EQ(err, EINVAL);
  EXPECT_TRUE(fs::is_empty(dir / "work"));
}

// A copy stopped midway keeps the file it was to replace, whole and alone.
TEST(CopyToCard, AStoppedCopyKeepsTheOldFileWhole) {
  CardCopy c;
  TempDir& dir = c.dir;
  Flags& flags = c.flags;
  CopyContext& ctx = c.ctx;
  const fs::path src = dir.Write("src.bin", RandomBytes(3 << 20, 9));
  const fs::path target = dir.Write("card/FW_BIG.bin", "the old file");
  ctx.progress = [&](uint64_t, uint64_t, JobRecord&) {
    flags.stop = 1;
    return 1;
  };
  JobRecord rec;
  EXPECT_EQ(CopyToCard(ctx, rec, src, target, 1), kCopyStopped);
  EXPECT_EQ(ReadAll(target), "the old file");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "card"), fs::directory_iterator()), 1);
}

TEST(CopyToCard, AMissingCardWaitsForOtherUnpacksBeforeItsMessage) {
  LogManager log;
  SetAppLog(&log);
  ScriptedMessageBox boxes;
  Flags flags;
  flags.unpacking = 1;
  RunFlags run = flags.Run();
  CopyContext ctx;
  ctx.flags = &run;
  ctx.copy = [](const fs::path&, const fs::path&, const std::function<bool(uint64_t, uint64_t)>&) { return ENOENT; };
  std::atomic<bool> released{false};
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released = true;
    flags.unpacking = 0;
  });
  JobRecord rec;
  EXPECT_EQ(CopyToCard(ctx, rec, "/nonexistent/src", "/nonexistent/t", 0), kCopyFailed);
  EXPECT_TRUE(released.load());
  EXPECT_EQ(boxes.Questions().size(), 1u);
  other.join();
  SetAppLog(nullptr);
}

// ---- the final code ----

TEST(FinalCodeRule, FromSequencesOfEndMessages) {
  struct End {
    bool download;
    int32_t code;
  };
  struct Case {
    const char* name;
    std::vector<End> ends;
    int32_t backup;
    int32_t code;
  };
  const Case cases[] = {
      {"all good", {{true, 3001}, {true, 3001}, {false, 0}, {false, 0}}, -1, 0},
      {"failed download first, then stops", {{true, 3024}, {true, 1}, {false, 1}, {false, 1}}, -1, 3024},
      {"stops first, failed download last", {{false, 1}, {true, 1}, {false, 1}, {true, 3024}}, -1, 3024},
      {"download stopped mid-file", {{true, 3014}, {true, 3001}, {false, 1}, {false, 1}}, -1, 1},
      // The failed download stops the run; the unpack it stopped may end
      // first: the failure is still the run's code.
      {"unpack stopped before the failed download's end", {{false, 3014}, {true, 3050}, {true, 1}, {false, 1}}, -1, 3050},
      {"mixed pair: one installed, one stopped", {{true, 3001}, {true, 3001}, {false, 0}, {false, 1}}, -1, 1},
      {"mixed pair: one installed, one failed copy", {{true, 3001}, {true, 3001}, {false, 0}, {false, 21}}, -1, 21},
      {"first failure wins over a later one", {{true, 3001}, {true, 3001}, {false, 15}, {false, 21}}, -1, 15},
      {"format failure over the stops", {{true, 1}, {true, 1}, {false, 1}, {false, 1}}, 20, 20},
      {"backup result 1 is no failure", {{true, 3001}, {true, 3001}, {false, 0}, {false, 0}}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalCodeRule rule;
    for (size_t i = 0; i < c.ends.size(); ++i) {
      EXPECT_FALSE(rule.Complete());
      rule.Add(c.ends[i].download, c.ends[i].code);
    }
    EXPECT_TRUE(rule.Complete());
    EXPECT_EQ(rule.Decide(c.backup), c.code);
  }
}

TEST(FinalCodeRule, ThePageDecidesOnceAfterTheFormatEnds) {
  std::mutex mu;  // before the fixture: its flow may log until it goes
  std::string trace;
  RunFixture f;
  f.log().SetOutput(1);
  f.log().SetSinkForTesting([&](const std::string& line) {
    std::lock_guard lock(mu);
    trace += line;
  });
  f.Make();
  f.flags().formatting = 1;
  f.flow().SetBackupResult(20);
  auto& loop = f.view().page;
  loop->Post(WM_DOWNLOAD_THREAD_END, 0, 1);
  loop->Post(WM_DOWNLOAD_THREAD_END, 0, 1);
  loop->Post(WM_INSTALL_THREAD_END, 1, 1);
  loop->Post(WM_INSTALL_THREAD_END, 2, 1);
  EXPECT_FALSE(f.view().WaitCode(300)) << "held while the card is formatted";
  f.flags().formatting = 0;
  EXPECT_EQ(f.view().WaitCode(), 20);
  {
    // The backup's failure decided, no download failed (they stopped).
    std::lock_guard lock(mu);
    EXPECT_NE(trace.find("백업 인스톨 성공 아님 - DownloadProc."), std::string::npos) << trace;
    EXPECT_EQ(trace.find("다운로드 성공 아님 - DownloadProc."), std::string::npos) << trace;
  }
  loop->Post(WM_INSTALL_THREAD_END, 1, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard l(f.view().mu);
  EXPECT_EQ(f.view().codes.size(), 1u);
}

TEST(RemainingTime, NoDivisionByZero) {
  RunFixture f;
  f.Make();
  uint32_t now = 1000;
  f.flow().tick = [&] { return now; };
  f.flow().UpdateRemainingTime();  // no totals, no bytes
  EXPECT_EQ(f.flow().Snapshot().time_text, RemainingTimeText(0));
  EXPECT_EQ(RemainingTimeText(3 * 3600 + 4 * 60 + 5), "\t\t\t\t\t03\t\t\t\t\t  04\t\t\t 05");
  EXPECT_EQ(RemainingTimeText(-5), RemainingTimeText(0));
  EXPECT_EQ(Percent(5, 0), 0);
  EXPECT_EQ(Percent(150, 100), 100);
  f.flow().AddInstalledBytes(10);  // install total 0
  EXPECT_EQ(f.flow().Snapshot().bar_install, 0);
}

// While the backup of a large card runs after the downloads, the page tells
// its time left once the backup has copied bytes since the estimate first
// looked, and nothing left once every byte is copied.
TEST(RemainingTime, ABackupShowsItsTimeLeftOnceItIsKnown) {
  RunFixture f;
  f.setup().DnTotalSize = 1000;
  f.setup().InstallSize = 1000;
  f.flags().backup_done = 0;
  BackupBytes backup;
  backup.total = 400ll << 20;
  f.Make(UpgradeConfig{.backup_bytes = &backup});
  uint32_t now = 1000;
  f.flow().tick = [&] { return now; };
  f.flow().ReconcileItems();
  f.flow().OnDownloadBytes(1000);
  backup.done = 40ll << 20;
  f.flow().UpdateRemainingTime();  // the first look: nothing known yet
  EXPECT_EQ(f.flow().Snapshot().time_label, kTimeLabelBackup);
  EXPECT_EQ(f.flow().Snapshot().time_text, RemainingTimeText(0));
  now += 3000;
  backup.done = 80ll << 20;  // 40 MB in 3 s: 320 MB left take 24 s
  f.flow().UpdateRemainingTime();
  EXPECT_EQ(f.flow().Snapshot().time_label, kTimeLabelBackup);
  EXPECT_EQ(f.flow().Snapshot().time_text, RemainingTimeText(24));
  now += 3000;
  backup.done = backup.total.load();
  f.flow().UpdateRemainingTime();
  EXPECT_EQ(f.flow().Snapshot().time_text, RemainingTimeText(0));
}

// The last copied bytes bring the estimate to nothing at once: the timer
// that would recompute it ends with the run. The backup's label goes once
// the card is ready.
TEST(RemainingTime, EndsAtZeroWithTheLastInstalledByte) {
  RunFixture f;
  f.setup().DnTotalSize = 1000;
  f.setup().InstallSize = 1000;
  f.flags().backup_done = 0;
  f.Make();
  uint32_t now = 1000;
  f.flow().tick = [&] { return now; };
  f.flow().ReconcileItems();
  f.flow().OnDownloadBytes(1000);
  f.flow().UpdateRemainingTime();
  EXPECT_EQ(f.flow().Snapshot().time_label, kTimeLabelBackup);
  f.flags().backup_done = 1;
  f.flow().UpdateRemainingTime();
  EXPECT_EQ(f.flow().Snapshot().time_label, kTimeLabelInstall);

  ASSERT_TRUE(f.flow().StartInstallPhase());
  f.flow().AddRate(1000);  // unpacked
  now = 7000;
  f.flow().AddInstalledBytes(100);
  f.flow().UpdateRemainingTime();
  EXPECT_NE(f.flow().Snapshot().time_text, RemainingTimeText(0)) << "some time left";
  f.flow().AddInstalledBytes(900);
  const UpgradeSnapshot s = f.flow().Snapshot();
  EXPECT_EQ(s.bar_install, 100);
  EXPECT_EQ(s.time_label, kTimeLabelInstall);
  EXPECT_EQ(s.time_text, RemainingTimeText(0));
  // Bytes beyond the total leave the bar where it is.
  f.flow().AddInstalledBytes(500);
  EXPECT_EQ(f.flow().Snapshot().bar_install, 100);
}

// A page whose later steps the test runs by hand, on its own thread.
struct StepsView : IUpgradeView {
  void SetTimer(int, int) override {}
  void KillTimer(int) override {}
  void Repaint(int32_t) override { ++paints; }
  void EnableCloseButton() override {}
  void CallLater(int ms, std::function<void()> fn) override { later.emplace_back(ms, std::move(fn)); }
  bool WorkersEnded() override { return workers_ended; }
  void StepDone(int32_t code) override { done.push_back(code); }
  int paints = 0;
  bool workers_ended = true;
  std::vector<int32_t> done;
  std::vector<std::pair<int, std::function<void()>>> later;
};

// The page's status text as the copy of a package of small files sets it:
// the texts of one period show as one, the last, when the period ends, so
// that the page gets no message and paint per file, and the file the copy
// is at never stays hidden behind an older name.
TEST(StatusText, TextsOfOnePeriodShowAsTheLastAtItsEnd) {
  StepsView view;
  auto page = std::make_shared<platform::RecordingTarget>();
  CSetupInfo setup_info;
  UpgradeConfig cfg;
  cfg.setup_info = &setup_info;
  CUpgradeFlow flow(std::move(cfg), page, &view);
  size_t handled = 0;
  auto deliver = [&] {  // the page's loop: the messages posted since the last call
    const auto posted = page->MessagesOf(WM_UPGRADE_STATUS_TEXT);
    for (; handled < posted.size(); ++handled) flow.HandleMessage(posted[handled]);
  };
  auto period_ends = [&] {
    ASSERT_EQ(view.later.size(), 1u) << "one step at the period's end";
    EXPECT_EQ(view.later[0].first, kStatusTextPeriodMs);
    auto step = std::move(view.later[0].second);
    view.later.clear();
    step();
    deliver();
  };

  flow.SetStatusText("a.bin 설치진행중..");
  deliver();
  EXPECT_EQ(flow.Snapshot().status_text, "a.bin 설치진행중..") << "the first text shows at once";
  for (const char* name : {"b.bin 설치진행중..", "c.bin 설치진행중..", "d.bin 설치진행중.."}) flow.SetStatusText(name);
  deliver();
  EXPECT_EQ(page->Count(WM_UPGRADE_STATUS_TEXT), 1u) << "no message within the period";
  EXPECT_EQ(flow.Snapshot().status_text, "a.bin 설치진행중..");
  period_ends();
  EXPECT_EQ(flow.Snapshot().status_text, "d.bin 설치진행중..") << "the period's last text";
  EXPECT_EQ(view.paints, 2);

  // A period without a new text ends the wait: the next text shows at once.
  period_ends();
  EXPECT_TRUE(view.later.empty());
  flow.SetStatusText(kStatusWaiting);
  deliver();
  EXPECT_EQ(flow.Snapshot().status_text, kStatusWaiting);
  EXPECT_EQ(view.paints, 3);
}

// The page may be taken down (the program ends, the road starts again) while
// the flow's later steps are due (a status period's end, the final decision
// waiting for the card's workers): they run after the flow has gone and must
// find nothing.
TEST(StatusText, StepsDueWhenTheFlowGoesFindNothing) {
  StepsView view;
  view.workers_ended = false;
  auto page = std::make_shared<platform::RecordingTarget>();
  CSetupInfo setup_info;
  UpgradeConfig cfg;
  cfg.setup_info = &setup_info;
  cfg.sync_card = [](const std::string&) { return 0; };
  auto flow = std::make_unique<CUpgradeFlow>(std::move(cfg), page, &view);
  flow->SetStatusText("a.bin 설치진행중..");
  for (const auto& m : page->Messages()) flow->HandleMessage(m);
  const std::pair<uint32_t, platform::WPARAM> ends[] = {
      {WM_DOWNLOAD_THREAD_END, 0}, {WM_DOWNLOAD_THREAD_END, 0}, {WM_INSTALL_THREAD_END, 1}, {WM_INSTALL_THREAD_END, 2}};
  for (const auto& [msg, w] : ends) flow->HandleMessage(platform::Message{msg, w, 0});
  ASSERT_EQ(view.later.size(), 2u) << "the period's end and the decision's next look";
  flow->SetStatusText("b.bin 설치진행중..");
  EXPECT_TRUE(view.done.empty());
  const int paints = view.paints;

  flow.reset();
  view.workers_ended = true;
  for (auto& [ms, step] : view.later) step();
  EXPECT_TRUE(view.done.empty()) << "a decision of a flow that is gone";
  EXPECT_EQ(view.paints, paints);
}

// Jobs told to stop (a failed format shows the completion page, and writes
// the list, at once) still mark their items up to their end: the list is
// saved once more when the last of them has ended, and a run that was not
// stopped, whose completion page writes the list after the ends, is not.
TEST(RunList, SavedAgainWhenTheLastStoppedJobHasEnded) {
  for (const int stopped : {0, 1}) {
    SCOPED_TRACE(stopped ? "stopped" : "not stopped");
    StepsView view;
    auto page = std::make_shared<platform::RecordingTarget>();
    CSetupInfo setup_info;
    Flags flags;
    flags.stop = stopped;
    UpgradeConfig cfg;
    cfg.setup_info = &setup_info;
    cfg.flags = flags.Run();
    cfg.sync_card = [](const std::string&) { return 0; };
    int saves = 0;
    cfg.save_progress = [&saves] { ++saves; };
    CUpgradeFlow flow(std::move(cfg), page, &view);
    const std::pair<uint32_t, platform::WPARAM> ends[] = {
        {WM_DOWNLOAD_THREAD_END, 0}, {WM_DOWNLOAD_THREAD_END, 0}, {WM_INSTALL_THREAD_END, 1}, {WM_INSTALL_THREAD_END, 2}};
    for (size_t i = 0; i < std::size(ends); ++i) {
      EXPECT_EQ(saves, 0) << "before end " << i;
      flow.HandleMessage(platform::Message{ends[i].first, ends[i].second, 0});
    }
    EXPECT_EQ(saves, stopped);
    EXPECT_EQ(view.done.size(), 1u);
  }
}

TEST(DownloadServerUrl, ByCode) {
  ServerTable t;
  for (int i = 1; i <= 9; ++i) t.Set("Download", std::to_string(i), "http://s" + std::to_string(i));
  EXPECT_EQ(GetDownloadServerUrl(t, "3", "1"), "http://s3");
  EXPECT_EQ(GetDownloadServerUrl(t, "", "8"), "http://s8");
  for (const char* other : {"0", "10", "abc", "-2"}) EXPECT_EQ(GetDownloadServerUrl(t, other, "1"), "http://s7") << other;
  // A code without an address of its own gives none, never a relative one.
  t.Set("Download", "4", "");
  t.Set("Download", "5", "down5/_ZARO_Data");
  EXPECT_EQ(GetDownloadServerUrl(t, "4", "1"), "");
  EXPECT_EQ(GetDownloadServerUrl(t, "5", "1"), "");
  t.Set("Download", "5", "HTTPS://s5");
  EXPECT_EQ(GetDownloadServerUrl(t, "5", "1"), "HTTPS://s5");
}

}  // namespace
}  // namespace velor::upgrader
