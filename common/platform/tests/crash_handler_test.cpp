/*
 * Has a separate probe program die of a chosen signal and reads the report it leaves, then checks
 * how waiting reports are sent to a local HTTP service. The crash tests hand the probe its
 * settings through SetProbeEnv, run it to its end and search the single report that
 * PendingCrashReports finds for known marks. The upload test crashes nothing: it writes report
 * files by hand and compares what the service's journal received with what is still in the folder.
 */
#include "common/platform/crash_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "common/platform/spawn.h"
#include "common/platform/tests/probe_util.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::platform {
namespace {

using velor::testing::ProbePath;
using velor::testing::ReadAll;
using velor::testing::SetProbeEnv;
using velor::testing::TempDir;

// The parameter is the signal number the probe raises; the list of signals is in the
// INSTANTIATE_TEST_SUITE_P further down.
class CrashHandlerTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);  // the probes die on purpose
  }
};

// A program that crashes writes its report and still dies of the signal.
TEST_P(CrashHandlerTest, ReportIsWrittenAndTheProgramDiesOfTheSameSignal) {
  const int sig = GetParam();
  TempDir dir;
  // The blank in the folder name makes the handler cope with a path that holds one.
  const auto logs = dir / "logs folder";
  // A log longer than the tail that goes into the report.
  std::string log = "HEAD-MARK\n" + std::string(20000, 'x') + "\nLAST-LINE-MARK 한글\n";
  dir.Write("program.log", log);
  SetProbeEnv("crash", logs.string(),
              {{"VELOR_PROBE_SIGNAL", std::to_string(sig)}, {"VELOR_PROBE_LOG", (dir / "program.log").string()}});
  const RunResult r = RunProcess(ProbePath(), {}, {}, velor::testing::WaitCeilingMs(20000));
  ASSERT_TRUE(r.finished);
  // A child ended by a signal is reported as 128 plus its number, so SIGSEGV (11) gives 139. A
  // handler that wrote the report and then exited normally would fail here.
  EXPECT_EQ(r.exit_code, 128 + sig) << "the program must still die of the signal";

  const auto reports = PendingCrashReports(logs);
  ASSERT_EQ(reports.size(), 1u);
  // rfind with start position 0 can match only at the very beginning, so this is a prefix check.
  EXPECT_EQ(reports[0].filename().string().rfind("crash-probe-", 0), 0u) << reports[0];
  struct stat st;
  ASSERT_EQ(::stat(reports[0].c_str(), &st), 0);
  // The mask drops the file-type bits. 0600 keeps the report, which carries log text, readable by
  // its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string report = ReadAll(reports[0]);
  // Indexed by the Linux signal number: 4 is SIGILL, 6 SIGABRT, 7 SIGBUS, 8 SIGFPE, 11 SIGSEGV,
  // and the empty strings fill the gaps. A signal added to the suite needs its entry here, and one
  // above 11 would read past the end.
  const char* names[] = {"", "", "", "", "SIGILL", "", "SIGABRT", "SIGBUS", "SIGFPE", "", "", "SIGSEGV"};
  EXPECT_NE(report.find("Signal: " + std::to_string(sig) + " (" + names[sig] + ")"), std::string::npos) << report;
  EXPECT_NE(report.find("Program: probe\n"), std::string::npos);
  EXPECT_NE(report.find("Backtrace:\n"), std::string::npos);
  EXPECT_NE(report.find("velor_probe_crash_now"), std::string::npos) << "the crashing function is named";
  EXPECT_NE(report.find("LAST-LINE-MARK 한글"), std::string::npos) << "the log's tail";
  EXPECT_EQ(report.find("HEAD-MARK"), std::string::npos) << "only the tail";
}

// The files set as attachments are listed in the report and their contents
// travel in it; the last file set under a name counts, a dropped one and one
// that cannot be read do not bring anything along.
TEST(CrashAttachmentTest, TheReportListsAndHoldsTheAttachedFiles) {
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  TempDir dir;
  const auto logs = dir / "logs";
  dir.Write("card/VELOR/Manager.xml", "<Manager>MANAGER-MARK</Manager>");
  dir.Write("download/QN700_4096MB.xml", "<Setup>SETUP-MARK</Setup>");
  dir.Write("old.xml", "OLD-MARK");
  dir.Write("dropped.xml", "DROPPED-MARK");
  // One "name=path" per line, in the order they take effect: ManagerXML is set twice so the second
  // path must win, and Dropped is set and then cleared by an empty path.
  const std::string attach = "ManagerXML=" + (dir / "old.xml").string() + "\n" +
                             "ManagerXML=" + (dir / "card/VELOR/Manager.xml").string() + "\n" +
                             "SetupXML=" + (dir / "download/QN700_4096MB.xml").string() + "\n" +
                             "Dropped=" + (dir / "dropped.xml").string() + "\nDropped=\n" +
                             "Gone=" + (dir / "no such file.xml").string() + "\n";
  SetProbeEnv("crash", logs.string(), {{"VELOR_PROBE_SIGNAL", std::to_string(SIGSEGV)}, {"VELOR_PROBE_ATTACH", attach}});
  const RunResult r = RunProcess(ProbePath(), {}, {}, velor::testing::WaitCeilingMs(20000));
  ASSERT_TRUE(r.finished);
  ASSERT_EQ(r.exit_code, 128 + SIGSEGV) << "the probe could not set its attachments";
  const auto reports = PendingCrashReports(logs);
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = ReadAll(reports[0]);
  // Searched for as one block, so the order counts and an entry for Dropped between SetupXML and
  // Gone would break the match. A file that cannot be read is still listed.
  const std::string list = "\nAttachments:\nManagerXML: " + (dir / "card/VELOR/Manager.xml").string() +
                           "\nSetupXML: " + (dir / "download/QN700_4096MB.xml").string() +
                           "\nGone: " + (dir / "no such file.xml").string() + "\n";
  EXPECT_NE(report.find(list), std::string::npos) << report;
  EXPECT_NE(report.find("MANAGER-MARK"), std::string::npos) << report;
  EXPECT_NE(report.find("SETUP-MARK"), std::string::npos) << report;
  EXPECT_NE(report.find("(" + (dir / "no such file.xml").string() + "): not readable"), std::string::npos) << report;
  for (const char* absent : {"OLD-MARK", "DROPPED-MARK"}) EXPECT_EQ(report.find(absent), std::string::npos) << absent;
}

TEST(CrashAttachmentTest, NamesThatWouldBreakTheReportAreRefused) {
  // An empty name, one with a blank, one with a line break and one of 40 characters: the report
  // writes names as "name: path" lines, which such names would upset.
  for (const std::string& name : {std::string(), std::string("Manager XML"), std::string("a\nb"), std::string(40, 'x')})
    EXPECT_FALSE(SetCrashAttachment(name, "/tmp/x.xml")) << name;
}

INSTANTIATE_TEST_SUITE_P(FatalSignals, CrashHandlerTest, ::testing::Values(SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL));

TEST(CrashUploadTest, ReportsLeaveOnlyWhenTurnedOnAndGoneOnlyWhenTaken) {
  TempDir dir;
  const auto logs = dir / "logs";
  dir.Write("logs/crash-Mapwright-1700000000-42.txt", "Program: Mapwright\nSignal: 11 (SIGSEGV)\n");
  dir.Write("logs/crash-Startdeck-1700000001-43.txt", "Program: Startdeck\nSignal: 6 (SIGABRT)\n");
  dir.Write("logs/Mapwright.log", "not a report");
  // Mapwright.log lies in the same folder but is not counted, so the name pattern decides what is
  // a report.
  ASSERT_EQ(PendingCrashReports(logs).size(), 2u);

  velor::testing::LocalService service;
  // The route captures this by reference, so assigning to it later changes what the service
  // answers without a new route.
  int status = 500;
  service.Route("POST", "/crash", [&](const velor::testing::JournalEntry&) {
    velor::testing::Answer a;
    a.status = status;
    a.body = "ok";
    return a;
  });

  // Either a false flag or an empty address is enough to keep the upload from happening.
  EXPECT_EQ(UploadCrashReports(logs, service.BaseUrl(), /*enabled=*/false), 0);
  EXPECT_EQ(UploadCrashReports(logs, "", /*enabled=*/true), 0);
  EXPECT_TRUE(service.JournalFor("/crash").empty()) << "nothing leaves the machine unless turned on";

  // The return value counts accepted reports, not attempts: both are posted and answered with 500,
  // so it is 0. The second post also shows that one refusal does not end the round.
  EXPECT_EQ(UploadCrashReports(logs, service.BaseUrl(), true, 5000), 0);
  EXPECT_EQ(service.JournalFor("/crash").size(), 2u);
  EXPECT_EQ(PendingCrashReports(logs).size(), 2u) << "a refused report stays for the next start";

  // Without this the two refused posts would still be in the journal and the count below would be
  // 4.
  service.ClearJournal();
  status = 200;
  // The added slash must not change the path: the posts are still looked up under /crash.
  EXPECT_EQ(UploadCrashReports(logs, service.BaseUrl() + "/", true, 5000), 2);
  const auto posts = service.JournalFor("/crash");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].Field("program"), "Mapwright");
  EXPECT_EQ(posts[0].body, "Program: Mapwright\nSignal: 11 (SIGSEGV)\n");
  EXPECT_EQ(posts[1].Field("program"), "Startdeck");
  EXPECT_TRUE(PendingCrashReports(logs).empty());
  EXPECT_TRUE(std::filesystem::exists(logs / "Mapwright.log"));

  // A server that is not there: nothing is lost.
  dir.Write("logs/crash-Rejuvo-1700000002-44.txt", "x");
  service.Stop();
  EXPECT_EQ(UploadCrashReports(logs, service.BaseUrl(), true, 2000), 0);
  EXPECT_EQ(PendingCrashReports(logs).size(), 1u);
}

}  // namespace
}  // namespace velor::platform
