// The dashcam and contents variant with real windows: the message box ended
// by real clicks, the three-picture check box, and the fading wait dialog
// with its worker.
#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/toplevel.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/platform/http.h"
#include "common/platform/spawn.h"
#include "common/platform/xml.h"
#include "common/ui/CardMessageBox.h"
#include "common/ui/CustomCheckBox.h"
#include "common/ui/FadeWaitDialog.h"
#include "common/ui/HyperLink.h"
#include "common/ui/Skin.h"
#include "common/ui/tests/ui_harness.h"
#include "common/ui/tests/window_test_util.h"
#include "tests/support/local_service.h"
#include "tests/support/x_windows.h"

namespace velor::ui {
namespace {

using namespace testing;
using cardbox::CDlgVELORMessageBox;

wxDialog* OpenCardBox() { return OpenModalOf<CDlgVELORMessageBox>(); }

std::optional<wxPoint> BoxControl(int id) { return WaitForBoxControl(id, &OpenCardBox); }

int WithDriver(const std::function<int()>& show, const std::function<void()>& drive, bool* left_open) {
  return ShowWithDriver(show, drive, left_open, &OpenCardBox);
}

template <class F>
bool Poll(F f, int tries = 300) {
  for (int i = 0; i < tries; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class CardBoxWindow : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageBoxWebHost("https://web.example.test"); }
  void TearDown() override { SetMessageBoxWebHost(""); }
  std::vector<std::string> Opened() { return browser_.Opened(); }

  BrowserRecorder browser_;
  cardbox::CCardBoxHost host_{cardbox::CamwardenBoxTable()};
};

TEST_F(CardBoxWindow, EveryButtonByARealClick) {
  const struct {
    int kind, picture, button, result;
  } cases[] = {
      {0, 0, cardbox::IDC_OK, 0},     {0, 0, cardbox::IDC_CLOSE, 0},   {1, 0, cardbox::IDC_YES, 0},
      {1, 0, cardbox::IDC_NO, 1},     {1, 0, cardbox::IDC_CLOSE, 1},   {2, 1, cardbox::IDC_RETRY, 2},
      {2, 1, cardbox::IDC_CLOSE, 1},  {3, 3, cardbox::IDC_START_OVER, 4}, {6, 4, cardbox::IDC_NO, 1},
      {9, 7, cardbox::IDC_OK, 0},     {4, 0, cardbox::IDC_CLOSE, 0},
  };
  for (const auto& c : cases) {
    bool left_open = false;
    const int r = WithDriver([&] { return ShowMessageBox(c.kind, "SD카드를 찾을 수 없습니다.\r\n다시 연결해 주세요.", c.picture); },
                             [&] {
                               const auto at = BoxControl(c.button);
                               ASSERT_TRUE(at) << "control " << c.button << " not shown";
                               ClickAt(*at);
                             },
                             &left_open);
    EXPECT_FALSE(left_open) << "kind " << c.kind << " button " << c.button;
    EXPECT_EQ(r, c.result) << "kind " << c.kind << " button " << c.button;
  }
}

TEST_F(CardBoxWindow, KeysDoNotEndItAndTheGuideOpensTheHelpPage) {
  int swallowed = 0;
  bool painted_with_guide = false;
  bool left_open = false;
  const int r = WithDriver([] { return ShowMessageBox(2, "", 1); },
                           [&] {
                             const auto guide = BoxControl(cardbox::IDC_GUIDE);
                             ASSERT_TRUE(guide);
                             Xdo({"key", "Return"});
                             Xdo({"key", "Escape"});
                             Xdo({"key", "alt+F4"});
                             ClickAt(*guide);
                             Poll([&] { return !Opened().empty(); });
                             OnUi([&] {
                               auto* box = static_cast<CDlgVELORMessageBox*>(OpenCardBox());
                               if (!box) return;
                               swallowed = box->SwallowedKeys();
                               box->Update();
                               painted_with_guide = box->FramePainted();
                               Screenshot(box, "camwarden_box_kind2_guide");
                             });
                             const auto no = BoxControl(cardbox::IDC_NO);
                             ASSERT_TRUE(no) << "the box ended early";
                             ClickAt(*no);
                           },
                           &left_open);
  EXPECT_FALSE(left_open);
  EXPECT_EQ(r, 1);
  EXPECT_GE(swallowed, 2);
  EXPECT_TRUE(painted_with_guide);
  ASSERT_EQ(Opened().size(), 1u);
  EXPECT_EQ(Opened()[0], "https://web.example.test/_Menu/Customer/pop_cardreader2_1.asp?page_width=650&page_height=800");
}

TEST_F(CardBoxWindow, TextBoxSizeAndAMissingPicture) {
  wxFrame owner(nullptr, wxID_ANY, "owner");
  {
    CDlgVELORMessageBox box(cardbox::CamwardenBoxTable(), "메모리 용량이 부족합니다.\r\n둘째 줄\r\n셋째 줄", 0, 0, &owner);
    box.Show();
    PumpUntil([&] { return box.IsShownOnScreen(); });
    box.Update();
    EXPECT_TRUE(PumpUntil([&] { return box.FramePainted(); })) << "the box painted its frame";
    EXPECT_EQ(box.GetSize(), box.layout().box);
    EXPECT_EQ(box.layout().box.y, 36 + 117);
    EXPECT_GE(box.layout().box.x, 300);
    wxWindow* text = box.FindWindow(cardbox::IDC_TEXT);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->IsShown());
    EXPECT_EQ(text->GetPosition().y, 54);
    Screenshot(&box, "camwarden_box_kind0_text");
    box.Hide();
  }
  {
    // Picture 2 is not among the dashcam manager's pictures: no frame.
    CDlgVELORMessageBox box(cardbox::CamwardenBoxTable(), "", 1, 2, &owner);
    int paints = 0;
    box.Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
      ++paints;
      e.Skip();
    });
    box.Show();
    PumpUntil([&] { return box.IsShownOnScreen(); });
    box.Refresh();
    box.Update();
    ASSERT_TRUE(PumpUntil([&] { return paints > 0; })) << "the box painted";
    EXPECT_FALSE(box.FramePainted());
    box.Hide();
  }
}

TEST(CustomCheckBoxWindow, ClicksDisabledFlagAndPictures) {
  wxFrame frame(nullptr, wxID_ANY, "check", wxPoint(100, 100), wxSize(200, 120));
  frame.SetBackgroundColour(*wxWHITE);
  auto* box = new CCustom_CheckBox;
  ASSERT_TRUE(box->Create(&frame, 1012, wxRect(20, 20, 13, 13)));
  box->LoadBitmaps(IDB_CHECK_ON, IDB_CHECK_OFF, IDB_CHECK_FILLED_OFF);
  std::vector<int> seen;
  frame.Bind(wxEVT_CHECKBOX, [&](wxCommandEvent& e) {
    if (e.GetId() == 1012) seen.push_back(box->GetCheck());
  });
  // A plain window beside the box: a click on it is seen after the clicks
  // on the box before it.
  auto* pad = new wxWindow(&frame, wxID_ANY, wxPoint(100, 60), wxSize(40, 40));
  frame.Show();
  PumpUntil([&] { return box->IsShownOnScreen(); });
  const wxRect r = box->GetScreenRect();
  const wxPoint centre(r.x + r.width / 2, r.y + r.height / 2);
  const wxImage unchecked = box->PictureOf(CheckBoxModel::kUnchecked).bitmap.ConvertToImage();
  EXPECT_TRUE(PumpUntilScreen(r, [&](const wxImage& img) {
    return img.GetRed(6, 6) == unchecked.GetRed(6, 6) && img.GetGreen(6, 6) == unchecked.GetGreen(6, 6);
  })) << "the box painted";
  // Once the pointer's later move is seen, the click was handled.
  const auto click = [&] {
    ClickAt(centre);
    EXPECT_TRUE(ClickBarrier(pad));
  };
  EXPECT_EQ(box->GetCheck(), 0);
  click();
  click();
  EXPECT_EQ(seen, (std::vector<int>{1, 0}));
  // A press toggles the box at once; the parent hears nothing of the press,
  // nor of its release when it was dragged off the box, and the box then
  // shows again what the parent last heard, from either state.
  const wxPoint off = pad->GetScreenRect().GetPosition() + wxPoint(20, 20);
  const wxImage checked = box->PictureOf(CheckBoxModel::kChecked).bitmap.ConvertToImage();
  for (const int start : {0, 1}) {
    box->SetCheck(start);
    ASSERT_TRUE(PressAt(centre));
    EXPECT_TRUE(PumpUntil([&] { return box->GetCheck() == 1 - start; })) << "the press toggled the box";
    EXPECT_EQ(seen.size(), 2u) << "the parent heard of a press";
    ASSERT_TRUE(ReleaseAt(off));
    EXPECT_TRUE(ClickBarrier(pad));
    EXPECT_EQ(seen.size(), 2u) << "the parent heard of a press released off the box";
    EXPECT_EQ(box->GetCheck(), start) << "a press dragged off changed the box";
    const wxImage& want = start == 1 ? checked : unchecked;
    EXPECT_TRUE(PumpUntilScreen(r, [&](const wxImage& img) {
      return img.GetRed(6, 6) == want.GetRed(6, 6) && img.GetGreen(6, 6) == want.GetGreen(6, 6);
    })) << "the box shows what the parent heard";
  }
  // The window's own word during a press stands, and the release that
  // follows tells nothing.
  box->SetCheck(0);
  ASSERT_TRUE(PressAt(centre));
  EXPECT_TRUE(PumpUntil([&] { return box->GetCheck() == 1; }));
  box->SetCheck(0);
  ASSERT_TRUE(ReleaseAt(centre));
  EXPECT_TRUE(ClickBarrier(pad));
  EXPECT_EQ(box->GetCheck(), 0);
  EXPECT_EQ(seen.size(), 2u) << "a release after the window's own word was a click";
  // A click after all that is heard as ever.
  click();
  EXPECT_EQ(seen, (std::vector<int>{1, 0, 1}));
  box->SetCheck(1);
  box->SetDisabled(1);
  click();
  EXPECT_EQ(box->GetCheck(), 1);
  EXPECT_EQ(box->Shown(), CheckBoxModel::kDisabled);
  EXPECT_EQ(seen.size(), 3u) << "a disabled box sent a click";
  // The screen shows the disabled picture's pixels.
  box->Update();
  const wxImage disabled = box->PictureOf(CheckBoxModel::kDisabled).bitmap.ConvertToImage();
  wxImage shown;
  EXPECT_TRUE(PumpUntilScreen(r, [&](const wxImage& img) {
    shown = img;
    return img.GetRed(6, 6) == disabled.GetRed(6, 6) && img.GetGreen(6, 6) == disabled.GetGreen(6, 6);
  })) << "the disabled picture painted";
  ASSERT_TRUE(shown.IsOk());
  EXPECT_EQ(shown.GetRed(6, 6), disabled.GetRed(6, 6));
  EXPECT_EQ(shown.GetGreen(6, 6), disabled.GetGreen(6, 6));
  box->SetDisabled(0);
  EXPECT_EQ(box->Shown(), CheckBoxModel::kChecked);

  // A checked picture that does not exist loads none of the three.
  auto* bare = new CCustom_CheckBox;
  ASSERT_TRUE(bare->Create(&frame, 1013, wxRect(60, 20, 13, 13)));
  bare->LoadBitmaps(999999, IDB_CHECK_OFF, IDB_CHECK_FILLED_OFF);
  for (auto p : {CheckBoxModel::kChecked, CheckBoxModel::kUnchecked, CheckBoxModel::kDisabled}) {
    EXPECT_FALSE(bare->PictureOf(p).bitmap.IsOk());
    EXPECT_EQ(bare->PictureOf(p).width, 0);
  }
  frame.Hide();
}

TEST(WaitDialogWindow, FadesRunsTheWorkerOffTheUiThreadAndEnds) {
  const std::thread::id ui = std::this_thread::get_id();
  struct Case {
    int code;
    int expected;
  };
  for (const Case c : {Case{1, 1}, Case{0, 2}}) {
    WaitDialogConfig config;
    config.picture = IDB_SPLASH;
    config.settle_ms = c.code == 1 ? 400 : 50;
    std::atomic<bool> worker_on_ui{true};
    std::atomic<int> finish_saw{-1};
    bool shot = false;
    CDlgWait dlg(
        nullptr, config,
        [&] {
          worker_on_ui = std::this_thread::get_id() == ui;
          return c.code;
        },
        [&](int code) {
          finish_saw = code;
          return code;
        });
    if (c.code == 1) {
      // While the worker settles the splash is fully shown.
      dlg.Bind(wxEVT_TIMER, [&](wxTimerEvent& e) {
        e.Skip();
        if (!shot && dlg.level() == 100 && e.GetId() == config.fade_in_timer) {
          shot = true;
          dlg.CallAfter([&] { Screenshot(&dlg, "camwarden_wait_dialog"); });
        }
      });
    }
    const int r = dlg.Run();
    EXPECT_EQ(r, c.expected);
    EXPECT_FALSE(worker_on_ui.load());
    EXPECT_EQ(finish_saw.load(), c.code);
    const auto& a = dlg.AppliedAlphas();
    // 0, twenty steps up to 255, twenty steps down to 0.
    ASSERT_EQ(a.size(), 41u);
    EXPECT_EQ(a[20], 255);
    EXPECT_EQ(a.back(), 0);
    EXPECT_EQ(dlg.level(), 0);
  }
}

// The wait stands at the top-left of the work area, below a desktop panel
// along the top (announced on the root as a window manager does), and
// shows its picture there; the finishing step (where a program tells the
// member of a server's trouble) comes at once after the worker, and the
// splash stands its settling time after it, before the fade-out begins.
TEST(WaitDialogWindow, StandsBelowAPanelAndSettlesAfterTheFinishingStep) {
  ASSERT_TRUE(velor::testing::AnnounceWorkArea(0, 40, 1280, 984));
  ASSERT_EQ(wxDisplay().GetClientArea(), wxRect(0, 40, 1280, 984)) << "the toolkit did not read the announced work area";
  using Clock = std::chrono::steady_clock;
  WaitDialogConfig config;
  config.picture = IDB_SPLASH;
  config.settle_ms = 400;
  CDlgWait* shown = nullptr;
  wxPoint at;
  wxImage screen;
  Clock::time_point finished{}, first_fade_out{};
  CDlgWait dlg(
      nullptr, config, [] { return 1; },
      [&](int code) {
        at = shown->GetScreenPosition();
        screen = GrabScreen(wxRect(0, 0, 600, 300));
        finished = Clock::now();
        return code;
      });
  shown = &dlg;
  dlg.Bind(wxEVT_TIMER, [&](wxTimerEvent& e) {
    e.Skip();
    if (e.GetId() == config.fade_out_timer && first_fade_out == Clock::time_point{}) first_fade_out = Clock::now();
  });
  EXPECT_EQ(dlg.Run(), 1);
  EXPECT_EQ(at, wxPoint(0, 40));
  ASSERT_TRUE(screen.IsOk());
  screen.SaveFile(ScreenshotFolder() + "/wait_dialog_below_a_panel.png", wxBITMAP_TYPE_PNG);
  // The picture's inside (clear of the rounded corners) where the window
  // stands on the screen.
  const wxImage picture = LoadSkinBitmap(IDB_SPLASH).ConvertToImage();
  ASSERT_TRUE(picture.IsOk());
  int unlike = 0;
  for (int y = 12; y < picture.GetHeight() - 12; y += 5)
    for (int x = 12; x < picture.GetWidth() - 12; x += 5)
      unlike += screen.GetRed(x, 40 + y) != picture.GetRed(x, y) || screen.GetGreen(x, 40 + y) != picture.GetGreen(x, y) ||
                screen.GetBlue(x, 40 + y) != picture.GetBlue(x, y);
  EXPECT_EQ(unlike, 0) << "pixels of the picture not at the work area's corner";
  ASSERT_NE(first_fade_out, Clock::time_point{});
  EXPECT_GE(first_fade_out - finished, std::chrono::milliseconds(config.settle_ms))
      << "the fade-out began before the splash had stood its time after the finishing step";
}

// A host that holds the worker's request: Escape leaves the wait, the
// request ends as cancelled (not by its time-out) and the dialog ends with 2.
// The press is a real key of the X server's keyboard, sent to the focused
// window: under a window manager that manages the splash (when one is
// installed) and without one.
class WaitDialogEscape : public ::testing::TestWithParam<bool> {};

TEST_P(WaitDialogEscape, EscapeEndsTheWorkersHeldRequest) {
  std::unique_ptr<platform::ChildProcess> manager;
  if (GetParam()) {
    manager = platform::SpawnProcess("evilwm", {"-fn", "fixed"});
    if (!manager) GTEST_SKIP() << "no window manager (evilwm) installed";
    // The manager has taken the screen once it names itself on the root.
    const auto managing = [] {
      std::string out;
      if (FILE* p = popen("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
      }
      return out.find("window id") != std::string::npos;
    };
    ASSERT_TRUE(PumpUntil(managing)) << "the window manager did not start";
  }
  velor::testing::LocalService service;
  service.Page("/list.xml", "<list/>", "text/xml");
  service.InjectFault("/list.xml", velor::testing::Fault::Stall(-1, -1));
  WaitDialogConfig config;
  config.picture = IDB_SPLASH;
  config.settle_ms = 50;
  std::atomic<uint32_t> error{0};
  std::atomic<int> finish_saw{-1};
  CDlgWait dlg(
      nullptr, config,
      [&] {
        uint32_t status = 0;
        std::string body;
        error = platform::FetchUrl(service.Url("/list.xml"), &status, &body);
        return error == 0 ? 1 : 0;
      },
      [&](int code) {
        finish_saw = code;
        return code;
      });
  std::thread press([&] {
    if (!service.WaitForRequests("/list.xml", 1, 60000)) return;
    Xdo({"key", "Escape"});
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(dlg.Run(), 2);
  press.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30)) << "the key was not the end";
  EXPECT_EQ(error.load(), platform::http::ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_EQ(finish_saw.load(), 0);
  service.ReleaseStalls();
  if (manager) {
    ::kill(manager->pid(), SIGTERM);
    manager->Wait(10000);
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, WaitDialogEscape, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "UnderAWindowManager" : "Bare");
                         });

}  // namespace
}  // namespace velor::ui
