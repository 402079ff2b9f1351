// Datadeck's frame pieces in real windows under X, read back from the
// screen: the caption band meets the right edge at every width, the flat
// header follows the list's widths and scrolling, the message box in each
// kind (screenshots kept).
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/listctrl.h>

#include <algorithm>
#include <thread>

#include "common/platform/profile.h"
#include "common/service/MessageBox.h"
#include "common/ui/VelorMessageBox.h"
#include "common/ui/tests/ui_harness.h"
#include "common/ui/tests/window_test_util.h"
#include "datamanager/frame/FrameCore.h"
#include "datamanager/frame/MessageBoxTable.h"
#include "datamanager/frame/SplitterLayout.h"
#include "datamanager/ui/DatadeckFrame.h"
#include "datamanager/ui/DatadeckMessageBox.h"
#include "datamanager/ui/DatadeckSkin.h"
#include "datamanager/ui/FlatHeaderCtrl.h"
#include "datamanager/ui/Pieces.h"
#include "tests/support/temp_dir.h"

namespace velor::datadeck {
namespace {

using namespace velor::ui::testing;

constexpr const char* kMsgNoMemoryText =
    "PDA에 Memory가 없습니다. 설치할 메모리를 넣으세요.\n Memory를 다시 검색하시겠습니까?";
constexpr const char* kMsgUnreadableText = "단말의 정보를 읽어 올수 없습니다.\n연결을 확인하시고 다시 시도 하십시오";

wxColour PixelAt(const wxImage& img, int x, int y) {
  return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
}

// A frame without panes, its settings in dir.
CDatadeckFrame* NewFrame(const velor::testing::TempDir& dir, bool vista) {
  DatadeckFrameOptions o;
  o.settings = dir.path() / "StartdeckConfig.ini";
  o.file_version_text = "1, 0, 0, 0";
  o.vista = vista;
  return new CDatadeckFrame(std::move(o));
}

TEST(DatadeckFrameWindow, CaptionBandMeetsTheRightEdgeAtEveryWidth) {
  // The row under the caption, from the end of the menu bar to the window's
  // right edge, shows the band and the frame, never the light ground behind
  // them, whatever the width and system version.
  velor::testing::TempDir dir;
  const wxColour ground(245, 245, 245);
  for (bool vista : {true, false}) {
    auto* frame = NewFrame(dir, vista);
    ASSERT_TRUE(frame->created());
    frame->Show();
    for (int width : {926, 927, 929, 1003}) {
      frame->SetSize(30, 30, width, 650);
      ASSERT_TRUE(PumpUntil([&] { return frame->GetSize().x == width && frame->IsShownOnScreen(); }));
      const wxRect r = frame->GetScreenRect();
      const auto covered = [&](const wxImage& img) {
        for (int x = 229; x < width; ++x)
          if (PixelAt(img, x, 0) == ground) return false;
        return true;
      };
      wxImage row;
      EXPECT_TRUE(PumpUntilScreen(wxRect(r.x, r.y + 52, r.width, 1), [&](const wxImage& img) {
        row = img;
        return covered(img);
      })) << "the skin painted across";
      ASSERT_TRUE(row.IsOk());
      for (int x = 229; x < width; ++x)
        ASSERT_NE(PixelAt(row, x, 0), ground) << (vista ? "vista" : "xp") << " width " << width << " x " << x;
    }
    Screenshot(frame, vista ? "datadeck_frame_skin" : "datadeck_frame_skin_xp");
    frame->Destroy();
    PumpUntilGone(frame);
  }
}

// A saved place off the screen or larger than it (a hand-edited file, a run on
// a larger screen) opens the frame inside the work area: huge sizes made the
// skin's pictures fail and the frame crash at every start.
TEST(DatadeckFrameWindow, SavedPlacesOpenInsideTheWorkArea) {
  velor::testing::TempDir dir;
  const wxRect area = wxGetClientDisplayRect();
  const struct {
    const char *x, *y, *w, *h;
  } cases[] = {
      {"5000", "80", "1000", "700"},
      {"10", "20", "40000", "40000"},
      {"2147483647", "2147483647", "2147483647", "2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.x) + "," + c.y + " " + c.w + "x" + c.h);
    const auto ini = dir.path() / "StartdeckConfig.ini";
    for (const auto& [key, value] : {std::pair{kKeyX, c.x}, {kKeyY, c.y}, {kKeyWidth, c.w}, {kKeyHeight, c.h}})
      ASSERT_TRUE(platform::profile::WriteString(ini, kPositionSection, key, std::string_view(value)));
    DatadeckFrameOptions o;
    o.settings = ini;
    o.file_version_text = "1, 0, 0, 0";
    auto* frame = new CDatadeckFrame(std::move(o));
    ASSERT_TRUE(frame->created());
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); })) << "the frame shown";
    const wxRect r = frame->GetRect();
    EXPECT_TRUE(area.Contains(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    frame->Destroy();
    PumpUntilGone(frame);
  }
}

TEST(DatadeckFrameWindow, FlatHeaderFollowsWidthsAndScrolling) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "flat header", wxPoint(40, 40), wxSize(420, 200));
  auto* list = new wxListCtrl(frame, wxID_ANY, wxPoint(0, 0), wxSize(400, 180), wxLC_REPORT | wxBORDER_NONE);
  for (int c = 0; c < 3; ++c) list->AppendColumn(wxString::Format("col %d", c), wxLIST_FORMAT_LEFT, 300);
  for (int i = 0; i < 5; ++i) list->InsertItem(i, "row");
  ASSERT_TRUE(AttachFlatHeader(list));
  frame->Show();
  ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
  wxWindow* header = nullptr;
  for (wxWindow* child : list->GetChildren())
    if (child->GetPosition().y == 0 && child->GetSize().y < 60) header = child;
  ASSERT_NE(header, nullptr);
  const wxColour separator(0xE5, 0xE5, 0xE5), white(255, 255, 255);
  // The header's middle row once it shows a separator (grey, then white)
  // at x.
  wxImage row;
  auto header_row_with_separator_at = [&](int x) {
    const wxRect r = header->GetScreenRect();
    EXPECT_TRUE(PumpUntilScreen(wxRect(r.x, r.y + r.height / 2, r.width, 1), [&](const wxImage& img) {
      row = img;
      return x >= 0 && x + 1 < img.GetWidth() && PixelAt(img, x, 0) == separator && PixelAt(img, x + 1, 0) == white;
    })) << "a separator painted at " << x;
    return row;
  };
  // The separators after each 300-pixel column: grey, then white.
  row = header_row_with_separator_at(300);
  ASSERT_TRUE(row.IsOk());
  EXPECT_EQ(PixelAt(row, 300, 0), separator);
  EXPECT_EQ(PixelAt(row, 301, 0), white);
  // The skin strip fills the column's background: the middle row of the
  // header shows the middle row of picture 217's strip.
  const wxImage skin = LoadDatadeckBitmap(217).ConvertToImage();
  const wxColour strip = PixelAt(skin, 5, 10), got = PixelAt(row, 200, 0);
  EXPECT_NEAR(got.Red(), strip.Red(), 8);
  EXPECT_NEAR(got.Green(), strip.Green(), 8);
  EXPECT_NEAR(got.Blue(), strip.Blue(), 8);
  // A new width moves the separator; scrolling moves it left with the rows.
  list->SetColumnWidth(0, 250);
  row = header_row_with_separator_at(250);
  EXPECT_EQ(PixelAt(row, 250, 0), separator);
  EXPECT_EQ(PixelAt(row, 251, 0), white);
  // The wheel's sideways clicks over the rows scroll them (and the header) right.
  const wxRect body = list->GetScreenRect();
  for (int i = 0; i < 2; ++i) {
    MoveTo(wxPoint(body.x + 200, body.y + 100));
    ClickButton(7);
  }
  const auto shifted = [&] {
    int view_x = 0, ppu = 0;
    list->GetViewStart(&view_x, nullptr);
    list->GetScrollPixelsPerUnit(&ppu, nullptr);
    return view_x * ppu;
  };
  ASSERT_TRUE(PumpUntil([&] { return shifted() > 0; })) << "the rows scrolled";
  // The second click shows nothing of its own to wait for (the wheel's
  // events go to the list's scrolling first): the scroll is read after a
  // quiet time.
  QuietFor(300);
  const int shift = shifted();
  row = header_row_with_separator_at(250 - shift);
  int checked = 0;
  for (int boundary : {250, 550, 850}) {
    const int x = boundary - shift;
    if (x < 0 || x + 1 >= row.GetWidth()) continue;
    EXPECT_EQ(PixelAt(row, x, 0).GetAsString(), separator.GetAsString()) << "shift " << shift << " at " << x;
    EXPECT_EQ(PixelAt(row, x + 1, 0).GetAsString(), white.GetAsString()) << "shift " << shift << " at " << x + 1;
    ++checked;
  }
  EXPECT_GT(checked, 0) << "shift " << shift;
  Screenshot(frame, "datadeck_flat_header_scrolled");
  frame->Destroy();
  PumpUntilGone(frame);
}

TEST(DatadeckFrameWindow, MessageBoxKinds) {
  // Each kind with its buttons; kind 3 is the notice without any.
  struct Case {
    int kind;
    std::vector<int> shown;
  };
  const Case cases[] = {
      {kMbOk, {IDC_DD_MB_CLOSE, IDC_DD_MB_OK}},
      {kMbYesNo, {IDC_DD_MB_CLOSE, IDC_DD_MB_YES, IDC_DD_MB_NO}},
      {kMbOkRetry, {IDC_DD_MB_CLOSE, IDC_DD_MB_OK, IDC_DD_MB_RETRY}},
      {kMbNotice, {}},
      {kMbRetryCancel, {IDC_DD_MB_CLOSE, IDC_DD_MB_RETRY, IDC_DD_MB_CANCEL}},
      {kMbOkCancel, {IDC_DD_MB_CLOSE, IDC_DD_MB_OK, IDC_DD_MB_CANCEL}},
  };
  for (const Case& c : cases) {
    auto* box = new CDlgVELORMessageBox("카드를 확인해 주세요.\n두 번째 줄", c.kind, 0, nullptr);
    box->Move(100, 100);
    box->Show();
    ASSERT_TRUE(PumpUntil([&] { return box->IsShownOnScreen(); }));
    std::vector<int> shown;
    for (const MessageBoxButtonInfo& info : MessageBoxButtons())
      if (wxWindow* b = box->FindWindow(info.id); b && b->IsShown()) shown.push_back(info.id);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, c.shown) << "kind " << c.kind;
    EXPECT_EQ(box->GetSize(), wxSize(300, 141)) << "kind " << c.kind;
    // The text shows in its grey in the box's middle, 54 pixels down.
    const wxRect t = ToWx(box->layout().text);
    const auto grey = [](const wxImage& text) {
      for (int y = 0; y < text.GetHeight(); ++y)
        for (int x = 0; x < text.GetWidth(); ++x)
          if (PixelAt(text, x, y).Red() < 0xC0) return true;
      return false;
    };
    EXPECT_TRUE(PumpUntilScreen(wxRect(box->GetScreenPosition() + t.GetPosition(), t.GetSize()), grey))
        << "kind " << c.kind << ": no text";
    Screenshot(box, "datadeck_message_box_kind_" + std::to_string(c.kind));
    box->Destroy();
    PumpUntilGone(box);
  }
}

// The frame's and the splitter's hover buttons take their pictures in the
// order their tables list them (normal, pressed, hover, disabled): under the
// pointer a button shows its hover picture, pressed its pressed one.
TEST(DatadeckFrameWindow, HoverButtonsShowTheirHoverAndPressedPictures) {
  velor::testing::TempDir dir;
  auto* frame = NewFrame(dir, true);
  ASSERT_TRUE(frame->created());
  frame->SetSize(30, 30, 926, 650);
  frame->Show();
  ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
  ASSERT_TRUE(PumpUntilRepainted(frame));
  struct Case {
    int id;
    int pressed, hover;
  };
  const Case cases[] = {{IDC_CLOSE & 0xFFFF, 132, 135}, {IDC_COPY_TO_PC & 0xFFFF, 206, 201}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    wxWindow* button = frame->FindWindow(c.id);
    ASSERT_NE(button, nullptr);
    const wxRect r = button->GetScreenRect();
    const wxPoint middle(r.x + r.width / 2, r.y + r.height / 2);
    const auto shows = [&](int picture) {
      return PumpUntil([&] { return ScreenShowsPicture(LoadDatadeckBitmap(picture), r.GetPosition(),
                                                       wxRect(wxPoint(0, 0), r.GetSize())) > 0.9; }, 10000);
    };
    ASSERT_TRUE(MoveTo(middle));
    EXPECT_TRUE(shows(c.hover)) << "no hover picture " << c.hover;
    ASSERT_TRUE(PressAt(middle));
    EXPECT_TRUE(shows(c.pressed)) << "no pressed picture " << c.pressed;
    Screenshot(frame, "datadeck_button_pressed_" + std::to_string(c.id));
    // Let go away from the button: no click.
    ASSERT_TRUE(ReleaseAt(wxPoint(r.x - 200, r.y + 300)));
    PumpQueued();
  }
  frame->Destroy();
  PumpUntilGone(frame);
}

// From a driver thread: the screen point of a button of the Datadeck box on
// show (a screenshot of the box by the name) and the ids of the buttons it
// shows; nullopt when no box came.
std::optional<wxPoint> WaitForBoxButton(int id, const std::string& shot, std::vector<int>* shown) {
  for (int i = 0; i < 3000; ++i) {
    auto at = OnUi([&]() -> std::optional<wxPoint> {
      for (wxWindow* w : wxTopLevelWindows) {
        auto* box = dynamic_cast<CDlgVELORMessageBox*>(w);
        if (!box || !box->IsShownOnScreen()) continue;
        wxWindow* b = box->FindWindow(id);
        if (!b || !b->IsShownOnScreen()) return std::nullopt;
        shown->clear();
        for (const MessageBoxButtonInfo& info : MessageBoxButtons())
          if (wxWindow* o = box->FindWindow(info.id); o && o->IsShown()) shown->push_back(info.id);
        std::sort(shown->begin(), shown->end());
        if (!shot.empty()) Screenshot(box, shot);
        const wxRect r = b->GetScreenRect();
        return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
      }
      return std::nullopt;
    });
    if (at) return at;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// The device link's questions, asked in the suite's kinds, show the buttons
// they name, and each button pressed with the pointer answers what its label
// says: Retry and Cancel, OK and Cancel; the close button cancels.
TEST(DatadeckFrameWindow, QuestionsAnswerWhatTheirButtonsSay) {
  struct Case {
    int suite_kind;
    int button;
    int answer;
  };
  const Case cases[] = {
      {velor::kMbRetryNo, IDC_DD_MB_RETRY, velor::kMbResultRetry},
      {velor::kMbRetryNo, IDC_DD_MB_CANCEL, velor::kMbResultNo},
      {velor::kMbRetryNo, IDC_DD_MB_CLOSE, velor::kMbResultNo},
      {velor::kMbOkCancel, IDC_DD_MB_OK, velor::kMbResultOk},
      {velor::kMbOkCancel, IDC_DD_MB_CANCEL, velor::kMbResultNo},
      {velor::kMbOkCancel, IDC_DD_MB_CLOSE, velor::kMbResultNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.suite_kind) + " button " + std::to_string(c.button));
    const bool retry = c.suite_kind == velor::kMbRetryNo;
    std::vector<int> shown;
    bool clicked = false;
    std::thread driver([&] {
      const auto at = WaitForBoxButton(c.button, c.button == IDC_DD_MB_CLOSE ? "" :
                                       retry ? "datadeck_question_retry_cancel" : "datadeck_question_ok_cancel", &shown);
      if (at) clicked = ClickAt(*at);
    });
    const int answer = ShowMessageBox(retry ? kMsgNoMemoryText : kMsgUnreadableText,
                                      DatadeckBoxKind(c.suite_kind), 0, nullptr);
    driver.join();
    ASSERT_TRUE(clicked) << "no box or no button";
    EXPECT_EQ(answer, c.answer);
    const std::vector<int> named = {IDC_DD_MB_CLOSE, retry ? IDC_DD_MB_RETRY : IDC_DD_MB_OK, IDC_DD_MB_CANCEL};
    EXPECT_EQ(shown, named);
  }
}

// The guide button of the card-reader picture opens the guide page on the
// web host in the desktop's browser, and the box stays open for its answer.
TEST(DatadeckFrameWindow, TheGuideButtonOpensTheGuidePageAndTheBoxStays) {
  BrowserRecorder browser;
  velor::ui::SetMessageBoxWebHost("http://127.0.0.1:9");
  std::vector<int> shown;
  bool guided = false, answered = false;
  size_t opened_before_answer = 0;
  std::thread driver([&] {
    const auto guide = WaitForBoxButton(IDC_DD_MB_GUIDE, "datadeck_message_box_guide", &shown);
    if (!guide || !ClickAt(*guide)) return;
    for (int i = 0; i < 3000 && browser.Opened().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    guided = !browser.Opened().empty();
    // Still open: its Yes button is there to press.
    const auto yes = WaitForBoxButton(IDC_DD_MB_YES, "", &shown);
    opened_before_answer = browser.Opened().size();
    answered = yes && ClickAt(*yes);
  });
  const int answer = ShowMessageBox("", kMbYesNo, 1, nullptr);
  driver.join();
  velor::ui::SetMessageBoxWebHost("");
  EXPECT_TRUE(guided) << "the browser was not asked";
  EXPECT_TRUE(answered) << "the box did not stay open";
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(opened_before_answer, 1u);
  EXPECT_EQ(browser.Opened(), std::vector<std::string>{
                                  "http://127.0.0.1:9/_Menu/Customer/pop_cardreader2_1.asp?page_width=650&page_height=800"});
}

}  // namespace
}  // namespace velor::datadeck
