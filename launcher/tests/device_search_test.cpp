// The launcher's device cards headless: autorun policy in the registry
// store, card cleaning over fake volumes, the card check with scripted
// answers, the member device match against the local service, the choice
// dialog's paging and the fixed-disk rule.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/platform/message_target.h"
#include "common/platform/profile.h"
#include "common/platform/registry.h"
#include "common/service/VelorParser.h"
#include "launcher/DeviceSearch.h"
#include "launcher/LauncherContext.h"
#include "launcher/MemberDevices.h"
#include "launcher/tests/launcher_fixture.h"
#include "tests/support/hostile_tree.h"

namespace velor::launcher {
namespace {

namespace fs = std::filesystem;
using platform::RegistryKey;

class DeviceSearch : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    window_ = std::make_shared<platform::RecordingTarget>();
    session_.coded_user_id = Coded("hong");
    session_.coded_password = Coded("pw");
    context_ = CLauncherContext::GetInstance(window_, &session_);
    manifest_ = dir_ / "volumes.txt";
    setenv("VELOR_VOLUMES", manifest_.c_str(), 1);
    WriteManifest("");
  }
  void TearDown() override {
    unsetenv("VELOR_VOLUMES");
    LauncherTest::TearDown();
  }

 public:
  void WriteManifest(const std::string& body) { std::ofstream(manifest_) << body; }

 protected:
  fs::path Card(const std::string& name) {
    const fs::path p = dir_ / name;
    fs::create_directories(p);
    return p;
  }
  static std::string Volume(const fs::path& root, const std::string& kind, const std::string& total = "4000M") {
    return "[volume]\nroot=" + root.string() + "/\nkind=" + kind + "\ntotal=" + total + "\n";
  }
  static void Put(const fs::path& p, const std::string& body = "x") { std::ofstream(p) << body; }

  std::shared_ptr<platform::RecordingTarget> window_;
  CLauncherContext* context_ = nullptr;
  fs::path manifest_;
};

// ---- autorun policy ----

struct PolicyCase {
  const char* name;
  std::optional<uint32_t> user;
  std::optional<uint32_t> machine;
  int result;
  uint32_t written;  // to both keys, when result is 1
};

TEST_F(DeviceSearch, AutorunPolicyAddsToTheUserValueAndRestoresOnlyWhatItSaved) {
  const PolicyCase cases[] = {
      {"0x91", 0x91, 0x95, 1, 0x28D},
      {"wraps", 0xFFFFFFFFu, 0x10, 1, 0x1FB},
      {"user value only", 0x91, std::nullopt, 0, 0},
      {"nothing saved", std::nullopt, std::nullopt, 0, 0},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryKey::DeleteTree(platform::HKEY_CURRENT_USER, "Software\\Microsoft");
    RegistryKey::DeleteTree(platform::HKEY_LOCAL_MACHINE, "Software\\Microsoft");
    auto user = RegistryKey::Create(platform::HKEY_CURRENT_USER, kAutorunPolicyKey);
    auto machine = RegistryKey::Create(platform::HKEY_LOCAL_MACHINE, kAutorunPolicyKey);
    ASSERT_TRUE(user && machine);
    if (c.user) user->WriteDword(kAutorunPolicyValue, *c.user);
    if (c.machine) machine->WriteDword(kAutorunPolicyValue, *c.machine);

    AutorunPolicyState state;
    EXPECT_EQ(ApplyAutorunPolicy(state), c.result);
    uint32_t u = 0, m = 0;
    const bool has_u = user->ReadDword(kAutorunPolicyValue, &u);
    const bool has_m = machine->ReadDword(kAutorunPolicyValue, &m);
    if (c.result == 1) {
      EXPECT_EQ(u, c.written);
      EXPECT_EQ(m, c.written);
    } else {
      // Untouched, and nothing appears where nothing was.
      EXPECT_EQ(has_u, c.user.has_value());
      EXPECT_EQ(has_m, c.machine.has_value());
      if (c.user) {
        EXPECT_EQ(u, *c.user);
      }
    }

    RestoreAutorunPolicy(state);
    EXPECT_EQ(user->ReadDword(kAutorunPolicyValue, &u), c.user.has_value());
    EXPECT_EQ(machine->ReadDword(kAutorunPolicyValue, &m), c.machine.has_value());
    if (c.user) {
      EXPECT_EQ(u, *c.user);
    }
    if (c.machine) {
      EXPECT_EQ(m, *c.machine);
    }
  }
}

// Runs that die without putting the values back (killed, crashed): the next
// start puts the originals back before it adds, so the sum is taken once and
// a clean end leaves the originals, however many runs died before.
TEST_F(DeviceSearch, AutorunPolicySurvivesRunsThatNeverRestored) {
  for (int killed : {0, 1, 2, 3}) {
    SCOPED_TRACE(killed);
    RegistryKey::DeleteTree(platform::HKEY_CURRENT_USER, "Software\\Microsoft");
    RegistryKey::DeleteTree(platform::HKEY_LOCAL_MACHINE, "Software\\Microsoft");
    auto user = RegistryKey::Create(platform::HKEY_CURRENT_USER, kAutorunPolicyKey);
    auto machine = RegistryKey::Create(platform::HKEY_LOCAL_MACHINE, kAutorunPolicyKey);
    ASSERT_TRUE(user && machine);
    user->WriteDword(kAutorunPolicyValue, 0x91);
    machine->WriteDword(kAutorunPolicyValue, 0x95);
    for (int run = 0; run < killed; ++run) {
      AutorunPolicyState dies_with_the_run;
      ASSERT_EQ(ApplyAutorunPolicy(dies_with_the_run), 1);
      EXPECT_TRUE(RegistryKey::KeyExists(platform::HKEY_CURRENT_USER, kAutorunSavedKey)) << "kept until restored";
    }
    AutorunPolicyState state;
    ASSERT_EQ(ApplyAutorunPolicy(state), 1);
    uint32_t u = 0, m = 0;
    ASSERT_TRUE(user->ReadDword(kAutorunPolicyValue, &u) && machine->ReadDword(kAutorunPolicyValue, &m));
    EXPECT_EQ(u, 0x28Du);
    EXPECT_EQ(m, 0x28Du);
    RestoreAutorunPolicy(state);
    ASSERT_TRUE(user->ReadDword(kAutorunPolicyValue, &u) && machine->ReadDword(kAutorunPolicyValue, &m));
    EXPECT_EQ(u, 0x91u);
    EXPECT_EQ(m, 0x95u);
    EXPECT_FALSE(RegistryKey::KeyExists(platform::HKEY_CURRENT_USER, kAutorunSavedKey));
  }
}

// ---- card cleaning ----

TEST_F(DeviceSearch, CleaningDeletesOnlyWhatAutorunNamesInTheCardRoot) {
  struct Case {
    const char* name;
    std::string open_line;    // the Autorun.inf line
    const char* target;       // a file that must survive or go
    bool target_deleted;
  };
  const fs::path outside = Card("outside");
  Put(outside / "x");
  const Case cases[] = {
      {"names setup.exe", "open=setup.exe", "setup.exe", true},
      {"names a parent path", "open=..\\x", nullptr, false},
      {"names a sub-folder path", "open=sub\\tool.exe", "sub/tool.exe", false},
      {"absolute path", "open=" + (outside / "x").string(), nullptr, false},
      {"empty target", "open=", nullptr, false},
      {"names a folder", "open=sub", nullptr, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path card = Card("card" + std::to_string(n++));
    fs::create_directories(card / "sub");
    Put(card / "AUTORUN.INF", "[autorun]\r\n" + c.open_line + "\r\n");
    Put(card / "setup.exe");
    Put(card / "sub" / "tool.exe");
    Put(card / "x.bat");
    Put(card / "y.bat.txt");
    Put(card / "X.BAT");
    Put(card / "keep.txt");
    RemoveAutorunFiles(card.string() + "/");
    EXPECT_FALSE(fs::exists(card / "AUTORUN.INF"));
    EXPECT_EQ(fs::exists(card / "setup.exe"), !(c.target_deleted && std::string(c.target) == "setup.exe"));
    EXPECT_TRUE(fs::exists(card / "sub" / "tool.exe"));
    EXPECT_FALSE(fs::exists(card / "x.bat"));
    EXPECT_FALSE(fs::exists(card / "y.bat.txt"));
    EXPECT_TRUE(fs::exists(card / "X.BAT"));  // the name test is case-sensitive
    EXPECT_TRUE(fs::exists(card / "keep.txt"));
    EXPECT_TRUE(fs::is_directory(card / "sub"));
    EXPECT_TRUE(fs::is_directory(card));
  }
  EXPECT_TRUE(fs::exists(outside / "x"));
}

TEST_F(DeviceSearch, StartupScanCleansOnlyRemovableCardsWithAMarker) {
  struct Case {
    const char* name;
    const char* kind;
    const char* total;
    const char* marker;
    bool cleaned;
  };
  const Case cases[] = {
      {"first marker", "removable", "4000M", kIdentityMarker1, true},
      {"second marker only", "removable", "4000M", kIdentityMarker2, true},
      {"no marker", "removable", "4000M", nullptr, false},
      {"fixed disk with markers", "fixed", "4000M", kIdentityMarker1, false},
      {"empty volume", "removable", "0", kIdentityMarker1, false},
  };
  std::string manifest;
  std::vector<fs::path> cards;
  for (const Case& c : cases) {
    const fs::path card = Card(std::string("scan-") + c.name);
    Put(card / "x.bat");
    if (c.marker) Put(card / c.marker);
    manifest += Volume(card, c.kind, c.total);
    cards.push_back(card);
  }
  WriteManifest(manifest);
  CleanDeviceCards();
  for (size_t i = 0; i < cards.size(); ++i)
    EXPECT_EQ(fs::exists(cards[i] / "x.bat"), !cases[i].cleaned) << cases[i].name;
}

// The card cleaning while the card's root (a folder card, a mount point
// another program controls), or the folder that holds it, is swapped for a
// link to a PC folder that holds start-up files of the same names (in a
// folder of the card's name), and back, over and over: no PC file is
// deleted; the card is cleaned whole, or not at all when its root was
// reached through a link as the cleaning began, and the cleaning of one root
// says which.
TEST_F(DeviceSearch, CleaningACardWhoseRootIsSwappedForALinkDeletesNothingOnThePc) {
  const fs::path card = dir_ / "media/card";
  struct Case {
    const char* what;
    std::function<int()> clean;  // 0: reported done; otherwise not (-1: the scan reports nothing)
  };
  const Case cases[] = {
      {"the cleaning of the card's root", [&] { return RemoveAutorunFiles(card.string() + "/"); }},
      {"the start-up scan", [&] {
         CleanDeviceCards();
         return -1;
       }},
  };
  const char* const startup_files[] = {"Autorun.inf", "setup.exe", "x.bat"};
  struct Swap {
    const char* what;
    fs::path folder, to;  // swapped for a link to `to`
    fs::path pc;          // the PC's files of the card's names
  };
  const Swap swaps_of[] = {
      {"the root swapped", card, dir_ / "pc", dir_ / "pc"},
      {"the folder above the root swapped", dir_ / "media", dir_ / "pc", dir_ / "pc/card"},
  };
  WriteManifest(Volume(card, "removable"));
  for (const Swap& swap : swaps_of) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + swap.what);
      const fs::path& pc = swap.pc;
      int changed = 0, partly = 0, cleaned = 0, swaps = 0;
      for (int round = 0; round < 150; ++round) {
        fs::remove_all(swap.to);
        for (const fs::path& f : {card, pc}) {
          fs::remove_all(f);
          fs::create_directories(f);
          Put(f / kIdentityMarker1);
          Put(f / "Autorun.inf", "[autorun]\r\nopen=setup.exe\r\n");
          Put(f / "setup.exe");
          Put(f / "x.bat");
          Put(f / "keep.txt");
        }
        const std::string before = velor::testing::TreeSnapshot(swap.to);
        int result = 0;
        {
          velor::testing::FolderSwapper swapper(swap.folder, swap.to);
          ASSERT_TRUE(swapper.WaitSwapping());
          result = c.clean();
          swapper.Stop();
          swaps += swapper.swaps();
        }
        changed += velor::testing::TreeSnapshot(swap.to) != before;
        int gone = 0;
        for (const char* name : startup_files) gone += !fs::exists(card / name);
        partly += gone != 0 && gone != 3;
        cleaned += gone == 3;
        if (result == 0) EXPECT_EQ(gone, 3) << "reported done, but start-up files stayed";
        if (result > 0) EXPECT_EQ(gone, 0) << "reported refused, but files went";
        EXPECT_TRUE(fs::exists(card / "keep.txt"));
      }
      EXPECT_GT(swaps, 0);
      EXPECT_EQ(changed, 0) << "files of the PC folder behind the link were deleted";
      EXPECT_EQ(partly, 0) << "cards cleaned in part";
      RecordProperty(std::string(c.what) + ", " + swap.what, std::to_string(cleaned) + " of 150 cleaned");
    }
  }
}

// ---- the card check ----

// The finder's trace lines name their source file as the window's lines do
// ("[DeviceFinder.cpp(line)]"), whatever the line.
TEST_F(DeviceSearch, TraceLinesNameTheFinderSourceFile) {
  Card("one");
  WriteManifest(Volume(dir_ / "one", "removable"));
  const fs::path out = dir_ / "stderr.txt";
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  // The trace is on as the program turns it on: Logview=1, read at each
  // opening of the settings.
  platform::profile::WriteString(SettingsFile(), "DEBUGLOG", "Logview", "1");
  {
    ScriptedMessageBox boxes(kMbResultOk);
    CLauncherDeviceFinder finder;
    int32_t mode = kFinderMode;
    finder.CheckCard(window_, &mode);
    finder.LoadMemberDevices(mode);
  }
  platform::profile::WriteString(SettingsFile(), "DEBUGLOG", "Logview", "0");
  DebugTraceSwitch() = 0;
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::ifstream in(out);
  const std::string lines((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(lines.find("[DeviceFinder.cpp("), std::string::npos) << lines;
  EXPECT_EQ(lines.find("[DeviceFinder("), std::string::npos) << lines;
}

TEST_F(DeviceSearch, CardCheckRetriesAfterNoCardAndStopsOnOkWithSeveral) {
  CLauncherDeviceFinder finder;
  int32_t mode = kFinderMode;

  // No card: the guide picture; "재시도" finds the card plugged in meanwhile.
  const fs::path card = Card("one");
  {
    // The card is plugged in while the guide is open: the retry's scan sees it.
    struct Plugging : IMessageBoxHost {
      DeviceSearch* t;
      fs::path card;
      std::vector<int> kinds;
      int Show(int kind, const std::string& text, int picture, void*) override {
        kinds.push_back(kind * 10 + picture);
        EXPECT_TRUE(text.empty());
        t->WriteManifest(Volume(card, "removable"));
        return kMbResultRetry;
      }
    } host;
    host.t = this;
    host.card = card;
    SetMessageBoxHost(&host);
    EXPECT_EQ(finder.CheckCard(window_, &mode), 1);
    SetMessageBoxHost(nullptr);
    ASSERT_EQ(host.kinds.size(), 1u);
    EXPECT_EQ(host.kinds[0], kMbRetryNo * 10 + 1);
  }
  EXPECT_TRUE(window_->MessagesOf(WM_CARD_SEARCH_STATE).empty());  // the launcher's window hears nothing

  // No card and any other answer: the login stops without a further box.
  WriteManifest("");
  {
    ScriptedMessageBox boxes(kMbResultOk);
    EXPECT_EQ(finder.CheckCard(window_, &mode), 0);
    EXPECT_EQ(boxes.Questions().size(), 1u);
  }

  // Several cards: "재시도" scans again, "확인" ends the search.
  WriteManifest(Volume(card, "removable") + Volume(Card("two"), "removable"));
  {
    ScriptedMessageBox boxes(kMbResultOk);
    boxes.Answer(kMbResultRetry);
    EXPECT_EQ(finder.CheckCard(window_, &mode), 0);
    const auto q = boxes.Questions();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NE(q[0].text.find("2개가 검색되었습니다"), std::string::npos);
    EXPECT_EQ(q[1].kind, kMbRetryNo);
  }
}

// ---- the member device match ----

constexpr const char* kMemberDevicesPrefix =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><UserType Type=\"2\"/>";

class MemberMatch : public DeviceSearch {
 protected:
  // The member's devices A, B, C and the cards' product codes.
  int Load(const std::vector<std::string>& card_codes, CLauncherDeviceFinder& finder) {
    service_->Page(kUserNaviListPage,
                   std::string(kMemberDevicesPrefix) +
                       "<Navi Name=\"A\" ProductCode=\"PA\"/><Navi Name=\"B\" ProductCode=\"PB\"/>"
                       "<Navi Name=\"C\" ProductCode=\"PC\"/></Root>",
                   "text/xml");
    std::vector<_CONNECTED_DEVICE_INFO> cards;
    for (const std::string& code : card_codes) {
      _CONNECTED_DEVICE_INFO rec;
      rec.nFlag = 1;
      rec.nSource = 10;
      rec.strIdentity[3] = code;
      cards.push_back(rec);
    }
    finder.finder().SetFound(cards);
    return finder.LoadMemberDevices(kFinderMode);
  }
};

TEST_F(MemberMatch, MatchKeepsEveryDeviceAtItsPositionInTheList) {
  struct Case {
    const char* name;
    std::vector<std::string> cards;
    int found;
    int32_t index;
    const char* device;
  };
  const Case cases[] = {
      {"card C", {"PC"}, 1, 2, "C"},
      {"cards A and C", {"PA", "PC"}, 1, 2, "C"},
      {"case differs", {"pc"}, 0, 0, nullptr},
      {"no match", {"PZ"}, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLauncherDeviceFinder finder;
    ASSERT_EQ(Load(c.cards, finder), 1);
    EXPECT_EQ(finder.found(), c.found);
    if (c.device) {
      ASSERT_TRUE(finder.matched_device());
      EXPECT_EQ(finder.matched_device()->Name, c.device);
      EXPECT_EQ(finder.matched_index(), c.index);
    } else {
      EXPECT_FALSE(finder.matched_device());
    }
    // The member's whole list stays to choose from, positions unchanged.
    ASSERT_EQ(context_->parser->NaviList.size(), 3u);
    EXPECT_EQ(std::next(context_->parser->NaviList.begin(), 2)->Name, "C");
    // The request carried the last marked card's code.
    EXPECT_EQ(service_->JournalFor(kUserNaviListPage).back().decoded.at("ProductCode"), c.cards.back());
  }
}

TEST_F(MemberMatch, CardWithoutProductCodeLoadsTheListAndKeepsTheFlag) {
  CLauncherDeviceFinder finder;
  ASSERT_EQ(Load({"PB"}, finder), 1);
  ASSERT_EQ(finder.found(), 1);
  EXPECT_EQ(finder.HasMarkedProductCode(), 1);
  ASSERT_EQ(Load({""}, finder), 1);
  EXPECT_EQ(finder.HasMarkedProductCode(), 0);
  EXPECT_EQ(finder.found(), 1);  // no matching ran
  EXPECT_EQ(finder.matched_index(), 1);
  finder.Clear();
  ASSERT_EQ(Load({""}, finder), 1);
  EXPECT_EQ(finder.found(), 0);
}

TEST_F(MemberMatch, FailedOrEmptyAnswerStopsTheSearch) {
  CLauncherDeviceFinder finder;
  service_->Page(kUserNaviListPage, std::string(kMemberDevicesPrefix) + "</Root>", "text/xml");
  EXPECT_EQ(finder.LoadMemberDevices(kFinderMode), 0);
  EXPECT_TRUE(boxes_->Questions().empty());  // an empty list: no message

  service_->InjectFault(kUserNaviListPage, velor::testing::Fault::Status(500));
  service_->Page(kUserNaviListPage, "not xml", "text/html");
  EXPECT_EQ(finder.LoadMemberDevices(kFinderMode), 0);
  const auto q = boxes_->Questions();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].kind, 1);
  EXPECT_EQ(q[0].text.rfind("서버와의 통신 장애가 발생하였습니다.", 0), 0u);
}

// ---- paging ----

TEST(DevicePaging, PagesOfTwoHundred) {
  struct Case {
    int32_t count;
    int32_t last_page;
    bool ok_shown;
    const char* first_text;
    std::pair<int32_t, int32_t> last_range;
  };
  const Case cases[] = {
      {0, 0, true, "", {0, 0}},
      {150, 0, true, "", {0, 150}},
      {200, 0, true, "", {0, 200}},
      {201, 1, false, "1 / 2", {200, 201}},
      {400, 1, false, "1 / 2", {200, 400}},  // no empty third page
      {450, 2, false, "1 / 3", {400, 450}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    DevicePagingState s = FirstDevicePage(c.count);
    EXPECT_EQ(s.last_page, c.last_page);
    EXPECT_EQ(s.ok_shown, c.ok_shown);
    EXPECT_EQ(s.paging_shown, !c.ok_shown);
    EXPECT_EQ(s.next_enabled, !c.ok_shown);
    EXPECT_FALSE(s.previous_enabled);
    EXPECT_EQ(s.page_text, c.first_text);
    EXPECT_EQ(DevicePageRange(c.last_page, c.count), c.last_range);
  }
}

TEST(DevicePaging, NextAndPreviousWalkTheThreePagesOf450) {
  DevicePagingState s = FirstDevicePage(450);
  NextDevicePage(s);
  EXPECT_EQ(s.page, 1);
  EXPECT_TRUE(s.next_enabled);
  EXPECT_TRUE(s.previous_enabled);
  EXPECT_EQ(s.page_text, "2  / 3");
  NextDevicePage(s);
  EXPECT_EQ(s.page, 2);
  EXPECT_FALSE(s.next_enabled);
  EXPECT_EQ(s.page_text, "3  / 3");
  NextDevicePage(s);  // stays on the last page
  EXPECT_EQ(s.page, 2);
  PreviousDevicePage(s);
  PreviousDevicePage(s);
  EXPECT_EQ(s.page, 0);
  EXPECT_FALSE(s.previous_enabled);
  EXPECT_TRUE(s.next_enabled);
  EXPECT_EQ(s.page_text, "1  / 3");
}

// ---- fixed disks ----

TEST_F(DeviceSearch, DownloadFolderMustLieOnAFixedDisk) {
  struct Case {
    const char* name;
    const char* kind;
    const char* fs_type;
    bool fixed;
  };
  const Case cases[] = {
      {"hard disk", "fixed", "ext4", true},   {"removable card", "removable", "vfat", false},
      {"network share", "remote", "nfs", false}, {"optical disc", "cdrom", "iso9660", false},
      {"memory file system", "fixed", "tmpfs", false},
  };
  std::string manifest;
  for (const Case& c : cases)
    manifest += "[volume]\nroot=" + Card(c.name).string() + "/\nkind=" + c.kind + "\nfs=" + c.fs_type + "\n";
  WriteManifest(manifest);
  for (const Case& c : cases) {
    fs::create_directories(dir_ / c.name / "Download");
    EXPECT_EQ(IsOnFixedDisk(dir_ / c.name / "Download"), c.fixed) << c.name;
  }
  EXPECT_FALSE(IsOnFixedDisk(dir_ / "on-no-volume"));
}

}  // namespace
}  // namespace velor::launcher
