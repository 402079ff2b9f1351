// A card whose application folder is a link leading off the card, under every
// spelling of the install path: each user of the application root fails as
// it does without one, and the folder the link leads to stays as it was.
#include <gtest/gtest.h>

#include <fstream>

#include "common/device/ItemPlacesOfRun.h"
#include "common/device/StateFiles.h"
#include "common/device/tests/run_fixture.h"
#include "common/platform/files.h"
#include "common/platform/text.h"
#include "common/service/ItemFolders.h"
#include "tests/support/zip_builder.h"
#include "upgrader/dialogs/FirmwareWorker.h"
#include "upgrader/jobs/UpgradeFlow.h"
#include "upgrader/pages/CompleteModel.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;

// Every file and link below root with its bytes or target.
std::string Snapshot(const fs::path& root) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out += fs::relative(e.path(), root).string();
    if (e.is_symlink()) {
      out += " -> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      out += " = " + platform::ReadFileBounded(e.path(), 1 << 20).value_or("?");
    }
    out += '\n';
  }
  return out;
}

class AppRootTest : public RunTest {
 protected:
  // The folder a card's link leads to, made afresh.
  void MakeDecoy() {
    fs::remove_all(decoy_);
    fs::create_directories(decoy_ / "velor3d");
    dir_.Write("outside/QLUpdate.cfg", std::string("\xFF\xFE", 2) + text::Utf8ToUtf16LeBytes("[RENAME]a.bin:b.bin"));
    dir_.Write("outside/a.bin", "the decoy's own file");
    dir_.Write("outside/b.bin", "another");
  }

  // The firmware worker with the application root as the firmware offer
  // hands it over, its package unpacked from the PC's firmware folder.
  int32_t CopyFirmware() {
    upgrader::FirmwareWorkerConfig cfg;
    cfg.job.file_name = "fw.zip";
    cfg.job.card_folder = CFileManager::GetInstance()->GetAppRoot();
    cfg.target_folder = (dir_ / "pc/Firmware").string();
    fs::create_directories(cfg.target_folder);
    EXPECT_TRUE(BuildZip(dir_ / "pc/Firmware/fw.zip", {{"a.bin", "firmware"}, {"sub/new.bin", "new"}}));
    upgrader::CFirmwareWorker worker(cfg);
    return worker.CopyFirmware();
  }

  fs::path decoy_ = dir_ / "outside";
};

TEST_F(AppRootTest, AnApplicationFolderLeadingOffTheCardIsNoRoot) {
  struct Case {
    const char* install_path;
    int android;
    const char* link;  // below the card, leading to the decoy
  };
  const Case cases[] = {
      {"\\v3ds", 0, "v3ds"},
      {"v3ds\\", 0, "v3ds"},
      {"\\v3ds\\.", 0, "v3ds"},
      {"\\\\V3DS\\\\", 0, "v3ds"},
      {".\\v3ds", 0, "v3ds"},
      {"\\v3ds\\maps", 0, "v3ds"},
      {"\\", 1, "Android/data/com.quenlow.marlo.velor3d/files"},
      {"\\v3ds", 1, "Android"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.install_path + std::string(c.android ? " (phone)" : ""));
    MakeDecoy();
    fs::remove_all(card_);
    fs::create_directories(fs::path(card_ + c.link).parent_path());
    fs::create_directory_symlink(decoy_, card_ + c.link);
    state().connected_devices[0].bAndroid = c.android;
    parser().RecentInstallPath = c.install_path;
    const std::string before = Snapshot(decoy_);

    CFileManager& fm = *CFileManager::GetInstance();
    EXPECT_EQ(fm.GetAppRoot(), "");
    const size_t asked = box_->Questions().size();
    EXPECT_EQ(CopyFirmware(), 3044);
    EXPECT_EQ(box_->Questions().size(), asked + 1) << "the copy's failure is named";

    _SETUPINFO_DN item;
    item.dwMapType = 1;
    item.FileName = "a.bin";
    _SETUPINFO_INST entry;
    entry.SrcName = extract_ + "/a.bin";
    item.install.push_back(entry);
    upgrader::CUpgradeFlow flow(upgrader::RunConfigOfSingletons(), {}, nullptr);
    EXPECT_EQ(flow.CardPathOf(item, entry), std::nullopt) << "the install copies nothing";

    EXPECT_FALSE(fm.ApplyPendingRenames());
    EXPECT_FALSE(fm.DiscardPendingRenames());
    EXPECT_EQ(info().DeleteItemFiles(item, 0), 1);

    _MAPDOWNLOADINFO map;
    map.ExtractPath = "\\newdir";
    map.FileName = "x.bin";
    EXPECT_EQ(CheckItemFolder(map, 1, ItemPlacesOfRun(nullptr, nullptr)), kItemFolderFailed);
    EXPECT_EQ(ManagerXmlPath(), "");
    EXPECT_FALSE(upgrader::WriteDeviceMarkOnCard());

    EXPECT_EQ(Snapshot(decoy_), before);
  }
}

// The same card with a real application folder: every user works in it.
TEST_F(AppRootTest, AFolderOnTheCardIsTheRoot) {
  fs::create_directories(card_ + "V3DS/velor3d");
  parser().RecentInstallPath = "\\v3ds";
  dir_.Write("card/V3DS/QLUpdate.cfg", std::string("\xFF\xFE", 2) + text::Utf8ToUtf16LeBytes("[RENAME]a.bin:b.bin"));
  dir_.Write("card/V3DS/a.bin", "old");
  EXPECT_EQ(CFileManager::GetInstance()->GetAppRoot(), card_ + "V3DS/");
  EXPECT_TRUE(CFileManager::GetInstance()->ApplyPendingRenames());
  EXPECT_TRUE(fs::exists(card_ + "V3DS/b.bin"));
  EXPECT_EQ(CopyFirmware(), 3001);
  EXPECT_EQ(platform::ReadFileBounded(card_ + "V3DS/sub/new.bin", 64), "new");
  EXPECT_TRUE(upgrader::WriteDeviceMarkOnCard());
  EXPECT_TRUE(fs::is_regular_file(card_ + "V3DS/velor3d/device.asn"));
}

}  // namespace
}  // namespace velor::testing
