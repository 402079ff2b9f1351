#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "common/ui/ButtonEx.h"
#include "common/ui/CustomComboBox.h"
#include "common/ui/DialogSkin.h"
#include "common/ui/HoverButton.h"
#include "common/ui/HyperLink.h"
#include "common/ui/Skin.h"
#include "common/ui/SplashScreenEx.h"
#include "common/ui/StaticEx.h"
#include "common/ui/WxMessageTarget.h"
#include "common/ui/tests/ui_harness.h"
#include "tests/support/wait_scale.h"
#include "tests/support/x_windows.h"

namespace velor::ui {
namespace {

using namespace testing;

wxColour PixelOf(const wxImage& img, int x, int y) {
  return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
}

// Whether the screen comes to show the colour at the point.
bool ScreenShows(const wxPoint& p, const wxColour& colour) {
  return PumpUntilScreen(wxRect(p, wxSize(1, 1)), [&](const wxImage& img) { return PixelOf(img, 0, 0) == colour; });
}

// A plain frame for the controls of one test, destroyed with the test. The
// controls go on `host` (a frame would stretch a single child over itself).
struct TestFrame {
  explicit TestFrame(const wxSize& size = wxSize(320, 200)) {
    frame = new wxFrame(nullptr, wxID_ANY, "test", wxPoint(100, 100), size, wxBORDER_NONE);
    host = new wxWindow(frame, wxID_ANY, wxPoint(0, 0), size);
    host->SetBackgroundColour(palette::kPaper);
    corner = new wxWindow(host, wxID_ANY, wxPoint(size.x - 12, size.y - 12), wxSize(10, 10));
    corner->SetBackgroundColour(palette::kPaper);
  }
  ~TestFrame() {
    frame->Destroy();
    PumpUntilGone(frame);
  }
  // Shown and painted: the host's colour shows at its right edge.
  void Show() {
    frame->Show();
    EXPECT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
    EXPECT_TRUE(ScreenShows(host->GetScreenRect().GetTopRight() + wxPoint(0, host->GetSize().y / 2),
                            host->GetBackgroundColour()))
        << "the frame painted";
  }
  // The input sent before it has been handled (a click on a plain corner of
  // the host is seen after it).
  void InputBarrier() { EXPECT_TRUE(ClickBarrier(corner)); }
  wxFrame* frame;
  wxWindow* host;
  wxWindow* corner;  // plain: for InputBarrier's click
};

TEST(HoverButtonWindow, EachStatePaintsItsPictureAndOnlyARealClickCounts) {
  TestFrame t;
  auto* button = new CHoverButton;
  button->LoadBitmapIds(IDB_HOVER_NORMAL, IDB_HOVER_PRESSED, IDB_HOVER_HOVER, IDB_INSTALL_DISABLED);
  ASSERT_TRUE(button->Create(t.host, 1046, "확인", wxRect(20, 20, 80, 30)));
  int clicks = 0;
  t.host->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) { clicks += e.GetId() == 1046; });
  t.Show();

  const wxRect r = button->GetScreenRect();
  const wxPoint inside = r.GetPosition() + wxPoint(40, 15), outside = r.GetPosition() + wxPoint(150, 100);
  const wxPoint probe = r.GetPosition() + wxPoint(4, 15);  // away from the caption
  auto painted = [&](int id) { return ScreenShows(probe, PixelOf(LoadSkinBitmap(id).ConvertToImage(), 4, 15)); };
  using S = HoverStateMachine;

  MoveTo(outside);
  MoveTo(inside);
  ASSERT_TRUE(PumpUntil([&] { return button->state() == S::kHover; }));
  EXPECT_TRUE(painted(IDB_HOVER_HOVER));

  ButtonDown(1);
  ASSERT_TRUE(PumpUntil([&] { return button->state() == S::kPressed; }));
  EXPECT_TRUE(painted(IDB_HOVER_PRESSED));

  // Pressed inside, dragged out and released outside: no click.
  MoveTo(outside);
  ASSERT_TRUE(PumpUntil([&] { return button->state() == S::kNormal; }));
  EXPECT_TRUE(painted(IDB_HOVER_NORMAL));
  ButtonUp(1);
  t.InputBarrier();
  EXPECT_EQ(clicks, 0);

  ClickAt(inside);
  ASSERT_TRUE(PumpUntil([&] { return clicks == 1; }));

  // Disabled by the program: the mouse neither clicks nor enables it.
  button->Disable();
  ASSERT_TRUE(PumpUntil([&] { return button->state() == S::kDisabled; }));
  EXPECT_TRUE(painted(IDB_INSTALL_DISABLED));
  ClickAt(inside);
  MoveTo(outside);
  t.InputBarrier();
  EXPECT_FALSE(button->IsEnabled());
  EXPECT_EQ(clicks, 1);
  // Enabled again, it looks normal at once.
  button->Enable();
  ASSERT_TRUE(PumpUntil([&] { return button->state() == S::kNormal; }));
  EXPECT_TRUE(painted(IDB_HOVER_NORMAL));
}

TEST(ButtonExWindow, PicturesFramesAndClicks) {
  TestFrame t;
  auto* close = new CButtonEx;
  close->Create(t.host, 1075, wxRect(20, 20, 40, 40));
  close->SetBitmaps(IDB_INSTALL_NORMAL, IDB_INSTALL_HOVER, IDB_INSTALL_PRESSED, IDB_INSTALL_DISABLED);
  close->SetCursorId(IDC_SKIN_HAND);
  EXPECT_EQ(close->GetSize(), wxSize(97, 30));  // the normal picture's size
  EXPECT_TRUE(close->HasCursor());
  close->SetBitmaps(IDB_INSTALL_NORMAL, IDB_INSTALL_HOVER, IDB_INSTALL_PRESSED, IDB_INSTALL_DISABLED);
  EXPECT_FALSE(close->HasCursor());  // new pictures drop the cursor
  close->SetFlat(true, false);
  close->SetPressedFlat(false);
  auto* empty = new CButtonEx;
  empty->Create(t.host, 1076, wxRect(150, 20, 30, 30));
  int clicks = 0;
  t.host->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) { clicks += e.GetId() == 1075; });
  t.Show();

  // Without a normal picture nothing is drawn.
  const wxRect er = empty->GetScreenRect();
  EXPECT_TRUE(ScreenShows(er.GetPosition() + wxPoint(15, 15), palette::kPaper));

  const wxRect r = close->GetScreenRect();
  const wxPoint inside = r.GetPosition() + wxPoint(48, 15), outside = r.GetPosition() + wxPoint(200, 120);
  // Each look shows its own picture (all but the normal one are drawn when
  // first shown): probed at a point of the picture away from its caption.
  const wxPoint probe(4, 15);
  const auto shows = [&](int id, const wxPoint& at) {
    return ScreenShows(r.GetPosition() + at, PixelOf(LoadSkinBitmap(id).ConvertToImage(), probe.x, probe.y));
  };
  MoveTo(outside);
  EXPECT_TRUE(shows(IDB_INSTALL_NORMAL, probe));
  MoveTo(inside);
  ASSERT_TRUE(PumpUntil([&] { return close->IsHovering(); }));
  EXPECT_TRUE(shows(IDB_INSTALL_HOVER, probe));
  // Pressed without the flat look: sunken frame, picture one pixel down.
  MoveTo(outside);
  PressAt(inside);
  ASSERT_TRUE(PumpUntil([&] { return close->IsPressedLook(); }));
  EXPECT_TRUE(shows(IDB_INSTALL_PRESSED, probe + wxPoint(1, 1)));
  EXPECT_TRUE(ScreenShows(r.GetPosition(), GetSysColour(COLOR_BTNSHADOW)));
  EXPECT_TRUE(ScreenShows(r.GetPosition() + wxPoint(r.width - 1, r.height - 1), GetSysColour(COLOR_BTNHIGHLIGHT)));
  ReleaseAt(outside);
  t.InputBarrier();
  EXPECT_EQ(clicks, 0);
  ClickAt(inside);
  ASSERT_TRUE(PumpUntil([&] { return clicks == 1; }));

  close->Disable();
  EXPECT_TRUE(shows(IDB_INSTALL_DISABLED, probe));
  ClickAt(inside);
  t.InputBarrier();
  EXPECT_FALSE(close->IsEnabled());
  EXPECT_EQ(clicks, 1);
}

TEST(SplashWindow, ShapeFollowsThePicturesKeyColour) {
  // Something green behind, so that what is cut away shows green.
  TestFrame behind(wxSize(1000, 800));
  behind.frame->Move(0, 0);
  behind.host->SetBackgroundColour(wxColour(0, 160, 0));
  behind.Show();

  auto* splash = new CSplashScreenEx;
  ASSERT_TRUE(splash->Create(nullptr, "업그레이드 매니저", 0, CSplashScreenEx::CSS_CENTERAPP));
  splash->SetPosition(wxPoint(200, 200));
  ASSERT_TRUE(splash->SetBitmap(IDB_SPLASH));
  splash->Move(200, 200);
  splash->SetTextRect(wxRect(10, 60, 281, 44));
  splash->SetTextColor(wxColour(80, 80, 80));
  splash->SetTextFormat(CSplashScreenEx::DT_CENTER | CSplashScreenEx::DT_VCENTER);
  splash->SetText("지도 데이터를 확인하고 있습니다.\n잠시만 기다려 주세요.");
  splash->Show();
  ASSERT_TRUE(PumpUntil([&] { return splash->IsShownOnScreen(); }));
  const wxRect sr = splash->GetScreenRect();
  const wxImage bmp = LoadSkinBitmap(IDB_SPLASH).ConvertToImage();
  wxImage shot;
  EXPECT_TRUE(PumpUntilScreen(sr, [&](const wxImage& img) {
    shot = img;
    return PixelOf(img, sr.width / 2, 20) == PixelOf(bmp, sr.width / 2, 20);
  })) << "the splash painted";
  ASSERT_TRUE(shot.IsOk());
  EXPECT_EQ(PixelOf(shot, 0, 0), wxColour(0, 160, 0));  // the key colour is cut away
  EXPECT_EQ(PixelOf(shot, sr.width - 1, sr.height - 1), wxColour(0, 160, 0));
  EXPECT_EQ(PixelOf(shot, sr.width / 2, 20), PixelOf(bmp, sr.width / 2, 20));  // the picture inside
  shot.SaveFile(ScreenshotFolder() + "/splash.png", wxBITMAP_TYPE_PNG);
  splash->Hide();
  EXPECT_TRUE(PumpUntil([&] { return !splash->IsShown(); }));
  splash->Destroy();
}

TEST(SplashWindow, OpaqueRunsReachTheRightEdge) {
  wxImage img(5, 2);
  img.SetRGB(wxRect(0, 0, 5, 2), 255, 0, 255);
  img.SetRGB(wxRect(3, 0, 2, 1), 1, 2, 3);  // top row: run to the right edge
  img.SetRGB(wxRect(0, 1, 2, 1), 1, 2, 3);  // bottom row: run from the left edge
  const std::vector<wxRect> runs = OpaqueRuns(img, kKeyColour);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], wxRect(0, 1, 2, 1));  // bottom row first
  EXPECT_EQ(runs[1], wxRect(3, 0, 2, 1));
  wxImage plain(3, 3);
  EXPECT_EQ(OpaqueRuns(plain, kKeyColour).size(), 3u);  // no key colour: rectangular
}

TEST(DialogSkinWindow, FramedDialogScreenshot) {
  TestFrame t(wxSize(400, 260));
  wxWindow* f = t.host;
  CDialogSkin skin(f);
  skin.LoadBitmaps();
  f->SetBackgroundStyle(wxBG_STYLE_PAINT);
  f->Bind(wxEVT_PAINT, [&](wxPaintEvent&) {
    wxPaintDC dc(f);
    skin.Paint(dc, true);
  });
  auto* title = new CStaticEx;
  title->Create(f, wxID_ANY, wxRect(80, 14, 200, 16));
  title->SetText("장치 선택");
  title->SetBold(true);
  title->SetTextColor(wxColour(51, 51, 51));
  title->SetBackgroundBitmap(IDB_BACKGROUND);
  auto* close = new CButtonEx;
  close->Create(f, 1003, wxRect(360, 10, 14, 14));
  close->SetBitmaps(IDB_CLOSE_NORMAL, IDB_CLOSE_HOVER, IDB_CLOSE_PRESSED, IDB_CLOSE_NORMAL);
  close->SetFlat(true, false);
  close->SetPressedFlat(true);
  auto* text = new CStaticEx;
  text->Create(f, wxID_ANY, wxRect(20, 50, 360, 40));
  text->SetText("업그레이드할 장치를 고르세요. 연결된 장치만 목록에 나타나며, 흐리게 보이는 장치는 지금 업그레이드할 수 없습니다.");
  text->SetTextColor(wxColour(0x6D, 0x6D, 0x6D));
  text->SetBackgroundBitmap(IDB_BACKGROUND);
  auto* combo = new CCustomComboBox;
  combo->Create(f, 1062, wxRect(20, 100, 240, 24));
  combo->AddItem(0, "내비게이션 V7 (16GB)", 0, true, false);
  combo->AddItem(1, "내비게이션 V5 (8GB)", 0, false, false);
  combo->AddItem(2, "블랙박스 B2 (연결 안 됨)", 0, false, true);
  combo->SetFont(title->NormalFont());
  combo->SetSelection(0);
  EXPECT_TRUE(combo->Find(2)->dimmed);
  combo->AddItem(2, "블랙박스 B2", 0, true, false);  // the same index again: the new look
  EXPECT_TRUE(combo->Find(2)->bold);
  auto* link = new CHyperLink;
  link->Create(f, 1087, "[FAQ: 자세한 업그레이드 방법 바로 가기]", wxRect(20, 140, 10, 10));
  link->SetFont(title->NormalFont());
  link->FitWindowToText();
  EXPECT_GT(link->GetSize().x, 100);  // fitted to its text
  auto* ok = new CHoverButton;
  ok->LoadBitmapIds(IDB_HOVER_NORMAL, IDB_HOVER_PRESSED, IDB_HOVER_HOVER, IDB_HOVER_NORMAL);
  ok->Create(f, 1046, "확인", wxRect(116, 210, 80, 30));
  auto* no = new CHoverButton;
  no->LoadBitmapIds(IDB_HOVER_NORMAL, IDB_HOVER_PRESSED, IDB_HOVER_HOVER, IDB_HOVER_NORMAL);
  no->Create(f, 1007, "취소", wxRect(204, 210, 80, 30));
  t.Show();
  MoveTo(wxPoint(5, 700));
  EXPECT_TRUE(ScreenShows(f->GetScreenPosition() + wxPoint(200, 1), palette::kLine)) << "the frame line painted";
  const std::string path = Screenshot(f, "dialog_skin");
  ASSERT_FALSE(path.empty());
  wxImage shot(path);
  // The frame line one pixel in on the left and right, the right edge drawn
  // from five pixels left of the window's edge.
  EXPECT_EQ(PixelOf(shot, 1, 130), palette::kLine);
  EXPECT_EQ(PixelOf(shot, 400 - 2, 130), palette::kLine);
  EXPECT_EQ(PixelOf(shot, 400 - 1, 130), palette::kPaper);
  EXPECT_EQ(PixelOf(shot, 200, 1), palette::kLine);
  EXPECT_EQ(PixelOf(shot, 200, 260 - 2), palette::kLine);
}

// The owner-drawn list and a plain read-only combo box of the same size, one
// under the other as on the device choice page, are drawn alike: the same
// field and the same drop button at their right ends.
TEST(CustomComboBoxWindow, DrawnAsThePlainComboBoxBesideIt) {
  TestFrame t(wxSize(460, 120));
  t.host->SetBackgroundColour(*wxWHITE);
  auto* custom = new CCustomComboBox;
  ASSERT_TRUE(custom->Create(t.host, 1062, wxRect(185, 35, 235, 19)));
  custom->AddItem(0, "5.12.0030 (2025-11)", 0, false, false);
  custom->SetSelection(0);
  auto* plain = new wxComboBox(t.host, wxID_ANY, "", wxPoint(185, 60), wxSize(235, 19), 0, nullptr,
                               wxCB_DROPDOWN | wxCB_READONLY);
  plain->Append("4GB");
  plain->SetSelection(0);
  t.Show();
  MoveTo(wxPoint(5, 700));
  const wxRect a = custom->GetScreenRect(), b = plain->GetScreenRect();
  ASSERT_EQ(a.GetSize(), b.GetSize());
  ASSERT_TRUE(PumpUntilScreenSettles(t.host->GetScreenRect()));
  Screenshot(t.frame, "combo_boxes_alike");
  // The drop buttons: the right-hand 24 columns of both boxes, every row.
  const wxImage ca = GrabScreen(wxRect(a.GetRight() - 23, a.y, 24, a.height));
  const wxImage cb = GrabScreen(wxRect(b.GetRight() - 23, b.y, 24, b.height));
  ASSERT_TRUE(ca.IsOk() && cb.IsOk());
  int differing = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < 24; ++x) differing += PixelOf(ca, x, y) != PixelOf(cb, x, y);
  EXPECT_EQ(differing, 0) << "pixels of the drop buttons that differ";
  // The text keeps off the field's left edge as the plain box's does.
  const auto first_ink = [](const wxImage& img) {
    for (int x = 0; x < img.GetWidth(); ++x)
      for (int y = 0; y < img.GetHeight(); ++y)
        if (img.GetRed(x, y) < 128 && img.GetGreen(x, y) < 128) return x;
    return -1;
  };
  const int ink_a = first_ink(GrabScreen(wxRect(a.x + 1, a.y + 2, 40, a.height - 4)));
  const int ink_b = first_ink(GrabScreen(wxRect(b.x + 1, b.y + 2, 40, b.height - 4)));
  EXPECT_GE(ink_a, 2) << "the list's text against its left edge";
  EXPECT_NEAR(ink_a, ink_b, 2);
  // The open list draws a dimmed item's row in RGB(159, 159, 159).
  custom->AddItem(1, "VELOR V7 (16GB)", 0, true, false);
  custom->AddItem(2, "VELOR B2", 0, false, true);
  custom->Popup();
  const wxRect list(a.x - 10, a.y - 40, a.width + 20, 140);
  // (The closed boxes' frames hold a pixel or two of that grey; a row of
  // text holds dozens.)
  wxImage open_list;
  EXPECT_TRUE(PumpUntilScreen(list, [&](const wxImage& img) {
    int grey = 0;
    for (int y = 0; y < img.GetHeight(); ++y)
      for (int x = 0; x < img.GetWidth(); ++x) grey += PixelOf(img, x, y) == wxColour(159, 159, 159);
    open_list = img;
    return grey >= 20;
  })) << "no dimmed row in the open list";
  open_list.SaveFile(ScreenshotFolder() + "/combo_list_open.png", wxBITMAP_TYPE_PNG);
  custom->Dismiss();
}

TEST(WxMessageTarget, SendFromAWorkerRunsOnTheUiThread) {
  TestFrame t;
  std::vector<uint32_t> seen;
  auto target = MakeWindowTarget(t.frame, [&](const platform::Message& m) -> platform::LRESULT {
    EXPECT_TRUE(wxIsMainThread());
    seen.push_back(m.msg);
    return m.msg == platform::WM_USER + 2 ? *m.Payload<int>() * 2 : 0;
  });
  std::atomic<platform::LRESULT> sent{-1};
  std::thread worker([&] {
    target->Post(platform::WM_USER + 1);
    sent = target->Send(platform::MakeMessage<int>(platform::WM_USER + 2, 0, 0, 21));
  });
  EXPECT_TRUE(PumpUntil([&] { return sent != -1; }));
  worker.join();
  EXPECT_EQ(sent, 42);
  EXPECT_EQ(seen, (std::vector<uint32_t>{platform::WM_USER + 1, platform::WM_USER + 2}));
  EXPECT_EQ(target->Send(platform::WM_USER + 3), 0);  // on the UI thread: runs directly
  EXPECT_EQ(seen.back(), platform::WM_USER + 3);
}

TEST(WxMessageTarget, SendToAClosingWindowReturnsZero) {
  int handled = 0;
  auto* frame = new wxFrame(nullptr, wxID_ANY, "closing");
  auto target = MakeWindowTarget(frame, [&](const platform::Message&) -> platform::LRESULT {
    ++handled;
    return 7;
  });
  // A worker waits in Send; the window is destroyed before the UI thread
  // gets to the message: the worker is woken with 0.
  std::atomic<platform::LRESULT> sent{-1};
  std::thread worker([&] { sent = target->Send(platform::WM_USER + 9); });
  // Wait until the worker's message is queued, without handling it.
  for (int i = 0; i < velor::testing::WaitTries(500) && target->PendingSends() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(target->PendingSends(), 1u);
  frame->Destroy();
  EXPECT_TRUE(PumpUntil([&] { return sent != -1; }));
  worker.join();
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(handled, 0);
  // Afterwards: Send returns 0 at once, Post is refused, from any thread.
  EXPECT_EQ(target->Send(platform::WM_USER + 9), 0);
  EXPECT_FALSE(target->Post(platform::WM_USER + 9));
  std::thread([&] { sent = target->Send(platform::WM_USER + 9); }).join();
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace velor::ui

namespace velor::ui {
namespace {

// Another program's window, made on a connection of its own (no window
// manager runs: it lands where it asks).
class ForeignWindow {
 public:
  explicit ForeignWindow(const wxRect& r) : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const uint32_t white[] = {s->white_pixel};
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, s->root, static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
                      static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL, white);
    xcb_map_window(c_, w);
    xcb_flush(c_);
    window_ = w;
  }
  // Gone from the screen before the next case: a connection's end is taken
  // by the server in its own time, a destroy answered by a round trip is not.
  ~ForeignWindow() {
    if (window_ != 0) {
      xcb_destroy_window(c_, window_);
      std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    xcb_disconnect(c_);
  }
  ForeignWindow(const ForeignWindow&) = delete;
  ForeignWindow& operator=(const ForeignWindow&) = delete;

 private:
  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
};

bool SamePixels(const wxImage& a, const wxImage& b) {
  return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
         std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
}

// A button's tip goes, and the button takes its normal look again, once
// another window has the pointer: another program's window come over the
// pointer, started by a click on the button, or come over the tip with the
// pointer moved onto it afterwards; or a box of the program's own that a
// click on the button opens, over the pointer or beside it (the pointer then
// leaves the button for the box). The box holds the pointer: the button
// hears of no leave from the toolkit, before or after the box. Both of the
// kit's buttons that show a hover look: the hover button and the picture
// button.
TEST(HoverButtonTip, GoesWhenAnotherWindowTakesThePointer) {
  enum class Way { kOverThePointer, kAfterAClick, kOverTheTipThenThePointer, kBoxOverThePointer, kBoxBesideThePointer };
  for (const bool picture_button : {false, true})
    for (const Way way : {Way::kOverThePointer, Way::kAfterAClick, Way::kOverTheTipThenThePointer,
                          Way::kBoxOverThePointer, Way::kBoxBesideThePointer}) {
      SCOPED_TRACE(std::string(picture_button ? "picture button, way " : "hover button, way ") +
                   std::to_string(static_cast<int>(way)));
      TestFrame f(wxSize(460, 320));
      const wxRect place(10, 10, 417, 130);
      wxWindow* button = nullptr;
      if (picture_button) {
        auto* b = new CButtonEx();
        ASSERT_TRUE(b->Create(f.host, 77, place));
        b->SetBitmaps(151, 154, 205, 151);
        b->SetSize(place);
        b->SetToolTipText(std::string("다음 단계로 넘어갑니다"));
        button = b;
      } else {
        auto* b = new CHoverButton();
        ASSERT_TRUE(b->Create(f.host, 77, "블랙박스 업그레이드 실행", place));
        b->LoadBitmapIds(135, 136, 137, 135);
        b->SetSize(place);
        b->SetToolTipText(std::string("블랙박스 업그레이드 실행"));
        button = b;
      }
      const bool box_way = way == Way::kBoxOverThePointer || way == Way::kBoxBesideThePointer;
      wxDialog* box = nullptr;
      f.host->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        if (!box_way) return;
        const wxRect r = button->GetScreenRect();
        const wxPoint at = way == Way::kBoxOverThePointer ? r.GetPosition() + wxPoint(20, 20) : wxPoint(r.GetRight() + 80, r.y);
        box = new wxDialog(f.frame, wxID_ANY, "box", at, wxSize(300, 200), wxBORDER_NONE);
        box->SetBackgroundColour(*wxWHITE);
        auto* ok = new CHoverButton();
        ok->Create(box, wxID_OK, "확인", wxRect(110, 150, 80, 30));
        box->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { box->EndModal(wxID_OK); });
        box->ShowModal();
        box->Destroy();
        box = nullptr;
      });
      f.Show();
      const wxRect r = button->GetScreenRect();
      const wxImage normal = GrabScreen(r);
      const wxPoint p(r.x + 60, r.y + 40);
      const wxPoint far_away(r.GetRight() + 40, r.GetBottom() + 150);
      // The tip stands below and right of the pointer.
      const auto tip_shown = [&] { return velor::testing::TooltipAt(p.x + 15, p.y + 30); };
      std::atomic<bool> driven{false};
      std::string failed;
      std::thread driver([&] {
        const auto fail = [&](const std::string& what) {
          if (failed.empty()) failed = what;
        };
        const auto wait = [](const std::function<bool()>& done) { return velor::testing::PollUntil(done, 10000); };
        MoveTo(p - wxPoint(10, 10));
        MoveTo(p);
        // The toolkit starts a tip's delay from a motion over the button and
        // drops it on some events of its own; on a crowded machine it was
        // seen to drop it after the last motion with no tip ever made, and
        // the next motion brought the tip each time. A hand moves on: so
        // does the pointer here, a pixel and back, until the tip comes (what
        // is checked is that it goes).
        for (int nudge = 0; !tip_shown() && nudge < 5; ++nudge) {
          if (velor::testing::PollUntil(tip_shown, 2000)) break;
          MoveTo(p + wxPoint(1, 0));
          MoveTo(p);
        }
        if (!wait(tip_shown)) fail("no tip was drawn for the button");
        if (!wait([&] { return !SamePixels(OnUi([&] { return GrabScreen(r); }), normal); }))
          fail("the button did not take its hover look");
        std::unique_ptr<ForeignWindow> other;
        switch (way) {
          case Way::kOverThePointer: other = std::make_unique<ForeignWindow>(wxRect(0, 0, 700, 600)); break;
          case Way::kAfterAClick:
            ClickAt(p);
            other = std::make_unique<ForeignWindow>(wxRect(0, 0, 700, 600));
            break;
          case Way::kOverTheTipThenThePointer:
            other = std::make_unique<ForeignWindow>(wxRect(r.x, p.y + 20, 500, 300));
            MoveTo(wxPoint(p.x + 100, p.y + 150));
            break;
          case Way::kBoxOverThePointer:
          case Way::kBoxBesideThePointer: ClickAt(p); break;
        }
        if (box_way) {
          if (!wait([&] { return OnUi([&] { return box != nullptr && box->IsShownOnScreen(); }); }))
            fail("no box opened");
          const wxRect b = OnUi([&] { return box ? box->GetScreenRect() : wxRect(); });
          // Beside the pointer, the pointer leaves the button for the root,
          // then for the box.
          if (way == Way::kBoxBesideThePointer) MoveTo(far_away);
          MoveTo(wxPoint(b.x + 150, b.y + 165));
          if (!wait([&] { return !tip_shown(); })) fail("the tip stayed over the program's box");
          ClickAt(wxPoint(b.x + 150, b.y + 165));
          if (!wait([&] { return OnUi([&] { return box == nullptr; }); })) fail("the box did not close");
        } else if (!wait([&] { return !tip_shown(); })) {
          fail("the tip stayed over the other program's window");
        }
        other.reset();
        MoveTo(far_away);
        driven = true;
      });
      PumpUntil([&] { return driven.load(); }, 120000);
      driver.join();
      EXPECT_TRUE(failed.empty()) << failed;
      // With the pointer far away, the button shows its normal look.
      EXPECT_TRUE(PumpUntilScreen(r, [&](const wxImage& img) { return SamePixels(img, normal); }, 10000))
          << "the button kept its hover look with the pointer far away";
      EXPECT_FALSE(tip_shown());
    }
}

}  // namespace
}  // namespace velor::ui
