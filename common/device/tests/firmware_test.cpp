// The firmware follow-up against the local service on a fake card: which
// entry is offered, what the dialog is given, and what becomes of the card's
// pending renames for each combination of the entry's flags.
#include "common/device/MapDataFirmware.h"

#include <gtest/gtest.h>

#include "common/device/MapDataDialogs.h"
#include "common/device/ServerIFManger.h"
#include "common/device/SetupInfo.h"
#include "common/device/tests/map_data_fixture.h"
#include "common/platform/text.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;

class RecordingFirmwareDialog : public IFirmwareDownloadDialog {
 public:
  int DoModal(const FirmwareDownloadJob& job) override {
    jobs.push_back(job);
    return 1;
  }
  std::vector<FirmwareDownloadJob> jobs;
};

std::string FirmwareEntry(const std::string& product, const std::string& version, const std::string& change,
                          const std::string& yn) {
  return "<Version pdatype=\"" + product + "\" path=\"http://fw.example/img/" + product + "_" + version +
         ".bin\" Version=\"" + version + "\" yn=\"" + yn + "\" fileNameChangeTarget=\"" + change +
         "\" Compress=\"Y\"/>";
}

class FirmwareTest : public MapDataTest {
 protected:
  void SetUp() override {
    MapDataTest::SetUp();
    UseCard(7800);
    State().chosen_product.Name = "QN700";
    State().chosen_product.ProductCode = "QN-700";
    GetSetupInfo()->current_setup.FirmWareInstall = 1;
    SetFirmwareDownloadDialog(&dialog_);
    // A pending rename on the card: a.new is to become a.bin.
    dir_.Write("card/QLUpdate.cfg", text::Utf8ToUtf16LeBytes("[RENAME]a.new:a.bin"));
    dir_.Write("card/a.new", "new");
    dir_.Write("card/a.bin", "old");
  }
  void TearDown() override {
    SetFirmwareDownloadDialog(nullptr);
    MapDataTest::TearDown();
  }
  void Firmware(const std::string& entries) {
    Answer(kCheckFirmwarePage, "<?xml version=\"1.0\"?><Firmware>" + entries + "</Firmware>");
  }
  bool CardHas(const std::string& name) const { return fs::exists(dir_ / "card" / name); }

  RecordingFirmwareDialog dialog_;
};

struct FlagCase {
  const char* name;
  const char* change;
  const char* yn;
  bool dialog;
  // What the card holds afterwards.
  bool cfg;
  bool a_new;
  const char* a_bin;  // nullptr: gone
};

class FirmwareFlagTest : public FirmwareTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FirmwareFlagTest, DialogAndPendingRenames) {
  const FlagCase& c = GetParam();
  Firmware(FirmwareEntry("QN700", "2.05", c.change, c.yn));
  std::string version = "stale";
  MapDataStartFirmwareUpdate(version);
  ASSERT_EQ(dialog_.jobs.size(), c.dialog ? 1u : 0u);
  EXPECT_EQ(version, c.dialog ? "2.05" : "");
  EXPECT_EQ(CardHas("QLUpdate.cfg"), c.cfg);
  EXPECT_EQ(CardHas("a.new"), c.a_new);
  if (c.a_bin)
    EXPECT_EQ(dir_.Read("card/a.bin"), c.a_bin);
  else
    EXPECT_FALSE(CardHas("a.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, FirmwareFlagTest,
    ::testing::Values(
        // The image brings renames that are carried out.
        FlagCase{"ChangeAndYes", "Y", "1", true, false, false, "new"},
        // A leftover rename file is removed; the files stay as they are.
        FlagCase{"ChangeWithoutYes", "Y", "0", true, false, true, "old"},
        // Renames of an earlier image are discarded: the new names go.
        FlagCase{"NoChangeNoYes", "N", "0", true, false, true, nullptr},
        // No dialog and nothing touched.
        FlagCase{"NoChangeButYes", "N", "1", false, true, true, "old"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FirmwareTest, DialogGetsTheFirstEntryOfTheProduct) {
  Firmware(FirmwareEntry("QN800", "9.0", "Y", "1") + FirmwareEntry("QN700", "2.05", "Y", "0") +
           FirmwareEntry("QN700", "2.06", "Y", "0"));
  std::string version;
  MapDataStartFirmwareUpdate(version);
  ASSERT_EQ(dialog_.jobs.size(), 1u);
  const FirmwareDownloadJob& job = dialog_.jobs[0];
  EXPECT_EQ(job.image_url, "http://fw.example/img/QN700_2.05.bin");
  EXPECT_EQ(job.file_name, "QN700_2.05.bin");
  EXPECT_EQ(job.user_id, "kim");
  EXPECT_EQ(job.card_folder, card_);
  EXPECT_EQ(job.download_folder, (program_ / "Download").string());
  EXPECT_EQ(job.version, "2.05");
  EXPECT_EQ(job.product_name, "QN700");
  EXPECT_EQ(job.compress, 1);
  EXPECT_EQ(version, "2.05");
  EXPECT_EQ(service_.JournalFor(kCheckFirmwarePage).size(), 1u);
}

TEST_F(FirmwareTest, ImageNameIsOnePathPart) {
  const std::pair<const char*, const char*> cases[] = {{"http://fw.example/img/..", "_"},
                                                       {"x\\..\\a.bin", "x_.._a.bin"}};
  for (const auto& [path, name] : cases) {
    Answer(kCheckFirmwarePage, std::string("<Firmware><Version pdatype=\"QN700\" path=\"") + path +
                                   "\" Version=\"1\" fileNameChangeTarget=\"Y\"/></Firmware>");
    dialog_.jobs.clear();
    std::string version;
    MapDataStartFirmwareUpdate(version);
    ASSERT_EQ(dialog_.jobs.size(), 1u) << path;
    EXPECT_EQ(dialog_.jobs[0].file_name, name);
  }
}

TEST_F(FirmwareTest, NothingHappensWithoutFirmwareForTheRun) {
  Firmware(FirmwareEntry("QN700", "2.05", "Y", "1"));
  GetSetupInfo()->current_setup.FirmWareInstall = 0;
  std::string version = "stale";
  MapDataStartFirmwareUpdate(version);
  EXPECT_EQ(version, "");
  EXPECT_TRUE(service_.Journal().empty());  // no firmware request at all

  // A run that takes firmware, but no entry for the product or no answer.
  GetSetupInfo()->current_setup.FirmWareInstall = 1;
  Firmware(FirmwareEntry("QN 700", "2.05", "Y", "1"));  // names must match exactly
  MapDataStartFirmwareUpdate(version);
  service_.InjectFault(kCheckFirmwarePage, Fault::Status(404));
  MapDataStartFirmwareUpdate(version);
  EXPECT_EQ(version, "");
  EXPECT_TRUE(dialog_.jobs.empty());
  EXPECT_TRUE(CardHas("QLUpdate.cfg"));
  EXPECT_EQ(dir_.Read("card/a.bin"), "old");
}

}  // namespace
}  // namespace velor::testing
