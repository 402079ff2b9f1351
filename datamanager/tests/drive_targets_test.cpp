// The drive scan, the chooser's offer and the drive handlers over a
// VELOR_VOLUMES manifest and stand-in handhelds, with the real RAPI layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/handheld.h"
#include "common/platform/text.h"
#include "common/service/MessageBox.h"
#include "datamanager/VelorRAPI.h"
#include "tests/support/temp_dir.h"

namespace velor::datadeck {
namespace {

namespace fs = std::filesystem;
namespace hh = handheld;

// Records what the scan does to the windows; the chooser answers from a script.
class RecordingPanes : public ITargetPanes {
 public:
  std::optional<std::string> RunChooser(const ChooserRequest& r) override {
    requests.push_back(r);
    if (answers.empty()) return std::nullopt;  // closed without OK
    std::optional<std::string> a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  void ShowCardTarget(const std::string& root) override { calls.push_back("card " + root); }
  void ShowHandheldTarget(const std::string& device_root) override { calls.push_back("handheld " + device_root); }
  void ClearCardTarget() override { calls.push_back("clear"); }
  void SetCoordinatorFlags(int card, int device) override {
    calls.push_back("flags " + std::to_string(card) + std::to_string(device));
    device_flag = device;
  }
  int CoordinatorDeviceFlag() const override { return device_flag; }
  int device_flag = 0;
  std::vector<std::optional<std::string>> answers;
  std::vector<ChooserRequest> requests;
  std::vector<std::string> calls;
};

class DriveTargetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(hh::kHandheldsVariable, (dir_ / "handhelds").c_str(), 1);
    ::setenv("VELOR_VOLUMES", (dir_ / "volumes.ini").c_str(), 1);
    WriteVolumes({});
  }
  void TearDown() override {
    ::unsetenv(hh::kHandheldsVariable);
    ::unsetenv("VELOR_VOLUMES");
  }
  struct Vol {
    const char* name;
    const char* kind;
    const char* total;
  };
  // The manifest; each volume a folder of the temporary tree.
  void WriteVolumes(const std::vector<Vol>& vols) {
    std::string m;
    for (const Vol& v : vols) {
      fs::create_directories(dir_ / v.name);
      m += text::Format("[volume]\nroot=%s/\nkind=%s\nlabel=%s\ntotal=%s\n", (dir_ / v.name).c_str(), v.kind,
                        v.name, v.total);
    }
    dir_.Write("volumes.ini", m);
  }
  std::string Root(const char* name) const { return (dir_ / name).string() + "/"; }
  void AddHandheld() {
    hh::Description d;
    d.oem = "Velor NX";
    d.platform = "PocketPC";
    d.store = hh::Sizes{64u << 20, 32u << 20};
    d.cards.push_back({"Storage Card", {2048ull << 20, 1024ull << 20}});
    ASSERT_TRUE(hh::Create(dir_ / "handhelds" / "pda", d));
  }
  testing::TempDir dir_;
};

TEST_F(DriveTargetsTest, ScanOffersDrivesAndHandheldByTheTable) {
  struct Case {
    const char* what;
    std::vector<Vol> vols;
    bool handheld;
    std::optional<std::string> answer;  // the chooser's OK (root name, "ActiveSync"), or none
    std::string message;
    std::vector<std::string> offered;  // names
    bool offer_handheld, auto_close;
    std::vector<std::string> calls;  // with {root} for the first volume's root
  };
  const Vol card{"card", "removable", "4000M"};
  const Vol second{"second", "removable", "2G"};
  const Vol fixed{"disk", "fixed", "100G"};
  const Vol empty_reader{"reader", "removable", "0"};
  const std::string several = "이동식 디스크 및 ActiveSync 장치가 %1개 감지 되었습니다. Velor Manager에 이용할 장치를 선택해주세요.";
  const Case cases[] = {
      {"nothing: fixed disks and an empty reader are no targets", {fixed, empty_reader}, false, std::nullopt,
       kMsgNothingFound, {}, false, false, {"flags 00"}},
      {"the handheld alone closes by itself", {fixed}, true, "ActiveSync", kMsgHandheldOnly, {}, true, true,
       {"flags 01", "handheld Storage Card"}},
      {"one card closes by itself", {card, fixed}, false, "card",
       "이동식 디스크 장치를 찾았습니다. {root}에 연결합니다.", {"card"}, false, true, {"flags 10", "card {root}"}},
      {"two cards: the user chooses", {card, second}, false, "second", text::ReplaceAll(several, "%1", "2"),
       {"card", "second"}, false, false, {"flags 10", "card {second}"}},
      {"a card and the handheld", {card}, true, "card", text::ReplaceAll(several, "%1", "1"), {"card"}, true, false,
       {"flags 10", "card {root}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "handhelds");
    WriteVolumes(c.vols);
    if (c.handheld) AddHandheld();
    ScriptedMessageBox box;
    RecordingPanes panes;
    if (c.answer) panes.answers.push_back(*c.answer == "ActiveSync" ? *c.answer : Root(c.answer->c_str()));
    VelorRAPI link;
    link.SetPanes(&panes);
    EXPECT_EQ(link.ScanDrives(1), 1);
    ASSERT_EQ(panes.requests.size(), 1u);
    const ChooserRequest& r = panes.requests[0];
    EXPECT_EQ(r.message, text::ReplaceAll(c.message, "{root}", c.vols.empty() ? "" : Root(c.vols[0].name)));
    std::vector<std::string> offered;
    for (const char* n : {"card", "second"})
      for (const auto& v : c.offered)
        if (v == n) offered.push_back(Root(n));
    EXPECT_EQ(r.drives, offered);
    EXPECT_EQ(r.handheld, c.offer_handheld);
    EXPECT_EQ(r.auto_close, c.auto_close);
    std::vector<std::string> want;
    for (std::string call : c.calls) {
      call = text::ReplaceAll(call, "{root}", c.vols.empty() ? "" : Root(c.vols[0].name));
      want.push_back(text::ReplaceAll(call, "{second}", Root("second")));
    }
    EXPECT_EQ(panes.calls, want);
    EXPECT_EQ(link.ActiveSyncFlag(), c.answer && *c.answer == "ActiveSync" ? 1 : 0);
    EXPECT_TRUE(box.Questions().empty());
    link.Rapi().Disconnect();
  }
}

TEST_F(DriveTargetsTest, SecondScanOffersEachDriveOnceAndKeepsAChoiceMadeBefore) {
  WriteVolumes({{"a", "removable", "1G"}, {"b", "removable", "1G"}});
  RecordingPanes panes;
  panes.answers = {Root("b"), std::nullopt};
  VelorRAPI link;
  link.SetProbeForTesting([](int) { return 0; });
  link.SetPanes(&panes);
  link.ScanDrives(0);
  link.ScanDrives(0);  // closed without OK: the choice of the first scan applies again
  ASSERT_EQ(panes.requests.size(), 2u);
  EXPECT_EQ(panes.requests[1].drives, (std::vector<std::string>{Root("a"), Root("b")}));
  EXPECT_EQ(panes.calls, (std::vector<std::string>{"flags 10", "card " + Root("b"), "flags 10", "card " + Root("b")}));
}

TEST_F(DriveTargetsTest, AFailedConnectToTheChosenHandheldKeepsTheCardPairAndSaysSo) {
  WriteVolumes({});
  RecordingPanes panes;
  panes.answers = {std::string(kActiveSyncEntry)};
  ScriptedMessageBox box;
  VelorRAPI link;
  link.SetProbeForTesting([](int) { return 1; });  // found, but the layer is not loaded: the connect fails
  link.SetPanes(&panes);
  link.ScanDrives(1);
  EXPECT_EQ(link.ActiveSyncFlag(), 0);
  EXPECT_EQ(link.CardFlag(), 0);
  ASSERT_EQ(box.Questions().size(), 1u);
  EXPECT_EQ(box.Questions()[0].text, kMsgHandheldConnectFailed);
  EXPECT_EQ(panes.calls, (std::vector<std::string>{"flags 00"}));
}

TEST_F(DriveTargetsTest, ArrivalAndRemovalOfDrives) {
  WriteVolumes({{"a", "removable", "1G"}});
  RecordingPanes panes;
  VelorRAPI link;
  link.SetProbeForTesting([](int) { return 0; });
  link.SetPanes(&panes);
  panes.answers = {Root("a")};
  link.ScanDrives(0);
  panes.calls.clear();

  // A new drive is offered with the one-drive text of the several-targets message.
  panes.answers = {Root("a")};  // the user keeps the first card
  link.OnDriveAdded(Root("b"));
  ASSERT_EQ(panes.requests.size(), 2u);
  EXPECT_EQ(panes.requests[1].message,
            "이동식 디스크 및 ActiveSync 장치가 1개 감지 되었습니다. Velor Manager에 이용할 장치를 선택해주세요.");
  EXPECT_EQ(panes.requests[1].drives, (std::vector<std::string>{Root("a"), Root("b")}));
  EXPECT_EQ(link.CardRoot(), Root("a"));

  // Removing another drive keeps the target but clears the card flag.
  panes.calls.clear();
  link.OnDriveRemoved(Root("b"));
  EXPECT_EQ(link.CardRoot(), Root("a"));
  EXPECT_EQ(link.CardFlag(), 0);
  EXPECT_TRUE(panes.calls.empty());
  EXPECT_EQ(link.ChooserDrives(), std::vector<std::string>{Root("a")});

  // Removing the target ends it.
  link.OnDriveRemoved(Root("a"));
  EXPECT_EQ(link.CardRoot(), "");
  EXPECT_EQ(panes.calls, (std::vector<std::string>{"flags 00", "clear"}));
  EXPECT_TRUE(link.ChooserDrives().empty());
}

// A drive that arrives after the handheld went is offered with what is
// connected now: the card alone, not the handheld the last scan found.
TEST_F(DriveTargetsTest, ADriveArrivingAfterTheHandheldWentIsNotOfferedWithIt) {
  WriteVolumes({{"a", "removable", "1G"}});
  RecordingPanes panes;
  VelorRAPI link;
  link.SetProbeForTesting([](int) { return 1; });
  link.SetPanes(&panes);
  panes.answers = {Root("a")};
  link.ScanDrives(0);
  ASSERT_TRUE(panes.requests[0].handheld);
  link.OnHandheldRemoved();
  panes.answers = {std::string(kActiveSyncEntry)};  // a stale entry, if it were offered
  link.OnDriveAdded(Root("b"));
  ASSERT_EQ(panes.requests.size(), 2u);
  EXPECT_FALSE(panes.requests[1].handheld);
  EXPECT_EQ(link.ActiveSyncFlag(), 0);
}

// The handheld that is the target is pulled, as the window takes it: its
// side ends as a removed drive's target (the empty root), and without a card
// target left the scan without the handheld offers the cards by its table.
TEST_F(DriveTargetsTest, TheCardRowAfterTheHandheldTargetIsPulled) {
  struct Case {
    const char* what;
    bool card_before;  // a card was the target when the handheld was chosen
    bool card_gone;    // that card went while the handheld was shown
    std::vector<std::string> while_shown, after_pull;
    bool offered;  // the chooser came for the card after the pull
  };
  const Case cases[] = {
      {"the card target the handheld took over from carries on", true, false, {}, {"flags 10"}, false},
      {"its card went meanwhile: the handheld stayed the target, then nothing is left", true, true,
       {"flags 01", "clear"}, {"flags 00", "clear"}, false},
      {"no card target before: the card in its reader is offered as at a fresh start", false, false, {},
       {"flags 00", "clear", "flags 10", "card {root}"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteVolumes({{"card", "removable", "1G"}});
    fs::remove_all(dir_ / "handhelds");
    AddHandheld();
    ScriptedMessageBox box;
    RecordingPanes panes;
    VelorRAPI link;
    link.SetPanes(&panes);
    if (c.card_before) {
      panes.answers = {Root("card")};
      link.ScanDrives(0);
    }
    panes.answers = {std::string(kActiveSyncEntry)};
    link.ScanDrives(1);
    ASSERT_EQ(panes.device_flag, 1);
    const size_t choosers = panes.requests.size();
    panes.calls.clear();
    if (c.card_gone) {
      WriteVolumes({});
      link.OnDriveRemoved(Root("card"));
    }
    EXPECT_EQ(panes.calls, c.while_shown);
    EXPECT_EQ(panes.device_flag, 1);
    panes.calls.clear();
    // The pull.
    fs::remove_all(dir_ / "handhelds");
    link.OnDriveRemoved("");
    link.OnHandheldRemoved();
    link.Rapi().Disconnect();
    panes.answers = {Root("card")};  // the self-closing chooser's choice
    if (!link.CardFlag()) link.OfferCards();
    std::vector<std::string> want;
    for (const std::string& call : c.after_pull) want.push_back(text::ReplaceAll(call, "{root}", Root("card")));
    EXPECT_EQ(panes.calls, want);
    ASSERT_EQ(panes.requests.size(), choosers + (c.offered ? 1 : 0));
    if (c.offered) {
      const ChooserRequest& r = panes.requests.back();
      EXPECT_EQ(r.drives, std::vector<std::string>{Root("card")});
      EXPECT_FALSE(r.handheld);
      EXPECT_TRUE(r.auto_close);
    }
    EXPECT_EQ(link.CardRoot(), c.card_gone ? "" : Root("card"));
    EXPECT_EQ(link.ActiveSyncFlag(), 0);
  }
}

// A chooser opened by an arrival that is still on screen takes no second arrival.
class ReentrantPanes : public RecordingPanes {
 public:
  VelorRAPI* link = nullptr;
  std::optional<std::string> RunChooser(const ChooserRequest& r) override {
    if (requests.empty()) link->OnDriveAdded("/x/");
    return RecordingPanes::RunChooser(r);
  }
};

TEST_F(DriveTargetsTest, ArrivalWhileTheArrivalChooserIsUpIsNotOfferedAgain) {
  ReentrantPanes panes;
  VelorRAPI link;
  panes.link = &link;
  link.SetPanes(&panes);
  panes.answers = {std::string("/w/")};
  link.OnDriveAdded("/w/");
  ASSERT_EQ(panes.requests.size(), 1u);
  EXPECT_EQ(panes.requests[0].drives, std::vector<std::string>{"/w/"});
  EXPECT_EQ(link.CardRoot(), "/w/");
}

}  // namespace
}  // namespace velor::datadeck
