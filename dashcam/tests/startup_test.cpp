// Start-up: the hand-off, one tool at a time across processes, the version
// text of the program file and the child table of the manager.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/platform/endpoint.h"
#include "common/platform/named_lock.h"
#include "common/platform/spawn.h"
#include "dashcam/BlackBoxManager.h"
#include "dashcam/CamwardenApp.h"
#include "dashcam/DashcamUserInfo.h"
#include "dashcam/SystemUtil.h"
#include "dashcam/tests/camwarden_fixture.h"
#include "tests/support/wait_scale.h"

namespace velor::camwarden {
namespace {

using Startup = CamwardenTest;

// One hand-off text and what it must leave behind. The fields after accepted are compared only
// when accepted is 1; in refused rows they are fillers.
struct HandOffCase {
  const char* argument;
  int accepted;
  int auto_start;
  const char* user_id;
  const char* password;
  const char* member_code;
};

TEST_F(Startup, HandOffFieldsReachTheMemberInformation) {
  const std::string code40(40, 'M');
  std::string fields25 = "V_SUITE|Begin|kim|pw|0|C1";
  // Six fields are there already, and i runs from 6 to 24, which adds 19: 25 in all. The surplus
  // must neither refuse the hand-off nor disturb the first six.
  for (int i = 6; i < 25; ++i) fields25 += "|f" + std::to_string(i);
  const std::string long_code = "V_SUITE|Begin|lee|pw|0|" + code40;
  // The first field must match exactly: lower case or a trailing blank refuses the text. The
  // second sets auto_start, with Cardlift taken in either case; the fifth does not, as Begin with
  // 1 gives 0 and Cardlift with 0 gives 1. The table keeps pointers into long_code and fields25,
  // so both strings must outlive it.
  const HandOffCase cases[] = {
      {"V_SUITE|Begin|hong|c0ded|1|M-77", 1, 0, "hong", "c0ded", "M-77"},
      {"V_SUITE|Cardlift|hong|c0ded|0|M-77", 1, 1, "hong", "c0ded", "M-77"},
      {"V_SUITE|CARDLIFT|hong|x|0|", 1, 1, "hong", "x", ""},
      {"v_suite|Begin|hong|c0ded|1|M-77", 0, 0, "", "", ""},
      {"V_SUITE |Begin|hong|c0ded|1|M-77", 0, 0, "", "", ""},
      {long_code.c_str(), 1, 0, "lee", "pw", "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"},
      {fields25.c_str(), 1, 0, "kim", "pw", "C1"},
      {"V_SUITE|Begin|park%20ji|p%20w", 1, 0, "park ji", "p w", ""},
      // The launcher's older encoding: a member id in CP949 is read as the
      // member's own name.
      {"V_SUITE|Begin|\xb1\xe8\xc3\xb6\xbc\xf6|pw|0|M1", 1, 0, "김철수", "pw", "M1"},
      {"V_SUITE|Begin", 1, 0, "", "", ""},
  };
  for (const HandOffCase& c : cases) {
    SCOPED_TRACE(c.argument);
    CCamwardenApp app;
    // argv takes writable char pointers, so each literal is copied into a string that lives as
    // long as the call.
    std::string arg = c.argument;
    // The hand-off comes after another switch, so a parser looking only at argv[1] would fail the
    // accepted rows.
    std::vector<char*> argv = {const_cast<char*>("Camwarden"), const_cast<char*>("-v"), arg.data()};
    EXPECT_EQ(app.ParseSuiteCommandLine(static_cast<int>(argv.size()), argv.data()), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(CBlackBoxManager::GetInstance()->current_index(), -1);
      // Dropped here so that the next row does not start from what this one created.
      CBlackBoxManager::ReleaseAll();
      continue;
    }
    const CUserInfo* info = CUserInfo::GetInstance();
    EXPECT_EQ(info->auto_start, c.auto_start);
    EXPECT_EQ(info->user_id, c.user_id);
    EXPECT_EQ(info->password, c.password);
    // The last row has two fields and follows one that filled all three texts, yet must give empty
    // ones: nothing may carry over from an earlier hand-off.
    EXPECT_EQ(info->member_code, c.member_code);
    EXPECT_EQ(info->StopFlag, 0);
    EXPECT_EQ(info->PauseFlag, 0);
    EXPECT_EQ(info->ServerErrorFlag, 0);
  }
}

TEST_F(Startup, ASecondToolBringsTheSuiteWindowForwardAndEnds) {
  // Atomic, so the count holds whichever thread runs the handler. Declared before the server that
  // refers to it, it is also destroyed after it.
  std::atomic<int> activations{0};
  // The test plays the suite's window here by listening under its class name.
  auto suite = platform::EndpointServer::Listen(platform::EndpointForClass("VELOR_SUITE"),
                                                [&](const platform::EndpointRequest& r) -> platform::LRESULT {
                                                  if (r.kind == platform::EndpointRequest::Kind::kActivate) ++activations;
                                                  return 1;
                                                });
  ASSERT_NE(suite, nullptr);

  CCamwardenApp first;
  ASSERT_EQ(first.CreateAppMutex(), 1);
  EXPECT_TRUE(platform::NamedLock::Exists("VELOR_MUTEX_APP"));

  // Another process: it finds the lock held, asks the suite's window to come
  // forward and ends without creating anything.
  const auto run =
      platform::RunProcess(CAMWARDEN_PROGRAM, {"V_SUITE|Begin|hong|pw|0|M1"}, {}, velor::testing::WaitCeilingMs(20000));
  ASSERT_TRUE(run.started);
  // A run cut off at the time ceiling has no exit code worth comparing, so this is asserted first.
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(activations, 1);

  // The same within one process.
  CCamwardenApp second;
  // The lock is not re-entrant: a second app object in the process that holds it is turned away
  // too, and sends its own activation.
  EXPECT_EQ(second.CreateAppMutex(), 0);
  EXPECT_EQ(activations, 2);

  // Released: the next start takes it.
  first.ReleaseLock();
  // The name is gone after one release, so the refused attempt of the second object left no hold
  // on the lock.
  EXPECT_FALSE(platform::NamedLock::Exists("VELOR_MUTEX_APP"));
  EXPECT_EQ(second.CreateAppMutex(), 1);
  second.ReleaseLock();
}

TEST_F(Startup, VersionTextOfTheProgramFile) {
  const CSystemUtil util;
  EXPECT_EQ(util.GetFileVersionText(VERSION_PROBE), "v.1530,26,2");
  dir_.Write("plain.bin", "not a program");
  // A file without version data and a missing one give the same empty text, so a caller cannot
  // tell them apart by it.
  EXPECT_EQ(util.GetFileVersionText(dir_ / "plain.bin"), "");
  EXPECT_EQ(util.GetFileVersionText(dir_ / "missing"), "");
}

// A child window as the manager sees it: records what it was asked.
class RecordingChild : public IChildWindow {
 public:
  explicit RecordingChild(std::vector<std::string>* log) : log_(log) {}
  // Logged so that the test can see when the manager destroys the child it owns.
  ~RecordingChild() override { log_->push_back("destroyed"); }
  void Show() override { log_->push_back("show"); }
  void Post(uint32_t msg, int64_t lparam) override {
    log_->push_back(std::to_string(msg) + ":" + std::to_string(lparam));
  }

 private:
  // Not owned. The destructor still writes to it, so the log must outlive the child.
  std::vector<std::string>* log_;
};

TEST_F(Startup, ChildTableShowsTheResultChild) {
  std::vector<std::string> log;
  CBlackBoxManager* m = CBlackBoxManager::GetInstance();
  EXPECT_EQ(m->current_index(), -1);
  EXPECT_EQ(m->ShowChild(kCompleteDialogId, 7000), 0);  // no table yet

  // Only the address matters: the manager has to hand back the same pointer.
  int owner = 0;
  ASSERT_EQ(m->CreateResultChild(&owner, [&](void*) { return std::make_unique<RecordingChild>(&log); }), 1);
  EXPECT_EQ(m->owner(), &owner);
  EXPECT_EQ(m->current_index(), 0);
  // Neither id has a child. The comparison of the whole log below also shows that these two calls
  // reached nobody.
  EXPECT_EQ(m->ShowChild(-1, 0), 0);
  EXPECT_EQ(m->ShowChild(145, 0), 0);
  EXPECT_EQ(m->ShowChild(kCompleteDialogId, 7012), 1);
  // The result is posted before the child is shown, with the second argument of ShowChild, 7012,
  // as its lparam.
  EXPECT_EQ(log, (std::vector<std::string>{std::to_string(WM_SHOW_RESULT) + ":7012", "show"}));

  m->DestroyChildren();
  EXPECT_EQ(log.back(), "destroyed");
  EXPECT_EQ(m->current_index(), -1);
  EXPECT_EQ(m->ShowChild(kCompleteDialogId, 0), 0);

  // A child that cannot be made: index 0, result 0, nothing to show.
  EXPECT_EQ(m->CreateResultChild(&owner, [](void*) { return std::unique_ptr<IChildWindow>(); }), 0);
  // The index is 0 here as after a success, so only the return value tells that no child was made.
  EXPECT_EQ(m->current_index(), 0);
  // The slot is empty now, and ShowChild must answer 0 without calling into it.
  EXPECT_EQ(m->ShowChild(kCompleteDialogId, 0), 0);
}

}  // namespace
}  // namespace velor::camwarden
