/*
 * Checks how log lines are formatted, when the macro builds its text, how the error history is
 * bounded and how upgrade timers add up. A sink that collects lines takes the place of the log's
 * output, and a clock moved by hand drives the timers. The application log and the clock are
 * shared by the whole process, so a test that replaces one puts it back before it ends.
 */
#include "common/service/LogManager.h"

#include <gtest/gtest.h>

#include "common/platform/clock.h"
#include "common/platform/text.h"

namespace velor {
namespace {

TEST(LogManager, WriteFormatsTheFileNameLineAndText) {
  LogManager log;
  std::vector<std::string> lines;
  log.SetSinkForTesting([&](const std::string& l) { lines.push_back(l); });
  log.SetOutput(0);
  log.Write("src\\DeviceFinder.cpp", 10, "off");
  EXPECT_TRUE(lines.empty());
  log.SetOutput(1);
  log.Write("src\\device\\DeviceFinder.cpp", 42, "카드 찾음");
  log.Write("common/device/FileManager.cpp", 7, "x");
  log.Write("Plain", -1, "y");
  log.WriteLine("raw");
  EXPECT_EQ(lines, (std::vector<std::string>{"[DeviceFinder.cpp(42)]: 카드 찾음\r\n",
                                             "[FileManager.cpp(7)]: x\r\n", "[Plain(-1)]: y\r\n",
                                             "raw\r\n"}));
}

// The jobs log per file: with the output off, a line's text is not even made.
TEST(LogManager, TheMacroMakesTheTextOnlyWithTheOutputOn) {
  LogManager log;
  std::vector<std::string> lines;
  log.SetSinkForTesting([&](const std::string& l) { lines.push_back(l); });
  LogManager* const before = AppLog();
  SetAppLog(&log);
  int made = 0;
  auto text = [&] {
    ++made;
    return std::string("파일");
  };
  log.SetOutput(0);
  VELOR_LOG(text());
  EXPECT_EQ(made, 0);
  log.SetOutput(1);
  VELOR_LOG(text());
  // Restored ahead of the checks: a failing ASSERT leaves the test at once, and the shared pointer
  // would then outlive the local log.
  SetAppLog(before);
  EXPECT_EQ(made, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("파일"), std::string::npos);
}

TEST(LogManager, ErrorHistoryKeepsTheFirstRecordInFullEvenWithOutputOff) {
  LogManager log;
  log.SetOutput(0);
  log.AddErrorRecord(32, "copy", "A", "B", 0);
  log.AddErrorRecord(32, "copy", "A", "B", 1);
  log.AddErrorRecord(5, "del", "C", "", 2);
  EXPECT_EQ(log.ErrorHistory(), ":copy에러:원본-A,대상-B,Code:32 copy(R:1,C-32) del(R:2,C-5)");
}

TEST(LogManager, ErrorHistoryNeverGrowsPastItsBuffer) {
  LogManager log;
  log.AddErrorRecord(1, "t", std::string(2000, 'S'), "T", 0);
  // The 2000 letters alone overfill the history, so it is cut exactly at the limit and the hundred
  // later records find no room.
  EXPECT_EQ(text::Utf16Length(log.ErrorHistory()), LogManager::kHistoryUnits - 1);
  for (int i = 0; i < 100; ++i) log.AddErrorRecord(2, "retry", "", "", i);
  EXPECT_EQ(text::Utf16Length(log.ErrorHistory()), LogManager::kHistoryUnits - 1);
}

TEST(UpgradeStatRecord, TimersAccumulateWholeSeconds) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  UpgradeStatRecord rec;
  EXPECT_EQ(rec.FormatSeconds(0), "");
  rec.StartTimer(0);
  clock.Advance(999);
  rec.StopTimer(0);
  EXPECT_EQ(rec.FormatSeconds(0), "0");
  rec.StartTimer(1);
  clock.Advance(61500);
  rec.StopTimer(1);
  EXPECT_EQ(rec.FormatSeconds(1), "61");
  rec.StartTimer(1);
  clock.Advance(500);
  rec.StopTimer(1);
  // Milliseconds are summed before the cut to seconds: 61500 + 500 gives 62, while adding the cut
  // values would give 61 + 0.
  EXPECT_EQ(rec.FormatSeconds(1), "62");
  EXPECT_EQ(rec.FormatSeconds(5), "");
  EXPECT_EQ(rec.FormatSeconds(-1), "");
  platform::SetClockForTesting(nullptr);
}

}  // namespace
}  // namespace velor
