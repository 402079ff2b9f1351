#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/button.h>
#include <wx/tooltip.h>

#include <atomic>
#include <mutex>
#include <set>
#include <chrono>
#include <thread>

#include "common/ui/HyperLink.h"
#include "common/ui/Skin.h"
#include "common/ui/StaticEx.h"
#include "common/ui/SplashScreenEx.h"
#include "common/ui/VelorMessageBox.h"
#include "common/ui/tests/ui_harness.h"
#include "common/ui/tests/window_test_util.h"
#include "tests/support/x_windows.h"
#include "tests/support/wait_scale.h"

namespace velor::ui {
namespace {

using namespace testing;

class MessageBoxWindow : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageBoxWebHost("https://web.example.test"); }
  void TearDown() override { SetMessageBoxWebHost(""); }
  std::vector<std::string> Opened() { return browser_.Opened(); }

  BrowserRecorder browser_;
  CMessageBoxHost host_;
};

// Clicks the control in the open box with the real pointer.
void Click(int id) {
  const auto at = WaitForBoxControl(id);
  ASSERT_TRUE(at) << "control " << id << " not shown";
  ClickAt(*at);
}

TEST_F(MessageBoxWindow, EveryResultByClickingItsButton) {
  const struct {
    int kind, picture, button, result;
  } cases[] = {
      {0, 0, IDC_MB_OK, 0},           {1, 0, IDC_MB_YES, 0},          {1, 0, IDC_MB_NO, 1},
      {2, 1, IDC_MB_RETRY, 2},        {2, 1, IDC_MB_NO, 1},           {3, 2, IDC_MB_INSTALL_ONLY, 3},
      {3, 2, IDC_MB_NEW_INSTALL, 4},  {4, 4, IDC_MB_PATCH, 5},        {4, 4, IDC_MB_NEW_INSTALL, 4},
      {4, 4, IDC_MB_NO, 1},           {8, 3, IDC_MB_UPDATE, 9},       {9, 3, IDC_MB_YES, 0},
      {10, 3, IDC_MB_NO, 1},          {12, 3, IDC_MB_OK, 0},          {17, 3, IDC_MB_OK, 0},
      {18, 16, IDC_MB_YES, 0},        {18, 16, IDC_MB_NO, 1},
  };
  for (const auto& c : cases) {
    bool left_open = false;
    const int r = ShowWithDriver([&] { return ShowMessageBox(c.kind, "안내 문구\r\n두 번째 줄", c.picture); },
                                 [&] { Click(c.button); }, &left_open);
    EXPECT_FALSE(left_open) << "kind " << c.kind << " button " << c.button;
    EXPECT_EQ(r, c.result) << "kind " << c.kind << " button " << c.button;
  }
}

// A box that opens under the resting pointer shows the tip of the control
// there: the guide button's tip stands over the button row. A click on a
// button under it, just after the pointer left the guide, reaches the
// button, not the tip that goes a moment later.
TEST_F(MessageBoxWindow, AButtonUnderTheGuidesTipTakesTheClick) {
  bool left_open = false, tipped = false;
  const int r = ShowWithDriver([] { return ShowMessageBox(2, "안내 문구", 1); },
                               [&] {
                                 const auto no = WaitForBoxControl(IDC_MB_NO);
                                 ASSERT_TRUE(no);
                                 MoveTo(*no + wxPoint(0, -44));  // on the guide button
                                 tipped = velor::testing::PollUntil(
                                     [&] { return velor::testing::TooltipAt(no->x, no->y); }, 10000);
                                 ClickAt(*no);
                               },
                               &left_open);
  EXPECT_TRUE(tipped) << "the guide's tip did not stand over the button";
  EXPECT_FALSE(left_open);
  EXPECT_EQ(r, 1);
}

TEST_F(MessageBoxWindow, EnterEscapeAndCloseLeaveTheBoxOpen) {
  int swallowed = 0;
  bool close_vetoed = false;
  const int r = ShowWithDriver([] { return ShowMessageBox(1, "키를 눌러도 닫히지 않습니다", 0); },
                               [&] {
                                 const auto yes = WaitForBoxControl(IDC_MB_YES);
                                 ASSERT_TRUE(yes);
                                 MoveTo(*yes - wxPoint(0, 50));  // keys go where the pointer is
                                 for (const char* key : {"Return", "Escape", "alt+F4", "space"})
                                   Xdo({"key", key});
                                 close_vetoed = OnUi([] {
                                   CDlgVELORMessageBox* box = OpenBox();
                                   return box && !box->Close() && box->IsShown();
                                 });
                                 // Bounded wait for the keys to arrive.
                                 for (int i = 0; i < velor::testing::WaitTries(100) && swallowed < 4; ++i) {
                                   swallowed = OnUi([] { return OpenBox() ? OpenBox()->SwallowedKeys() : -1; });
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 }
                                 Click(IDC_MB_NO);
                               });
  EXPECT_GE(swallowed, 4) << "the keys did not reach the box";
  EXPECT_TRUE(close_vetoed);
  EXPECT_EQ(r, 1);  // ended by its button, not by a key
}

TEST_F(MessageBoxWindow, DraggedByItsTopStripOnly) {
  wxPoint before, after_strip, after_body, after_second;
  ShowWithDriver([] { return ShowMessageBox(0, "끌어서 옮길 수 있습니다", 0); },
                 [&] {
                   ASSERT_TRUE(WaitForBoxControl(IDC_MB_OK));
                   before = OnUi([] { return OpenBox()->GetPosition(); });
                   PressAt(before + wxPoint(150, 20));
                   MoveTo(before + wxPoint(170, 40));
                   ReleaseAt(before + wxPoint(210, 80));
                   // The box follows each motion; wait for the last one to arrive.
                   velor::testing::PollUntil(
                       [&] {
                         return (after_strip = OnUi([] { return OpenBox()->GetPosition(); })) == before + wxPoint(60, 60);
                       },
                       30000);
                   // Below the strip the box does not move.
                   PressAt(after_strip + wxPoint(20, 60));
                   ReleaseAt(after_strip + wxPoint(80, 100));
                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                   after_body = OnUi([] { return OpenBox()->GetPosition(); });
                   // Pressed again at once after a click, the strip is a
                   // double click to the toolkit: it still drags.
                   const wxPoint strip = after_body + wxPoint(150, 20);
                   ClickAt(strip);
                   PressAt(strip);
                   MoveTo(strip + wxPoint(10, 10));
                   ReleaseAt(strip + wxPoint(30, 30));
                   velor::testing::PollUntil(
                       [&] {
                         return (after_second = OnUi([] { return OpenBox()->GetPosition(); })) ==
                                after_body + wxPoint(30, 30);
                       },
                       30000);
                   Click(IDC_MB_OK);
                 });
  EXPECT_EQ(after_strip, before + wxPoint(60, 60));
  EXPECT_EQ(after_body, after_strip);
  EXPECT_EQ(after_second, after_body + wxPoint(30, 30)) << "the second of two quick presses did not drag";
}

TEST_F(MessageBoxWindow, GuideButtonOpensTheGuidePageAndLeavesTheBoxOpen) {
  const int r = ShowWithDriver([] { return ShowMessageBox(2, "", 1); },
                               [&] {
                                 Click(IDC_MB_GUIDE);
                                 for (int i = 0; i < velor::testing::WaitTries(100) && Opened().empty(); ++i)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 EXPECT_TRUE(OnUi([] { return OpenBox() != nullptr; }));
                                 Click(IDC_MB_RETRY);
                               });
  EXPECT_EQ(r, 2);
  ASSERT_EQ(Opened().size(), 1u);
  EXPECT_EQ(Opened()[0],
            "https://web.example.test/_Menu/Customer/pop_cardreader2_1.asp?page_width=650&page_height=800");
}

TEST_F(MessageBoxWindow, ConsentLinkTargetsTheFaqPage) {
  std::string target;
  ShowWithDriver([] { return ShowMessageBox(18, "첫째 줄\r\n둘째 줄\r\n셋째 줄", 16); },
                 [&] {
                   ASSERT_TRUE(WaitForBoxControl(IDC_MB_LINK));
                   target = OnUi([] {
                     return static_cast<CHyperLink*>(OpenBox()->FindWindow(IDC_MB_LINK))->Target();
                   });
                   Click(IDC_MB_YES);
                 });
  EXPECT_EQ(target, "https://web.example.test/_menu/datadeck/note/PopUpVELOR.asp?URLCode=FAQ_15");
}

// A workflow that records what the box asks of it.
struct RecordingWorkflow : IMessageBoxWorkflow {
  CSplashScreenEx* popup = nullptr;
  int32_t step = 4003;
  std::vector<int> sent, started;
  CSplashScreenEx* WaitPopup() override { return popup; }
  int32_t UpgradeStep() override { return step; }
  void SendUpgradePageTimer(int id) override { sent.push_back(id); }
  void StartUpgradePageTimer(int id, int ms) override { started.insert(started.end(), {id, ms}); }
};

TEST_F(MessageBoxWindow, StopsTheUpgradeTimerAndHidesTheWaitPopupWhileOpen) {
  RecordingWorkflow wf;
  auto* popup = new CSplashScreenEx;
  ASSERT_TRUE(popup->Create(nullptr, "잠시만 기다려 주세요", 0, CSplashScreenEx::CSS_CENTERSCREEN));
  ASSERT_TRUE(popup->SetBitmap(IDB_WAIT_POPUP));
  popup->Show();  // the box opens before the popup is even mapped
  wf.popup = popup;
  SetMessageBoxWorkflow(&wf);
  std::vector<int> sent_while_open, started_while_open;
  bool popup_hidden = false;
  ShowWithDriver([] { return ShowMessageBox(0, "업그레이드 중입니다", 0); },
                 [&] {
                   ASSERT_TRUE(WaitForBoxControl(IDC_MB_OK));
                   OnUi([&] {
                     sent_while_open = wf.sent;
                     started_while_open = wf.started;
                     popup_hidden = !popup->IsShown();
                   });
                   Click(IDC_MB_OK);
                 });
  SetMessageBoxWorkflow(nullptr);
  EXPECT_EQ(sent_while_open, std::vector<int>{11029});
  EXPECT_TRUE(started_while_open.empty());
  EXPECT_TRUE(popup_hidden);
  // A timer of the page could show it again: nothing to wait for but time.
  QuietFor(100);
  EXPECT_FALSE(popup->IsShown());  // and stays hidden once the box is gone
  EXPECT_EQ(wf.started, (std::vector<int>{11028, 3000}));
  popup->Destroy();

  // Outside the upgrade step the page's timer is left alone.
  RecordingWorkflow idle;
  idle.step = 4001;
  SetMessageBoxWorkflow(&idle);
  ShowWithDriver([] { return ShowMessageBox(0, "안내", 0); }, [] { Click(IDC_MB_OK); });
  SetMessageBoxWorkflow(nullptr);
  EXPECT_TRUE(idle.sent.empty());
  EXPECT_TRUE(idle.started.empty());
}

// A box over a window that waits stands where the window's wait popup
// stands and would cover its text: the wait keeps off the screen while the
// box is open, and comes back with its latest text once the box is gone,
// unless its wait ended meanwhile. (The wait stands aside from the box
// here, so that the screen shows whether it is drawn.)
TEST_F(MessageBoxWindow, AWaitPopupKeepsOffTheScreenUnderABoxAndComesBack) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "wait", wxPoint(0, 0), wxSize(1000, 800), wxBORDER_NONE);
  frame->SetBackgroundColour(*wxWHITE);
  frame->Show();
  ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
  auto* popup = new CSplashScreenEx;
  ASSERT_TRUE(popup->Create(frame, "", 0, CSplashScreenEx::CSS_FADEIN | CSplashScreenEx::CSS_FADEOUT |
                                              CSplashScreenEx::CSS_CENTERSCREEN));
  ASSERT_TRUE(popup->SetBitmap(IDB_WAIT_POPUP));
  popup->SetTextRect(wxRect(10, 60, 281, 44));
  const wxColour ink(0x50, 0x50, 0x50);
  popup->SetTextColor(ink);
  popup->SetTextFormat(CSplashScreenEx::DT_CENTER | CSplashScreenEx::DT_VCENTER);
  const wxPoint at(40, 40);
  const auto show_wait = [&](const std::string& text) {
    popup->SetText(text);
    popup->Show();
    popup->Move(at);
  };
  const auto text_inked = [&] { return PixelsNear(GrabScreen(wxRect(at + wxPoint(10, 60), wxSize(281, 44))), ink) > 20; };
  const struct {
    bool wait_ends_under_the_box;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    show_wait("기기를 검색하고 있습니다.");
    // A window manager may place the popup where it likes as it maps it.
    ASSERT_TRUE(PumpUntil([&] {
      if (popup->IsShownOnScreen() && popup->GetScreenPosition() != at) popup->Move(at);
      return popup->GetScreenPosition() == at && text_inked();
    })) << "the wait before the box";
    bool blank_under_the_box = false;
    ShowWithDriver([] { return ShowMessageBox(0, "응답을 기다리고 있습니다.\r\n잠시만 기다려 주십시오.", 0); },
                   [&] {
                     ASSERT_TRUE(WaitForBoxControl(IDC_MB_OK));
                     // The window's work goes on under the box.
                     OnUi([&] {
                       if (c.wait_ends_under_the_box)
                         popup->Hide();
                       else
                         show_wait("사용자 정보를 가져오고 있습니다.");
                     });
                     blank_under_the_box = OnUi([&] {
                       return PumpUntilScreen(wxRect(at + wxPoint(10, 60), wxSize(281, 44)),
                                              [&](const wxImage& img) { return PixelsNear(img, ink) == 0; });
                     });
                     Click(IDC_MB_OK);
                   });
    EXPECT_TRUE(blank_under_the_box) << "the wait stayed on the screen under the box";
    if (c.wait_ends_under_the_box) {
      ASSERT_TRUE(PumpQueued());
      EXPECT_FALSE(popup->IsShown()) << "a wait that ended came back";
    } else {
      EXPECT_TRUE(PumpUntil(text_inked)) << "the wait did not come back";
      EXPECT_EQ(popup->Text(), "사용자 정보를 가져오고 있습니다.");
      Screenshot(popup, "wait_back_after_box");
      popup->Hide();
    }
  }
  popup->Destroy();
  frame->Destroy();
  PumpUntilGone(frame);
}

TEST_F(MessageBoxWindow, AWorkerAsksWhileTheUiThreadStaysResponsive) {
  std::atomic<int> answer{-1};
  std::atomic<bool> worker_done{false};
  std::thread worker([&] {
    answer = ShowMessageBox(1, "작업 스레드의 질문입니다", 0);
    worker_done = true;
  });
  // The UI thread goes on with its own work while the worker waits.
  int ticks = 0;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
  timer.Start(10);
  std::atomic<int> ticks_while_open{0};
  std::thread driver([&] {
    ASSERT_TRUE(WaitForBoxControl(IDC_MB_YES));
    const int t0 = OnUi([&] { return ticks; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ticks_while_open = OnUi([&] { return ticks; }) - t0;
    Click(IDC_MB_NO);
  });
  EXPECT_TRUE(PumpUntil([&] { return worker_done.load(); }, 60000));
  timer.Stop();
  driver.join();
  worker.join();
  EXPECT_EQ(answer, 1);
  EXPECT_GT(ticks_while_open, 0);
}

TEST_F(MessageBoxWindow, AWaitingWorkerGetsNoWhenTheHostGoesAway) {
  std::atomic<int> answer{-1};
  std::thread worker;
  {
    auto host = std::make_unique<CMessageBoxHost>();
    worker = std::thread([&] { answer = ShowMessageBox(1, "끝나는 중", 0); });
    // The question is queued for the UI thread, which does not take it yet.
    for (int i = 0; i < velor::testing::WaitTries(500) && host->Waiting() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(host->Waiting(), 1u);
    host.reset();
  }
  worker.join();
  EXPECT_EQ(answer, 1);
  PumpQueued();  // the queued question finds its host gone and shows nothing
  EXPECT_EQ(OpenBox(), nullptr);
}

TEST_F(MessageBoxWindow, TextIsCutAndEveryLineIsMeasuredInTheDrawingFont) {
  // Many narrow characters on the first line, fewer wide ones on the second:
  // the box follows the line that is widest in pixels.
  const std::string narrow(40, 'i');
  const std::string wide = "가나다라마바사아자차카타파하가나다라마바사아자차카";
  CDlgVELORMessageBox box(narrow + "\r\n" + wide, 0, 0, nullptr);
  wxBitmap scratch(1, 1);
  wxMemoryDC dc(scratch);
  dc.SetFont(static_cast<CStaticEx*>(box.FindWindow(IDC_MB_TEXT))->NormalFont());
  const int wide_px = dc.GetTextExtent(wxString::FromUTF8(wide)).GetWidth();
  ASSERT_GT(wide_px, dc.GetTextExtent(narrow).GetWidth());
  EXPECT_EQ(box.layout().text.width, wide_px);
  EXPECT_EQ(box.layout().box.x, std::max(300, wide_px + 2 * kMessageTextSideMargin));

  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "가";
  CDlgVELORMessageBox cut(long_text, 0, 0, nullptr);
  EXPECT_EQ(cut.text(), long_text.substr(0, 519 * 3));
}

// Where the ink of a box's text lies on the screen (pixels much darker than
// the paper, between the logo's strip and the buttons' band).
struct Ink {
  int left = -1, right = -1, top = -1, bottom = -1;
};
Ink InkOf(const wxImage& shot, int band_top) {
  Ink ink;
  ink.left = shot.GetWidth();
  for (int y = 36; y < band_top; ++y)
    for (int x = 0; x < shot.GetWidth(); ++x)
      if (shot.GetRed(x, y) + shot.GetGreen(x, y) + shot.GetBlue(x, y) < 3 * 170) {
        if (ink.top < 0) ink.top = y;
        ink.bottom = y;
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
      }
  return ink;
}

// The program's longest texts in the kit's box: every line whole, inside the
// box's margins (clear of its frame) and above the buttons, and the box on
// the screen beside a window narrower than the box.
TEST_F(MessageBoxWindow, EveryLineStaysInsideTheMarginsOfTheBox) {
  const struct {
    const char* name;
    int kind;
    std::string text;
  } cases[] = {
      {"several_memories", 2,
       "업그레이드가 가능한 메모리 2개가 검색되었습니다.\r\n설치 하실 메모리만 남기시고 PC에서 연결 해제하신 후 "
       "재시도 버튼을 눌러 주시기 바랍니다.\r\n\r\n★웹하드 사용 고객님들께서는 해당 프로그램 종료 후 설치를 "
       "진행하여 주시기 바랍니다.\r\n\r\n★안드로이드 플랫폼의 단말기인 경우에는 벨로르  \r\n어플리케이션을 "
       "단말기에서 최초 1회 실행하신 후에 설치하여 주십시요."},
      {"download_folder_on_card", 0,
       "다운로드 폴더가 업그레이드할 메모리 카드 안에 있어 업그레이드를 진행할 수 없습니다.\r\n\r\n"
       "다운로드 폴더 : /media/member/VELOR_SD/VelorDownload\r\n\r\n"
       "환경설정>기본>파일전송에서 다운로드 폴더를 컴퓨터의 하드 드라이브 경로로 변경한 후 다시 시도해 주세요."},
      {"install_trouble", 0,
       "다운로드 된 데이터를 설치하던 도중 문제가 발생하였습니다.\r\n 해당 증상의 원인은 아래를 참고하여 주시기 "
       "바랍니다.\r\n\r\n1. 업그레이드 도중 메모리카드를 PC에서 제거한 경우\r\n2. 다운로드 된 데이터를 설치하는 "
       "과정에서 오류가 발생한 경우\r\n3. SD 카드가 Lock 상태인 경우\r\n\r\n아래의 [해결하기] 버튼을 클릭하셔서 "
       "자세한 내용 및 해결방법을 확인하신 후\r\n 업그레이드를 다시 진행하여 주시기 바랍니다."},
      {"one_long_word", 0, std::string(300, 'W')},
  };
  // The program's window: narrower than the widest box, at the screen's
  // left edge, where a box centred over it would stand partly off the screen.
  auto* owner = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 100), wxSize(447, 517));
  owner->Show();
  ASSERT_TRUE(PumpUntil([&] { return owner->IsShownOnScreen(); }));
  for (const auto& c : cases) {
    const int button = c.kind == 2 ? IDC_MB_RETRY : IDC_MB_OK;
    wxImage shot;
    wxRect text, band, whole;
    ShowWithDriver([&] { return ShowMessageBox(c.kind, c.text, 0, static_cast<wxWindow*>(owner)); },
                   [&] {
                     ASSERT_TRUE(WaitForBoxControl(button).has_value()) << c.name;
                     MoveTo(wxPoint(2, 2));  // no hover in the picture
                     OnUi([&] {
                       CDlgVELORMessageBox* box = OpenBox();
                       EXPECT_TRUE(PumpUntilRepainted(box->FindWindow(IDC_MB_TEXT)));
                       text = box->FindWindow(IDC_MB_TEXT)->GetRect();
                       band = box->FindWindow(button)->GetRect();
                       whole = box->GetScreenRect();
                       shot = GrabScreen(whole);
                       Screenshot(box, std::string("msgbox_margins_") + c.name);
                       box->ClickForTesting(button);
                     });
                   });
    ASSERT_TRUE(shot.IsOk()) << c.name;
    const wxRect screen = wxDisplay(0u).GetGeometry();
    EXPECT_TRUE(screen.Contains(whole)) << c.name << ": the box stands off the screen";
    const Ink ink = InkOf(shot, band.y);
    ASSERT_GE(ink.top, 0) << c.name << ": no text drawn";
    EXPECT_GE(ink.left, 12) << c.name << ": a line runs into the box's left side";
    EXPECT_LE(ink.right, shot.GetWidth() - 13) << c.name << ": a line runs into the box's right side";
    EXPECT_GE(ink.top, text.y) << c.name;
    EXPECT_LE(ink.bottom, text.GetBottom()) << c.name << ": the last line runs below the text";
    EXPECT_LE(text.GetBottom(), band.y - 8) << c.name << ": the text runs into the buttons' band";
  }
  owner->Destroy();
  PumpUntilGone(owner);
}

// A tip drawn under the pointer when a box opens goes away while the box is
// open, and the control has its tip again once the box is gone.
TEST_F(MessageBoxWindow, ATooltipShownWhenABoxOpensIsTakenAwayUntilItCloses) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "tips", wxPoint(40, 40), wxSize(300, 200));
  auto* button = new wxButton(frame, wxID_ANY, "button", wxPoint(20, 20), wxSize(160, 60));
  button->SetToolTip(wxString::FromUTF8("버튼의 도움말"));
  frame->Show();
  ASSERT_TRUE(PumpUntil([&] { return button->IsShownOnScreen(); }));
  std::set<std::string> before;
  for (const auto& w : velor::testing::MappedTopLevelWindows()) before.insert(w.id);
  const wxRect r = button->GetScreenRect();
  ASSERT_TRUE(MoveTo(wxPoint(r.x + 30, r.y + 20)));
  ASSERT_TRUE(MoveTo(wxPoint(r.x + 40, r.y + 30)));
  // The tip: a window mapped while the pointer rests on the button.
  std::string tip;
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& w : velor::testing::MappedTopLevelWindows())
      if (!before.count(w.id) && w.w > 0 && w.w < 300) tip = w.id;
    return !tip.empty();
  })) << "no tip was drawn for the button";
  auto mapped = [](const std::string& id) {
    for (const auto& w : velor::testing::MappedTopLevelWindows())
      if (w.id == id) return true;
    return false;
  };
  bool tip_gone = false;
  ShowWithDriver([&] { return ShowMessageBox(0, "도움말 위에 뜬 상자", 0, static_cast<wxWindow*>(frame)); },
                 [&] {
                   ASSERT_TRUE(WaitForBoxControl(IDC_MB_OK).has_value());
                   // Each look lists the display's windows through another program: bounded in time.
                   const auto until =
                       std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(30));
                   while (!(tip_gone = !mapped(tip)) && std::chrono::steady_clock::now() < until)
                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                   Click(IDC_MB_OK);
                 });
  EXPECT_TRUE(tip_gone) << "the tip stayed drawn over the box";
  ASSERT_NE(button->GetToolTip(), nullptr);
  EXPECT_EQ(button->GetToolTip()->GetTip().utf8_string(), "버튼의 도움말");
  frame->Destroy();
  PumpUntilGone(frame);
}

TEST_F(MessageBoxWindow, Screenshots) {
  const struct {
    const char* name;
    int kind, picture;
    const char* text;
    int close_with;
  } shots[] = {
      {"msgbox_kind0_text", 0, 0, "설정 파일을 저장하지 못했습니다.\r\n디스크 공간을 확인한 뒤 다시 시도하세요.", IDC_MB_OK},
      {"msgbox_kind1_question", 1, 0, "업그레이드를 시작하시겠습니까?", IDC_MB_NO},
      {"msgbox_kind2_not_connected", 2, 1, "", IDC_MB_NO},
      {"msgbox_kind1_format", 1, 2, "", IDC_MB_NO},
      {"msgbox_kind0_backup_caution", 0, 3, "", IDC_MB_OK},
      {"msgbox_kind3_install", 3, 2, "", IDC_MB_NO},
      {"msgbox_kind4_patch", 4, 4, "", IDC_MB_NO},
      {"msgbox_kind8_update", 8, 4, "", IDC_MB_NO},
      {"msgbox_kind18_consent", 18, 16,
       "메모리 최적화를 진행하면 카드의 사용하지 않는\r\n지도 데이터가 정리되어 여유 공간이 늘어납니다.\r\n",
       IDC_MB_NO},
  };
  for (const auto& s : shots) {
    std::string path;
    ShowWithDriver([&] { return ShowMessageBox(s.kind, s.text, s.picture); },
                   [&] {
                     ASSERT_TRUE(WaitForBoxControl(s.close_with));
                     MoveTo(wxPoint(2, 2));  // no hover in the picture
                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                     path = OnUi([&] { return Screenshot(OpenBox(), s.name); });
                     Click(s.close_with);
                   });
    EXPECT_FALSE(path.empty()) << s.name;
  }
}

}  // namespace
}  // namespace velor::ui
