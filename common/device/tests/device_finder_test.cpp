/*
 * Runs the card search against fake volumes laid out in a temporary folder and checks the records,
 * message boxes and window messages it leaves. SearchCard scans the volumes, settles doubtful
 * results through a box, prepares the first drive's records and reports its outcome as
 * WM_CARD_SEARCH_STATE; FindCardDevice is the scan with its boxes but without the window.
 * PublishDevices then hands the records on to CAppState, so it has to follow a search. The finder
 * lives inside the CAppState singleton, which is why tests that search repeatedly delete the
 * instance in between.
 */
#include "common/device/DeviceFinder.h"

#include <gtest/gtest.h>

#include "common/device/tests/device_fixture.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;
using platform::RecordingTarget;

constexpr const char* kNotConnected = "";  // the not-connected guide has no text of its own
// Compared as a whole string, so the finder's wording has to match it to the last character.
constexpr const char* kMemoryKindBox = "메모리 구분이 되어 있지 않아 중지합니다.";

class FinderTest : public DeviceTest {
 protected:
  CAppState& State() { return *CAppState::GetInstance(); }
  // Fetched through the singleton on each call: a reference kept across
  // CAppState::DeleteInstance() would dangle.
  CDeviceFinder& Finder() { return State().finder; }
  // Keeps the order of sending, so a search that reports twice shows as a sequence such as {2, 4}.
  // Other messages to the window are left out.
  std::vector<platform::WPARAM> States() const {
    std::vector<platform::WPARAM> out;
    for (const auto& m : window_->MessagesOf(WM_CARD_SEARCH_STATE)) out.push_back(m.wParam);
    return out;
  }
  // Collects messages over all searches of a test; a loop that compares States() has to clear it
  // on each pass.
  std::shared_ptr<RecordingTarget> window_ = std::make_shared<RecordingTarget>();
};

TEST_F(FinderTest, OneCardWithAnApplicationFolder) {
  const std::string root = AddVolume({"card", "removable", "NAVI", 4000, 900});
  WriteDevInfo(root, "v3ds", 256, 1, "P8RR", "QN-700");

  ASSERT_EQ(Finder().SearchCard(window_), 1);
  EXPECT_EQ(States(), std::vector<platform::WPARAM>{2});
  EXPECT_TRUE(box_->Questions().empty());

  ASSERT_EQ(Finder().Found().size(), 1u);
  const _CONNECTED_DEVICE_INFO& rec = Finder().Found()[0];
  // 10 marks a record made from an application folder; a card without a usable one gets a record
  // with 0.
  EXPECT_EQ(rec.nSource, 10);
  // One less than the kind in the device file: 1 gives 0 here, and 2 gives 1.
  EXPECT_EQ(rec.nMemoryKind, 0);
  EXPECT_EQ(rec.szInfoPath, root + "v3ds/devinfo.bin");
  // The name comes from the card's nominal size, not the exact one: 4000 MB reads "4G", while
  // nTotalMB keeps 4000.
  EXPECT_EQ(rec.szCapacityName, "4G");
  EXPECT_EQ(rec.nCapacityClass, 7);
  EXPECT_EQ(rec.nTotalMB, 4000u);
  EXPECT_EQ(rec.nFreeMB, 900u);
  EXPECT_EQ(rec.szDriveRoot, root);
  EXPECT_EQ(rec.bAccepted, 1);
  EXPECT_EQ(rec.bAndroid, 0);
  EXPECT_EQ(rec.strIdentity[0], "ID1-v3ds");
  EXPECT_EQ(rec.strIdentity[3], "QN-700");  // the product code
  EXPECT_EQ(rec.strIdentity[6], "7.1.0");
  EXPECT_EQ(rec.strIdentity[7], "B1234");
  EXPECT_EQ(rec.strIdentity[8], "P8RR");

  Finder().PublishDevices();
  ASSERT_EQ(State().connected_devices.size(), 1u);
  EXPECT_EQ(State().selected_index, 0);
  EXPECT_EQ(State().GetSelectedDrive(), root);
}

TEST_F(FinderTest, WhichVolumesQualify) {
  struct Case {
    const char* kind;
    const char* label;
    uint64_t total_mb;
    bool qualifies;
  };
  // A removable volume needs more than 200 MB, so 200 fails and 201 passes, whatever its label. A
  // fixed one needs the exact label "VILIV P2", case included. That label does not help a cdrom.
  const Case cases[] = {
      {"removable", "", 200, false},         {"removable", "", 201, true},
      {"fixed", "VILIV P2", 4000, true},     {"fixed", "viliv p2", 4000, false},
      {"fixed", "", 4000, false},            {"removable", "ANYTHING", 4000, true},
      {"cdrom", "VILIV P2", 4000, false},    {"remote", "", 4000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " '" + c.label + "' " + std::to_string(c.total_mb));
    volumes_.clear();
    AddVolume({"vol", c.kind, c.label, c.total_mb, 100});
    // A new instance brings a new finder, so the count below cannot include records of the former
    // case.
    CAppState::DeleteInstance();
    EXPECT_EQ(Finder().FindCardDevice(), c.qualifies ? 1 : 0);
    EXPECT_EQ(Finder().Found().size(), c.qualifies ? 1u : 0u);
  }
}

TEST_F(FinderTest, FolderTagsAndFamilies) {
  struct Case {
    const char* folder;
    int family;
    const char* tag;
    bool taken;
    int android;
  };
  const std::string android = kAndroidAppFolder;
  // Folder, family and tag have to agree: v3ds goes with 256 and P8RR, velor3d with 4096 and P8RC.
  // Each refused row breaks just one part of a valid set.
  const Case cases[] = {
      {"v3ds", 256, "P8RR", true, 0},
      {"v3ds", 256, "P8RC", false, 0},
      {"velor3d", 4096, "P8RC", true, 0},
      {"velor3d", 4096, "P8RR", false, 0},
      {"VELOR3D", 4096, "P8RC", true, 0},  // the card ignores case
      {"v3ds", 4096, "P8RR", false, 0},   // a folder of the wrong family
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.tag);
    volumes_.clear();
    // Without this the device file of the former case would still be on the card and could be
    // taken instead.
    fs::remove_all(dir_ / "card");
    const std::string root = AddVolume({"card", "removable", "", 4000, 100});
    WriteDevInfo(root, c.folder, c.family, 1, c.tag);
    CAppState::DeleteInstance();
    ASSERT_EQ(Finder().FindCardDevice(), 1);
    ASSERT_EQ(Finder().Found().size(), 1u);
    // A refused folder does not lose the card: there is still one record, but it is the bare
    // drive's, with source 0.
    EXPECT_EQ(Finder().Found()[0].nSource, c.taken ? 10 : 0);
  }
}

TEST_F(FinderTest, PhoneApplicationFolderIsMarkedAndPreferred) {
  const std::string root = AddVolume({"card", "removable", "", 8000, 100});
  // The two device files differ in memory kind, 2 here and 1 below, so the nMemoryKind of 1
  // checked later proves that this one was read.
  WriteDevInfo(root, std::string(kAndroidAppFolder) + "/v3ds", 256, 2, "P8RR");
  WriteDevInfo(root, "v3ds", 256, 1, "P8RR");
  ASSERT_EQ(Finder().FindCardDevice(), 1);
  // Both folders hold a valid v3ds file, yet the second adds no record of its own.
  ASSERT_EQ(Finder().Found().size(), 1u);
  const auto& rec = Finder().Found()[0];
  EXPECT_EQ(rec.szInfoPath, root + kAndroidAppFolder + "/v3ds/devinfo.bin");  // kept whole
  EXPECT_EQ(rec.bAndroid, 1);
  EXPECT_EQ(rec.nMemoryKind, 1);
  EXPECT_EQ(rec.szCapacityName, "8G");
}

TEST_F(FinderTest, FamilyOfEitherKindIsDecidedByThePath) {
  const std::string root = AddVolume({"card", "removable", "", 4000, 100});
  WriteDevInfo(root, "velor3d", 8192, 1, "P8RC");
  // The folder scan asks for 4096 and 8192 answers for it; the identity read maps 8192 by the path.
  ASSERT_EQ(Finder().FindCardDevice(), 1);
  ASSERT_EQ(Finder().Found().size(), 1u);
  EXPECT_EQ(Finder().Found()[0].nSource, 0);  // 8192 is not 4096: no application folder
  std::array<std::string, 9> ids;
  EXPECT_EQ(Finder().ReadDeviceIdentity(root + "velor3d/devinfo.bin", ids, root), 1);
  EXPECT_EQ(ids[8], "P8RC");
}

// A card whose application folder, or its device file, is a link to a PC
// folder's that names another product: the card is not taken for that
// product; it is a card without an application folder.
TEST_F(FinderTest, AnApplicationFolderThatLeadsOffTheCardIsNoDevice) {
  struct Case {
    const char* what;
    std::string link;    // below the card
    fs::path points_to;  // on the PC
  };
  const Case cases[] = {
      {"the folder", "v3ds", dir_ / "pc/v3ds"},
      {"the device file", "v3ds/devinfo.bin", dir_ / "pc/v3ds/devinfo.bin"},
  };
  // The file is valid in family, tag and folder name, so only the link can be the reason for
  // refusing it.
  WriteDevInfo((dir_ / "pc").string(), "v3ds", 256, 1, "P8RR", "PC-700");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = AddVolume({"card-" + std::string(c.what), "removable", "", 4000, 100});
    // For the folder case this makes just the card's root; for the file case it makes a real v3ds
    // folder, so that only the file in it is a link.
    fs::create_directories((fs::path(root) / c.link).parent_path());
    fs::create_symlink(c.points_to, fs::path(root) / c.link);
    // The card of the former case stays in the list. Turning it into a cdrom leaves one volume
    // that qualifies, and the manifest has to be written again because the kinds are changed
    // behind AddVolume's back.
    for (FakeVolume& v : volumes_) v.kind = v.name == "card-" + std::string(c.what) ? "removable" : "cdrom";
    WriteManifest();
    ASSERT_EQ(Finder().SearchCard(window_), 1);
    ASSERT_EQ(Finder().Found().size(), 1u);
    EXPECT_EQ(Finder().Found()[0].nSource, 0);
    EXPECT_EQ(Finder().Found()[0].strIdentity[3], "");
  }
}

TEST_F(FinderTest, SeveralMemoriesWithNoAndRetry) {
  AddVolume({"a", "removable", "", 4000, 100});
  AddVolume({"b", "removable", "", 8000, 100});
  // Neither card has an application folder, so the finder cannot tell which one is meant and has
  // to ask.
  box_->Answer(kMbResultNo);
  EXPECT_EQ(Finder().SearchCard(window_), 0);
  auto qs = box_->Questions();
  ASSERT_EQ(qs.size(), 1u);  // no not-connected box after "아니오"
  EXPECT_EQ(qs[0].kind, kMbRetryNo);
  EXPECT_EQ(qs[0].picture, 0);
  EXPECT_NE(qs[0].text.find("업그레이드가 가능한 메모리 2개가 검색되었습니다."), std::string::npos);
  EXPECT_NE(qs[0].text.find("벨로르  \r\n어플리케이션"), std::string::npos);
  EXPECT_EQ(States(), std::vector<platform::WPARAM>{0});

  // "재시도" scans again from an empty list; then "아니오".
  CAppState::DeleteInstance();
  box_->Answer(kMbResultRetry);
  box_->Answer(kMbResultNo);
  // FindCardDevice returns the number of cards even after "아니오"; it is SearchCard that turns this
  // into 0.
  EXPECT_EQ(Finder().FindCardDevice(), 2);
  // The box keeps its log across the new instance: one question from the first search, then the
  // two answered here.
  EXPECT_EQ(box_->Questions().size(), 3u);
  EXPECT_EQ(Finder().Found().size(), 2u);  // one scan's records, not two
}

TEST_F(FinderTest, TwoCardsOneWithAnAcceptedFolderNeedNoBox) {
  const std::string first = AddVolume({"a", "removable", "", 4000, 100});
  const std::string second = AddVolume({"b", "removable", "", 8000, 100});
  WriteDevInfo(second, "v3ds", 256, 1, "P8RR");
  // A marker without a device file keeps the drive record of "a" from being accepted, which sets
  // up the fallback in PublishDevices.
  dir_.Write("a/" + std::string(kIdentityMarker1), "x");
  ASSERT_EQ(Finder().SearchCard(window_), 1);
  EXPECT_TRUE(box_->Questions().empty());
  ASSERT_EQ(Finder().Found().size(), 2u);
  // Only the first drive's records are prepared: the drive record of "a"
  // (marker, no device file: not accepted); "b" stays untouched.
  EXPECT_EQ(Finder().Found()[0].szDriveRoot, first);
  EXPECT_EQ(Finder().Found()[0].bAccepted, 0);
  EXPECT_EQ(Finder().Found()[1].bAccepted, 0);
  Finder().PublishDevices();
  ASSERT_EQ(State().connected_devices.size(), 1u);  // none accepted: the first is published
  EXPECT_EQ(State().connected_devices[0].szDriveRoot, first);
  EXPECT_EQ(State().selected_index, 0);
}

TEST_F(FinderTest, MemoryKindThatCannotBeToldStopsTheScan) {
  // Kinds 1 and 2 are the ones accepted elsewhere in these tests; these lie just outside that
  // range on both sides, plus a negative one.
  for (int kind : {3, -1, 0}) {
    SCOPED_TRACE(kind);
    volumes_.clear();
    fs::remove_all(dir_ / "card");
    const std::string root = AddVolume({"card", "removable", "", 4000, 100});
    WriteDevInfo(root, "v3ds", 256, kind, "P8RR");
    CAppState::DeleteInstance();
    // Destroys the old box before the new one is built. Assignment alone would construct the new
    // box while the old one was still alive.
    box_.reset();
    box_ = std::make_unique<ScriptedMessageBox>(kMbResultNo);
    window_->Clear();
    EXPECT_EQ(Finder().SearchCard(window_), 0);
    const auto qs = box_->Questions();
    // The stopped scan counts as no card found, so the not-connected guide follows the memory kind
    // box.
    ASSERT_EQ(qs.size(), 2u);
    EXPECT_EQ(qs[0].kind, kMbOk);
    EXPECT_EQ(qs[0].text, kMemoryKindBox);
    EXPECT_EQ(qs[1].kind, kMbRetryNo);  // then the not-connected guide
    EXPECT_EQ(qs[1].text, kNotConnected);
    EXPECT_EQ(qs[1].picture, 1);
    EXPECT_EQ(States(), std::vector<platform::WPARAM>{0});
  }
}

TEST_F(FinderTest, NotConnectedRetryFindsTheCardInsertedMeanwhile) {
  // The retry box is where the user inserts the card: the manifest changes
  // before the second scan.
  struct InsertOnAsk : IMessageBoxHost {
    std::function<void()> insert;
    int Show(int, const std::string&, int, void*) override {
      insert();
      return kMbResultRetry;
    }
  };
  InsertOnAsk host;
  host.insert = [this] { AddVolume({"late", "removable", "", 4000, 100}); };
  // The host is a local object, so box_ has to be put back before the test ends, or the registered
  // pointer would dangle.
  SetMessageBoxHost(&host);
  EXPECT_EQ(Finder().SearchCard(window_), 1);
  SetMessageBoxHost(box_.get());
  // The first, empty scan sends nothing; only the final outcome is reported.
  EXPECT_EQ(States(), std::vector<platform::WPARAM>{2});
}

TEST_F(FinderTest, DriveRecordsMarkersAndTheJoinedDeviceId) {
  // No marker: accepted at once.
  std::string root = AddVolume({"card", "removable", "", 4000, 100});
  ASSERT_EQ(Finder().SearchCard(window_), 1);
  EXPECT_EQ(Finder().Found()[0].bAccepted, 1);

  // A marker and the card's device file: read, accepted, id joined 2+1+3.
  CAppState::DeleteInstance();
  dir_.Write("card/" + std::string(kIdentityMarker2), "x");
  // The empty folder name puts the file in the card's root and also ends the first id, hence
  // "ID1-" with nothing after the dash.
  WriteDevInfo(root, "", 4096, 1, "P8RC");
  ASSERT_EQ(Finder().SearchCard(window_), 1);
  EXPECT_EQ(Finder().Found()[0].bAccepted, 1);
  EXPECT_EQ(Finder().Found()[0].strDeviceInfo[0], "ID1-");
  EXPECT_EQ(Finder().Found()[0].strDeviceInfo[1], "DEV2");
  EXPECT_EQ(Finder().Found()[0].strDeviceInfo[2], "OEM3");
  EXPECT_EQ(Finder().Found()[0].strDeviceInfo[5], "P8RC");
  // Built from strDeviceInfo[1], [0] and [2]: "DEV2", "ID1-" and "OEM3".
  EXPECT_EQ(State().joined_device_id, "DEV2ID1-OEM3");

  // The program folder's service folder carries the device file instead.
  CAppState::DeleteInstance();
  // The marker stays on the card while its device file goes, so the record can be accepted only
  // through the service folder. The tag "SVC" shows which file was read.
  fs::remove(fs::path(root) / "devinfo.bin");
  WriteDevInfo((program_ / kServiceFolder).string(), "", 4096, 1, "SVC");
  dir_.Write("program/" + std::string(kServiceFolder) + "/" + kIdentityMarker1, "x");
  ASSERT_EQ(Finder().SearchCard(window_), 1);
  EXPECT_EQ(Finder().Found()[0].bAccepted, 1);
  EXPECT_EQ(Finder().Found()[0].strDeviceInfo[5], "SVC");
}

TEST_F(FinderTest, ProviderMissing) {
  const std::string root = AddVolume({"card", "removable", "", 4000, 100});
  WriteDevInfo(root, "v3ds", 256, 1, "P8RR");
  dir_.Write("card/" + std::string(kIdentityMarker1), "x");
  RemoveLibrary("libDeviceIdent.so");
  ASSERT_EQ(Finder().SearchCard(window_), 1);
  ASSERT_EQ(Finder().Found().size(), 1u);
  EXPECT_EQ(Finder().Found()[0].nSource, 0);    // no application folders without the provider
  EXPECT_EQ(Finder().Found()[0].bAccepted, 1);  // a marker with an unavailable provider is accepted
  std::array<std::string, 6> info;
  // -100 tells a missing provider apart from a device file that was read, for which
  // ReadDeviceIdentity above returns 1.
  EXPECT_EQ(Finder().ReadDeviceInfo(root, info, root), -100);
}

TEST_F(FinderTest, TwoAcceptedRecordsArePublished) {
  const std::string root = AddVolume({"card", "removable", "", 16000, 100});
  WriteDevInfo(root, "v3ds", 256, 1, "P8RR");
  WriteDevInfo(root, "velor3d", 4096, 2, "P8RC");
  ASSERT_EQ(Finder().SearchCard(window_), 1);
  Finder().PublishDevices();
  ASSERT_EQ(State().connected_devices.size(), 2u);
  // With two records published the second is selected, so the selected kind below is that of
  // velor3d: 2 in the file, 1 in the record.
  EXPECT_EQ(State().selected_index, 1);
  EXPECT_EQ(State().connected_devices[1].szInfoPath, root + "velor3d/devinfo.bin");
  EXPECT_EQ(State().connected_devices[1].nMemoryKind, 1);
  EXPECT_EQ(State().GetSelectedDeviceKind(), 1);
}

TEST_F(FinderTest, CardPreparationClearsStartUpFiles) {
  const std::string root = AddVolume({"card", "removable", "", 4000, 100});
  dir_.Write("card/CE_Manager/Manager.ini", "x");
  dir_.Write("card/" + std::string(kIdentityMarker1), "x");
  // The file is found despite its upper-case name, and the program named by its open= line is
  // removed along with it.
  dir_.Write("card/AUTORUN.INF", "[autorun]\nopen=setup.exe\n");
  dir_.Write("card/setup.exe", "x");
  WriteDevInfo(root, "", 4096, 1, "P8RC");
  ASSERT_EQ(Finder().SearchCard(window_), 1);
  EXPECT_FALSE(fs::exists(dir_ / "card/CE_Manager/Manager.ini"));
  EXPECT_FALSE(fs::exists(dir_ / "card/AUTORUN.INF"));
  EXPECT_FALSE(fs::exists(dir_ / "card/setup.exe"));
  // Preparation removes particular files and does not empty the card: the marker is still there.
  EXPECT_TRUE(fs::exists(dir_ / "card" / kIdentityMarker1));
}

TEST_F(FinderTest, DeclinedStartUpFileCheckSendsStateFour) {
  AddVolume({"card", "removable", "", 4000, 100});
  dir_.Write("card/" + std::string(kIdentityMarker1), "x");
  dir_.Write("card/autorun.inf", "[autorun]\nopen=Drivers\n");
  fs::create_directories(dir_ / "card/Drivers");  // a folder cannot be removed as a file: prompt
  box_->Answer(kMbResultNo);
  EXPECT_EQ(Finder().SearchCard(window_), 0);
  // State 2 goes out once the card is found, before it is prepared. Declining the prompt then adds
  // 4 and makes SearchCard return 0, so a receiver must not take 2 as final.
  EXPECT_EQ(States(), (std::vector<platform::WPARAM>{2, 4}));
  EXPECT_TRUE(fs::is_directory(dir_ / "card/Drivers"));
}

// The folder has to come after something else in the path: at position 0 it gives 0, the same as
// not found. Case counts here, unlike in the card's own folder lookup, so "android" does not
// match.
TEST(IsAndroidAppFolder, PositionAndCase) {
  EXPECT_EQ(IsAndroidAppFolder("/m/Android/data/com.quenlow.marlo.velor3d/files/v3ds"), 1);
  EXPECT_EQ(IsAndroidAppFolder("Android/data/com.quenlow.marlo.velor3d/files/v3ds"), 0);
  EXPECT_EQ(IsAndroidAppFolder("/m/android/data/com.quenlow.marlo.velor3d/files/v3ds"), 0);
}

}  // namespace
}  // namespace velor::testing
