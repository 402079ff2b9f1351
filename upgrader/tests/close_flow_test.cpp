// The close roads of the main dialog: every way of closing the window, by
// step, card format and the member's answer.
#include <gtest/gtest.h>

#include "common/service/MessageBox.h"
#include "common/service/UserInfo.h"
#include "upgrader/CloseFlow.h"
#include "upgrader/DlgManger.h"

namespace velor::upgrader {
namespace {

// Stands in for the main dialog: questions about its state are answered from the public fields,
// and each command is kept in a field for the checks afterwards. No window is needed, so one
// RequestClose call can be judged by the state it leaves.
class RecordingHost : public ICloseHost {
 public:
  bool Formatting() override { return formatting; }
  int32_t Step() override { return step; }
  int Ask(int kind, const std::string& text) override {
    asked.push_back(std::to_string(kind) + ":" + text);
    // The flag is copied while the question is up, because it is back at 0 once RequestClose
    // returns. The start value -1 means that nothing was asked.
    message_open_while_asking = message_open;
    return answer;
  }
  void ShowWait(const std::string& text) override {
    wait_visible = true;
    wait_text = text;
  }
  bool WaitVisible() override { return wait_visible; }
  void HideWait() override { wait_visible = false; }
  void Log(const std::string& line) override { log.push_back(line); }
  void SetMessageOpen(int32_t on) override { message_open = on; }
  void SetStop(int32_t on) override { stop = on; }
  void CompletionShutdown() override { ++shutdowns; }
  // The continuation is kept, not run, so a test can look at the state between the stop request
  // and the end of the workers.
  void WhenWorkersEnded(std::function<void()> then) override { pending = std::move(then); }
  void EndDialog(int code) override { ended = code; }

  bool formatting = false;
  int32_t step = kStepSelection;
  int answer = kMbResultOk;
  std::vector<std::string> asked, log;
  bool wait_visible = false;
  std::string wait_text;
  int32_t message_open = 0, message_open_while_asking = -1, stop = 0;
  int shutdowns = 0;
  std::function<void()> pending;
  std::optional<int> ended;
};

// Ask records the box kind before the text, so these two strings pin the kind as well: 1 for the
// question, 0 for the refusal.
const std::string kAsk = std::string("1:") + kAskClose;
const std::string kRefuse = std::string("0:") + kFormattingNoClose;

TEST(CloseRoads, EveryWayOfClosingTakesTheCloseButtonsRoad) {
  struct Row {
    int32_t step;
    bool formatting;
    int answer;
    std::vector<std::string> asked;
    std::optional<int> ended;
    int32_t stop;
    bool wait_visible;
    int shutdowns;
    std::vector<std::string> log;
  };
  const std::string c1 = "종료 버튼 클릭1 - CMapwrightDlg.", c2 = "종료 버튼 클릭2 - CMapwrightDlg.",
                    c3 = "종료 버튼 클릭3 - CMapwrightDlg.", c4 = "종료 버튼 클릭4 - CMapwrightDlg.",
                    c5 = "종료 버튼 클릭5 - CMapwrightDlg.";
  // Without a format, steps 4001 and 4002 end with code 1 unasked; 4004 to 4006 do the same with
  // one completion shutdown. Step 4003 asks first: OK sets the stop flag and leaves the dialog
  // open, No hides the popup. A running format refuses the close and logs nothing.
  const std::vector<Row> rows = {
      {4001, false, 0, {}, 1, 0, true, 0, {c1}},
      {4002, false, 0, {}, 1, 0, true, 0, {c1}},
      {4004, false, 0, {}, 1, 0, true, 1, {c2}},
      {4005, false, 1, {}, 1, 0, true, 1, {c2}},
      {4006, false, 0, {}, 1, 0, true, 1, {c2}},
      {4003, false, kMbResultOk, {kAsk}, std::nullopt, 1, true, 0, {c3, c4, c5}},
      {4003, false, kMbResultNo, {kAsk}, std::nullopt, 0, false, 0, {c3, c5}},
      {4003, true, kMbResultOk, {kRefuse}, std::nullopt, 0, false, 0, {}},
      {4001, true, kMbResultOk, {kRefuse}, std::nullopt, 0, false, 0, {}},
      {4004, true, kMbResultOk, {kRefuse}, std::nullopt, 0, false, 0, {}},
  };
  for (CloseSource source : {CloseSource::kButton, CloseSource::kEscape, CloseSource::kWindowManager}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(::testing::Message() << "source " << static_cast<int>(source) << " step " << r.step
                                        << " formatting " << r.formatting << " answer " << r.answer);
      RecordingHost host;
      host.step = r.step;
      host.formatting = r.formatting;
      host.answer = r.answer;
      // A wait popup left from before: "아니오" hides it.
      if (r.step == 4003 && !r.formatting) host.wait_visible = true;
      RequestClose(host, source);
      EXPECT_EQ(host.asked, r.asked);
      EXPECT_EQ(host.ended, r.ended);
      EXPECT_EQ(host.stop, r.stop);
      EXPECT_EQ(host.wait_visible, r.wait_visible);
      EXPECT_EQ(host.shutdowns, r.shutdowns);
      EXPECT_EQ(host.log, r.log);
      EXPECT_EQ(host.message_open, 0);
      if (!host.asked.empty() && host.asked[0] == kAsk) {
        EXPECT_EQ(host.message_open_while_asking, 1);
      }
      // Where the popup was preset only its visibility was set, so this text must have come
      // through ShowWait.
      if (host.wait_visible) {
        EXPECT_EQ(host.wait_text, kWaitClosing);
      }
    }
  }
}

TEST(CloseRoads, TerminationStopsTheWorkersAndEndsOnlyAfterThem) {
  for (int32_t step : {4001, 4003, 4005}) {
    SCOPED_TRACE(step);
    RecordingHost host;
    host.step = step;
    host.formatting = true;  // not even a format holds a termination
    // Starts raised, so the 0 expected below shows that the termination road clears it.
    host.message_open = 1;
    RequestClose(host, CloseSource::kTerminate);
    EXPECT_TRUE(host.asked.empty());
    EXPECT_EQ(host.stop, 1);
    EXPECT_EQ(host.message_open, 0);
    // Still open here: the dialog may end only from the continuation, when the workers are gone.
    EXPECT_FALSE(host.ended);
    // Fatal on failure, since calling an empty std::function throws.
    ASSERT_TRUE(host.pending);
    host.pending();
    EXPECT_EQ(host.ended, 1);
    // Only the completion step has a page to shut down, so 4005 counts one and the other two steps
    // none.
    EXPECT_EQ(host.shutdowns, step == 4005 ? 1 : 0);
  }
}

}  // namespace
}  // namespace velor::upgrader
