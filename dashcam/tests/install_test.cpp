// Camwarden's install manager against the local service, real ZIP packages
// and a fake card folder: the list, the space check, the card folder rules,
// damaged and hostile packages, items that fail, a confirmed stop.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "common/platform/paths.h"
#include "common/service/ServerTable.h"
#include "common/service/ZipArchive.h"
#include "dashcam/BlackBoxInfo.h"
#include "dashcam/BlackBoxManager.h"
#include "dashcam/DashcamUserInfo.h"
#include "dashcam/InstallManager.h"
#include "dashcam/SDCardFinder.h"
#include "dashcam/tests/camwarden_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hostile_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
#include "tests/support/zip_builder.h"

namespace velor::camwarden {
namespace {

namespace fs = std::filesystem;
using velor::testing::BuildZip;
using velor::testing::Fault;
using velor::testing::ZipEntry;

// Every regular file below root, as relative paths.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.insert(fs::relative(it->path(), root).string());
  return out;
}

class Install : public CamwardenTest {
 protected:
  void SetUp() override {
    CamwardenTest::SetUp();
    www_ = dir_ / "www";
    fs::create_directories(www_);
    service_->SetCatalogue(www_);
  }

  // A card of the model (and a PC volume holding the download folder) as the
  // finder and the information store know them after start-up.
  void UseCard(const std::string& model, const std::string& card_total = "512M",
               const std::string& pc_free = "100G") {
    CBlackBoxManager::ReleaseAll();
    card_ = SetVolumes({{"card", "removable", "CAM", card_total, "400M"}, {"pc", "fixed", "PC", "200G", pc_free}});
    down_ = dir_ / "pc" / "down";
    work_ = down_ / "Camwarden";
    CBlackBoxManager::GetInstance()->CreateParts();
    CUserInfo::GetInstance()->settings.SetDownloadFolder(down_.string());
    ASSERT_EQ(CSDCardFinder::GetInstance()->FindCard(), 1);
    _CARDSETUPINFO setup;
    setup.Model = model;
    CBlackBoxInfo::GetInstance()->MergeSetupRecord(setup);
    CInstallManager::GetInstance()->SetWaitsForTesting(200, 0);
  }

  // Firmware fw_1.02.zip and safety data sd_13.zip in the catalogue, both
  // ticked.
  _BLACKBOXDOWNLOADINFO Packages() {
    EXPECT_TRUE(BuildZip(www_ / "fw_1.02.zip", {{"firmware.bin", std::string(70000, 'F')},
                                                {"doc/", ""},
                                                {"doc/readme.txt", "read me"}}));
    EXPECT_TRUE(BuildZip(www_ / "sd_13.zip", {{"safe.db", std::string(1000, 'S')}}));
    _BLACKBOXDOWNLOADINFO info;
    info.Terminal_Id = "T-1";
    info.FirmwareSelected = 1;
    info.FirmwareDownloadURL = service_->Url("/fw_1.02.zip");
    info.FirmwareFileName = "fw_1.02.zip";
    info.FirmwareFileSize = std::to_string(fs::file_size(www_ / "fw_1.02.zip"));
    info.SafeRoadSelected = 1;
    info.SafeRoadFileURL = service_->Url("/sd_13.zip");
    info.SafeRoadFileName = "sd_13.zip";
    info.SafeRoadFileSize = std::to_string(fs::file_size(www_ / "sd_13.zip"));
    return info;
  }

  // Firmware "<stem>.zip" holding firmware.bin and the card program "<stem>",
  // both ticked: two items whose names want the same working folder.
  _BLACKBOXDOWNLOADINFO PackageAndFile(const std::string& stem) {
    EXPECT_TRUE(BuildZip(www_ / (stem + ".zip"), {{"firmware.bin", "the firmware"}}));
    std::ofstream(www_ / stem) << "the card program";
    _BLACKBOXDOWNLOADINFO info;
    info.FirmwareSelected = 1;
    info.FirmwareDownloadURL = service_->Url("/" + stem + ".zip");
    info.FirmwareFileName = stem + ".zip";
    info.EtcSelected = 1;
    info.EtcDownLoadURL = service_->Url("/" + stem);
    info.EtcFileName = stem;
    return info;
  }

  fs::path www_;
  fs::path card_;
  fs::path down_;
  fs::path work_;  // the program's own working folder in the download folder
};

TEST_F(Install, ListFollowsTheTickedItems) {
  UseCard("DASH-R2");
  // `etc_named`: what the download information names of the card program
  // ("both": an address and a file name); without both the card program is
  // not offered, and a tick of it (the card lacks its program) adds nothing.
  struct Case {
    int fw, sd, pc, etc;
    std::string etc_named;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {1, 1, 0, 0, "both", {"602", "105"}},
      {1, 1, 0, 1, "both", {"602", "105", "607"}},
      {1, 1, 0, 1, "none", {"602", "105"}},
      {1, 1, 0, 1, "address", {"602", "105"}},
      {1, 1, 0, 1, "name", {"602", "105"}},
      {0, 0, 1, 0, "both", {"603"}},
      {1, 1, 1, 1, "both", {"602", "105", "603", "607"}},
      {0, 0, 0, 1, "none", {}},
      {0, 0, 0, 0, "both", {}},
  };
  for (const Case& c : cases) {
    _BLACKBOXDOWNLOADINFO info;
    info.FirmwareSelected = c.fw;
    info.SafeRoadSelected = c.sd;
    info.PCViewerSelected = c.pc;
    info.EtcSelected = c.etc;
    info.FirmwareDownloadURL = service_->Url("/fw.zip");
    info.FirmwareFileName = "fw.zip";
    info.FirmwareFileSize = "3000000000";
    info.SafeRoadFileURL = service_->Url("/sd.bin");
    info.SafeRoadFileName = "sd.bin";
    info.SafeRoadFileSize = "12ab";
    info.PCViewerDownloadURL = service_->Url("/viewer.exe");
    info.PCViewerFileName = "viewer.exe";
    info.PCViewerFileSize = " 77 ";
    if (c.etc_named != "name") info.EtcDownLoadURL = service_->Url("/Cardlift.exe");
    if (c.etc_named != "address") info.EtcFileName = "Cardlift.exe";
    if (c.etc_named == "none") info.EtcDownLoadURL = info.EtcFileName = "";
    info.EtcFileVersion = "1.0";
    CInstallManager* im = CInstallManager::GetInstance();
    im->BuildDownloadList(info);
    std::vector<std::string> codes;
    for (const _DOWNLOADITEM& item : im->items()) {
      codes.push_back(item.ContentsType);
      EXPECT_EQ(item.RunAfter, item.ContentsType == "603" ? 1 : 0);
      EXPECT_EQ(item.InstallSize, 0u);
      if (item.ContentsType == "602") { EXPECT_EQ(item.DownSize, 3000000000); }
      if (item.ContentsType == "105") { EXPECT_EQ(item.DownSize, 0); }
      if (item.ContentsType == "603") { EXPECT_EQ(item.DownSize, 77); }
      if (item.ContentsType == "607") { EXPECT_EQ(item.FileName, "Cardlift.exe"); }
    }
    EXPECT_EQ(codes, c.codes) << "fw " << c.fw << " sd " << c.sd << " pc " << c.pc << " etc " << c.etc
                              << " named: " << c.etc_named;
  }
}

TEST_F(Install, SpaceCheckTexts) {
  struct Case {
    const char* name;
    std::string card_total, pc_free;
    std::string fw_size, sd_size;
    bool fits;
    std::string text;
  };
  const std::string mb60 = std::to_string(60ull << 20);
  const Case cases[] = {
      {"600 MB on a 512 MB card", "512M", "100G", std::to_string(600ull << 20), "0", false,
       "메모리 용량이 부족합니다."},
      {"10 MB kept free on the card", "512M", "100G", std::to_string(502ull << 20) + "", "1", false,
       "메모리 용량이 부족합니다."},
      {"60 MB with 100 MB free", "4G", "100M", mb60, "0", false,
       "안정적인 다운로드를 위해서는 ROOT 드라이브의 여유공간이 부족합니다.\r\n\r\n필요한 디스크 용량 - "
       "120.00MB\r\n드라이브 남은 용량 - 100.00MB\r\n20.00MB가 더 필요합니다.\r\n\r\n런쳐의 환경설정에서 다운로드 "
       "경로를 변경해 주세요."},
      {"twice the list fits exactly", "4G", "120M", mb60, "0", true, ""},
      {"fits", "4G", "100G", mb60, std::to_string(10ull << 20), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseCard("DASH-R2", c.card_total, c.pc_free);
    _BLACKBOXDOWNLOADINFO info;
    info.FirmwareSelected = 1;
    info.FirmwareDownloadURL = service_->Url("/fw.zip");
    info.FirmwareFileName = "fw.zip";
    info.FirmwareFileSize = c.fw_size;
    info.SafeRoadSelected = 1;
    info.SafeRoadFileURL = service_->Url("/sd.bin");
    info.SafeRoadFileName = "sd.bin";
    info.SafeRoadFileSize = c.sd_size;
    CInstallManager::GetInstance()->BuildDownloadList(info);
    ScriptedMessageBox boxes(kMbResultOk);
    EXPECT_EQ(CInstallManager::GetInstance()->CheckSpace(), c.fits);
    const auto questions = boxes.Questions();
    if (c.fits) {
      EXPECT_TRUE(questions.empty());
      continue;
    }
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].kind, kMbOk);
    std::string want = c.text;
    if (const size_t at = want.find("ROOT"); at != std::string::npos) want.replace(at, 4, (dir_ / "pc").string() + "/");
    EXPECT_EQ(questions[0].text, want);
  }
}

TEST_F(Install, CardFolderRules) {
  struct Case {
    std::string model;
    std::string existing;  // a folder the card has already
    std::string firmware, safety;
  };
  const Case cases[] = {
      {"DASH-R2", "", "firmware.bin", "safe.db"},
      {"DASH-R1", "", "firmware.bin", "safe.db"},
      {"DASH-U1", "", "Update/firmware.bin", "안전데이터/safe.db"},
      {"DASH-U1", "UPDATE", "UPDATE/firmware.bin", "안전데이터/safe.db"},  // the card's own case is kept
      {"dash-r2", "", "firmware.bin", "안전데이터/safe.db"},               // models compare exactly
      {"ZN_K7", "", "firmware.bin", "안전데이터/safe.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " " + c.existing);
    UseCard(c.model);
    if (!c.existing.empty()) fs::create_directories(card_ / c.existing);
    CInstallManager* im = CInstallManager::GetInstance();
    im->BuildDownloadList(Packages());
    ASSERT_EQ(im->DownloadAll(nullptr), kCwOk);
    // The packages are unpacked into their folders and deleted.
    EXPECT_FALSE(fs::exists(work_ / "fw_1.02.zip"));
    EXPECT_FALSE(fs::exists(work_ / "sd_13.zip"));
    EXPECT_EQ(dir_.Read((work_ / "fw_1.02" / "doc" / "readme.txt").string()), "read me");
    EXPECT_EQ(im->items()[0].LocalPath, (work_ / "fw_1.02").string());
    EXPECT_EQ(im->InstallToCard(), kCwInstallDone);
    const fs::path fw_dir = fs::path(c.firmware).parent_path();
    EXPECT_EQ(FilesBelow(card_), (std::set<std::string>{c.firmware, c.safety, (fw_dir / "doc/readme.txt").string()}));
    EXPECT_EQ(dir_.Read((card_ / c.firmware).string()), std::string(70000, 'F'));
    EXPECT_EQ(im->items()[0].InstallSize, 70000u + 7u);
    EXPECT_EQ(im->items()[1].InstallSize, 1000u);
    fs::remove_all(card_);
    fs::create_directories(card_);
  }
}

TEST_F(Install, DamagedAndHostilePackagesAreRefused) {
  // A stored entry whose bytes change after packing: the CRC no longer fits.
  const fs::path bad_crc = dir_ / "crc.zip";
  ASSERT_TRUE(BuildZip(bad_crc, {{"data.bin", "0123456789abcdefghij", 0, true}}));
  std::string bytes = dir_.Read(bad_crc.string());
  bytes[bytes.find("0123456789") + 3] = 'X';
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;  // empty: the raw bytes below
    std::string raw;
    int32_t code;
  };
  const Case cases[] = {
      {"bad CRC", {}, bytes, kCwUnzipError},
      {"not a ZIP", {}, "this is no archive", kCwUnzipError},
      {"climbs out", {{"ok.txt", "ok"}, {"../evil.txt", "evil"}}, "", kCwExtractNoTarget},
      {"climbs out by backslash", {{"a\\..\\..\\evil.txt", "evil"}}, "", kCwExtractNoTarget},
      {"absolute", {{"/tmp/evil.txt", "evil"}}, "", kCwExtractNoTarget},
      {"symbolic link", {{"link", "../../..", 0120777}}, "", kCwExtractNoTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseCard("DASH-R2");
    if (c.entries.empty()) {
      std::ofstream(www_ / "fw_1.02.zip", std::ios::binary | std::ios::trunc) << c.raw;
    } else {
      fs::remove(www_ / "fw_1.02.zip");
      ASSERT_TRUE(BuildZip(www_ / "fw_1.02.zip", c.entries));
    }
    _BLACKBOXDOWNLOADINFO info;
    info.FirmwareSelected = 1;
    info.FirmwareDownloadURL = service_->Url("/fw_1.02.zip");
    info.FirmwareFileName = "fw_1.02.zip";
    CInstallManager* im = CInstallManager::GetInstance();
    im->BuildDownloadList(info);
    EXPECT_EQ(im->DownloadAll(nullptr), c.code);
    EXPECT_FALSE(fs::exists(work_ / "fw_1.02.zip"));  // deleted whatever the unpack gave
    EXPECT_FALSE(fs::exists(work_ / "evil.txt"));
    EXPECT_FALSE(fs::exists(down_ / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "pc" / "evil.txt"));
    EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
    EXPECT_FALSE(fs::exists(work_ / "fw_1.02" / "link"));
    // Nothing of it reaches the card.
    EXPECT_EQ(im->InstallToCard(), c.code);
    EXPECT_TRUE(FilesBelow(card_).empty());
  }
}

TEST_F(Install, ItemNamesMustBeBareNames) {
  UseCard("DASH-R2");
  ASSERT_TRUE(BuildZip(www_ / "fw.zip", {{"a.bin", "a"}}));
  for (const std::string name : {"../fw.zip", "sub/fw.zip", "sub\\fw.zip", ".zip", "..", "...zip", "..zip"}) {
    SCOPED_TRACE(name);
    service_->ClearJournal();
    _BLACKBOXDOWNLOADINFO info;
    info.FirmwareSelected = 1;
    info.FirmwareDownloadURL = service_->Url("/fw.zip");
    info.FirmwareFileName = name;
    CInstallManager* im = CInstallManager::GetInstance();
    im->BuildDownloadList(info);
    EXPECT_EQ(im->DownloadAll(nullptr), kCwFileOpenFailed);
    EXPECT_TRUE(service_->Journal().empty());
    EXPECT_EQ(im->InstallToCard(), kCwFileOpenFailed);
    EXPECT_TRUE(FilesBelow(card_).empty());
  }
  EXPECT_TRUE(FilesBelow(dir_ / "pc").empty());
}

// The server names the items; their working folders are the program's own,
// never a folder of the user's in the download folder (nor one named like
// the program's that it did not make).
TEST_F(Install, ItemNamesNeverEmptyAFolderOfTheUsers) {
  UseCard("DASH-R2");
  const std::vector<std::pair<std::string, std::string>> mine = {
      {"Documents/mine.txt", "mine"}, {".cache/keep.txt", "cached"}, {"Documents.zip", "my own archive"},
      {"Camwarden/own.txt", "a folder of the user's named like the program"}, {"viewer/v.txt", "mine too"}};
  for (const auto& [rel, bytes] : mine) dir_.Write((down_ / rel).string(), bytes);
  for (const std::string name : {"Documents.zip", ".cache.zip", "Camwarden.zip", "viewer", "Documents"}) {
    SCOPED_TRACE(name);
    if (name.ends_with(".zip")) {
      ASSERT_TRUE(BuildZip(www_ / name, {{"payload.bin", "from the server"}}));
    } else {
      std::ofstream(www_ / name) << "from the server";
    }
    _BLACKBOXDOWNLOADINFO info;
    info.FirmwareSelected = 1;
    info.FirmwareDownloadURL = service_->Url("/" + name);
    info.FirmwareFileName = name;
    CInstallManager* im = CInstallManager::GetInstance();
    im->BuildDownloadList(info);
    EXPECT_EQ(im->DownloadAll(nullptr), kCwOk);
    for (const auto& [rel, bytes] : mine) EXPECT_EQ(dir_.Read((down_ / rel).string()), bytes) << rel;
    const fs::path local = im->items()[0].LocalPath;
    EXPECT_EQ(local.parent_path(), down_ / "Camwarden (2)");
    EXPECT_TRUE(fs::is_regular_file(down_ / "Camwarden (2)" / ".camwarden-work"));
    EXPECT_TRUE(fs::exists(local / (name.ends_with(".zip") ? "payload.bin" : name)));
  }
}

// The card copy never writes outside the card through its links, whatever
// the names of the unpacked files.
TEST_F(Install, CardCopyStaysOnTheCard) {
  const auto& names = velor::testing::HostileTree::Names();
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string at = std::to_string(i);
    velor::testing::HostileTree tree(dir_ / ("h" + at));
    dir_.Write("s" + at + "/" + paths::ToSlashes(names[i]), "from the package");
    const std::string before = tree.Snapshot();
    uint64_t counter = 0;
    CInstallManager::GetInstance()->CopyTree(dir_ / ("s" + at), tree.card(), "", counter);
    EXPECT_EQ(tree.Snapshot(), before);
  }
}

// A card folder that is a link to a PC folder, planted before the install
// at each level or swapped in while the install runs: the copy reaches every
// name from the card's root and follows no link, so nothing outside the card
// changes; the install ends with 7002, or done with every file on the card.
TEST_F(Install, FolderLinksNeverLeadTheCardCopyOffTheCard) {
  std::vector<ZipEntry> entries;
  std::set<std::string> expected;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "many/f" + std::to_string(i) + ".db";
    entries.push_back({name, "safety " + std::to_string(i)});
    expected.insert(name);
  }
  entries.push_back({"many/sub/deep.db", "deep"});
  expected.insert("many/sub/deep.db");
  const fs::path outside = dir_ / "pc" / "outside";
  dir_.Write((outside / "victim.txt").string(), "victim");

  auto install = [&](const std::function<void()>& before_copy) {
    UseCard("ZN_K7");
    EXPECT_TRUE(BuildZip(www_ / "sd_13.zip", entries));
    _BLACKBOXDOWNLOADINFO info;
    info.SafeRoadSelected = 1;
    info.SafeRoadFileURL = service_->Url("/sd_13.zip");
    info.SafeRoadFileName = "sd_13.zip";
    CInstallManager* im = CInstallManager::GetInstance();
    im->BuildDownloadList(info);
    EXPECT_EQ(im->DownloadAll(nullptr), kCwOk);
    before_copy();
    return im->InstallToCard();
  };
  const std::string before = velor::testing::TreeSnapshot(outside);

  // Planted before the run: refused, whatever level.
  for (const std::string level : {"", "안전데이터", "안전데이터/many", "안전데이터/many/sub"}) {
    SCOPED_TRACE("a link at the card's " + (level.empty() ? std::string("root") : level));
    fs::path link;
    const int32_t result = install([&] {
      link = level.empty() ? card_.parent_path() / card_.filename() : card_ / level;
      if (link.filename().empty()) link = link.parent_path();
      fs::remove_all(card_);
      fs::create_directories(link.parent_path());
      fs::create_directory_symlink(outside, link);
    });
    EXPECT_EQ(result, kCwCopyFailed);
    EXPECT_EQ(velor::testing::TreeSnapshot(outside), before);
    fs::remove(link);
    fs::create_directories(card_);
  }

  // Swapped back and forth while the copy runs.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::unique_ptr<velor::testing::FolderSwapper> swapper;
    const int32_t result = install([&] {
      fs::remove_all(card_);
      fs::create_directories(card_ / "안전데이터/many");
      swapper = std::make_unique<velor::testing::FolderSwapper>(card_ / "안전데이터/many", outside);
      while (swapper->swaps() == 0) std::this_thread::yield();
    });
    swapper->Stop();
    EXPECT_EQ(velor::testing::TreeSnapshot(outside), before);
    if (result == kCwInstallDone) {
      // When the copy made the folder again while the link was away, the
      // swapper cannot put the real one back and leaves it beside, as
      // "many.moved", with the files written before: those are the copy's
      // too.
      std::set<std::string> found;
      for (const std::string& name : FilesBelow(card_ / "안전데이터"))
        found.insert(name.starts_with("many.moved/") ? "many/" + name.substr(11) : name);
      EXPECT_EQ(found, expected) << "done, but files are missing";
    } else {
      EXPECT_EQ(result, kCwCopyFailed);
    }
  }
}

// What a killed install left in a card folder (its hidden temporaries) goes
// with the next install into that folder; a user's own hidden file stays.
TEST_F(Install, TheNextInstallClearsWhatAKilledOneLeft) {
  UseCard("ZN_K7");
  dir_.Write((card_ / "안전데이터/.safe.db.4711.tmp").string(), "half of a killed copy");
  dir_.Write((card_ / "안전데이터/.notes.tmp").string(), "the user's");
  CInstallManager* im = CInstallManager::GetInstance();
  im->BuildDownloadList(Packages());
  ASSERT_EQ(im->DownloadAll(nullptr), kCwOk);
  EXPECT_EQ(im->InstallToCard(), kCwInstallDone);
  EXPECT_EQ(FilesBelow(card_ / "안전데이터"), (std::set<std::string>{".notes.tmp", "safe.db"}));
}

TEST_F(Install, FailedItemsAreNeverInstalled) {
  struct Case {
    const char* name;
    const char* failing;  // catalogue path that answers 404
    int32_t download;     // DownloadAll
    int32_t install;      // InstallToCard
    std::set<std::string> card;
  };
  const Case cases[] = {
      {"firmware fails, the others install", "/fw_1.02.zip", kCwOk, kCwNotFound, {"안전데이터/safe.db", "Cardlift.exe"}},
      {"card program fails: no leftover copied", "/Cardlift.exe", kCwOk, kCwNotFound,
       {"Update/firmware.bin", "Update/doc/readme.txt", "안전데이터/safe.db"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseCard("DASH-U1");
    service_->ClearFaults();
    service_->InjectFault(c.failing, Fault::Status(404));
    // What earlier runs left in the working folder.
    dir_.Write("pc/down/Camwarden/.camwarden-work", "");
    dir_.Write("pc/down/Camwarden/fw_1.02/old_firmware.bin", "old");
    dir_.Write("pc/down/Camwarden/Cardlift.exe/Cardlift.exe", "old card program");
    std::ofstream(www_ / "Cardlift.exe") << "new card program";
    _BLACKBOXDOWNLOADINFO info = Packages();
    info.EtcSelected = 1;
    info.EtcDownLoadURL = service_->Url("/Cardlift.exe");
    info.EtcFileName = "Cardlift.exe";
    CInstallManager* im = CInstallManager::GetInstance();
    im->BuildDownloadList(info);
    EXPECT_EQ(im->DownloadAll(nullptr), c.download);
    EXPECT_EQ(im->InstallToCard(), c.install);
    EXPECT_EQ(FilesBelow(card_), c.card);
    EXPECT_FALSE(fs::exists(work_ / "fw_1.02" / "old_firmware.bin"));
    fs::remove_all(card_);
    fs::create_directories(card_);
  }

  // Every item failing: the first failure's code, and no install.
  UseCard("DASH-R2");
  service_->ClearFaults();
  service_->InjectFault("/fw_1.02.zip", Fault::Status(403));
  service_->InjectFault("/sd_13.zip", Fault::Status(404));
  CInstallManager* im = CInstallManager::GetInstance();
  im->BuildDownloadList(Packages());
  EXPECT_EQ(im->DownloadAll(nullptr), kCwForbidden);
}

// A package and a plain file that want the same working folder ("fw.zip"
// unpacks where "fw" is kept) each keep their own: both reach the card.
TEST_F(Install, ItemsOfOneRunKeepTheirOwnFolders) {
  UseCard("DASH-R2");
  CInstallManager* im = CInstallManager::GetInstance();
  im->BuildDownloadList(PackageAndFile("fw_1.02.04"));
  ASSERT_EQ(im->DownloadAll(nullptr), kCwOk);
  EXPECT_NE(im->items()[0].LocalPath, im->items()[1].LocalPath);
  EXPECT_EQ(im->InstallToCard(), kCwInstallDone);
  EXPECT_EQ(FilesBelow(card_), (std::set<std::string>{"firmware.bin", "fw_1.02.04"}));
  EXPECT_EQ(dir_.Read((card_ / "firmware.bin").string()), "the firmware");
}

// A server's name that is the working folder's mark names an item's folder
// like any other: the mark stays, and run after run the same working folder
// serves.
TEST_F(Install, AServerNameNeverStandsForTheWorkingFoldersMark) {
  UseCard("DASH-R2");
  const _BLACKBOXDOWNLOADINFO info = PackageAndFile(".camwarden-work");
  CInstallManager* im = CInstallManager::GetInstance();
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    im->BuildDownloadList(info);
    ASSERT_EQ(im->DownloadAll(nullptr), kCwOk);
    EXPECT_TRUE(fs::is_regular_file(work_ / ".camwarden-work"));
    for (const _DOWNLOADITEM& item : im->items()) EXPECT_EQ(fs::path(item.LocalPath).parent_path(), work_);
    EXPECT_EQ(im->InstallToCard(), kCwInstallDone);
    EXPECT_EQ(FilesBelow(card_), (std::set<std::string>{"firmware.bin", ".camwarden-work"}));
  }
  EXPECT_FALSE(fs::exists(down_ / "Camwarden (2)"));
}

TEST_F(Install, CardProgramOfThisRunIsCopied) {
  UseCard("DASH-R2");
  std::ofstream(www_ / "Cardlift.exe") << "new card program";
  dir_.Write("pc/down/Camwarden/.camwarden-work", "");
  dir_.Write("pc/down/Camwarden/Cardlift.exe/stale.dll", "old");
  _BLACKBOXDOWNLOADINFO info;
  info.EtcSelected = 1;
  info.EtcDownLoadURL = service_->Url("/Cardlift.exe");
  info.EtcFileName = "Cardlift.exe";
  CInstallManager* im = CInstallManager::GetInstance();
  im->BuildDownloadList(info);
  ASSERT_EQ(im->DownloadAll(nullptr), kCwOk);
  EXPECT_EQ(im->InstallToCard(), kCwInstallDone);
  EXPECT_EQ(FilesBelow(card_), (std::set<std::string>{"Cardlift.exe"}));
  EXPECT_EQ(dir_.Read((card_ / "Cardlift.exe").string()), "new card program");
}

TEST_F(Install, ViewerOnlyIsDownloadedButNeverCopied) {
  UseCard("DASH-R2");
  std::ofstream(www_ / "viewer.exe") << "viewer";
  _BLACKBOXDOWNLOADINFO info;
  info.PCViewerSelected = 1;
  info.PCViewerDownloadURL = service_->Url("/viewer.exe");
  info.PCViewerFileName = "viewer.exe";
  CInstallManager* im = CInstallManager::GetInstance();
  im->BuildDownloadList(info);
  ASSERT_EQ(im->DownloadAll(nullptr), kCwOk);
  EXPECT_EQ(dir_.Read((work_ / "viewer.exe" / "viewer.exe").string()), "viewer");
  EXPECT_EQ(im->items()[0].LocalPath, (work_ / "viewer.exe").string());
  EXPECT_EQ(im->InstallToCard(), kCwInstallDone);
  EXPECT_TRUE(FilesBelow(card_).empty());
}

// An empty list: nothing ticked with the card program already on the card,
// or only items ticked that the service names no file for (an address
// without a file name, a name without an address). The run is no download:
// no install is ever reported for it, and its code is the table's "not
// found", never one outside the table.
TEST_F(Install, AnEmptyListIsNoDownload) {
  UseCard("DASH-R2");
  _BLACKBOXDOWNLOADINFO unnamed;
  unnamed.FirmwareSelected = 1;
  unnamed.FirmwareVersion = "9.99.99";
  unnamed.FirmwareDownloadURL = service_->Url("/fw.zip");
  unnamed.SafeRoadSelected = 1;
  unnamed.SafeRoadFileName = "sd.zip";
  for (const _BLACKBOXDOWNLOADINFO& info : {_BLACKBOXDOWNLOADINFO{}, unnamed}) {
    CInstallManager* im = CInstallManager::GetInstance();
    im->BuildDownloadList(info);
    ASSERT_EQ(im->count(), 0);
    EXPECT_EQ(im->DownloadAll(nullptr), kCwNotFound);
    EXPECT_TRUE(service_->Journal().empty());
    EXPECT_TRUE(FilesBelow(card_).empty());
  }
}

TEST_F(Install, CopyFailureEndsWith7002) {
  UseCard("ZN_K7");
  // A file where the safety-data folder must go.
  std::ofstream(card_ / "안전데이터") << "in the way";
  CInstallManager* im = CInstallManager::GetInstance();
  im->BuildDownloadList(Packages());
  ASSERT_EQ(im->DownloadAll(nullptr), kCwOk);
  EXPECT_EQ(im->InstallToCard(), kCwCopyFailed);
  EXPECT_TRUE(fs::exists(card_ / "firmware.bin"));  // the item before it went in

  // A card pulled before the install: nothing is made where it was.
  fs::remove_all(card_);
  EXPECT_EQ(im->InstallToCard(), kCwCopyFailed);
  EXPECT_FALSE(fs::exists(card_));

  // An item folder that is gone.
  fs::remove_all(work_ / "fw_1.02");
  uint64_t counter = 0;
  EXPECT_EQ(im->CopyTree(work_ / "fw_1.02", dir_.path(), "x", counter), 0);
}

TEST_F(Install, ConfirmedStopSkipsTheRest) {
  UseCard("DASH-R2");
  _BLACKBOXDOWNLOADINFO info = Packages();
  service_->InjectFault("/fw_1.02.zip", Fault::Stall(-1, 1));
  CInstallManager* im = CInstallManager::GetInstance();
  im->BuildDownloadList(info);
  CUserInfo* user = CUserInfo::GetInstance();
  std::thread stopper([&] {
    ASSERT_TRUE(service_->WaitForRequests("/fw_1.02.zip", 1, 5000));
    // The stop button: pause, the member confirms, pause off.
    user->PauseFlag = 1;
    user->StopFlag = 1;
    user->PauseFlag = 0;
  });
  EXPECT_EQ(im->DownloadAll(nullptr), kCwStopped);
  stopper.join();
  service_->ReleaseStalls();
  EXPECT_TRUE(im->StopConfirmed());
  EXPECT_TRUE(service_->JournalFor("/sd_13.zip").empty());
  EXPECT_EQ(im->items()[0].Result, kCwStopped);
  EXPECT_EQ(im->items()[1].Result, 0);
  EXPECT_FALSE(fs::exists(work_ / "fw_1.02.zip"));

  // A stop confirmed before the first item (during the space check): no
  // request at all.
  service_->ClearFaults();
  service_->ClearJournal();
  EXPECT_EQ(im->DownloadAll(nullptr), kCwStopped);
  EXPECT_TRUE(im->StopConfirmed());
  EXPECT_TRUE(service_->Journal().empty());

  // With the flag down the run goes through.
  user->StopFlag = 0;
  EXPECT_EQ(im->DownloadAll(nullptr), kCwOk);
  EXPECT_FALSE(im->StopConfirmed());
}

// The stop question opened while the last package unpacked stands when the
// install begins: the install waits for the answer before its first copy.
// 예 leaves the card as it was and the run is a stop, in the result and in
// every row of the usage log; 취소 lets every item onto the card. (The
// window shows the question; here the flags stand for it.)
TEST_F(Install, AStopQuestionOpenAtTheInstallIsAnsweredBeforeAnyCopy) {
  service_->Route("GET", "/Services/Log/BLackBox", [](const velor::testing::JournalEntry&) {
    velor::testing::Answer a;
    a.content_type = "text/xml";
    a.body = "<?xml version=\"1.0\"?><r><status>OK</status></r>";
    return a;
  });
  CUserInfo* user = CUserInfo::GetInstance();
  user->user_id = "hong";
  const struct {
    bool stop;
    int32_t result;
    const char* rcode;
  } cases[] = {{true, kCwStopped, "7014"}, {false, kCwInstallDone, "7000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stop ? "예" : "취소");
    UseCard("DASH-R2");
    fs::remove_all(card_);
    fs::create_directories(card_);
    service_->ClearJournal();
    CInstallManager* im = CInstallManager::GetInstance();
    im->BuildDownloadList(Packages());
    ASSERT_EQ(im->DownloadAll(nullptr), kCwOk);
    user->PauseFlag = 1;  // the question is open
    auto install = std::async(std::launch::async, [im] { return im->InstallToCard(); });
    // Held: the question's time is the member's, and nothing is copied in it.
    EXPECT_EQ(install.wait_for(std::chrono::milliseconds(velor::testing::WaitCeilingMs(300))),
              std::future_status::timeout);
    EXPECT_TRUE(FilesBelow(card_).empty());
    // The answer, as the window gives it: the stop first, then the pause off.
    user->StopFlag = c.stop ? 1 : 0;
    user->PauseFlag = 0;
    const int32_t result = install.get();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(im->StopConfirmed(), c.stop);
    if (c.stop) {
      EXPECT_TRUE(FilesBelow(card_).empty());
    } else {
      EXPECT_EQ(FilesBelow(card_), (std::set<std::string>{"firmware.bin", "doc/readme.txt", "safe.db"}));
    }
    user->PostUsageLog(result);
    const auto rows = service_->JournalFor("/Services/Log/BLackBox");
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
      EXPECT_EQ(row.Field("Rcode").value_or(""), c.rcode) << row.query;
      EXPECT_EQ(row.Field("InstallSize").value_or("") == "0", c.stop) << row.query;
    }
    user->StopFlag = 0;
  }
}

TEST_F(Install, UnpackEmptiesItsFolderFirst) {
  UseCard("DASH-R2");
  ASSERT_TRUE(BuildZip(dir_ / "p.zip", {{"new.bin", "new"}, {"sub/", ""}}));
  dir_.Write("out/stale.bin", "old");
  dir_.Write("out/sub/stale.bin", "old");
  fs::create_directory_symlink(dir_ / "keep", dir_ / "out" / "link");
  dir_.Write("keep/mine.txt", "not the unpack's");
  EXPECT_EQ(CInstallManager::GetInstance()->UnpackArchive(dir_ / "p.zip", dir_ / "out"), kCwOk);
  EXPECT_EQ(FilesBelow(dir_ / "out"), (std::set<std::string>{"new.bin"}));
  EXPECT_EQ(dir_.Read("keep/mine.txt"), "not the unpack's");  // a link is removed, never followed
}

// A card copy that fails midway (here: the file-size limit, as a full card
// or a pulled one would) keeps the file it was to replace, whole and alone.
TEST(CamwardenCardCopy, AFailedCopyKeepsTheOldCardFileWhole) {
  velor::testing::TempDir dir;
  dir.Write("src/FW_BIG.bin", std::string(256 * 1024, 'N'));
  dir.Write("card/FW_BIG.bin", "the old firmware");
  EXPECT_EQ(velor::testing::RunWithFileSizeLimit(64 * 1024,
                                                 [&] {
                                                   uint64_t counter = 0;
                                                   return CInstallManager::GetInstance()->CopyTree(
                                                              dir / "src", dir / "card", "", counter) == 0
                                                              ? 0
                                                              : 1;
                                                 }),
            0)
      << "the copy reports its failure";
  EXPECT_EQ(dir.Read("card/FW_BIG.bin"), "the old firmware");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "card"), fs::directory_iterator()), 1);
}

TEST_F(Install, ExtractionRetriesABlockedTarget) {
  const fs::path zip_path = dir_ / "p.zip";
  ASSERT_TRUE(BuildZip(zip_path, {{"a.bin", "payload"}}));
  ZipCodes codes = CamwardenZipCodes();
  codes.create_retry_ms = 400;
  for (const bool cleared : {true, false}) {
    SCOPED_TRACE(cleared ? "cleared within the wait" : "still blocked");
    const fs::path out = dir_ / (cleared ? "out1" : "out2");
    // A folder in the target's place stands for a file another program holds.
    fs::create_directories(out / "a.bin");
    CZipArchive zip(codes);
    ASSERT_EQ(zip.Open(zip_path), CZipArchive::OpenResult::kOk);
    std::thread other([&] {
      if (!cleared) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      fs::remove(out / "a.bin");
    });
    uint32_t err = 0;
    const int rc = zip.ExtractFile(0, &out, err, true, nullptr, CInstallManager::kExtractBuffer);
    other.join();
    EXPECT_EQ(rc, cleared ? kCwOk : kCwExtractCreateFailed);
    if (cleared) { EXPECT_EQ(dir_.Read((out / "a.bin").string()), "payload"); }
  }
}

}  // namespace
}  // namespace velor::camwarden
