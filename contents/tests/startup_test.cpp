// Start-up: one tool at a time, the token searched in the hand-off, the
// fields into the member record, the version caption.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/platform/endpoint.h"
#include "common/platform/named_lock.h"
#include "contents/StockroomApp.h"
#include "contents/tests/stockroom_fixture.h"

namespace velor::stockroom {
namespace {

using Startup = StockroomTest;

// For a case that is not accepted the values after the flag are not compared, since the wait
// callback that checks them does not run.
struct HandOffCase {
  const char* argument;  // nullptr: no parameter at all
  bool accepted;
  int mode;
  const char* user_id;
  const char* password;
  int agent;
  int contents_type;
};

TEST_F(Startup, TheTokenIsSearchedAndTheFieldsReachTheMember) {
  // Six real fields plus f6 to f24 make 25; the surplus must not disturb the first six. The string
  // has to outlive the table, which keeps a pointer into it.
  std::string fields25 = "V_SUITE|1|kim|pw|1|0";
  for (int i = 6; i < 25; ++i) fields25 += "|f" + std::to_string(i);
  // Numbers are read from the front up to the first character that does not fit: "  7z" gives 7,
  // "12abc" gives 12 and "x1" gives 0. The token may sit inside other text, but its case and full
  // length count.
  const HandOffCase cases[] = {
      {"V_SUITE|0|hong|c0ded|0|1", true, 0, "hong", "c0ded", 0, 1},
      {"V_SUITE|1|hong|c0ded|1", true, 1, "hong", "c0ded", 1, 0},  // the firmware start has no fifth field
      {"xxV_SUITEyy|1|id|pw|0", true, 1, "id", "pw", 0, 0},        // field 0 is not compared
      {"V_SUITE|0|kim%20lee|pw|1|1", true, 0, "kim lee", "pw", 1, 1},
      {fields25.c_str(), true, 1, "kim", "pw", 1, 0},
      {"V_SUITE|x1|hong|pw|0|1", true, 0, "hong", "pw", 0, 1},  // a mode without digits is the content page
      {"V_SUITE|  7z|hong|pw|-3|12abc", true, 7, "hong", "pw", -3, 12},
      {"V_SUITE", true, 0, "", "", 0, 0},
      {"v_suite|1|hong|pw|0", false, 0, "", "", 0, 0},
      {"V_SUIT|1|hong|pw|0", false, 0, "", "", 0, 0},
      {nullptr, false, 0, "", "", 0, 0},
  };
  for (const HandOffCase& c : cases) {
    SCOPED_TRACE(c.argument ? c.argument : "(none)");
    CStockroomApp app;
    // The option comes before the hand-off, so the start must look past its first argument to find
    // the token.
    std::vector<std::string> args = {"Stockroom", "-s"};
    if (c.argument) args.push_back(c.argument);
    // These pointers lead into the strings of args, which must therefore be complete before the
    // loop and not change after it.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    int waits = 0, mains = 0;
    CStockroomApp::Windows windows;
    // The member record is handed to the test only through this call, so its fields are checked
    // here. Returning 1 lets the start go on to the main window.
    windows.wait = [&](ContentsMember& m) {
      ++waits;
      EXPECT_EQ(m.mode, c.mode);
      EXPECT_EQ(m.user_id, c.user_id);
      EXPECT_EQ(m.password, c.password);
      EXPECT_EQ(m.agent_flag, c.agent);
      EXPECT_EQ(m.contents_type, c.contents_type);
      EXPECT_EQ(m.program_folder, program_);
      return 1;
    };
    windows.main = [&](ContentsMember&) { ++mains; };
    // The result is 0 for a refused start as well; only the two counters tell the cases apart.
    EXPECT_EQ(app.InitInstance(static_cast<int>(argv.size()), argv.data(), windows), 0);
    EXPECT_EQ(waits, c.accepted ? 1 : 0);
    EXPECT_EQ(mains, c.accepted ? 1 : 0);
  }
}

TEST_F(Startup, TheMainWindowOpensOnlyWhenTheWaitDialogEndsWithOne) {
  // 2 is what the wait dialog ends with after a failed fetch; 0 stands for any other end.
  for (const int waited : {1, 2, 0}) {
    CStockroomApp app;
    std::string arg = "V_SUITE|1|hong|pw|0";
    std::vector<char*> argv = {const_cast<char*>("Stockroom"), arg.data()};
    int mains = 0;
    app.InitInstance(2, argv.data(), {[&](ContentsMember&) { return waited; }, [&](ContentsMember&) { ++mains; }});
    EXPECT_EQ(mains, waited == 1 ? 1 : 0) << waited;
  }
}

TEST_F(Startup, ASecondToolBringsTheSuiteWindowForwardAndEnds) {
  std::atomic<int> activations{0};
  // Plays the suite's window: it listens under that window's class name and counts just the
  // requests to come forward.
  auto suite = platform::EndpointServer::Listen(platform::EndpointForClass("VELOR_SUITE"),
                                                [&](const platform::EndpointRequest& r) -> platform::LRESULT {
                                                  if (r.kind == platform::EndpointRequest::Kind::kActivate) ++activations;
                                                  return 1;
                                                });
  ASSERT_NE(suite, nullptr);
  // Another card tool holds the lock.
  auto other_tool = platform::NamedLock::TryAcquire("VELOR_MUTEX_APP");
  // The lock is held in this same process, so it has to refuse a second holder here too, not only
  // between processes.
  ASSERT_NE(other_tool, nullptr);

  CStockroomApp app;
  std::string arg = "V_SUITE|0|hong|pw|0|1";
  std::vector<char*> argv = {const_cast<char*>("Stockroom"), arg.data()};
  int waits = 0;
  // The main callback can stay empty, because the start ends before the wait dialog and never gets
  // that far.
  EXPECT_EQ(app.InitInstance(2, argv.data(), {[&](ContentsMember&) { return ++waits; }, {}}), 0);
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(activations, 1);
  EXPECT_FALSE(app.holds_mutex());

  // Free again: this start takes the lock and keeps it while it runs.
  other_tool.reset();
  CStockroomApp next;
  next.InitInstance(2, argv.data(), {[&](ContentsMember&) {
                                       EXPECT_TRUE(platform::NamedLock::Exists("VELOR_MUTEX_APP"));
                                       // With 2 the main window is not opened, so the empty
                                       // callback below is not called.
                                       return 2;
                                     },
                                     {}});
  // The lock belongs to the app object and outlasts InitInstance. The count is still 1: a start
  // that gets the lock does not call the suite forward.
  EXPECT_TRUE(next.holds_mutex());
  EXPECT_EQ(activations, 1);
}

TEST_F(Startup, VersionCaptionOfTheProgramFile) {
  EXPECT_EQ(VersionCaption(VERSION_PROBE), "(v.1000,20,3)");
  // An existing file without a version and a missing file both give an empty caption, not an
  // error.
  dir_.Write("plain.bin", "not a program");
  EXPECT_EQ(VersionCaption(dir_ / "plain.bin"), "");
  EXPECT_EQ(VersionCaption(dir_ / "missing"), "");
}

}  // namespace
}  // namespace velor::stockroom
