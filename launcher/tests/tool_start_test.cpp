// Tool start across processes: the programs are links to a probe that
// records the arguments it was started with; other probes hold the tool lock,
// stand in for Plugwatch or knock at the launcher's window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/platform/elevation.h"
#include "common/platform/endpoint.h"
#include "common/platform/profile.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/service/SuiteSettings.h"
#include "launcher/LauncherContext.h"
#include "launcher/ToolStart.h"
#include "launcher/tests/launcher_fixture.h"
#include "tests/support/wait_scale.h"

namespace velor::launcher {
namespace {

namespace fs = std::filesystem;

// Starts the launcher's tools as real processes and checks what each one received, what the member
// was asked and what was left in the settings. A start runs a link in program_, the probe behind
// it writes files into out_, and the helpers poll that folder, since nothing else comes back from
// a started tool. Message boxes are recorded in boxes_, while session_ and hooks_ feed the starts
// and are changed by the tests as they go. A program started twice in one test needs Forget before
// the second start, or the files of the first are read again.
class ToolStartTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    out_ = dir_ / "out";
    fs::create_directories(out_);
    // The probe takes its output folder from this variable and falls back to /tmp, so it has to be
    // set before any program is started.
    setenv("VELOR_PROBE_OUT", out_.c_str(), 1);
    // One binary plays every part: it picks its role from the file name in argv[0], so the link
    // name decides what runs.
    for (const char* name : {"Mapwright", "Camwarden", "Stockroom", "Plugwatch", "LockHolder", "Activator",
                             "StaleLauncher"})
      fs::create_symlink(TOOL_PROBE, program_ / name);
    // A space and non-ASCII letters in the id show that the command line is neither split nor
    // re-encoded on its way to the tool.
    session_.user_id = "hong 길동";
    session_.password = Coded("pw");
    session_.member_code = "M-42";
    session_.chosen_device = 2;
  }
  void TearDown() override {
    // The override outlives the test that sets it, so it is cleared here, even after a failed
    // assertion, before the next test asks about administrator rights.
    platform::SetElevationForTesting(std::nullopt);
    unsetenv("VELOR_PROBE_OUT");
    LauncherTest::TearDown();
  }

  // Polls every 20 ms until the scaled deadline. A .ready file is renamed into place, so once seen
  // it is complete; Plugwatch.closed is written directly, so only its existence may be relied on.
  bool WaitFile(const std::string& name, int ms = 10000) {
    for (const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(ms));
         std::chrono::steady_clock::now() < end;) {
      if (fs::exists(out_ / name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The arguments the probe of that name was started with.
  std::vector<std::string> Args(const std::string& name) {
    // The probe closes .args before it renames .ready, so waiting for .ready guarantees a full
    // argument list. The marker keeps a tool that never came up apart from one started without
    // arguments, which gives an empty list.
    if (!WaitFile(name + ".ready")) return {"<not started>"};
    std::ifstream in(out_ / (name + ".args"), std::ios::binary);
    std::vector<std::string> args;
    // Each argument ends in a NUL, so the last one adds no empty entry, while an argument that is
    // itself empty is kept.
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    return args;
  }
  // Gives 0 when the probe never got ready. Callers must check for that before kill, because pid 0
  // addresses the test's own process group.
  pid_t ReadyPid(const std::string& name) {
    if (!WaitFile(name + ".ready")) return 0;
    std::ifstream in(out_ / (name + ".ready"));
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  // A .ready left from an earlier start would end the next wait at once and hand back the old
  // arguments or pid. Files that do not exist are simply passed over.
  void Forget(const std::string& name) {
    for (const char* ext : {".ready", ".args", ".closed"}) fs::remove(out_ / (name + ext));
  }
  // Gone means: no longer signalable (the spawner reaps it in the background).
  static bool WaitGone(pid_t pid, int ms = 10000) {
    // Signal 0 delivers nothing and only tests whether the pid exists. A dead child that is not
    // yet reaped still counts as existing, so this also waits for the reaping.
    for (const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(ms));
         std::chrono::steady_clock::now() < end;) {
      if (::kill(pid, 0) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The boxes pile up over the whole test, so callers look at the last text or compare counts from
  // before and after a step.
  std::vector<std::string> Texts() {
    std::vector<std::string> t;
    for (const auto& q : boxes_->Questions()) t.push_back(q.text);
    return t;
  }

  fs::path out_;
  ToolStartHooks hooks_;
};

// Compares the whole argument list with a one-element vector, so a line split at the space in the
// user id would fail just like a wrong field.
TEST_F(ToolStartTest, TheNineCommandLinesArriveAsOneArgument) {
  const std::string pw = Coded("pw");
  struct Case {
    const char* name;
    int32_t agent;
    bool upgrade_request;  // served through the automatic start
    bool dashcam_card;
    SuiteTool tool;
    const char* program;
    std::string expected;
    // Expected session_.auto_start after the start. It is 0 in every row, the automatic ones
    // included, so the next start by hand cannot inherit the automatic form.
    int32_t auto_start_after;
  };
  // With the fixture's session, a Mapwright start by hand gives Begin, user id, coded password,
  // agent 0, member code M-42 and device 2. The automatic start puts Cardlift in place of Begin,
  // Camwarden's line has no device, and Stockroom's has neither member code nor device.
  const Case cases[] = {
      {"Mapwright member", 0, false, false, SuiteTool::kMapwright, "Mapwright",
       "V_SUITE|Begin|hong 길동|" + pw + "|0|M-42|2", 0},
      {"Mapwright agent", 1, false, false, SuiteTool::kMapwright, "Mapwright",
       "V_SUITE|Begin|hong 길동|" + pw + "|1|M-42|2", 0},
      {"Mapwright automatic", 0, true, false, SuiteTool::kMapwright, "Mapwright",
       "V_SUITE|Cardlift|hong 길동|" + pw + "|0|M-42|2", 0},
      {"Camwarden member", 0, false, false, SuiteTool::kCamwarden, "Camwarden",
       "V_SUITE|Begin|hong 길동|" + pw + "|0|M-42", 0},
      {"Camwarden agent", 1, false, false, SuiteTool::kCamwarden, "Camwarden",
       "V_SUITE|Begin|hong 길동|" + pw + "|1|M-42", 0},
      {"Camwarden automatic", 0, true, true, SuiteTool::kCamwarden, "Camwarden",
       "V_SUITE|Cardlift|hong 길동|" + pw + "|0|M-42", 0},
      {"Stockroom contents", 1, false, false, SuiteTool::kStockroomContents, "Stockroom",
       "V_SUITE|0|hong 길동|" + pw + "|1|1", 0},
      {"Stockroom firmware member", 0, false, false, SuiteTool::kStockroomFirmware, "Stockroom",
       "V_SUITE|1|hong 길동|" + pw + "|0", 0},
      {"Stockroom firmware agent", 1, false, false, SuiteTool::kStockroomFirmware, "Stockroom",
       "V_SUITE|1|hong 길동|" + pw + "|1", 0},
      // An agent served by the automatic start: the hand form, the request
      // taken all the same, and no automatic form left for a later start.
      {"Mapwright agent, automatic", 1, true, false, SuiteTool::kMapwright, "Mapwright",
       "V_SUITE|Begin|hong 길동|" + pw + "|1|M-42|2", 0},
  };
  const fs::path card = dir_ / "card root";
  fs::create_directories(card);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget(c.program);
    session_.agent = c.agent;
    session_.auto_start = 0;
    int fronted = 0;
    hooks_.bring_to_front = [&] { ++fronted; };
    StartOutcome outcome;
    if (c.upgrade_request) {
      // The card folder is shared by the rows. Without this, the setup file written for the
      // Camwarden row would still be there in the last row and turn its Mapwright start into a
      // Camwarden one.
      fs::remove_all(card / "SETTING");
      if (c.dashcam_card) dir_.Write("card root/SETTING/Setup.CFG", "x");  // any case on the card
      platform::profile::WriteString(SettingsFile(), "AUTO UPGRADE", "AutoUpgrade", "1");
      platform::profile::WriteString(SettingsFile(), "AUTO UPGRADE", "AutoUpgradePath", card.string() + "/");
      // The result is optional: empty means no request was waiting, otherwise it holds the outcome
      // of the start. With no fetch_dashcams hook set, the Camwarden row goes out at once instead
      // of staying pending.
      auto served = StartForUpgradeRequest(LauncherSettings(), session_, hooks_);
      ASSERT_TRUE(served);
      outcome = *served;
      EXPECT_EQ(platform::profile::GetString(SettingsFile(), "AUTO UPGRADE", "AutoUpgrade", ""), "0");
    } else if (c.tool == SuiteTool::kMapwright) {
      outcome = StartMapwright(LauncherSettings(), session_, hooks_);
    } else if (c.tool == SuiteTool::kCamwarden) {
      outcome = StartCamwarden(LauncherSettings(), session_, hooks_);
    } else {
      outcome = StartStockroom(c.tool, session_);
    }
    EXPECT_EQ(outcome, StartOutcome::kStarted);
    EXPECT_EQ(Args(c.program), std::vector<std::string>{c.expected});
    EXPECT_EQ(session_.auto_start, c.auto_start_after);
    // StartStockroom is not given the hooks, so its rows must leave the counter at 0.
    EXPECT_EQ(fronted, c.tool == SuiteTool::kMapwright || c.tool == SuiteTool::kCamwarden ? 1 : 0);
  }
  EXPECT_TRUE(boxes_->Questions().empty());
  // Without a request the automatic start does nothing.
  EXPECT_FALSE(StartForUpgradeRequest(LauncherSettings(), session_, hooks_));
}

// Walks through the refusals first and the starts that still go out afterwards, so the early
// checks that no .ready file exists are not disturbed by a later start.
TEST_F(ToolStartTest, StartsThatAreRefusedOrAskFirst) {
  // A field that holds '|' would shift the fields after it.
  for (std::string* field : {&session_.user_id, &session_.member_code}) {
    const std::string keep = *field;
    *field = "a|b";
    EXPECT_EQ(StartMapwright(LauncherSettings(), session_, hooks_), StartOutcome::kRefusedField);
    // Stockroom refuses a bad member code too, although its command line does not carry that
    // field.
    EXPECT_EQ(StartStockroom(SuiteTool::kStockroomFirmware, session_), StartOutcome::kRefusedField);
    *field = keep;
  }
  EXPECT_FALSE(fs::exists(out_ / "Mapwright.ready"));
  EXPECT_FALSE(fs::exists(out_ / "Stockroom.ready"));
  // Two fields, each tried with Mapwright and Stockroom, make four boxes with the same text.
  EXPECT_EQ(Texts(), std::vector<std::string>(4, kBadFieldText));

  // No device chosen: the text, then the device choice.
  int device_choice = 0;
  hooks_.change_device = [&] { ++device_choice; };
  // Only the negative value stands for no choice here; device 0 is a real one, as the start below
  // with a line ending in 0 shows.
  session_.chosen_device = -1;
  EXPECT_EQ(StartMapwright(LauncherSettings(), session_, hooks_), StartOutcome::kNoDevice);
  EXPECT_EQ(device_choice, 1);
  EXPECT_EQ(Texts().back(), kNoDeviceChosenText);
  session_.chosen_device = 0;

  // Not an administrator: the text, then a plain start all the same.
  platform::SetElevationForTesting(platform::Elevation::StandardUser());
  EXPECT_EQ(StartMapwright(LauncherSettings(), session_, hooks_), StartOutcome::kStarted);
  EXPECT_EQ(Texts().back(), kNotAdminText);
  EXPECT_EQ(Args("Mapwright"), std::vector<std::string>{"V_SUITE|Begin|hong 길동|" + Coded("pw") + "|0|M-42|0"});
  // Camwarden and Stockroom ask nothing.
  const size_t asked = Texts().size();
  // The standard-user override is still in force, so an unchanged box count shows that these two
  // starts do not ask about administrator rights.
  EXPECT_EQ(StartCamwarden(LauncherSettings(), session_, hooks_), StartOutcome::kStarted);
  EXPECT_EQ(StartStockroom(SuiteTool::kStockroomContents, session_), StartOutcome::kStarted);
  EXPECT_EQ(Texts().size(), asked);
  EXPECT_TRUE(WaitFile("Camwarden.ready"));
  EXPECT_TRUE(WaitFile("Stockroom.ready"));

  // A program that is not there: nothing shown.
  fs::remove(program_ / "Stockroom");
  // The link was removed just above, so there is nothing to run. The failure shows only in the
  // outcome, and the box count stays as it was.
  EXPECT_EQ(StartStockroom(SuiteTool::kStockroomContents, session_), StartOutcome::kNotStarted);
  EXPECT_EQ(Texts().size(), asked);
}

// The request is taken by the start that goes out for it. A start that
// stops short (no device chosen, another tool running) leaves the request
// for the next search, and the member's own starts after it, or while
// Camwarden's automatic start waits for the member's dashcams, carry the
// hand form.
TEST_F(ToolStartTest, AnUpgradeRequestIsTakenOnlyByTheStartItAskedFor) {
  // The steps build on each other: the request written first stays at "1" through two starts that
  // stop short, is used up by the third, and a new one is written for the Camwarden part.
  const std::string pw = Coded("pw");
  const fs::path card = dir_ / "card";
  fs::create_directories(card);
  auto request = [&](bool dashcam) {
    // Whether setting/setup.cfg exists on the card decides the tool, Camwarden with it and
    // Mapwright without, so a leftover from an earlier call has to go first.
    fs::remove_all(card / "setting");
    if (dashcam) dir_.Write("card/setting/setup.cfg", "x");
    platform::profile::WriteString(SettingsFile(), "AUTO UPGRADE", "AutoUpgrade", "1");
    platform::profile::WriteString(SettingsFile(), "AUTO UPGRADE", "AutoUpgradePath", card.string() + "/");
  };
  // Reads the flag back from the settings file: "1" is a request still waiting, "0" one that has
  // been taken.
  auto requested = [&] { return platform::profile::GetString(SettingsFile(), "AUTO UPGRADE", "AutoUpgrade", ""); };
  // Expects Begin even while a request is waiting, which shows that a start that stopped short
  // left no automatic form in the session.
  auto hand_start = [&] {
    Forget("Mapwright");
    EXPECT_EQ(StartMapwright(LauncherSettings(), session_, hooks_), StartOutcome::kStarted);
    EXPECT_EQ(Args("Mapwright"), std::vector<std::string>{"V_SUITE|Begin|hong 길동|" + pw + "|0|M-42|2"});
  };

  // No device chosen: the choice opens, nothing starts.
  hooks_.change_device = [] {};
  session_.chosen_device = -1;
  request(false);
  EXPECT_EQ(StartForUpgradeRequest(LauncherSettings(), session_, hooks_), StartOutcome::kNoDevice);
  EXPECT_EQ(requested(), "1");
  session_.chosen_device = 2;
  hand_start();
  EXPECT_EQ(requested(), "1");

  // Another tool runs.
  auto holder = platform::SpawnProcess(program_ / "LockHolder", {});
  ASSERT_TRUE(holder);
  // Only after .ready does the probe hold the lock; asking earlier could find it free and let the
  // start go out.
  ASSERT_TRUE(WaitFile("LockHolder.ready"));
  EXPECT_EQ(StartForUpgradeRequest(LauncherSettings(), session_, hooks_), StartOutcome::kToolRunning);
  EXPECT_EQ(requested(), "1");
  ASSERT_EQ(::kill(holder->pid(), SIGKILL), 0);
  // The holder must be gone before the start by hand, which would otherwise be refused with
  // kToolRunning.
  holder->Wait(velor::testing::WaitCeilingMs(10000));
  hand_start();

  // The next search's start serves it, once.
  Forget("Mapwright");
  EXPECT_EQ(StartForUpgradeRequest(LauncherSettings(), session_, hooks_), StartOutcome::kStarted);
  EXPECT_EQ(Args("Mapwright"), std::vector<std::string>{"V_SUITE|Cardlift|hong 길동|" + pw + "|0|M-42|2"});
  EXPECT_EQ(requested(), "0");
  EXPECT_FALSE(StartForUpgradeRequest(LauncherSettings(), session_, hooks_));

  // Camwarden's automatic start waits for the dashcam list; the member's
  // own Mapwright start meanwhile is the hand form, and the request is
  // taken when Camwarden goes out.
  std::function<void()> after_list;
  // Keeps the continuation instead of calling it, which freezes the start between asking for the
  // dashcams and going out, so the test can act in that gap.
  hooks_.fetch_dashcams = [&](const std::string&, std::function<void()> then) { after_list = std::move(then); };
  request(true);
  EXPECT_EQ(StartForUpgradeRequest(LauncherSettings(), session_, hooks_), StartOutcome::kPending);
  hand_start();
  EXPECT_EQ(requested(), "1");
  ASSERT_TRUE(after_list);
  // Stands for the arrival of the dashcam list: the call runs the rest of the start, and only then
  // does the flag change to "0".
  after_list();
  EXPECT_EQ(Args("Camwarden"), std::vector<std::string>{"V_SUITE|Cardlift|hong 길동|" + pw + "|0|M-42"});
  EXPECT_EQ(requested(), "0");
  EXPECT_EQ(session_.auto_start, 0);
}

// Uses a separate process as the holder, so the lock is seen across processes and its release
// after a kill is tested as well.
TEST_F(ToolStartTest, ALiveLockHolderIsSeenAndAKilledOneIsNot) {
  EXPECT_EQ(IsSuiteToolRunning(false), 0);
  auto holder = platform::SpawnProcess(program_ / "LockHolder", {});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(WaitFile("LockHolder.ready"));
  int minimised = 0;
  EXPECT_EQ(IsSuiteToolRunning(true, [&] { ++minimised; }), 1);
  EXPECT_EQ(IsSuiteToolRunning(false, [&] { ++minimised; }), 1);
  // Only the call with true may run the callback, so after two calls that both report a running
  // tool the count is 1.
  EXPECT_EQ(minimised, 1);
  // Every start is refused while it runs, and the launcher is not minimised.
  EXPECT_EQ(StartCamwarden(LauncherSettings(), session_, hooks_), StartOutcome::kToolRunning);
  EXPECT_EQ(StartStockroom(SuiteTool::kStockroomContents, session_), StartOutcome::kToolRunning);
  EXPECT_EQ(Texts(), std::vector<std::string>(2, kToolRunningText));
  EXPECT_FALSE(fs::exists(out_ / "Camwarden.ready"));

  ASSERT_EQ(::kill(holder->pid(), SIGKILL), 0);
  // A process ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(holder->Wait(velor::testing::WaitCeilingMs(10000)), 128 + SIGKILL);
  EXPECT_EQ(IsSuiteToolRunning(false), 0);
  EXPECT_EQ(StartStockroom(SuiteTool::kStockroomContents, session_), StartOutcome::kStarted);
  EXPECT_TRUE(WaitFile("Stockroom.ready"));
}

// Each row sets two folders and lists the boxes expected, the folders kept afterwards and, by the
// checks at the end, that both defaults exist.
TEST_F(ToolStartTest, MissingWorkFoldersFallBackToTheDefaults) {
  const std::string backup_default = (program_ / "Backup").string();
  const std::string download_default = (program_ / "Download").string();
  const std::string there = (dir_ / "there").string();
  fs::create_directories(there);
  struct Case {
    std::string backup, download;
    // Expected beginnings of the boxes, one entry for each box. Two missing folders share a single
    // box, and an empty setting is not reported as missing.
    std::vector<std::string> starts_of_texts;
    std::string backup_after, download_after;
  };
  const Case cases[] = {
      {"/nowhere/b", "/nowhere/d", {"백업 폴더와 다운로드 폴더를 찾을 수 없어"}, backup_default, download_default},
      {"/nowhere/b", there, {"백업 폴더를 찾을 수 없어"}, backup_default, there},
      {there, "/nowhere/d", {"다운로드 폴더를 찾을 수 없어"}, there, download_default},
      {there, there, {}, there, there},
      {"", "", {}, backup_default, download_default},  // empty: the defaults, created
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backup + " " + c.download);
    // Removing the defaults before each row proves that this row's call created them, even where
    // both settings point elsewhere.
    fs::remove_all(backup_default);
    fs::remove_all(download_default);
    LauncherSettings().SetBackupFolder(c.backup);
    LauncherSettings().SetDownloadFolder(c.download);
    const size_t before = boxes_->Questions().size();
    CheckWorkFolders(LauncherSettings());
    const auto texts = Texts();
    ASSERT_EQ(texts.size() - before, c.starts_of_texts.size());
    // rfind with position 0 can only match at the start, so this is a prefix test that leaves the
    // rest of the text free.
    for (size_t i = 0; i < c.starts_of_texts.size(); ++i)
      EXPECT_EQ(texts[before + i].rfind(c.starts_of_texts[i], 0), 0u) << texts[before + i];
    EXPECT_EQ(LauncherSettings().GetBackupFolder(), c.backup_after);
    EXPECT_EQ(LauncherSettings().GetDownloadFolder(), c.download_after);
    EXPECT_TRUE(fs::is_directory(backup_default));
    EXPECT_TRUE(fs::is_directory(download_default));
  }
  // The combined text names both defaults.
  EXPECT_NE(Texts()[0].find("백업폴더 : " + backup_default + "\r\n다운로드 폴더 : " + download_default), std::string::npos);
}

// Covers one program's whole round: none running, started, refused a second time, killed, started
// again past the dead socket, and closed on request.
TEST_F(ToolStartTest, PlugwatchIsClosedAndRestartedPastAStaleSocket) {
  EXPECT_FALSE(ClosePlugwatch());  // none runs
  ASSERT_TRUE(RestartPlugwatch());
  const pid_t first = ReadyPid("Plugwatch");
  ASSERT_GT(first, 0);
  // An empty list here means started without arguments; a Plugwatch that never came up would give
  // the marker instead.
  EXPECT_EQ(Args("Plugwatch"), std::vector<std::string>{});
  EXPECT_FALSE(RestartPlugwatch());  // one runs: no second
  // Killed, it leaves its socket behind; nobody answers there.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(WaitGone(first));
  // Without this, ReadyPid would return the pid of the killed process from its old .ready file.
  Forget("Plugwatch");
  ASSERT_TRUE(RestartPlugwatch());
  const pid_t second = ReadyPid("Plugwatch");
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  // The probe answers 1 to a close request and then ends by itself, so the file and the vanished
  // pid below confirm that the request really reached it.
  EXPECT_TRUE(ClosePlugwatch());
  EXPECT_TRUE(WaitFile("Plugwatch.closed"));
  EXPECT_TRUE(WaitGone(second));
}

// Starts from a dead launcher's socket, then checks that a new one can listen in its place, is
// reached from another process and stops answering once released.
TEST_F(ToolStartTest, AnotherProgramActivatesTheLauncherPastAStaleSocket) {
  auto stale = platform::SpawnProcess(program_ / "StaleLauncher", {});
  ASSERT_TRUE(stale);
  // The probe kills itself while listening, so its socket is not cleaned up; waiting for its end
  // makes sure the socket is stale before the launcher listens.
  EXPECT_EQ(stale->Wait(velor::testing::WaitCeilingMs(10000)), 128 + SIGKILL);
  ASSERT_TRUE(WaitFile("StaleLauncher.ready"));

  auto window = std::make_shared<platform::RecordingTarget>();
  // Two different replies tell the messages apart: 7 must come back as the Activator's exit code,
  // and 5 as the answer to the close request.
  window->SetReply([](const platform::Message& m) -> platform::LRESULT { return m.msg == WM_LAUNCHER_ACTIVATE ? 7 : 5; });
  auto endpoint = ListenAsLauncher(window);
  ASSERT_TRUE(endpoint);
  EXPECT_FALSE(ListenAsLauncher(window));  // one launcher only

  auto activator = platform::SpawnProcess(program_ / "Activator", {});
  ASSERT_TRUE(activator);
  EXPECT_EQ(activator->Wait(velor::testing::WaitCeilingMs(10000)), 7);
  ASSERT_EQ(window->Count(WM_LAUNCHER_ACTIVATE), 1u);
  // Close arrives as the close box's command.
  EXPECT_EQ(platform::SendToEndpoint(platform::EndpointForClass(kLauncherWindowClass), platform::EndpointRequest::Close()),
            5);
  const auto closes = window->MessagesOf(platform::WM_SYSCOMMAND);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].wParam, platform::SC_CLOSE);
  // Releasing the endpoint ends the listening, so the next Activator gets no answer and exits with
  // 99.
  endpoint.reset();
  auto late = platform::SpawnProcess(program_ / "Activator", {});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->Wait(velor::testing::WaitCeilingMs(10000)), 99);  // nobody listens any more
}

}  // namespace
}  // namespace velor::launcher
