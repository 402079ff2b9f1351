// The launcher's main window in this process, against the local service: the
// login gives the logged-in layout, locks close and logout for six ticks and
// runs the device search; an error answer keeps the login panel; a close
// while a suite tool runs keeps the launcher.
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <utility>
#include <thread>
#include <tuple>
#include <set>

#include "common/platform/named_lock.h"
#include "common/platform/profile.h"
#include "common/service/MessageBox.h"
#include "common/service/SuiteSettings.h"
#include "common/ui/tests/ui_harness.h"
#include "common/ui/tests/window_test_util.h"
#include "launcher/LauncherMessageBox.h"
#include "launcher/LauncherSkin.h"
#include "launcher/ToolStart.h"
#include "common/platform/text.h"
#include "common/ui/Skin.h"
#include "common/ui/StaticEx.h"
#include "launcher/LauncherControls.h"
#include "launcher/LauncherFrame.h"
#include "common/ui/Skin.h"
#include "common/ui/SplashScreenEx.h"
#include "common/ui/VMHtmlView.h"
#include "launcher/MemberDevices.h"
#include "launcher/MemberLogin.h"
#include "launcher/MemberPages.h"
#include "launcher/WindowRules.h"
#include "launcher/tests/launcher_fixture.h"
#include "tests/support/wait_scale.h"

namespace velor::launcher {
namespace {

using ui::testing::PumpUntil;
using velor::testing::Answer;
using velor::testing::JournalEntry;

class LauncherWindow : public LauncherTest {
 protected:
  void SetUp() override {
    // The screenshots go beside the build's other ones, not into the test's
    // program folder.
    if (!std::getenv("VELOR_SCREENSHOT_DIR")) setenv("VELOR_SCREENSHOT_DIR", ui::testing::ScreenshotFolder().c_str(), 1);
    LauncherTest::SetUp();
    hooks_.check_card = [](wxWindow*) { return 1; };
    hooks_.start_search = [this](wxWindow* w) {
      ++searches_;
      static_cast<CLauncherFrame*>(w)->HideWaitWindow();
    };
    OpenFrame();
  }
  void OpenFrame() {
    frame_ = new CLauncherFrame(hooks_);
    ASSERT_TRUE(frame_->CreateLauncher());
    PumpUntil([&] { return frame_->IsShown(); });
  }
  void LogIn() {
    AnswerLogin("1|홍길동|a|b|c|M-42|six|7|8|True|F10|TICKET-1|");
    Type(IDC_ID_EDIT, "hong");
    Type(IDC_PASSWORD_EDIT, "secret");
    frame_->OnCommandId(IDC_LOGIN);
    ASSERT_TRUE(PumpUntil([&] { return frame_->logged_in() == 1; }, 60000));
  }
  void TearDown() override {
    if (frame_) {
      frame_->Close(true);
      ui::testing::PumpUntilGone(frame_);
    }
    LauncherTest::TearDown();
  }
  // The launcher dragged by its top band away from where it stands takes
  // its wait along, centred over it as before.
  void DragTheLauncherAndExpectTheWaitAlong(const wxWindow* wait) {
    const auto centred_over_frame = [&] {
      const wxRect f(frame_->GetScreenPosition(), frame_->GetClientSize());
      const wxRect w = wait->GetScreenRect();
      return std::abs(w.x + w.width / 2 - (f.x + f.width / 2)) <= 1 &&
             std::abs(w.y + w.height / 2 - (f.y + f.height / 2)) <= 1;
    };
    EXPECT_TRUE(PumpUntil(centred_over_frame)) << "the wait is not centred over the launcher";
    const wxPoint before = frame_->GetScreenPosition();
    const wxPoint grab = before + wxPoint(150, 20);
    ui::testing::PressAt(grab);
    ui::testing::MoveTo(grab + wxPoint(-20, -20));
    ui::testing::ReleaseAt(grab + wxPoint(-200, -150));
    ASSERT_TRUE(PumpUntil([&] { return frame_->GetScreenPosition() == before + wxPoint(-200, -150); }))
        << "the launcher did not follow the drag";
    EXPECT_TRUE(PumpUntil(centred_over_frame)) << "the wait stayed where the launcher was";
  }
  // With held, the host keeps the answer until the test lets it go.
  void AnswerLogin(const std::string& body, std::shared_future<void> held = {}) {
    service_->Route("POST", kLoginPage, [body, held](const JournalEntry&) {
      if (held.valid()) held.wait();
      Answer a;
      a.content_type = "text/plain";
      a.body = body;
      return a;
    });
  }
  void Type(int id, const std::string& text) {
    static_cast<wxTextCtrl*>(frame_->FindWindow(id))->ChangeValue(wxString::FromUTF8(text));
  }
  bool Shown(int id) { return frame_->FindWindow(id)->IsShown(); }
  bool Enabled(int id) { return frame_->FindWindow(id)->IsEnabled(); }

  DeviceHooks hooks_;
  CLauncherFrame* frame_ = nullptr;
  int searches_ = 0;
};

TEST_F(LauncherWindow, ALoginShowsTheMemberPanelAndLocksCloseAndLogoutForSixTicks) {
  AnswerLogin("1|홍길동|a|b|c|M-42|six|7|8|True|F10|TICKET-1|");
  // Logged out: the login panel, the tools shown but disabled.
  for (int id : {IDC_ID_EDIT, IDC_PASSWORD_EDIT, IDC_LOGIN, IDC_SAVE_ID}) EXPECT_TRUE(Shown(id)) << id;
  for (int id : {IDC_LOGOUT, IDC_SETTINGS, IDC_CHANGE_DEVICE}) EXPECT_FALSE(Shown(id)) << id;
  EXPECT_TRUE(Shown(IDC_START_MAPWRIGHT));
  EXPECT_FALSE(Enabled(IDC_START_MAPWRIGHT));
  // A disabled tool shows no tip under the pointer.
  EXPECT_EQ(frame_->FindWindow(IDC_START_MAPWRIGHT)->GetToolTip(), nullptr);

  Type(IDC_ID_EDIT, "hong");
  Type(IDC_PASSWORD_EDIT, "secret");
  frame_->OnCommandId(IDC_LOGIN);
  EXPECT_TRUE(frame_->request_pending());
  // A second press while the answer is pending only tells to wait.
  frame_->OnCommandId(IDC_LOGIN);
  ASSERT_TRUE(PumpUntil([&] { return frame_->logged_in() == 1 && searches_ == 1; }, 60000));
  EXPECT_EQ(service_->JournalFor(kLoginPage).size(), 1u);
  bool told_to_wait = false;
  for (const auto& q : boxes_->Questions()) told_to_wait |= q.text == kPendingText;
  EXPECT_TRUE(told_to_wait);

  for (int id : {IDC_ID_EDIT, IDC_PASSWORD_EDIT, IDC_LOGIN, IDC_SAVE_ID}) EXPECT_FALSE(Shown(id)) << id;
  for (int id : {IDC_LOGOUT, IDC_SETTINGS, IDC_EDIT_MEMBER, IDC_MEMBER_HOME}) EXPECT_TRUE(Shown(id)) << id;
  EXPECT_TRUE(Enabled(IDC_START_MAPWRIGHT));
  ASSERT_NE(frame_->FindWindow(IDC_START_MAPWRIGHT)->GetToolTip(), nullptr);
  EXPECT_EQ(frame_->FindWindow(IDC_START_MAPWRIGHT)->GetToolTipText().utf8_string(), "내비게이션 업그레이드 실행");
  EXPECT_TRUE(Enabled(IDC_EDIT_MEMBER));
  EXPECT_EQ(frame_->skin().user_name(), "홍길동");
  // Close and logout stay locked through the fifth tick.
  ASSERT_TRUE(PumpUntil([&] { return frame_->lock_out_ticks() == 5; }, 60000));
  EXPECT_FALSE(Enabled(IDC_LOGOUT));
  EXPECT_FALSE(Enabled(IDC_CLOSE));
  ui::testing::Screenshot(frame_, "startdeck_logged_in");
  ASSERT_TRUE(PumpUntil([&] { return frame_->lock_out_ticks() >= kLockOutTicks; }, 60000));
  EXPECT_TRUE(Enabled(IDC_LOGOUT));
  EXPECT_TRUE(Enabled(IDC_CLOSE));
}

// Camwarden's start asks for the member's dashcams first: while the host
// holds that list the window shows its wait, paints, tells a second start to
// wait, and goes at once when closed.
TEST_F(LauncherWindow, CamwardensStartWaitsForTheDashcamListBesideTheWindow) {
  LogIn();
  ASSERT_TRUE(PumpUntil([&] { return !frame_->wait_window()->IsShown(); }, 5000));
  service_->InjectFault(kDashcamDeviceInfoPage, velor::testing::Fault::Stall(-1, -1));
  frame_->OnCommandId(IDC_START_CAMWARDEN);
  ASSERT_TRUE(service_->WaitForRequests(kDashcamDeviceInfoPage, 1, 60000));
  EXPECT_TRUE(frame_->wait_window()->IsShown()) << "no wait while the list is held";
  int paints = 0;
  frame_->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& e) {
    ++paints;
    e.Skip();
  });
  frame_->Refresh();
  EXPECT_TRUE(PumpUntil([&] { return paints > 0; }, 30000)) << "the window did not paint while the list was held";
  const size_t boxes = boxes_->Questions().size();
  frame_->OnCommandId(IDC_START_CAMWARDEN);
  ASSERT_EQ(boxes_->Questions().size(), boxes + 1);
  EXPECT_EQ(boxes_->Questions().back().text, kPendingText);
  EXPECT_EQ(service_->JournalFor(kDashcamDeviceInfoPage).size(), 1u);
  // The close road while the list is held: the window goes, the request with it.
  frame_->Close(true);
  frame_ = nullptr;
  EXPECT_TRUE(PumpUntil([] { return wxTopLevelWindows.IsEmpty(); }, 30000));
  EXPECT_EQ(service_->JournalFor(kDashcamDeviceInfoPage).front().status, 0) << "the host was not holding the list";
  service_->ReleaseStalls();
}

// A second login press while the host holds the answer opens the real
// "wait" box; the answer that comes meanwhile brings the window forward, and
// the box must stay over it: a click on the box's button reaches the box.
TEST_F(LauncherWindow, TheWaitBoxStaysOverTheWindowWhenTheAnswerComes) {
  boxes_.reset();
  ui::CMessageBoxHost host;
  InstallLauncherMessageBox();
  // The host holds the login's answer until the test lets it go.
  std::promise<void> let_go;
  std::shared_future<void> released = let_go.get_future().share();
  AnswerLogin("1|홍길동|a|b|c|M-42|six|7|8|True|F10|TICKET-1|", released);
  bool let_go_set = false;
  auto release = [&] {
    if (!std::exchange(let_go_set, true)) let_go.set_value();
  };
  Type(IDC_ID_EDIT, "hong");
  Type(IDC_PASSWORD_EDIT, "secret");
  frame_->OnCommandId(IDC_LOGIN);
  ASSERT_TRUE(service_->WaitForRequests(kLoginPage, 1, 60000));
  bool left_open = false;
  bool answer_taken = false;
  double wait_edge_shown = 1;
  const int result = ui::testing::ShowWithDriver(
      [&] {
        frame_->OnCommandId(IDC_LOGIN);  // the box: wait for the answer
        return 0;
      },
      [&] {
        ASSERT_TRUE(ui::testing::WaitForBoxControl(ui::IDC_MB_OK).has_value()) << "no wait box";
        // The window's wait, centred where the box is, keeps off the screen
        // while the box stands: the one column of it that the box left
        // showing beside its frame is gone.
        const wxPoint wait_at = ui::testing::OnUi([&] { return frame_->wait_window()->GetScreenPosition(); });
        wait_edge_shown = ui::testing::ScreenShowsPicture(ui::LoadSkinBitmap(435), wait_at, wxRect(0, 20, 1, 80));
        ui::testing::OnUi([&] { ui::testing::Screenshot(frame_, "startdeck_wait_box"); });
        release();
        const auto until = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::minutes(1));
        while (!(answer_taken = ui::testing::OnUi([&] { return frame_->logged_in() == 1; })) &&
               std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(answer_taken) << "the held answer never arrived";
        // Where the button is now, after the window came forward.
        const auto ok = ui::testing::WaitForBoxControl(ui::IDC_MB_OK);
        ASSERT_TRUE(ok.has_value()) << "the box went with the answer";
        ASSERT_TRUE(ui::testing::ClickAt(*ok));
      },
      &left_open);
  release();
  EXPECT_TRUE(answer_taken);
  EXPECT_FALSE(left_open) << "the window came over its wait box";
  EXPECT_EQ(result, 0);
  EXPECT_LT(wait_edge_shown, 0.5) << "the wait stood beside the box";
  ui::SetMessageBoxLayoutRule(nullptr);
}

// Each entry of the tray's quick menu, chosen as the toolkit reports a
// choice, reaches the window as the entry's command; the toolkit takes every
// entry's id without a failed check (the harness fails the test on one).
TEST(TrayQuickMenu, EveryEntryReachesTheWindowAsItsCommand) {
  wxFrame owner(nullptr, wxID_ANY, "owner");
  std::vector<int> received;
  owner.Bind(wxEVT_MENU, [&](wxCommandEvent& e) { received.push_back(e.GetId()); });
  CTrayIcon tray(&owner);
  std::unique_ptr<wxMenu> menu(tray.BuildQuickMenu());
  std::vector<int> commands;
  ASSERT_EQ(menu->GetMenuItemCount(), QuickMenu().size());
  for (size_t n = 0; n < QuickMenu().size(); ++n) {
    const wxMenuItem* item = menu->FindItemByPosition(n);
    if (QuickMenu()[n].command == 0) {
      EXPECT_TRUE(item->IsSeparator()) << n;
      continue;
    }
    EXPECT_EQ(item->GetItemLabelText().utf8_string(), QuickMenu()[n].caption);
    commands.push_back(QuickMenu()[n].command);
    menu->SendEvent(item->GetId());
  }
  EXPECT_EQ(received, commands);
  EXPECT_EQ(commands.front(), ID_MENU_OPEN);
}

// Runs f on the UI thread and returns its value, unless the thread has not
// run it by `until` (a thread held by a long piece of work answers nothing).
template <class F>
auto OnUiBefore(std::chrono::steady_clock::time_point until, F f) -> std::optional<decltype(f())> {
  auto promise = std::make_shared<std::promise<decltype(f())>>();
  auto future = promise->get_future();
  wxTheApp->CallAfter([promise, f]() mutable { promise->set_value(f()); });
  if (future.wait_until(until) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// A server's text in the login's answer may be 200,000 characters of one
// word. The box shows it laid out, its rows drawn, within the wait a
// short text takes, and the window's thread answers all along: the box
// follows a drag of its top strip.
TEST_F(LauncherWindow, AServersTextOfAnyLengthIsDrawnWhileTheWindowAnswers) {
  boxes_.reset();
  ui::CMessageBoxHost host;
  InstallLauncherMessageBox();
  const std::vector<std::string> syllables = text::Utf8Chars("서버에서보낸아주긴안내문입니다");
  std::string server_text;
  for (size_t i = 0; i < 200000; ++i) server_text += syllables[i % syllables.size()];
  AnswerLogin("-7|" + server_text);
  Type(IDC_ID_EDIT, "hong");
  Type(IDC_PASSWORD_EDIT, "secret");
  std::string failure;
  bool whole = false;
  ui::testing::ShowWithDriver(
      [&] {
        frame_->OnCommandId(IDC_LOGIN);
        PumpUntil([&] { return !frame_->request_pending(); }, 60000);
        return 0;
      },
      [&] {
        const auto until = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(60));
        // -1: no box yet; 0: the box without its text drawn; 1: drawn.
        const auto look = [] {
          ui::CDlgVELORMessageBox* box = ui::testing::OpenBox();
          if (box == nullptr || !box->IsShownOnScreen()) return -1;
          const wxImage rows = ui::testing::GrabScreen(box->FindWindow(ui::IDC_MB_TEXT)->GetScreenRect());
          return ui::testing::PixelsNear(rows, wxColour(109, 109, 109)) > 500 ? 1 : 0;
        };
        std::optional<int> seen;
        while ((seen = OnUiBefore(until, look)) && *seen != 1 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!seen) {
          failure = "the window's thread did not answer while the box was laid out";
          return;
        }
        if (*seen != 1) {
          failure = "the box's text was not drawn";
          return;
        }
        whole = ui::testing::OnUi([&] { return ui::testing::OpenBox()->text() == server_text; });
        ui::testing::OnUi([] { ui::testing::Screenshot(ui::testing::OpenBox(), "startdeck_box_long_server_text"); });
        const wxPoint start = ui::testing::OnUi([] { return ui::testing::OpenBox()->GetPosition(); });
        const wxPoint grab = start + wxPoint(150, 20);
        if (!ui::testing::PressAt(grab) || !ui::testing::MoveTo(grab + wxPoint(20, 15)) ||
            !ui::testing::ReleaseAt(grab + wxPoint(40, 30))) {
          failure = "the pointer did not move";
        } else {
          std::optional<bool> moved;
          const auto followed = [start] { return ui::testing::OpenBox()->GetPosition() == start + wxPoint(40, 30); };
          while ((moved = OnUiBefore(until, followed)) && !*moved && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (!moved || !*moved) failure = "the box did not follow the drag";
        }
        ui::testing::OnUi([] { ui::testing::OpenBox()->ClickForTesting(ui::IDC_MB_OK); });
      });
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(whole) << "the box did not keep the server's text whole";
  EXPECT_EQ(frame_->logged_in(), 0);
  ui::SetMessageBoxLayoutRule(nullptr);
}

// The pointer shows the wait cursor while the login's request runs, and
// the ordinary one from its answer on, for a good answer and for an error
// that shows a box.
TEST_F(LauncherWindow, TheWaitCursorShowsWhileTheLoginRequestRuns) {
  for (const std::string body : {"-2", "1|홍길동|a|b|c|M-42|six|7|8|True|F10|TICKET-1|"}) {
    std::promise<void> let_go;
    std::shared_future<void> released = let_go.get_future().share();
    AnswerLogin(body, released);
    Type(IDC_ID_EDIT, "hong");
    Type(IDC_PASSWORD_EDIT, "secret");
    EXPECT_FALSE(wxIsBusy()) << body;
    frame_->OnCommandId(IDC_LOGIN);
    const bool sent = service_->WaitForRequests(kLoginPage, 1, 60000);
    const bool busy = wxIsBusy();
    let_go.set_value();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(busy) << body << ": no wait cursor while the request ran";
    ASSERT_TRUE(PumpUntil([&] { return !frame_->request_pending(); }, 60000));
    EXPECT_FALSE(wxIsBusy()) << body << ": the wait cursor stayed after the answer";
    service_->ClearJournal();
  }
}

// The session end page of a logout may not answer for a minute: the
// logged-out window paints, moves with its top band and ends on its close
// button while the host holds the page.
TEST_F(LauncherWindow, ALogoutWhoseSessionEndIsHeldLeavesTheWindowLive) {
  LogIn();
  ASSERT_TRUE(PumpUntil([&] { return frame_->lock_out_ticks() >= kLockOutTicks; }, 60000));
  service_->InjectFault(kSessionEndPath, velor::testing::Fault::Stall(-1, -1));
  frame_->OnCommandId(IDC_LOGOUT);
  EXPECT_EQ(frame_->logged_in(), 0);
  EXPECT_TRUE(Shown(IDC_LOGIN));
  ASSERT_TRUE(service_->WaitForRequests(kSessionEndPath, 1, 60000));
  EXPECT_TRUE(frame_->ending_web_session());
  EXPECT_EQ(ui::testing::WhatIsNotLiveOrOpen(frame_, wxPoint(150, 20), IDC_CLOSE, "startdeck_logout_held"), "");
  frame_ = nullptr;
  EXPECT_EQ(service_->JournalFor(kSessionEndPath).front().status, 0) << "the host was not holding the page";
  service_->ReleaseStalls();
}

// The device search that follows a login shows its wait window over the
// main window: the window, brought forward by the login's answer, leaves the
// wait's text in sight.
TEST_F(LauncherWindow, TheSearchsWaitWindowIsOverTheWindowAfterTheLogin) {
  frame_->Close(true);
  ui::testing::PumpUntilGone(frame_);
  hooks_.start_search = [this](wxWindow*) { ++searches_; };  // the search holds its wait
  OpenFrame();
  LogIn();
  ASSERT_TRUE(PumpUntil([&] { return searches_ == 1; }, 60000));
  ui::CSplashScreenEx* wait = frame_->wait_window();
  ASSERT_TRUE(wait->IsShown());
  EXPECT_EQ(wait->Text(), kLoginWaitText);
  // The wait's picture above its text (its dots and line), then its text.
  const wxPoint at = wait->GetScreenPosition();
  const wxBitmap picture = ui::LoadSkinBitmap(435);
  EXPECT_TRUE(ui::testing::PumpUntilScreen(wxRect(at, wait->GetSize()), [&](const wxImage&) {
    return ui::testing::ScreenShowsPicture(picture, at, wxRect(20, 8, picture.GetWidth() - 40, 45)) > 0.9;
  })) << "the wait's picture is not on the screen";
  const wxRect text(at + wxPoint(10, 60), wxSize(281, 44));
  EXPECT_GT(ui::testing::PixelsNear(ui::testing::GrabScreen(text), wxColour(0x50, 0x50, 0x50)), 40)
      << "the wait's text is not on the screen";
  ui::testing::Screenshot(wait, "startdeck_search_wait_on_top");
  ui::testing::Screenshot(frame_, "startdeck_search_wait_over_window");
  DragTheLauncherAndExpectTheWaitAlong(wait);
}

// The automatic login starts while the window is being made, before it is
// on the screen: its wait, shown then, comes over the window all the same,
// and goes along when the launcher is dragged while the login's answer is
// awaited, as a typed login's does.
TEST_F(LauncherWindow, TheAutomaticLoginsWaitFollowsTheDraggedWindow) {
  frame_->Close(true);
  ui::testing::PumpUntilGone(frame_);
  frame_ = nullptr;
  LauncherSettings().SaveLoginId("hong", 1);
  LauncherSettings().SavePassword(Coded("secret"), 1);
  LauncherSettings().SetAutoLogin(1);
  // The host holds the login's answer until the test lets it go.
  std::promise<void> let_go;
  std::shared_future<void> released = let_go.get_future().share();
  AnswerLogin("1|홍길동|a|b|c|M-42|six|7|8|True|F10|TICKET-1|", released);
  // Let go at the end whatever fails, so that no worker waits on past it.
  struct Release {
    std::promise<void>& p;
    bool done = false;
    void operator()() {
      if (!std::exchange(done, true)) p.set_value();
    }
    ~Release() { (*this)(); }
  } release{let_go};
  OpenFrame();
  ASSERT_TRUE(service_->WaitForRequests(kLoginPage, 1, 60000)) << "the automatic login sent nothing";
  ui::CSplashScreenEx* wait = frame_->wait_window();
  ASSERT_TRUE(wait->IsShown());
  EXPECT_EQ(wait->Text(), kLoginWaitText);
  DragTheLauncherAndExpectTheWaitAlong(wait);
  // On the screen there: the wait's picture where the popup now stands.
  const wxPoint at = wait->GetScreenPosition();
  const wxBitmap picture = ui::LoadSkinBitmap(435);
  EXPECT_TRUE(ui::testing::PumpUntilScreen(wxRect(at, wait->GetSize()), [&](const wxImage&) {
    return ui::testing::ScreenShowsPicture(picture, at, wxRect(20, 8, picture.GetWidth() - 40, 45)) > 0.9;
  })) << "the wait's picture is not on the screen over the dragged launcher";
  ui::testing::Screenshot(frame_, "startdeck_automatic_login_wait_dragged");
  EXPECT_EQ(frame_->logged_in(), 0) << "the answer came before the drag";
  release();
  EXPECT_TRUE(PumpUntil([&] { return frame_->logged_in() == 1; }, 60000)) << "the held answer never arrived";
}

TEST_F(LauncherWindow, AnAgentLoginDisablesTheMemberPages) {
  AnswerLogin("2|대리점|a|b|c|X-9|six|7|8|True|F|T|");
  Type(IDC_ID_EDIT, "agent");
  Type(IDC_PASSWORD_EDIT, "pw");
  frame_->OnCommandId(IDC_LOGIN);
  ASSERT_TRUE(PumpUntil([&] { return frame_->logged_in() == 1; }, 60000));
  EXPECT_TRUE(Shown(IDC_EDIT_MEMBER));
  EXPECT_FALSE(Enabled(IDC_EDIT_MEMBER));
  EXPECT_FALSE(Enabled(IDC_MEMBER_HOME));
}

TEST_F(LauncherWindow, AnErrorAnswerKeepsTheLoginPanel) {
  AnswerLogin("-2");
  Type(IDC_ID_EDIT, "hong");
  Type(IDC_PASSWORD_EDIT, "wrong");
  frame_->OnCommandId(IDC_LOGIN);
  ASSERT_TRUE(PumpUntil([&] { return !frame_->request_pending(); }, 60000));
  EXPECT_EQ(frame_->logged_in(), 0);
  EXPECT_EQ(searches_, 0);
  EXPECT_TRUE(Shown(IDC_LOGIN));
  ASSERT_FALSE(boxes_->Questions().empty());
  EXPECT_EQ(boxes_->Questions().back().text, "아이디 또는 비밀번호 오류입니다");
}

TEST_F(LauncherWindow, EnterInTheIdEditLogsInAndTabGoesToThePassword) {
  AnswerLogin("1|홍길동|a|b|c|M-42|six|7|8|True|F10|TICKET-1|");
  Type(IDC_ID_EDIT, "hong");
  Type(IDC_PASSWORD_EDIT, "secret");
  frame_->FindWindow(IDC_ID_EDIT)->SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == frame_->FindWindow(IDC_ID_EDIT); }));
  ASSERT_TRUE(ui::testing::Xdo({"key", "Tab"}));
  EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == frame_->FindWindow(IDC_PASSWORD_EDIT); }));
  ASSERT_TRUE(ui::testing::Xdo({"key", "Return"}));
  EXPECT_TRUE(PumpUntil([&] { return frame_->logged_in() == 1; }, 60000));
}

TEST_F(LauncherWindow, CloseWhileASuiteToolRunsKeepsTheLauncher) {
  auto tool = platform::NamedLock::TryAcquire("VELOR_MUTEX_APP");
  ASSERT_TRUE(tool);
  frame_->OnClose();
  ui::testing::PumpQueued();
  EXPECT_FALSE(frame_->IsBeingDeleted());
  auto target = std::dynamic_pointer_cast<ui::WxMessageTarget>(frame_->target());
  ASSERT_TRUE(target);
  EXPECT_FALSE(target->IsClosed());  // the destroy steps did not run
  // Without the tool the same command ends the launcher.
  tool.reset();
  frame_->OnClose();
  EXPECT_TRUE(target->IsClosed());
  EXPECT_TRUE(ui::testing::PumpUntilGone(frame_)) << "the launcher did not end";
  frame_ = nullptr;
}

TEST_F(LauncherWindow, ClosingWhileLoggedInWithAReservationAsksOnceAndEndsForEitherAnswer) {
  for (const int answer : {kMbResultOk, kMbResultNo}) {
    SCOPED_TRACE(answer == kMbResultOk ? "예" : "아니오");
    if (!frame_) OpenFrame();
    LogIn();
    platform::profile::WriteString(SettingsFile(), "APPOINTMENT", "bAppointment", "1");
    for (const auto& [k, v] : std::vector<std::pair<const char*, std::string>>{
             {"Date_0", "2999-01-01-PM-1-00"}, {"Device_0", "QN"}, {"State_0", "예약"}, {"User_0", Coded("hong")}})
      platform::profile::WriteString(SettingsFile(), "HISTORY", k, v);
    const size_t asked_before = boxes_->Questions().size();
    boxes_->Answer(answer);
    auto target = std::dynamic_pointer_cast<ui::WxMessageTarget>(frame_->target());
    ASSERT_TRUE(target);
    frame_->OnCommandId(IDC_CLOSE);
    ASSERT_TRUE(PumpUntil([&] { return boxes_->Questions().size() > asked_before; }, 60000))
        << "awaited the question of the close button";
    const auto questions = boxes_->Questions();
    ASSERT_EQ(questions.size(), asked_before + 1);
    EXPECT_EQ(questions.back().kind, kMbYesNo);
    EXPECT_EQ(questions.back().text, kReservationText);
    EXPECT_TRUE(target->IsClosed());  // the launcher ends whatever the answer
    frame_ = nullptr;
  }
}

// The window moves with a press on its top band only, by as far as the
// pointer went from where the button went down: here the press, the move and
// the release all happen before the window handles any of them.
TEST_F(LauncherWindow, DraggedByItsTopBandFromWhereThePressWas) {
  const struct {
    const char* name;
    wxPoint grab;
    bool moves;
  } cases[] = {{"top band", wxPoint(150, 20), true}, {"below it", wxPoint(4, kDragBandHeight + 4), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const wxPoint start = frame_->GetPosition();
    const wxPoint grab = frame_->ClientToScreen(c.grab);
    ASSERT_TRUE(ui::testing::PressAt(grab));
    ASSERT_TRUE(ui::testing::MoveTo(grab + wxPoint(30, 20)));
    ASSERT_TRUE(ui::testing::ReleaseAt(grab + wxPoint(60, 40)));
    if (c.moves) {
      EXPECT_TRUE(PumpUntil([&] { return frame_->GetPosition() == start + wxPoint(60, 40); }, 60000))
          << frame_->GetPosition().x << "," << frame_->GetPosition().y;
    } else {
      // Nothing shows that a drag was refused: time is all there is to wait for.
      ui::testing::QuietFor(500);
      EXPECT_EQ(frame_->GetPosition(), start);
    }
  }
}

class LauncherAdWindow : public LauncherWindow {
 protected:
  LauncherAdWindow() { with_web_view_ = true; }
};

TEST_F(LauncherAdWindow, TheAdViewAppearsOnlyOnceItsPageHasLoaded) {
  const std::string ad_page = "/_Menu/Datadeck/Note/AutoPopUpManager.asp";
  const auto asked = [&] { return service_->JournalFor(ad_page).size(); };
  // The window of SetUp asked for a page the host does not have: no ad.
  ASSERT_TRUE(PumpUntil([&] { return asked() >= 1; }, 60000));
  EXPECT_EQ(service_->JournalFor(ad_page).front().query, kAdQuery);
  // The failed page shows nothing that could be awaited.
  ui::testing::QuietFor(1500);
  ASSERT_NE(frame_->ad_view(), nullptr);
  EXPECT_FALSE(frame_->ad_view()->IsShown());
  // The view counts its navigation errors, up to 21, and each hides it.
  EXPECT_TRUE(PumpUntil([&] { return frame_->ad_view()->ErrorCount() >= 1; }, 60000));
  for (int i = 0; i < 22; ++i) frame_->ad_view()->OnNavigateError("http://127.0.0.1:1/");
  EXPECT_EQ(frame_->ad_view()->ErrorCount(), ui::CVMHtmlView::kMaxErrorCount);
  EXPECT_FALSE(frame_->ad_view()->IsShown());
  EXPECT_FALSE(frame_->ad_view()->FailedStartTimerRunning()) << "a view with a browser started its page";

  // With the page there, a new window shows it once it has loaded.
  frame_->Close(true);
  ui::testing::PumpUntilGone(frame_);
  service_->Page(ad_page, "<html><body style='background:#1e6bb8;color:#fff'>AD0008</body></html>",
                 "text/html; charset=utf-8");
  // The window is up before the browser engine starts.
  frame_ = new CLauncherFrame(hooks_);
  ASSERT_TRUE(frame_->CreateLauncher());
  EXPECT_TRUE(frame_->IsShown());
  EXPECT_EQ(frame_->ad_view(), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return frame_->ad_view() && frame_->ad_view()->IsShown(); }, 60000));
  EXPECT_EQ(frame_->ad_view()->GetRect(), wxRect(1, 600, 418, 116));
  ui::testing::Screenshot(frame_, "startdeck_ad_view");
}

TEST(LauncherBox, TheLauncherGeometryOnTheRealBox) {
  InstallLauncherMessageBox();
  InstallLauncherSkin();
  ui::CMessageBoxHost host;
  const struct {
    const char* name;
    int kind, picture;
    std::string text;
    wxSize box;
    int press;
    int result;
    std::vector<std::pair<int, wxPoint>> places;
  } cases[] = {
      {"empty text, OK", 0, 0, "", wxSize(300, 135), ui::IDC_MB_OK, 0, {{ui::IDC_MB_OK, wxPoint(110, 95)}}},
      {"yes and no", 1, 0, "한 줄\r\n두 줄\r\n세 줄", wxSize(300, 138), ui::IDC_MB_NO, 1,
       {{ui::IDC_MB_YES, wxPoint(68, 98)}, {ui::IDC_MB_NO, wxPoint(152, 98)}}},
      {"guide picture, retry", 2, 1, "not shown", wxSize(417, 222), ui::IDC_MB_RETRY, 2,
       {{ui::IDC_MB_OK, wxPoint(126, 182)}, {ui::IDC_MB_RETRY, wxPoint(210, 182)}, {ui::IDC_MB_GUIDE, wxPoint(63, 140)}}},
  };
  for (const auto& c : cases) {
    wxSize seen;
    std::vector<std::pair<int, wxPoint>> places;
    bool left_open = false;
    const int result = ui::testing::ShowWithDriver(
        [&] { return ShowMessageBox(c.kind, c.text, c.picture); },
        [&] {
          ASSERT_TRUE(ui::testing::WaitForBoxControl(c.places.front().first).has_value()) << c.name;
          ui::testing::OnUi([&] {
            ui::CDlgVELORMessageBox* box = ui::testing::OpenBox();
            seen = box->GetSize();
            for (const auto& [id, at] : c.places)
              if (wxWindow* w = box->FindWindow(id); w && w->IsShown()) places.emplace_back(id, w->GetPosition());
            if (std::string(c.name) == "guide picture, retry") ui::testing::Screenshot(box, "startdeck_box_guide");
            box->ClickForTesting(c.press);
          });
        },
        &left_open);
    EXPECT_FALSE(left_open) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(seen, c.box) << c.name;
    EXPECT_EQ(places, c.places) << c.name;
  }
  ui::SetSkinSource(nullptr);
  ui::SetMessageBoxLayoutRule(nullptr);
}

// The no-card prompt (kind 2, the guide picture) on the screen: its buttons
// wear the launcher's faces (429 and 351, not the kit's pictures of those
// places), its picture is the launcher's 437 whole above the guide lines,
// and a real click on "재시도" answers 2.
TEST(LauncherBox, TheNoCardPromptWearsTheLaunchersPictures) {
  InstallLauncherMessageBox();
  InstallLauncherSkin();
  ui::CMessageBoxHost host;
  wxImage shot;
  wxRect ok, guide, box_rect;
  bool left_open = false;
  const int result = ui::testing::ShowWithDriver(
      [&] { return ShowMessageBox(2, "", 1); },
      [&] {
        const auto retry = ui::testing::WaitForBoxControl(ui::IDC_MB_RETRY);
        ASSERT_TRUE(retry.has_value());
        ASSERT_TRUE(ui::testing::MoveTo(wxPoint(0, 0)));  // no button under the pointer
        ui::testing::OnUi([&] {
          ui::CDlgVELORMessageBox* box = ui::testing::OpenBox();
          box->Update();
          box_rect = box->GetScreenRect();
          ok = box->FindWindow(ui::IDC_MB_OK)->GetRect();
          guide = box->FindWindow(ui::IDC_MB_GUIDE)->GetRect();
          shot = ui::testing::GrabScreen(box_rect);
          ui::testing::Screenshot(box, "startdeck_box_no_card");
        });
        ASSERT_TRUE(ui::testing::ClickAt(*retry));
      },
      &left_open);
  EXPECT_FALSE(left_open);
  EXPECT_EQ(result, 2);
  ASSERT_TRUE(shot.IsOk());
  // Pixels of a picture as drawn at `at` in the box, away from the captions
  // (the face's left strip) or, for the picture, the whole of it between
  // the logo's rows and the guide lines.
  auto differs = [&](int id, const wxPoint& at, const wxRect& part) {
    const wxImage face = LoadLauncherBitmap(id).ConvertToImage();
    int off = 0;
    for (int y = part.y; y < part.GetBottom(); ++y)
      for (int x = part.x; x < part.GetRight(); ++x)
        for (int c = 0; c < 3; ++c) {
          const unsigned char* a = shot.GetData() + 3 * ((at.y + y) * shot.GetWidth() + at.x + x);
          const unsigned char* b = face.GetData() + 3 * (y * face.GetWidth() + x);
          if (std::abs(a[c] - b[c]) > 8) {
            ++off;
            break;
          }
        }
    return off;
  };
  EXPECT_EQ(differs(429, ok.GetPosition(), wxRect(2, 2, 10, 26)), 0) << "the OK button is not face 429";
  EXPECT_EQ(differs(351, guide.GetPosition(), wxRect(2, 2, 20, 31)), 0) << "the guide button is not face 351";
  EXPECT_EQ(differs(437, wxPoint(63, 1), wxRect(8, 32, 266, 66)), 0) << "the guide picture is not 437";
  ui::SetSkinSource(nullptr);
  ui::SetMessageBoxLayoutRule(nullptr);
}

// The launcher's texts in its box, with the launcher's skin as the program
// has it: every line whole, clear of the buttons' band below it and of the
// box's sides, and nothing but the paper and the text's grey between the
// logo and the box's foot (no picture of the skin stretched through the
// text or under it). Ink is any pixel much darker than the box's paper; the
// skin's lines are blue-grey, the text's grey is neutral.
TEST(LauncherBox, TextStaysClearOfTheButtonsAndTheSides) {
  InstallLauncherMessageBox();
  InstallLauncherSkin();
  ui::CMessageBoxHost host;
  const struct {
    const char* name;
    int kind;
    std::string text;
  } cases[] = {
      {"reservation", 1, kReservationText},
      {"refused field", 0, kBadFieldText},
      {"tool running", 0, kToolRunningAtLogoutText},
      {"one line", 0, "로그인 에러"},
      {"string 109", 0, kPendingText},
      {"string 111", 0, kNoPasswordText},
      {"string 112", 0, kNoServerText},
      {"string 127", 0, kToolRunningText},
      {"server trouble", 1,
       "서버와의 통신 장애가 발생하였습니다.\r\n잠시 후 다시 시도해 주세요.\r\n\r\n 가능성이 높은 원인:\r\n\r\n  1. "
       "인터넷에 연결되어 있지 않음\r\n  2. 웹 사이트에 문제 발생"},
  };
  for (const auto& c : cases) {
    wxImage shot;
    wxRect text, band, second;
    ui::testing::ShowWithDriver(
        [&] { return ShowMessageBox(c.kind, c.text, 0); },
        [&] {
          ASSERT_TRUE(ui::testing::WaitForBoxControl(c.kind == 1 ? ui::IDC_MB_YES : ui::IDC_MB_OK).has_value());
          ui::testing::OnUi([&] {
            ui::CDlgVELORMessageBox* box = ui::testing::OpenBox();
            box->Update();
            text = box->FindWindow(ui::IDC_MB_TEXT)->GetRect();
            band = box->FindWindow(c.kind == 1 ? ui::IDC_MB_YES : ui::IDC_MB_OK)->GetRect();
            if (c.kind == 1) second = box->FindWindow(ui::IDC_MB_NO)->GetRect();
            shot = ui::testing::GrabScreen(box->GetScreenRect());
            ui::testing::Screenshot(box, std::string("startdeck_box_") + c.name);
            box->ClickForTesting(c.kind == 1 ? ui::IDC_MB_YES : ui::IDC_MB_OK);
          });
        });
    ASSERT_TRUE(shot.IsOk()) << c.name;
    // The ink between the logo's strip and the buttons' band.
    int top = -1, bottom = -1, left = shot.GetWidth(), right = -1;
    for (int y = 36; y < band.y; ++y)
      for (int x = 6; x < shot.GetWidth() - 6; ++x)
        if (shot.GetRed(x, y) + shot.GetGreen(x, y) + shot.GetBlue(x, y) < 3 * 170) {
          if (top < 0) top = y;
          bottom = y;
          left = std::min(left, x);
          right = std::max(right, x);
        }
    ASSERT_GE(top, 0) << c.name << ": no text drawn";
    // The text's lowest ink is inside its own control, so that no line is
    // cut at the control's foot, and well above the buttons.
    EXPECT_LT(bottom, text.GetBottom() - 1) << c.name << ": the last line reaches the text's foot";
    EXPECT_LE(text.GetBottom(), band.y - 8) << c.name << ": the text runs into the buttons' band";
    EXPECT_GE(left, 12) << c.name;
    EXPECT_LE(right, shot.GetWidth() - 13) << c.name;
    // Inside the frame, below the logo and off the buttons: no tinted pixel.
    int tinted = 0, first_row = -1;
    for (int y = 36; y < shot.GetHeight() - 6; ++y)
      for (int x = 6; x < shot.GetWidth() - 6; ++x) {
        if (band.Contains(x, y) || second.Contains(x, y)) continue;
        if (shot.GetBlue(x, y) - shot.GetRed(x, y) >= 10) {
          ++tinted;
          if (first_row < 0) first_row = y;
        }
      }
    EXPECT_EQ(tinted, 0) << c.name << ": a band from row " << first_row << " (the text is " << text.y << " to "
                         << text.GetBottom() << ")";
    // The side edges are the frame's grey line on the paper from the top
    // corner to the bottom one, on either side: no strip of a button's blue,
    // no light notch in it.
    for (const int x : {0, 1, 2, 3, shot.GetWidth() - 5, shot.GetWidth() - 4, shot.GetWidth() - 3,
                        shot.GetWidth() - 2}) {
      int strip = 0;
      for (int y = 5; y < shot.GetHeight() - 6; ++y) strip += shot.GetBlue(x, y) - shot.GetRed(x, y) >= 30;
      EXPECT_EQ(strip, 0) << c.name << ": the side edge at column " << x << " is not the frame's";
    }
  }
  ui::SetSkinSource(nullptr);
  ui::SetMessageBoxLayoutRule(nullptr);
}

// A server's text far over 520 characters is shown whole, its last line on
// the screen: the box lays it out wider rather than taller than the screen,
// and its text control holds every row.
TEST(LauncherBox, ALongServerTextIsShownWhole) {
  InstallLauncherMessageBox();
  InstallLauncherSkin();
  ui::CMessageBoxHost host;
  std::string text;
  for (int i = 0; text.size() < 3000 * 3 - 200; ++i) text += "서버 점검 안내 문장 " + std::to_string(i) + " ";
  text += "\r\n마지막 줄 끝";
  ASSERT_GT(text::Utf8Chars(text).size(), 3000u);
  std::string shown;
  wxRect box_rect, text_rect, screen;
  std::vector<ui::LaidLine> laid;
  wxImage last_row;
  ui::testing::ShowWithDriver(
      [&] { return ShowMessageBox(0, text, 0); },
      [&] {
        ASSERT_TRUE(ui::testing::WaitForBoxControl(ui::IDC_MB_OK).has_value());
        ui::testing::OnUi([&] {
          ui::CDlgVELORMessageBox* box = ui::testing::OpenBox();
          box->Update();
          shown = box->text();
          box_rect = box->GetScreenRect();
          auto* ctrl = static_cast<ui::CStaticEx*>(box->FindWindow(ui::IDC_MB_TEXT));
          text_rect = ctrl->GetScreenRect();
          screen = wxDisplay(0u).GetGeometry();
          wxBitmap scratch(1, 1);
          wxMemoryDC dc(scratch);
          dc.SetFont(ctrl->NormalFont());
          laid = ui::LayoutText(text, text_rect.width, text_rect.height, ui::kAlignCenter, ctrl->MeasurerFor(dc));
          if (!laid.empty()) {
            const int h = dc.GetCharHeight();
            last_row = ui::testing::GrabScreen(wxRect(text_rect.x, text_rect.y + laid.back().y, text_rect.width, h));
          }
          ui::testing::Screenshot(box, "startdeck_box_long_server_text");
          box->ClickForTesting(ui::IDC_MB_OK);
        });
      });
  EXPECT_EQ(shown, text) << "the text was cut";
  EXPECT_TRUE(screen.Contains(box_rect)) << "the box runs off the screen";
  ASSERT_FALSE(laid.empty());
  EXPECT_EQ(laid.back().text, "마지막 줄 끝") << "the last line is not shown";
  size_t chars = 0;
  for (const ui::LaidLine& l : laid) chars += text::Utf8Chars(l.text).size();
  EXPECT_GT(chars, 3000u - 400u) << "rows are missing";  // the blanks at the breaks go
  ASSERT_TRUE(last_row.IsOk());
  int ink = 0;
  for (int y = 0; y < last_row.GetHeight(); ++y)
    for (int x = 0; x < last_row.GetWidth(); ++x)
      ink += last_row.GetRed(x, y) + last_row.GetGreen(x, y) + last_row.GetBlue(x, y) < 3 * 170;
  EXPECT_GT(ink, 10) << "the last line is not drawn";
  ui::SetSkinSource(nullptr);
  ui::SetMessageBoxLayoutRule(nullptr);
}

// The line with the most characters is not always the widest: the box takes
// the widest in pixels, so that no line is cut (the device search's
// not-found text has a wider second line).
TEST(LauncherBox, IsAsWideAsItsWidestLineInPixels) {
  const ui::LineWidth width = [](const std::string& line) {
    int px = 0;
    for (char c : line) px += c == 'W' ? 40 : 5;
    return px;
  };
  const ui::MessageBoxLayout l = LauncherMessageBoxLayout(0, 0, "aaaaaaaaaa\r\nWWWWWWWW", width);
  EXPECT_GE(l.text.width, 320);
  EXPECT_GE(l.box.GetWidth(), 320 + 13);
  EXPECT_EQ(l.text.height, 26);
}

}  // namespace
}  // namespace velor::launcher
