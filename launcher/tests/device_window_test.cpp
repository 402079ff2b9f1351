// The launcher's device windows in this process: the device choice dialog
// with its strip over member lists of several sizes (pages, ids, rows,
// pictures, real clicks), and the main window's whole device part after a
// login against the local service with a fake card listed as a removable
// volume: the member's device found on the card, and a card of another
// device with the not-found box and the choice dialog.
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/platform/profile.h"
#include "common/service/VelorParser.h"
#include "common/ui/HoverButton.h"
#include "common/ui/VelorMessageBox.h"
#include "common/ui/WxMessageTarget.h"
#include "common/ui/tests/ui_harness.h"
#include "common/ui/tests/window_test_util.h"
#include "launcher/DeviceChange.h"
#include "launcher/DeviceStrip.h"
#include "launcher/LauncherContext.h"
#include "launcher/LauncherDevices.h"
#include "launcher/LauncherFrame.h"
#include "launcher/LauncherMessageBox.h"
#include "launcher/LauncherSkin.h"
#include "launcher/MemberDevices.h"
#include "launcher/MemberLogin.h"
#include "launcher/MemberPages.h"
#include "launcher/ToolStart.h"
#include "launcher/WindowRules.h"
#include "launcher/tests/launcher_fixture.h"
#include "tests/support/road_kit.h"
#include "tests/support/wait_scale.h"

namespace velor::launcher {
namespace {

namespace fs = std::filesystem;
using ui::testing::PumpUntil;

// A product picture with a colour and a bar, as the service's pictures are.
void WritePicture(const fs::path& file, const wxColour& colour) {
  wxBitmap bmp(120, 90, 24);
  {
    wxMemoryDC dc(bmp);
    dc.SetBackground(wxBrush(colour));
    dc.Clear();
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(20, 35, 80, 20);
  }
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(bmp.ConvertToImage().SaveFile(wxString::FromUTF8(file.string()), wxBITMAP_TYPE_BMP));
}

bool SamePixels(const wxImage& a, const wxImage& b) {
  if (a.GetSize() != b.GetSize()) return false;
  const size_t n = static_cast<size_t>(a.GetWidth()) * a.GetHeight() * 3;
  return std::equal(a.GetData(), a.GetData() + n, b.GetData());
}

// The box's OK (the search and the login take a few seconds).
std::optional<wxPoint> WaitForOk() {
  std::optional<wxPoint> at;
  for (int i = 0; i < 5 && !at; ++i) at = ui::testing::WaitForBoxControl(ui::IDC_MB_OK);
  return at;
}

wxImage GrabOf(const wxWindow* w, const wxRect& part) {
  const wxRect r = w->GetScreenRect();
  return ui::testing::GrabScreen(wxRect(r.x + part.x, r.y + part.y, part.width, part.height));
}

const wxColour kOwnPicture(0xE0, 0x8A, 0x2B), kFallbackPicture(0xC8, 0xC8, 0xC8), kMarked(223, 70, 70);

wxDialog* OpenChoice() { return ui::testing::OpenModalOf<CDeviceChange>(); }
wxDialog* OpenBoxOrChoice() {
  if (wxDialog* d = OpenChoice()) return d;
  return ui::testing::OpenBox();
}

class DeviceChoiceWindow : public LauncherTest {
 protected:
  void SetUp() override {
    if (!std::getenv("VELOR_SCREENSHOT_DIR")) setenv("VELOR_SCREENSHOT_DIR", ui::testing::ScreenshotFolder().c_str(), 1);
    LauncherTest::SetUp();
    InstallLauncherSkin();
    main_ = std::make_shared<platform::RecordingTarget>();
    context_ = CLauncherContext::GetInstance(main_, &session_);
    context_->program_folder = program_.string() + "/";
    ASSERT_NE(context_->parser, nullptr);
    WritePicture(program_ / "ProductImages" / "QN700_L.bmp", kOwnPicture);
    WritePicture(program_ / "ProductImages" / "NOIMAGE_L.bmp", kFallbackPicture);
    std::ofstream(program_ / "ProductImages" / "BROKEN_L.bmp") << "not a picture";
  }
  void TearDown() override {
    if (dialog_) {
      dialog_->Destroy();
      ui::testing::PumpUntilGone(dialog_);
    }
    LauncherTest::TearDown();
  }
  // Devices 0..count-1: every third has its own picture, the others none
  // (the fall-back), except device 2, whose picture file does not load.
  void MemberDevices(int count) {
    context_->parser->ClearNaviList();
    for (int n = 0; n < count; ++n) {
      _NAVILIST d;
      d.Name = n == 2 ? "BROKEN" : n % 3 == 0 ? "QN700" : "QX900";
      d.TerminalName = "내 단말 " + std::to_string(n);
      d.RegDate = "2024-05-" + std::to_string(10 + n % 20);
      d.ProductCode = "PC-" + std::to_string(n);
      context_->parser->NaviList.push_back(d);
    }
    context_->member_device_count = count;
  }
  CDeviceChange* Open(std::optional<int32_t> selected = std::nullopt) {
    dialog_ = new CDeviceChange(nullptr, selected, [] { return false; });
    dialog_->Show();
    dialog_->Raise();
    EXPECT_TRUE(PumpUntil([&] { return dialog_->IsShownOnScreen(); })) << "awaited the choice dialog on the screen";
    EXPECT_TRUE(ui::testing::PumpUntilRepainted(dialog_)) << "awaited the choice dialog's paint";
    return dialog_;
  }
  CScrollDeviceView& View() { return dialog_->strip()->View(); }
  bool Shown(int id) { return dialog_->FindWindow(id) && dialog_->FindWindow(id)->IsShown(); }
  bool Enabled(int id) { return dialog_->FindWindow(id) && dialog_->FindWindow(id)->IsEnabled(); }

  std::shared_ptr<platform::RecordingTarget> main_;
  CLauncherContext* context_ = nullptr;
  CDeviceChange* dialog_ = nullptr;
};

TEST_F(DeviceChoiceWindow, PagesShowTwoHundredDevicesEachWithTheirPositionsAsIds) {
  struct Case {
    int count;
    size_t first_page_buttons;
    bool ok_shown;
    const char* first_text;
    std::vector<const char*> next_texts;  // after each press of next
    size_t last_page_buttons;
  };
  const Case cases[] = {
      {3, 3, true, "", {}, 3},
      {201, 200, false, "1 / 2", {"2  / 2"}, 1},
      {450, 200, false, "1 / 3", {"2  / 3", "3  / 3"}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    MemberDevices(c.count);
    Open();
    CScrollDeviceView& view = View();
    ASSERT_EQ(view.Buttons().size(), c.first_page_buttons);
    EXPECT_EQ(view.item_count, c.count);
    for (size_t i = 0; i < view.Buttons().size(); ++i) {
      const ui::CButtonEx* b = view.Buttons()[i];
      ASSERT_EQ(b->GetId(), kDeviceItemFirstId + static_cast<int>(i));
      ASSERT_EQ(b->item_index, static_cast<int32_t>(i));
      ASSERT_EQ(b->GetPosition().y, 11 + kDeviceRowHeight * static_cast<int>(i));
    }
    EXPECT_EQ(view.Buttons()[1]->GetLabel().utf8_string(), "내 단말 1\r\n(등록일 : 2024-05-11)\r\n\r\nPC-1");
    // Two devices share QN700's picture: loaded once; the device without a
    // file shows the fall-back, which is not cached.
    EXPECT_EQ(view.CachedPictureCount(), c.count >= 3 ? 2u : static_cast<size_t>(c.count));
    // The rows scroll as far as one page's rows reach.
    EXPECT_EQ(view.Sizes().total.y, std::min(c.count, 200) * kDeviceRowHeight);
    EXPECT_EQ(Shown(IDC_DEVICE_OK), c.ok_shown);
    EXPECT_EQ(Shown(IDC_DEVICE_NEXT), !c.ok_shown);
    EXPECT_EQ(Enabled(IDC_DEVICE_NEXT), !c.ok_shown);
    EXPECT_FALSE(Enabled(IDC_DEVICE_PREVIOUS));
    EXPECT_EQ(dialog_->page_text(), c.first_text);
    ui::testing::Screenshot(dialog_, "startdeck_devices_" + std::to_string(c.count));
    // Its own picture, and the fall-back for a device without a picture file
    // and for one whose file does not load.
    const wxRect picture(5, 5, 100, 25);
    EXPECT_GT(ui::testing::PixelsNear(GrabOf(view.Buttons()[0], picture), kOwnPicture), 1000);
    EXPECT_GT(ui::testing::PixelsNear(GrabOf(view.Buttons()[1], picture), kFallbackPicture), 1000);
    EXPECT_GT(ui::testing::PixelsNear(GrabOf(view.Buttons()[2], picture), kFallbackPicture), 1000);

    for (const char* text : c.next_texts) {
      dialog_->OnNext();
      EXPECT_EQ(dialog_->page_text(), text);
    }
    if (!c.next_texts.empty()) {
      EXPECT_TRUE(ui::testing::PumpUntilRepainted(dialog_)) << "awaited the last page's paint";
      ui::testing::Screenshot(dialog_, "startdeck_devices_" + std::to_string(c.count) + "_last_page");
      const int32_t first = 200 * static_cast<int32_t>(c.next_texts.size());
      ASSERT_EQ(view.Buttons().size(), c.last_page_buttons);
      EXPECT_EQ(view.Buttons()[0]->GetId(), kDeviceItemFirstId + first);
      EXPECT_EQ(view.Buttons()[0]->item_index, first);
      EXPECT_EQ(view.Buttons()[0]->GetPosition().y, 11);
      EXPECT_FALSE(Enabled(IDC_DEVICE_NEXT));
      EXPECT_TRUE(Enabled(IDC_DEVICE_PREVIOUS));
      // Back to the first page: previous is disabled again.
      for (size_t i = 0; i < c.next_texts.size(); ++i) dialog_->OnPrevious();
      EXPECT_EQ(dialog_->page_text(), "1  / " + std::to_string(c.next_texts.size() + 1));
      EXPECT_FALSE(Enabled(IDC_DEVICE_PREVIOUS));
      EXPECT_TRUE(Enabled(IDC_DEVICE_NEXT));
      EXPECT_EQ(view.Buttons().size(), 200u);
    }
    dialog_->Destroy();
    ui::testing::PumpUntilGone(dialog_);
    dialog_ = nullptr;
  }
}

// A program folder without any product picture (not even NOIMAGE): every
// row shows the built-in NOIMAGE picture and its device's caption.
TEST_F(DeviceChoiceWindow, RowsWithoutPicturesShowNoImageAndTheirCaptions) {
  fs::remove_all(program_ / "ProductImages");
  MemberDevices(3);
  Open();
  CScrollDeviceView& view = View();
  ASSERT_EQ(view.Buttons().size(), 3u);
  const wxRect picture(5, 5, 100, 25), caption(135, 20, 140, 80);
  for (const ui::CButtonEx* b : view.Buttons()) {
    EXPECT_TRUE(PumpUntil([&] { return ui::testing::PixelsNear(GrabOf(b, picture), kNoImageFill) > 1000; }, 60000))
        << "row " << b->item_index << " shows no picture";
    // The caption's grey ink, darker than the paper and the picture.
    const wxImage text = GrabOf(b, caption);
    int ink = 0;
    for (int y = 0; y < text.GetHeight(); ++y)
      for (int x = 0; x < text.GetWidth(); ++x) ink += text.GetRed(x, y) < 170;
    EXPECT_GT(ink, 50) << "row " << b->item_index << " shows no caption";
  }
  ui::testing::Screenshot(dialog_, "startdeck_devices_without_pictures");
}

TEST_F(DeviceChoiceWindow, AnEmptyListBuildsNoButtons) {
  MemberDevices(0);
  Open();
  EXPECT_TRUE(View().Buttons().empty());
  EXPECT_TRUE(Shown(IDC_DEVICE_OK));
  EXPECT_EQ(dialog_->page_text(), "");
}

TEST_F(DeviceChoiceWindow, ClickingDeviceFivePostsFiveAndMarksOnlyItsButton) {
  MemberDevices(8);
  Open(2);  // the main window's device is marked when the page is built
  CScrollDeviceView& view = View();
  for (const ui::CButtonEx* b : view.Buttons()) EXPECT_EQ(b->selected, b->item_index == 2) << b->item_index;

  // The list takes the focus when the pointer moves over it.
  const wxRect strip = view.GetScreenRect();
  ASSERT_TRUE(ui::testing::MoveTo(wxPoint(strip.x + 100, strip.y + 5)));
  EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == &view; }, 60000));

  view.ScrollByOffset(0, 4 * kDeviceRowHeight);
  // The click goes where the scrolled rows are laid out and drawn.
  ASSERT_TRUE(ui::testing::PumpUntilRepainted(&view)) << "awaited the scrolled rows' paint";
  const wxRect r = view.Buttons()[5]->GetScreenRect();
  ASSERT_TRUE(ui::testing::ClickAt(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
  ASSERT_TRUE(PumpUntil([&] { return main_->Count(WM_DEVICE_CHOSEN) == 1; }, 60000));
  EXPECT_EQ(main_->MessagesOf(WM_DEVICE_CHOSEN)[0].wParam, 5u);
  for (const ui::CButtonEx* b : view.Buttons()) EXPECT_EQ(b->selected, b->item_index == 5) << b->item_index;
  // Only the chosen device's caption turns red (once it is painted).
  const wxRect caption(135, 20, 140, 80);
  EXPECT_TRUE(PumpUntil([&] { return ui::testing::PixelsNear(GrabOf(view.Buttons()[5], caption), kMarked) > 20; }, 60000))
      << "awaited the chosen device's red caption";
  EXPECT_EQ(ui::testing::PixelsNear(GrabOf(view.Buttons()[6], caption), kMarked), 0);
  ui::testing::Screenshot(dialog_, "startdeck_devices_chosen_5");
}

// A row held down shows its pressed look: the picture one pixel down and
// right inside a one-pixel frame of the strip's red on all four sides.
TEST_F(DeviceChoiceWindow, AHeldRowIsFramedInRedOnAllFourSides) {
  MemberDevices(3);
  Open();
  const ui::CButtonEx* row = View().Buttons()[1];
  const wxRect r = row->GetScreenRect();
  const wxPoint at(r.x + 60, r.y + r.height / 2);
  ASSERT_TRUE(ui::testing::PressAt(at));
  const auto framed = [](const wxImage& img) {
    const auto red = [&img](int x, int y) {
      return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y)) == kMarked;
    };
    const int w = img.GetWidth(), h = img.GetHeight();
    for (int x = 0; x < w; ++x)
      if (!red(x, 0) || !red(x, h - 1)) return false;
    for (int y = 0; y < h; ++y)
      if (!red(0, y) || !red(w - 1, y)) return false;
    return true;
  };
  const bool shown = ui::testing::PumpUntilScreen(r, framed);
  ui::testing::Screenshot(dialog_, "startdeck_devices_row_pressed");
  ASSERT_TRUE(ui::testing::ReleaseAt(at));
  EXPECT_TRUE(shown) << "the held row has no red frame on all four sides";
  EXPECT_TRUE(PumpUntil([&] { return main_->Count(WM_DEVICE_CHOSEN) == 1; }, 60000));
}

// ---- the main window's device part ----

class LauncherDevicesWindow : public LauncherTest {
 protected:
  void SetUp() override {
    if (!std::getenv("VELOR_SCREENSHOT_DIR")) setenv("VELOR_SCREENSHOT_DIR", ui::testing::ScreenshotFolder().c_str(), 1);
    LauncherTest::SetUp();
    // The card's identity is read through the identification library.
    fs::create_symlink(fs::read_symlink("/proc/self/exe").parent_path() / "libDeviceIdent.so",
                       program_ / "libDeviceIdent.so");
    card_ = std::make_unique<velor::testing::RoadCard>(dir_ / "card", dir_ / "volumes.txt");
    ASSERT_TRUE(card_->Build());
    setenv("VELOR_VOLUMES", card_->manifest().c_str(), 1);
    WritePicture(program_ / "ProductImages" / "QN700_L.bmp", kOwnPicture);
    WritePicture(program_ / "ProductImages" / "NOIMAGE_L.bmp", kFallbackPicture);
    service_->Route("POST", kLoginPage, [](const velor::testing::JournalEntry&) {
      velor::testing::Answer a;
      a.content_type = "text/plain";
      a.body = "1|홍길동|a|b|c|M-42|six|7|8|True|F10|TICKET-1|";
      return a;
    });
    // The pages the launcher opens are written down instead of shown.
    const fs::path opener = dir_ / "opener.sh";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "opened.txt").string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    setenv("VELOR_DESKTOP_OPENER", opener.c_str(), 1);
  }
  void TearDown() override {
    if (frame_) {
      frame_->Close(true);
      ui::testing::PumpUntilGone(frame_);
    }
    host_.reset();
    unsetenv("VELOR_DESKTOP_OPENER");
    unsetenv("VELOR_VOLUMES");
    LauncherTest::TearDown();
  }
  // Three devices of the member; the third has the product code given.
  void MemberHas(const std::string& third_code) {
    service_->Page(kUserNaviListPage,
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><UserType Type=\"2\"/>"
                   "<Navi Name=\"QN500\" TerminalName=\"거실 내비\" RegDate=\"2023-01-02\" ProductCode=\"QN-500\"/>"
                   "<Navi Name=\"QX900\" TerminalName=\"아빠 차\" RegDate=\"2023-03-04\" ProductCode=\"QX-900\"/>"
                   "<Navi Name=\"QN700\" TerminalName=\"내 차\" RegDate=\"2024-05-06\" ProductCode=\"" +
                       third_code + "\"/></Root>",
                   "text/xml");
  }
  // The real boxes: the test presses their buttons.
  void UseRealBoxes() {
    boxes_.reset();
    host_ = std::make_unique<ui::CMessageBoxHost>();
    InstallLauncherMessageBox();
  }
  void OpenAndLogIn() {
    frame_ = new CLauncherFrame;
    ASSERT_TRUE(frame_->CreateLauncher());
    ASSERT_NE(frame_->devices(), nullptr);
    PumpUntil([&] { return frame_->IsShown(); });
    LogIn();
  }
  void LogIn() {
    static_cast<wxTextCtrl*>(frame_->FindWindow(IDC_ID_EDIT))->ChangeValue("hong");
    static_cast<wxTextCtrl*>(frame_->FindWindow(IDC_PASSWORD_EDIT))->ChangeValue("secret");
    frame_->OnCommandId(IDC_LOGIN);
  }
  std::string Opened() {
    std::ifstream in(dir_ / "opened.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static int32_t context_member_count() { return CLauncherContext::GetInstance()->member_device_count.load(); }
  bool ChangeButtonShown() {
    wxWindow* b = frame_->FindWindow(IDC_CHANGE_DEVICE);
    return b && b->IsShown() && b->IsEnabled();
  }

  std::unique_ptr<ui::CMessageBoxHost> host_;
  std::unique_ptr<velor::testing::RoadCard> card_;
  CLauncherFrame* frame_ = nullptr;
};

TEST_F(LauncherDevicesWindow, TheMembersCardChoosesItsDeviceAtItsPositionWithoutADialog) {
  MemberHas("QN-700");  // the card's product code
  OpenAndLogIn();
  ASSERT_TRUE(PumpUntil([&] { return frame_->session().chosen_device >= 0 && ChangeButtonShown(); }, 60000));
  EXPECT_EQ(frame_->session().chosen_device, 2);
  ASSERT_NE(frame_->skin().current_device, nullptr);
  EXPECT_EQ(frame_->skin().current_device->TerminalName, "내 차");
  EXPECT_EQ(frame_->devices()->controller().ChosenIndex(), 2);
  EXPECT_EQ(ui::testing::OpenModalOf<CDeviceChange>(), nullptr);
  EXPECT_EQ(service_->JournalFor(kUserNaviListPage).size(), 1u);
  EXPECT_TRUE(boxes_->Questions().empty()) << boxes_->Questions()[0].text;
  ASSERT_TRUE(ui::testing::PumpUntilRepainted(frame_)) << "awaited the window's paint with the device";
  ui::testing::Screenshot(frame_, "startdeck_device_found");
  // The login opened the service's home page through the sign-on.
  ASSERT_TRUE(PumpUntil([&] { return !Opened().empty(); }, 30000)) << "the home page was not opened";
  EXPECT_EQ(Opened(), service_->BaseUrl() + kSignOnPath + "?ticket=TICKET-1&moveTo=/%3fcode=manager&isSecure=false\n");

  // The logout forgets the device, hides the button again and ends the web
  // session once.
  frame_->OnCommandId(IDC_LOGOUT);
  EXPECT_EQ(frame_->session().chosen_device, -1);
  EXPECT_EQ(frame_->skin().current_device, nullptr);
  EXPECT_FALSE(frame_->FindWindow(IDC_CHANGE_DEVICE)->IsShown());
  ASSERT_TRUE(PumpUntil([&] { return !frame_->ending_web_session(); }, 60000));
  const auto ends = service_->JournalFor(kSessionEndPath);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].Field("ticket"), "TICKET-1");
}

// The member logs out while the service still holds the member list: the
// search's late answer stays out of the logged-out window (not the service's
// notice to the member, no not-found box, no device choice, no device), and
// the next login gets a search of its own.
TEST_F(LauncherDevicesWindow, ASearchEndingAfterTheLogoutLeavesTheLoggedOutWindowAlone) {
  std::mutex mu;
  std::condition_variable cv;
  int asked = 0;
  bool released = false;
  service_->Route("GET", kUserNaviListPage, [&](const velor::testing::JournalEntry&) {
    std::unique_lock lock(mu);
    const int n = ++asked;
    cv.notify_all();
    if (n == 1) cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    velor::testing::Answer a;
    a.content_type = "text/xml";
    a.body = n == 1 ? "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><UserType Type=\"2\"/>"
                      "<InfoMsg Name=\"2\" Msg=\"안내: 이전 회원의 공지\"/>"
                      "<Navi Name=\"QN500\" TerminalName=\"거실 내비\" RegDate=\"2023-01-02\" ProductCode=\"QN-500\"/>"
                      "<Navi Name=\"QN700\" TerminalName=\"우리집 QN-700\" RegDate=\"2024-05-06\" "
                      "ProductCode=\"QN-700\"/></Root>"
                    : "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><UserType Type=\"2\"/>"
                      "<Navi Name=\"QN700\" TerminalName=\"새 회원 차\" RegDate=\"2024-07-08\" "
                      "ProductCode=\"QN-700\"/></Root>";
    return a;
  });
  // A device choice the dropped search opened would hold this thread: it
  // is closed, and counted.
  int choices = 0;
  wxTimer closer;
  closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (wxDialog* d = OpenChoice()) {
      ++choices;
      d->EndModal(kDialogCancel);
    }
  });
  closer.Start(100);
  OpenAndLogIn();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mu);
    return asked == 1;
  }, 30000)) << "the member list was not asked for";
  frame_->OnCommandId(IDC_LOGOUT);
  ASSERT_EQ(frame_->logged_in(), 0);
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(PumpUntil([&] { return !frame_->devices()->controller().Searching(); }, 60000))
      << "the search did not end";
  // What the search's end queued has run (a box or a choice would have
  // opened there) and the window shows its state.
  ASSERT_TRUE(ui::testing::PumpUntilRepainted(frame_)) << "awaited the logged-out window's paint";
  ui::testing::Screenshot(frame_, "startdeck_logged_out_after_search");
  EXPECT_EQ(choices, 0);
  EXPECT_TRUE(boxes_->Questions().empty()) << boxes_->Questions()[0].text;
  EXPECT_FALSE(frame_->FindWindow(IDC_CHANGE_DEVICE)->IsShown());
  for (int id : {IDC_LOGIN, IDC_JOIN}) EXPECT_TRUE(frame_->FindWindow(id)->IsShown()) << id;
  EXPECT_EQ(frame_->session().chosen_device, -1);
  EXPECT_EQ(frame_->skin().current_device, nullptr);
  EXPECT_FALSE(frame_->devices()->controller().ChosenDevice().has_value());
  EXPECT_EQ(context_member_count(), 0);
  EXPECT_TRUE(CLauncherContext::GetInstance()->parser->NaviList.empty());

  // The next login's own list, not the dropped one.
  LogIn();
  ASSERT_TRUE(PumpUntil([&] { return frame_->session().chosen_device >= 0 && ChangeButtonShown(); }, 30000));
  closer.Stop();
  EXPECT_EQ(frame_->session().chosen_device, 0);
  ASSERT_NE(frame_->skin().current_device, nullptr);
  EXPECT_EQ(frame_->skin().current_device->TerminalName, "새 회원 차");
  EXPECT_EQ(CLauncherContext::GetInstance()->parser->NaviList.size(), 1u);
}

// 단말기 변경 after a failed search loads the member's list again off the
// window's thread: while the host holds it the window shows the wait,
// paints, moves with its top band and ends on its close button.
TEST_F(LauncherDevicesWindow, ChangingTheDeviceWhileTheHostHoldsTheListLeavesTheWindowLive) {
  MemberHas("QN-700");
  service_->InjectFault(kUserNaviListPage, velor::testing::Fault::Status(500, 2));
  OpenAndLogIn();
  ASSERT_TRUE(PumpUntil([&] { return ChangeButtonShown(); }, 60000)) << "the failed search did not end";
  ASSERT_EQ(boxes_->Questions().size(), 1u);  // the server trouble text
  EXPECT_EQ(boxes_->Questions()[0].kind, kMbYesNo);
  EXPECT_EQ(frame_->session().chosen_device, -1);
  ASSERT_TRUE(PumpUntil([&] { return frame_->lock_out_ticks() >= kLockOutTicks; }, 60000));

  service_->InjectFault(kUserNaviListPage, velor::testing::Fault::Stall(-1, -1));
  const size_t asked = service_->JournalFor(kUserNaviListPage).size();
  frame_->OnCommandId(IDC_CHANGE_DEVICE);
  ASSERT_TRUE(service_->WaitForRequests(kUserNaviListPage, asked + 1, 60000));
  EXPECT_TRUE(frame_->devices()->controller().Searching());
  EXPECT_TRUE(frame_->wait_window()->IsShown());
  EXPECT_EQ(frame_->wait_window()->Text(), kLoadingMemberText);
  EXPECT_EQ(ui::testing::WhatIsNotLiveOrOpen(frame_, wxPoint(150, 20), IDC_CLOSE, "startdeck_change_device_held"), "");
  frame_ = nullptr;
  EXPECT_EQ(service_->JournalFor(kUserNaviListPage).back().status, 0) << "the host was not holding the list";
  EXPECT_EQ(boxes_->Questions().size(), 1u);
  service_->ReleaseStalls();
}

TEST_F(LauncherDevicesWindow, AnotherDevicesCardAsksThenTheMemberPicksFromTheWholeList) {
  MemberHas("QN-999");
  UseRealBoxes();
  wxImage before_box, during_box;
  std::string box_text;
  bool choice_offered_all = false;
  bool left_open = false;
  ui::testing::ShowWithDriver(
      [&] {
        OpenAndLogIn();
        PumpUntil([&] { return frame_->session().chosen_device >= 0; }, 60000);
        return 0;
      },
      [&] {
        const auto ok = WaitForOk();
        ASSERT_TRUE(ok.has_value());
        box_text = ui::testing::OnUi([] { return ui::testing::OpenBox()->text(); });
        // The window behind the box keeps painting: a new title text shows.
        const wxRect title = ui::testing::OnUi([&] {
          const wxRect r = frame_->GetScreenRect();
          return wxRect(r.x + 10, r.y + 8, 250, 20);
        });
        before_box = ui::testing::OnUi([&] { return ui::testing::GrabScreen(title); });
        ui::testing::OnUi([&] {
          frame_->skin().version_text = "( v. 9.8.7.6 ) 새 버전";
          frame_->Refresh();
        });
        // Painted when the window's loop gets to it (late on a loaded machine).
        for (const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(60));
             ;) {
          during_box = ui::testing::OnUi([&] { return ui::testing::GrabScreen(title); });
          if (!SamePixels(before_box, during_box) || std::chrono::steady_clock::now() > end) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ui::testing::OnUi([&] { ui::testing::Screenshot(frame_, "startdeck_device_not_found_box"); });
        ASSERT_TRUE(ui::testing::ClickAt(*ok));

        // Then the choice dialog with the member's whole list.
        wxDialog* dialog = nullptr;
        for (const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(60));
             !dialog && std::chrono::steady_clock::now() < end;) {
          dialog = ui::testing::OnUi([] { return ui::testing::OpenModalOf<CDeviceChange>(); });
          if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(dialog, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const wxRect second = ui::testing::OnUi([&] {
          auto* d = static_cast<CDeviceChange*>(dialog);
          choice_offered_all = d->strip()->View().Buttons().size() == 3;
          ui::testing::Screenshot(d, "startdeck_device_choice");
          return d->strip()->View().Buttons()[1]->GetScreenRect();
        });
        ASSERT_TRUE(ui::testing::ClickAt(wxPoint(second.x + second.width / 2, second.y + second.height / 2)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const wxRect close = ui::testing::OnUi([&] { return dialog->FindWindow(IDC_DEVICE_CLOSE)->GetScreenRect(); });
        ASSERT_TRUE(ui::testing::ClickAt(wxPoint(close.x + close.width / 2, close.y + close.height / 2)));
      },
      &left_open, &OpenBoxOrChoice);
  EXPECT_FALSE(left_open);
  EXPECT_EQ(box_text, kDeviceNotFoundText);
  ASSERT_TRUE(before_box.IsOk() && during_box.IsOk());
  EXPECT_FALSE(SamePixels(before_box, during_box));
  EXPECT_TRUE(choice_offered_all);
  EXPECT_EQ(frame_->session().chosen_device, 1);
  ASSERT_NE(frame_->skin().current_device, nullptr);
  EXPECT_EQ(frame_->skin().current_device->TerminalName, "아빠 차");
  EXPECT_TRUE(ChangeButtonShown());
  ASSERT_TRUE(ui::testing::PumpUntilRepainted(frame_)) << "awaited the window's paint with the picked device";
  ui::testing::Screenshot(frame_, "startdeck_device_picked");
}

// The window goes while the search's thread waits on a box the window's
// thread has not shown yet (the member list failed): the window's end waits
// for the search, so the question must be answered without a box.
TEST_F(LauncherDevicesWindow, GoingWhileTheSearchWaitsOnABoxNotShownYetDoesNotHang) {
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false, released = false;
  service_->Route("GET", kUserNaviListPage, [&](const velor::testing::JournalEntry&) {
    std::unique_lock lock(mu);
    asked = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    velor::testing::Answer a;
    a.status = 500;
    return a;
  });
  UseRealBoxes();
  OpenAndLogIn();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mu);
    return asked;
  }, 30000));
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  // The question is sent to this thread's window, which does not run it.
  auto target = std::dynamic_pointer_cast<ui::WxMessageTarget>(frame_->target());
  ASSERT_TRUE(target);
  for (int i = 0; i < velor::testing::WaitTries(1000) && target->PendingSends() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(target->PendingSends(), 1u);

  std::atomic<bool> gone{false}, hung{false};
  std::thread watchdog([&] {
    for (int i = 0; i < velor::testing::WaitTries(1500) && !gone; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!gone) {
      hung = true;
      host_->Close();  // lets the test end
    }
  });
  delete frame_;
  frame_ = nullptr;
  gone = true;
  watchdog.join();
  EXPECT_FALSE(hung) << "the window's end waited on the search's box";
  EXPECT_EQ(host_->Waiting(), 0u);
  // The handed-over question finds itself answered: no box comes up.
  ui::testing::PumpQueued();
  EXPECT_EQ(ui::testing::OpenBox(), nullptr);
}

TEST_F(LauncherDevicesWindow, ClosingTheChoiceWithoutAPickShowsThatNoDeviceIsChosen) {
  MemberHas("QN-999");
  UseRealBoxes();
  bool left_open = false;
  ui::testing::ShowWithDriver(
      [&] {
        OpenAndLogIn();
        PumpUntil([&] { return ChangeButtonShown() && !ui::testing::OpenModalOf<CDeviceChange>() &&
                               frame_->skin().device_name_text == kNoDeviceShownText; },
                  40000);
        return 0;
      },
      [&] {
        const auto ok = WaitForOk();
        ASSERT_TRUE(ok.has_value());
        ASSERT_TRUE(ui::testing::ClickAt(*ok));
        const auto close = ui::testing::WaitForBoxControl(IDC_DEVICE_CLOSE, &OpenChoice);
        ASSERT_TRUE(close.has_value());
        ASSERT_TRUE(ui::testing::ClickAt(*close));
      },
      &left_open, &OpenBoxOrChoice);
  EXPECT_FALSE(left_open);
  EXPECT_EQ(frame_->session().chosen_device, -1);
  EXPECT_EQ(frame_->skin().device_name_text, kNoDeviceShownText);
  ASSERT_TRUE(ui::testing::PumpUntilRepainted(frame_)) << "awaited the window's paint without a device";
  ui::testing::Screenshot(frame_, "startdeck_no_device_chosen");
}

// An upgrade request served after the search starts Mapwright as its button
// does: with no device chosen the member is told so and gets the choice again.
TEST_F(LauncherDevicesWindow, AnAutomaticStartWithoutAChosenDeviceOpensTheChoiceAsTheButtonDoes) {
  MemberHas("QN-999");
  UseRealBoxes();
  platform::profile::WriteString(SettingsFile(), "AUTO UPGRADE", "AutoUpgrade", "1");
  platform::profile::WriteString(SettingsFile(), "AUTO UPGRADE", "AutoUpgradePath", "/nonexistent/");
  std::atomic<bool> driven{false};
  std::string second_text;
  bool left_open = false;
  ui::testing::ShowWithDriver(
      [&] {
        OpenAndLogIn();
        PumpUntil([&] { return driven.load() && !OpenBoxOrChoice(); }, 60000);
        return 0;
      },
      [&] {
        // The search's not-found box, then the choice, closed without a pick.
        auto ok = WaitForOk();
        ASSERT_TRUE(ok.has_value());
        ASSERT_TRUE(ui::testing::ClickAt(*ok));
        auto close = ui::testing::WaitForBoxControl(IDC_DEVICE_CLOSE, &OpenChoice);
        ASSERT_TRUE(close.has_value());
        ASSERT_TRUE(ui::testing::ClickAt(*close));
        // The automatic start's box, then the choice once more.
        ok = WaitForOk();
        ASSERT_TRUE(ok.has_value());
        second_text = ui::testing::OnUi([] { return ui::testing::OpenBox()->text(); });
        ASSERT_TRUE(ui::testing::ClickAt(*ok));
        close = ui::testing::WaitForBoxControl(IDC_DEVICE_CLOSE, &OpenChoice);
        ASSERT_TRUE(close.has_value()) << "the choice did not open after the automatic start's box";
        ASSERT_TRUE(ui::testing::ClickAt(*close));
        driven = true;
      },
      &left_open, &OpenBoxOrChoice);
  EXPECT_FALSE(left_open);
  EXPECT_EQ(second_text, kNoDeviceChosenText);
  // Nothing was started: the request waits for a start that happens, and
  // the member's own starts stay in the hand form.
  EXPECT_EQ(platform::profile::GetString(SettingsFile(), "AUTO UPGRADE", "AutoUpgrade", ""), "1");
  EXPECT_EQ(frame_->session().auto_start, 0);
  EXPECT_EQ(frame_->session().chosen_device, -1);
}

// An upgrade request left by another program, with the member's own card in
// the reader: the search chooses the card's device and the request starts
// Mapwright for it at once, in the automatic form and once, without a word
// about a missing choice; the member's own press of the button later starts
// it in the hand form.
TEST_F(LauncherDevicesWindow, AnUpgradeRequestStartsMapwrightForTheFoundDeviceOnce) {
  const fs::path out = dir_ / "probe";
  fs::create_directories(out);
  setenv("VELOR_PROBE_OUT", out.c_str(), 1);
  fs::create_symlink(TOOL_PROBE, program_ / "Mapwright");
  MemberHas("QN-700");  // the card's product code: the third device
  platform::profile::WriteString(SettingsFile(), "AUTO UPGRADE", "AutoUpgrade", "1");
  platform::profile::WriteString(SettingsFile(), "AUTO UPGRADE", "AutoUpgradePath", (dir_ / "card").string() + "/");
  auto starts = [&] {
    std::vector<std::string> lines;
    std::ifstream in(out / "Mapwright.starts");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  // A choice opened instead of the start is closed by the driver: the test
  // fails rather than waits on it.
  std::atomic<bool> driven{false};
  bool left_open = false;
  ui::testing::ShowWithDriver(
      [&] {
        OpenAndLogIn();
        PumpUntil([&] { return driven.load(); }, 60000);
        return 0;
      },
      [&] {
        const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(60));
        while (!fs::exists(out / "Mapwright.ready") && std::chrono::steady_clock::now() < end &&
               !ui::testing::OnUi([] { return OpenChoice() != nullptr; }))
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        driven = true;
      },
      &left_open, &OpenChoice);
  EXPECT_FALSE(left_open) << "the device choice opened";
  ASSERT_TRUE(fs::exists(out / "Mapwright.ready")) << "the request did not start Mapwright";
  EXPECT_EQ(frame_->session().chosen_device, 2);
  for (const auto& q : boxes_->Questions()) EXPECT_NE(q.text, kNoDeviceChosenText);
  EXPECT_EQ(platform::profile::GetString(SettingsFile(), "AUTO UPGRADE", "AutoUpgrade", ""), "0");
  const CMemberSession& s = frame_->session();
  const std::string fields = s.user_id + "|" + s.password + "|0|" + s.member_code + "|2";
  ASSERT_EQ(s.user_id, "hong");

  // The member presses the upgrade button.
  ASSERT_TRUE(PumpUntil([&] { return !frame_->wait_window()->IsShown() && ChangeButtonShown(); }, 60000));
  fs::remove(out / "Mapwright.ready");
  const wxRect button = frame_->FindWindow(IDC_START_MAPWRIGHT)->GetScreenRect();
  ASSERT_TRUE(ui::testing::PumpUntilRepainted(frame_));
  ASSERT_TRUE(ui::testing::ClickAt(wxPoint(button.x + button.width / 2, button.y + button.height / 2)));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(out / "Mapwright.ready"); }, 60000))
      << "the button did not start Mapwright";
  unsetenv("VELOR_PROBE_OUT");
  EXPECT_EQ(starts(), (std::vector<std::string>{"V_SUITE|Cardlift|" + fields, "V_SUITE|Begin|" + fields}));
}

// "원 클릭 업그레이드" from the tray's menu before a login: the window says
// that no device is chosen, and searches nothing for nobody: no wait, no
// search, no change-device button over the login panel.
TEST_F(LauncherDevicesWindow, TheTrayUpgradeBeforeALoginSearchesNothing) {
  frame_ = new CLauncherFrame;
  ASSERT_TRUE(frame_->CreateLauncher());
  PumpUntil([&] { return frame_->IsShown(); });
  wxCommandEvent command(wxEVT_MENU, ID_MENU_MAPWRIGHT);  // as the tray's menu hands it on
  frame_->GetEventHandler()->ProcessEvent(command);
  ASSERT_EQ(boxes_->Questions().size(), 1u);
  EXPECT_EQ(boxes_->Questions()[0].text, kNoDeviceChosenText);
  EXPECT_FALSE(frame_->devices()->controller().Searching()) << "a search started without a member";
  EXPECT_FALSE(frame_->wait_window()->IsShown());
  ui::testing::PumpQueued();
  EXPECT_FALSE(frame_->FindWindow(IDC_CHANGE_DEVICE)->IsShown());
  EXPECT_TRUE(frame_->FindWindow(IDC_LOGIN)->IsShown());
  EXPECT_TRUE(service_->JournalFor(kUserNaviListPage).empty());
  ASSERT_TRUE(ui::testing::PumpUntilRepainted(frame_));
  ui::testing::Screenshot(frame_, "startdeck_tray_upgrade_logged_out");
}

}  // namespace
}  // namespace velor::launcher
