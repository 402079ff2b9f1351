/*
 * Checks the places a run works out for its items. The fixture publishes one volume as a connected
 * device and sets the install path; each test then asks for the places and passes them to the item
 * checks. With a card the item's folder is created below the card's application root, and without
 * one the item is refused.
 */
#include "common/device/ItemPlacesOfRun.h"

#include <gtest/gtest.h>

#include "common/device/tests/device_fixture.h"
#include "common/service/VelorParser.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;

class ItemPlacesTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    card_ = AddVolume({"card", "removable", "NAVI", 4000, 900, 900});
    _CONNECTED_DEVICE_INFO dev;
    dev.szDriveRoot = card_;
    CAppState::GetInstance()->connected_devices.push_back(dev);
    CAppState::GetInstance()->parser->RecentInstallPath = "\\Velor3D";
  }
  std::string card_;
};

// The run's places put a card item below the selected card's application
// root, through the file manager, and refuse one that would leave it.
TEST_F(ItemPlacesTest, CardItemsLieBelowTheApplicationRootOfTheSelectedCard) {
  // The folder is spelled VELOR3D while the install path says \Velor3D, so the item must land
  // below the existing spelling even where the file system tells case apart.
  fs::create_directories(dir_ / "card/VELOR3D");
  _SETUPINFO pc, card;
  const ItemPlaces places = ItemPlacesOfRun(&pc, &card);
  EXPECT_EQ(places.drive_root, card_);
  _MAPDOWNLOADINFO item;
  item.ExtractPath = "\\MapData";
  item.FileName = "a.dat";
  EXPECT_EQ(CheckItemFolder(item, 1, places), kItemFileMissing);
  EXPECT_TRUE(fs::is_directory(dir_ / "card/VELOR3D/MapData"));
  // Two steps up from the application root would leave the card altogether.
  item.ExtractPath = "\\..\\..";
  EXPECT_EQ(CheckItemFolder(item, 1, places), kItemFolderFailed);
}

TEST_F(ItemPlacesTest, WithoutASelectedCardEveryCardItemIsRefused) {
  // SetUp has published a card, so it is taken away again before the places are asked for.
  CAppState::GetInstance()->connected_devices.clear();
  const ItemPlaces places = ItemPlacesOfRun(nullptr, nullptr);
  EXPECT_EQ(places.card_app_root, "");
  _MAPDOWNLOADINFO item;
  item.ExtractPath = "\\MapData";
  item.FileName = "a.dat";
  EXPECT_EQ(CheckItemFolder(item, 1, places), kItemFolderFailed);
  EXPECT_EQ(FindItemFiles(item, 1, places), -1);
}

}  // namespace
}  // namespace velor::testing
