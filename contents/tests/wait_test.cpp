// The wait dialog's worker: what it posts, and its pauses, in each mode.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "contents/WaitFlow.h"
#include "contents/tests/stockroom_fixture.h"

namespace velor::stockroom {
namespace {

using WaitWorker = StockroomTest;

TEST_F(WaitWorker, PostsItsTextsReturnsItsResultAndNeverTouchesTheWindow) {
  struct Case {
    int mode;
    int query_result;  // -1: must not be asked
    std::vector<int> sleeps;
    const char* second_line;  // nullptr: no result texts
    int go_on;
  };
  // Modes 0 and 2 pause once for 1000 ms, post nothing and go on. Mode 1 never pauses in the
  // worker; its query result picks the text and becomes the return value, so 0 stops the start.
  const Case cases[] = {
      {0, -1, {1000}, nullptr, 1},
      {2, -1, {1000}, nullptr, 1},
      {1, 1, {}, " 가져오기 성공 ...", 1},
      {1, 0, {}, " 가져오기 실패 ...", 0},
  };
  for (const Case& c : cases) {
    // Gives each row its own label: -1, 19, 11 and 10.
    SCOPED_TRACE(c.mode * 10 + c.query_result);
    ContentsMember member;
    member.mode = c.mode;
    auto dialog = std::make_shared<platform::RecordingTarget>();
    std::vector<int> sleeps;
    int queries = 0;
    const int result = RunWaitWorker(
        member, dialog, [&](std::chrono::milliseconds ms) { sleeps.push_back(static_cast<int>(ms.count())); },
        [&](ContentsMember&) {
          ++queries;
          return c.query_result;
        });
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_EQ(queries, c.query_result < 0 ? 0 : 1);
    EXPECT_EQ(result, c.go_on);
    // The settle time depends on the mode alone, so a failed fetch gets 500 ms too. It is not
    // among the worker's own sleeps, which are empty for mode 1.
    EXPECT_EQ(WaitSettleMs(c.mode), c.second_line ? 500 : 0);
    const auto messages = dialog->Messages();
    // Must be an ASSERT, since messages[0] is read below.
    ASSERT_EQ(messages.size(), c.second_line ? 1u : 0u);
    if (c.second_line) {
      EXPECT_EQ(messages[0].msg, WM_WAIT_TEXTS);
      EXPECT_EQ(messages[0].Payload<WaitTexts>()->first, "사용자 정보");
      EXPECT_EQ(messages[0].Payload<WaitTexts>()->second, c.second_line);
    }
  }
}

TEST_F(WaitWorker, WithoutTheEncoderTheFirmwareStartStops) {
  // Has to come before the worker runs. No query is passed this time, so the worker's default one
  // meets the missing encoder and ends like a query result of 0.
  RemoveEncoder();
  ContentsMember member;
  member.mode = kModeFirmware;
  member.user_id = "hong";
  auto dialog = std::make_shared<platform::RecordingTarget>();
  EXPECT_EQ(RunWaitWorker(member, dialog, [](std::chrono::milliseconds) {}), 0);
  ASSERT_EQ(dialog->Count(WM_WAIT_TEXTS), 1u);
  EXPECT_EQ(dialog->MessagesOf(WM_WAIT_TEXTS)[0].Payload<WaitTexts>()->second, " 가져오기 실패 ...");
  EXPECT_TRUE(service_->Journal().empty());
}

// The two parts read as one sentence whatever the font's width: the second
// follows the first's ink ("사용자 정보를", "초기화 중"), never past the split.
TEST(WaitLooks, TheSecondPartFollowsTheFirstWithoutAGap) {
  // With a gap of 4, mode 0 gives 140 + 4 = 144, while 163 + 4 = 167 is held at its split of 165.
  // Mode 1 starts with a particle and gets no gap: 90 stays 90, and 120 is held at 107.
  const struct {
    int mode;
    int first_right;
    int expected;
  } cases[] = {{1, 90, 90}, {0, 140, 144}, {1, 120, 107}, {0, 163, 165}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_right);
    EXPECT_EQ(WaitSecondPartX(WaitOpeningTexts(c.mode), WaitLookOf(c.mode).split_x, c.first_right, 4), c.expected);
  }
  // The fetch's results carry their own blank.
  EXPECT_EQ(WaitSecondPartX(WaitTexts{"사용자 정보", " 가져오기 성공 ..."}, 107, 90, 4), 90);
}

TEST(WaitLooks, TextsAndColoursByMode) {
  EXPECT_EQ(WaitOpeningTexts(0).first, "컨텐츠 매니저 초기화");
  EXPECT_EQ(WaitOpeningTexts(0).second, "중 입니다.");
  EXPECT_EQ(WaitOpeningTexts(1).second, "를 가져오는 중 입니다.");
  EXPECT_EQ(WaitLookOf(0).background, 157);
  // The same split that caps the second part's position in the test above, as is 107 for mode 1.
  EXPECT_EQ(WaitLookOf(0).split_x, 165);
  EXPECT_EQ(WaitLookOf(0).first_line, 0x2F4AAEu);
  EXPECT_EQ(WaitLookOf(1).background, 156);
  EXPECT_EQ(WaitLookOf(1).split_x, 107);
  EXPECT_EQ(WaitLookOf(3).caption, 0xC9E5DBu);
}

}  // namespace
}  // namespace velor::stockroom
