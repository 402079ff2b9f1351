// The dashcam and contents variant of the kit's pieces without windows: the
// message box geometry with a measurer injected, the check box's states and
// the wait dialog's fade steps against a fake clock.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/ui/CardMessageBox.h"
#include "common/ui/CustomCheckBox.h"
#include "common/ui/FadeWaitDialog.h"

namespace velor::ui {
namespace {

using namespace cardbox;

// Every line is 200 pixels wide, whatever it holds.
int Fixed200(const std::string&) { return 200; }

TEST(CardBoxLayout, Geometry) {
  const CardBoxTable& t = CamwardenBoxTable();
  struct Case {
    const char* name;
    int kind, picture;
    std::string text;
    wxSize box;
    bool text_shown;
    wxRect text_rect;
    std::map<int, wxPoint> at;
  };
  const Case cases[] = {
      {"kind 0, three lines of 200 px", 0, 0, "첫째 줄\r\n둘째\r\n셋째 줄입니다", {300, 153}, true, {50, 54, 200, 36},
       {{IDC_OK, {107, 105}}, {IDC_CLOSE, {262, 0}}}},
      {"kind 2, guide picture 1", 2, 1, "무시되는 글", {417, 212}, false, {},
       {{IDC_RETRY, {120, 164}}, {IDC_NO, {210, 164}}, {IDC_GUIDE, {288, 91}}, {IDC_CLOSE, {379, 0}}}},
      {"kind 9, picture 3", 9, 3, "x", {513, 229}, false, {}, {{IDC_OK, {213, 166}}, {IDC_CLOSE, {475, 0}}}},
      {"kind 1, one line", 1, 0, "한 줄", {300, 135}, true, {50, 54, 200, 12},
       {{IDC_YES, {62, 87}}, {IDC_NO, {152, 87}}, {IDC_CLOSE, {262, 0}}}},
      {"kind 3, picture 4", 3, 4, "", {417, 212}, false, {}, {{IDC_START_OVER, {158, 164}}, {IDC_NO, {305, 164}}, {IDC_CLOSE, {379, 0}}}},
      {"kind 7, picture 7", 7, 7, "", {345, 170}, false, {}, {{IDC_YES, {84, 122}}, {IDC_NO, {174, 122}}, {IDC_CLOSE, {307, 0}}}},
      {"kind 12, no buttons", 12, 0, "a\nb\nc\nd\ne\nf\ng\nh", {300, 213}, true, {50, 54, 200, 96},
       {{IDC_CLOSE, {262, 0}}}},
  };
  for (const Case& c : cases) {
    const MessageBoxLayout l = LayoutCardBox(t, c.kind, c.picture, c.text, &Fixed200);
    EXPECT_EQ(l.box, c.box) << c.name;
    EXPECT_EQ(l.text_shown, c.text_shown) << c.name;
    if (c.text_shown) {
      EXPECT_EQ(l.text, c.text_rect) << c.name;
    }
    // Exactly the listed controls are shown.
    EXPECT_EQ(l.controls.size(), c.at.size()) << c.name;
    for (const auto& [id, p] : c.at) EXPECT_EQ(l.Rect(id).GetPosition(), p) << c.name << " control " << id;
  }
}

TEST(CardBoxLayout, WidestLineAndSizeFromIt) {
  // The line with the most characters decides (its CR counts), the first on
  // a tie, and only its width is measured.
  EXPECT_EQ(WidestLine("ab\r\nabc\nxyz"), "ab\r");
  EXPECT_EQ(WidestLine("ab\nabcd\nwxyz"), "abcd");
  EXPECT_EQ(WidestLine("한글한글\nabc"), "한글한글");
  std::string measured;
  const MessageBoxLayout l = LayoutCardBox(CamwardenBoxTable(), 0, 0, "짧음\r\n조금 더 긴 줄",
                                           [&](const std::string& line) {
                                             measured = line;
                                             return 400;
                                           });
  EXPECT_EQ(measured, "조금 더 긴 줄");
  EXPECT_EQ(l.box, wxSize(432, 141));
  EXPECT_EQ(l.text, wxRect(16, 54, 400, 24));
}

TEST(CardBoxLayout, ResultsAndLooksByKind) {
  const CardBoxTable& t = CamwardenBoxTable();
  const struct {
    int kind, id, result;
  } results[] = {
      {0, IDC_CLOSE, 0}, {1, IDC_CLOSE, 1}, {2, IDC_CLOSE, 1}, {3, IDC_CLOSE, 0}, {6, IDC_CLOSE, 1},
      {8, IDC_CLOSE, 1}, {9, IDC_CLOSE, 0}, {10, IDC_CLOSE, 0}, {-3, IDC_CLOSE, 0}, {1, IDC_YES, 0},
      {0, IDC_OK, 0},    {1, IDC_NO, 1},    {2, IDC_RETRY, 2},  {3, IDC_START_OVER, 4}, {2, IDC_GUIDE, -1},
  };
  for (const auto& r : results) EXPECT_EQ(t.ResultOf(r.id, r.kind), r.result) << r.kind << "/" << r.id;
  EXPECT_EQ(t.LooksOf(IDC_YES, 1), (std::array<int, 4>{302, 304, 301, 303}));
  EXPECT_EQ(t.LooksOf(IDC_YES, 6), (std::array<int, 4>{527, 528, 525, 526}));
  EXPECT_EQ(t.LooksOf(IDC_NO, 7), (std::array<int, 4>{531, 532, 529, 530}));
  EXPECT_EQ(t.LooksOf(IDC_OK, 9), (std::array<int, 4>{546, 547, 544, 545}));
  EXPECT_EQ(t.LooksOf(IDC_OK, 0), (std::array<int, 4>{321, 323, 320, 322}));
  // The dashcam manager holds pictures 1, 3, 4 and 7; the contents manager
  // all eight.
  const int camwarden[] = {0, 318, 0, 420, 437, 0, 0, 548, 0, 0};
  const int stockroom[] = {0, 318, 319, 420, 437, 524, 534, 548, 1197, 0};
  for (int p = 0; p <= 9; ++p) {
    EXPECT_EQ(t.PictureBitmap(p), camwarden[p]) << p;
    EXPECT_EQ(StockroomBoxTable().PictureBitmap(p), stockroom[p]) << p;
  }
}

TEST(CheckBoxModel, States) {
  using P = CheckBoxModel::Picture;
  struct Step {
    const char* op;
    int value;
    int check;
    P shown;
  };
  // One box through a sequence of operations.
  const Step steps[] = {
      {"start", 0, 0, P::kUnchecked},  {"press", 0, 1, P::kChecked},    {"press", 0, 0, P::kUnchecked},
      {"set", 2, 0, P::kUnchecked},    {"set", 1, 1, P::kChecked},      {"disable", 1, 1, P::kDisabled},
      {"press", 0, 1, P::kDisabled},   {"set", 0, 0, P::kDisabled},     {"press", 0, 0, P::kDisabled},
      {"set", 1, 1, P::kDisabled},     {"disable", 0, 1, P::kChecked},  {"disable", 7, 1, P::kDisabled},
      {"disable", 0, 1, P::kChecked},  {"press", 0, 0, P::kUnchecked},
  };
  CheckBoxModel box;
  for (const Step& s : steps) {
    const std::string op = s.op;
    if (op == "press") box.Press();
    if (op == "set") box.SetCheck(s.value);
    if (op == "disable") box.SetDisabled(s.value);
    EXPECT_EQ(box.GetCheck(), s.check) << op << " " << s.value;
    EXPECT_EQ(box.Shown(), s.shown) << op << " " << s.value;
  }
}

// A fake clock that fires the one running timer every period.
struct FakeClock {
  int now_ms = 0;
};

TEST(FadeSteps, InAndOutAgainstAFakeClock) {
  FadeSteps fade(5);
  FakeClock clock;
  std::vector<int> alphas;
  int worker_started_at = -1;
  // Fade-in timer, every 10 ms.
  while (worker_started_at < 0) {
    clock.now_ms += 10;
    const auto s = fade.FadeInTick();
    if (s.action == FadeSteps::Action::kApply) alphas.push_back(FadeSteps::Alpha(s.level));
    if (s.action == FadeSteps::Action::kStartWorker) {
      EXPECT_TRUE(s.kill_timer);
      worker_started_at = clock.now_ms;
    }
    ASSERT_LT(clock.now_ms, 1000);
  }
  // Twenty steps of 5 %, then the start on the next tick.
  EXPECT_EQ(worker_started_at, 210);
  ASSERT_EQ(alphas.size(), 20u);
  EXPECT_EQ(alphas.front(), 12);   // 5 x 255 / 100
  EXPECT_EQ(alphas[9], 127);       // 50 %
  EXPECT_EQ(alphas.back(), 255);
  alphas.clear();
  int ended_at = -1;
  clock.now_ms = 0;
  while (ended_at < 0) {
    clock.now_ms += 10;
    const auto s = fade.FadeOutTick();
    if (s.action == FadeSteps::Action::kApply) alphas.push_back(FadeSteps::Alpha(s.level));
    if (s.action == FadeSteps::Action::kEnd) ended_at = clock.now_ms;
    ASSERT_LT(clock.now_ms, 1000);
  }
  EXPECT_EQ(ended_at, 210);
  ASSERT_EQ(alphas.size(), 20u);
  EXPECT_EQ(alphas.front(), 242);
  EXPECT_EQ(alphas.back(), 0);
  // Once at 0 it stays ended.
  EXPECT_EQ(fade.FadeOutTick().action, FadeSteps::Action::kEnd);
  // A step that does not divide 100 still stops at the bounds.
  FadeSteps odd(30);
  EXPECT_EQ(odd.FadeInTick().level, 30);
  odd.FadeInTick();
  odd.FadeInTick();
  EXPECT_EQ(odd.FadeInTick().level, 100);
  EXPECT_EQ(odd.FadeInTick().action, FadeSteps::Action::kStartWorker);
}

}  // namespace
}  // namespace velor::ui
