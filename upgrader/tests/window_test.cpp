// The upgrade manager's own dialogs as real windows, driven with the real
// pointer (the test command runs them under Xvfb).
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "common/ui/VelorMessageBox.h"
#include "common/ui/tests/ui_harness.h"
#include "common/ui/tests/window_test_util.h"
#include "common/ui/Skin.h"
#include "common/ui/SplashScreenEx.h"
#include "upgrader/MapwrightSkin.h"
#include "upgrader/WaitPopup.h"
#include "upgrader/dialogs/BlackBoxSelectDlg.h"
#include "tests/support/wait_scale.h"
#include "tests/support/x_windows.h"

// Xlib's round trip on the toolkit's own connection, declared here: its
// header's macros (Status, Bool) clash with names of the tests built with
// this file.
extern "C" int XSync(_XDisplay* display, int discard);

namespace velor::upgrader {
namespace {

using namespace velor::ui::testing;

// The title band across the top of a grab of picture 166 (its frame line
// left out): how many of its pixels differ from the band's own colour.
int InkedBandPixels(const wxImage& shown, int from_x, int to_x) {
  const int bx = shown.GetWidth() - 10, by = 16;
  int inked = 0;
  for (int y = 2; y < 31; ++y)
    for (int x = from_x; x < to_x; ++x)
      if (shown.GetRed(x, y) != shown.GetRed(bx, by) || shown.GetGreen(x, y) != shown.GetGreen(bx, by) ||
          shown.GetBlue(x, y) != shown.GetBlue(bx, by))
        ++inked;
  return inked;
}

// The screen centre of a control of the dialog, once the dialog shows.
std::optional<wxPoint> WaitForControl(CBlackBoxSelectDlg* dialog, int id) {
  for (int i = 0; i < 250; ++i) {
    auto at = OnUi([&]() -> std::optional<wxPoint> {
      wxWindow* w = dialog->FindWindow(id);
      if (!dialog->IsShown() || !w || !w->IsShownOnScreen()) return std::nullopt;
      const wxRect r = w->GetScreenRect();
      return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
    });
    if (at) return at;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

class DashcamDialog : public ::testing::Test {
 protected:
  // Runs the dialog modally while drive() acts; a dialog the driver left open
  // is ended with 2 so that a failing test never hangs.
  int Run(CBlackBoxSelectDlg& dialog, const std::function<void()>& drive) {
    std::atomic<bool> finished{false};
    std::thread driver([&] {
      drive();
      OnUi([&] {
        if (dialog.IsModal()) dialog.EndModal(2);
      });
      finished = true;
    });
    const int r = dialog.Run();
    PumpUntil([&] { return finished.load(); }, 60000);
    driver.join();
    return r;
  }
  ui::CMessageBoxHost host_;
};

TEST_F(DashcamDialog, OkWithoutAChoiceIsRefusedAndTheListIsSorted) {
  CBlackBoxSelectDlg dialog;
  dialog.names = {"VELOR Z9", "VELOR A1"};
  bool refused_shown = false;
  int index_after_refusal = 0;
  std::string text_after_refusal;
  const int r = Run(dialog, [&] {
    const auto ok = WaitForControl(&dialog, IDC_BLACKBOX_OK);
    ASSERT_TRUE(ok);
    text_after_refusal = OnUi([&] { return dialog.list()->GetValue().utf8_string(); });
    // The background is its picture (the title band across the top), and
    // the prompt fits the field beside the field's drop button.
    const auto matches_picture = [&] {
      return OnUi([&] {
        const wxImage picture = ui::LoadSkinBitmap(IDB_DASHCAM_CHOICE).ConvertToImage();
        const wxImage shown = GrabScreen(dialog.GetScreenRect());
        if (!picture.IsOk() || !shown.IsOk()) return false;
        for (const wxPoint p : {wxPoint(200, 10), wxPoint(300, 30), wxPoint(6, 130), wxPoint(306, 60)})
          if (picture.GetRed(p.x, p.y) != shown.GetRed(p.x, p.y) ||
              picture.GetGreen(p.x, p.y) != shown.GetGreen(p.x, p.y) ||
              picture.GetBlue(p.x, p.y) != shown.GetBlue(p.x, p.y))
            return false;
        return true;
      });
    };
    for (int i = 0; i < velor::testing::WaitTries(250) && !matches_picture(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(matches_picture()) << "the dialog shows picture 166";
    // The dialog writes its own title into the picture's bare band.
    EXPECT_GT(OnUi([&] { return InkedBandPixels(GrabScreen(dialog.GetScreenRect()), 14, 150); }), 20)
        << "no title in the dialog's band";
    const int prompt_width = OnUi([&] { return dialog.list()->GetTextExtent(dialog.list()->GetValue()).x; });
    EXPECT_LE(prompt_width, 220 - 42 - 16) << "the field's text room beside its button and within its padding";
    OnUi([&] { Screenshot(&dialog, "mapwright_dashcam_dialog"); });
    ClickAt(*ok);
    const auto box_ok = WaitForBoxControl(ui::IDC_MB_OK);
    ASSERT_TRUE(box_ok);
    refused_shown = OnUi([] { return ui::testing::OpenBox()->text() == kChooseDashcamAgain; });
    // The dialog with the refusal over it.
    OnUi([&] {
      const wxRect area = dialog.GetScreenRect().Union(ui::testing::OpenBox()->GetScreenRect()).Inflate(8);
      const wxImage shot = GrabScreen(area);
      std::filesystem::create_directories(ScreenshotFolder());
      shot.SaveFile(ScreenshotFolder() + "/mapwright_dashcam_refused.png", wxBITMAP_TYPE_PNG);
    });
    ClickAt(*box_ok);
    ASSERT_TRUE(WaitForBoxClosed());
    index_after_refusal = OnUi([&] { return dialog.IsModal() ? dialog.chosen_index() : 99; });
    // Now a choice: the first listed model.
    OnUi([&] { dialog.list()->SetSelection(0); });
    ClickAt(*ok);
    for (int i = 0; i < velor::testing::WaitTries(250) && OnUi([&] { return dialog.IsModal(); }); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  EXPECT_TRUE(refused_shown);
  EXPECT_EQ(index_after_refusal, -1);  // still open, no model
  EXPECT_EQ(text_after_refusal, "네비게이션에 연결된 블랙박스 선택");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(dialog.chosen_index(), 0);
  EXPECT_EQ(dialog.chosen_name(), "VELOR A1");  // sorted: the alphabetically first
}

TEST_F(DashcamDialog, EscapeEndsWithoutAModel) {
  CBlackBoxSelectDlg dialog;
  dialog.names = {"VELOR A1", "VELOR B2"};
  const int r = Run(dialog, [&] {
    const auto ok = WaitForControl(&dialog, IDC_BLACKBOX_OK);
    ASSERT_TRUE(ok);
    OnUi([&] { dialog.list()->SetSelection(1); });
    MoveTo(*ok - wxPoint(0, 60));  // keys go where the pointer is
    Xdo({"key", "Escape"});
    for (int i = 0; i < velor::testing::WaitTries(250) && OnUi([&] { return dialog.IsModal(); }); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  EXPECT_EQ(r, 2);
  EXPECT_TRUE(dialog.chosen_name().empty());
}

TEST_F(DashcamDialog, TheMapDataCodeGetsTheChosenName) {
  DashcamChoice choice;
  ASSERT_EQ(DashcamChoiceDialog(), &choice);
  std::string chosen;
  std::atomic<bool> done{false};
  std::thread driver([&] {
    // The dialog is made inside DoModal: find it among the top-level windows.
    CBlackBoxSelectDlg* dialog = nullptr;
    for (int i = 0; i < velor::testing::WaitTries(250) && !dialog; ++i) {
      dialog = OnUi([]() -> CBlackBoxSelectDlg* {
        for (wxWindow* w : wxTopLevelWindows)
          if (auto* d = dynamic_cast<CBlackBoxSelectDlg*>(w); d && d->IsModal()) return d;
        return nullptr;
      });
      if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (dialog) {
      const auto ok = WaitForControl(dialog, IDC_BLACKBOX_OK);
      OnUi([&] { dialog->list()->SetSelection(1); });
      if (ok) ClickAt(*ok);
    }
    done = true;
  });
  const int r = choice.DoModal({"VELOR C3", "VELOR B2", "VELOR A1"}, chosen);
  PumpUntil([&] { return done.load(); }, 60000);
  driver.join();
  EXPECT_EQ(r, 1);
  EXPECT_EQ(chosen, "VELOR B2");
}

// Every wait shows picture 166 with its text below the band: the band
// itself says nothing (the picture is the dashcam dialog's too, whose title
// is drawn by the dialog alone).
TEST(WaitPopup, ItsBandCarriesNoWordsWhateverTheWait) {
  AddMapwrightSkin();
  const std::pair<const char*, const char*> waits[] = {{"사용자 정보를 가져오는 중 입니다.", "mapwright_wait_user"},
                                                       {"업그레이드 환경 구성중", "mapwright_wait_preparing"}};
  for (const auto& [wait, shot_name] : waits) {
    SCOPED_TRACE(wait);
    WxWaitPopup popup;
    ui::CSplashScreenEx* splash = popup.splash();
    ASSERT_NE(splash, nullptr);
    popup.Show(nullptr, wait);
    ASSERT_TRUE(PumpUntil([&] { return splash->IsShownOnScreen(); }));
    const wxRect at = splash->GetScreenRect();
    EXPECT_EQ(at.GetSize(), wxSize(313, 139));
    // Painted once the wait's text stands in the area under the band.
    const wxRect text_area(at.x + 10, at.y + 60, 280, 44);
    ASSERT_TRUE(PumpUntilScreen(text_area, [](const wxImage& img) { return Varied(img); }))
        << "the wait text was not painted";
    ASSERT_TRUE(PumpUntilScreenSettles(at));
    const wxImage shown = GrabScreen(at);
    ASSERT_TRUE(shown.IsOk());
    shown.SaveFile(ScreenshotFolder() + "/" + shot_name + ".png", wxBITMAP_TYPE_PNG);
    EXPECT_EQ(InkedBandPixels(shown, 2, shown.GetWidth() - 2), 0) << "words in the wait popup's band";
    popup.Hide();
  }
}

// The popup comes where it belongs from the first: shown for a window, it
// never stands elsewhere first. A window is mapped without paint of its
// own, and the X server keeps its pixels when it moves: a popup mapped at
// its last place and moved over the window carried what lay under the old
// place to the new one until it painted, so that a screenshot then showed
// the page's bar, footnote and time line twice, offset.
TEST(WaitPopup, ItComesOverItsWindowWithoutStalePixels) {
  AddMapwrightSkin();
  // A window whose every pixel differs from its neighbours', so that any
  // pixels carried from elsewhere show.
  wxImage pattern(447, 517, false);
  for (int y = 0; y < pattern.GetHeight(); ++y)
    for (int x = 0; x < pattern.GetWidth(); ++x)
      pattern.SetRGB(x, y, static_cast<unsigned char>(x * 7), static_cast<unsigned char>(y * 5),
                     static_cast<unsigned char>((x + 2 * y) * 3));
  const wxBitmap picture(pattern, 24);
  auto* owner = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(130, 90), pattern.GetSize(), wxBORDER_NONE);
  owner->SetBackgroundStyle(wxBG_STYLE_PAINT);
  owner->Bind(wxEVT_PAINT, [&](wxPaintEvent&) {
    wxPaintDC dc(owner);
    dc.DrawBitmap(picture, 0, 0);
  });
  owner->Show();
  const auto shows_pattern = [&](const wxImage& img) {
    return img.IsOk() && std::equal(img.GetData(), img.GetData() + img.GetWidth() * img.GetHeight() * 3,
                                    pattern.GetData());
  };
  ASSERT_TRUE(PumpUntilScreen(owner->GetScreenRect(), shows_pattern)) << "the owner was not painted";
  WxWaitPopup popup;
  popup.SetDefaultOwner(owner);
  ui::CSplashScreenEx* splash = popup.splash();
  // The first show, and a later one after the owner moved.
  for (const wxPoint owner_at : {wxPoint(130, 90), wxPoint(530, 260)}) {
    SCOPED_TRACE(owner_at.x);
    owner->Move(owner_at);
    ASSERT_TRUE(PumpUntilScreen(owner->GetScreenRect(), shows_pattern)) << "the owner was not painted";
    popup.Show(nullptr, "업그레이드 환경 구성중 입니다.");
    // What the server shows once it has the map and the moves, before the
    // popup has painted.
    XSync(wxGetX11Display(), 0);
    const wxRect at = splash->GetScreenRect();
    const wxImage unpainted = GrabScreen(at);
    // The grab saw the popup mapped where it belongs.
    const std::vector<velor::testing::XWindow> shown = velor::testing::ShownWindowsOfProcess(getpid());
    ASSERT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const velor::testing::XWindow& w) {
      return wxRect(w.x, w.y, w.w, w.h) == at;
    })) << "the popup was not mapped over the owner when grabbed";
    ASSERT_TRUE(PumpUntilScreen(wxRect(at.x + 10, at.y + 60, 280, 44), [](const wxImage& img) { return Varied(img); }))
        << "the wait text was not painted";
    ASSERT_TRUE(PumpUntilScreenSettles(at));
    const wxImage painted = GrabScreen(at);
    ASSERT_TRUE(unpainted.IsOk() && painted.IsOk());
    // Every pixel is the owner's under it or the popup's own.
    const wxPoint off = at.GetPosition() - owner->GetScreenPosition();
    int stale = 0;
    for (int y = 0; y < at.height; ++y)
      for (int x = 0; x < at.width; ++x) {
        const auto same = [&](const wxImage& img, int ix, int iy) {
          return img.GetRed(ix, iy) == unpainted.GetRed(x, y) && img.GetGreen(ix, iy) == unpainted.GetGreen(x, y) &&
                 img.GetBlue(ix, iy) == unpainted.GetBlue(x, y);
        };
        if (!same(painted, x, y) && !same(pattern, x + off.x, y + off.y)) ++stale;
      }
    if (stale) {
      std::filesystem::create_directories(ScreenshotFolder());
      unpainted.SaveFile(ScreenshotFolder() + "/mapwright_wait_unpainted.png", wxBITMAP_TYPE_PNG);
    }
    EXPECT_EQ(stale, 0) << "pixels neither the owner's nor the popup's";
    popup.Hide();
    ASSERT_TRUE(PumpUntil([&] { return !splash->IsShown(); }));
  }
  owner->Destroy();
  PumpUntilGone(owner);
}

}  // namespace
}  // namespace velor::upgrader
