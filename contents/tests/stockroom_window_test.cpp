// Stockroom's windows in this process, under the X display, against the
// local service: the login form of both modes, the watched and unwatched
// answers, the re-post limit, the device choice with real clicks, an empty
// device list, the wait dialog and the first click on a title button of the
// window that opens after it.
#include <gtest/gtest.h>

#include <wx/display.h>
#include <wx/image.h>

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "common/platform/endpoint.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/service/MessageBox.h"
#include "common/service/VelorParser.h"
#include "common/ui/ButtonEx.h"
#include "common/ui/HyperLink.h"
#include "common/ui/VMHtmlView.h"
#include "common/ui/tests/ui_harness.h"
#include "common/ui/tests/web_view_loads.h"
#include "contents/ContentsService.h"
#include "contents/tests/stockroom_fixture.h"
#include "contents/ui/ContentsWait.h"
#include "contents/ui/DlgBrowser.h"
#include "contents/ui/DlgSelectNAVI.h"
#include "contents/ui/ProductPicker.h"
#include "tests/support/temp_dir.h"
#include "tests/support/traced_run.h"
#include "contents/ui/ScrollLink.h"
#include "contents/ui/StockroomDlg.h"
#include "contents/ui/StockroomSkin.h"
#include "tests/support/wait_scale.h"

namespace velor::stockroom {
namespace {

using ui::testing::ClickAt;
using ui::testing::OnUi;
using ui::testing::PumpUntil;
using ui::testing::PumpUntilScreen;
using ui::testing::QueueKey;
using ui::testing::Screenshot;
using velor::testing::Answer;
using velor::testing::JournalEntry;

constexpr const char* kContentPage = "/_Menu/Datadeck/Browser/contents/velormanager.html";
constexpr const char* kFirmwarePage = "/_Menu/Datadeck/Browser/firmware/firmware_list.asp";
constexpr const char* kIntegration = "/_Menu/Datadeck/Info/Intergration_XmlList.xml";
// How long nothing more may be posted once the last thing that could post
// was handled (a post takes a few tens of milliseconds).
constexpr int kQuietMs = 500;

wxPoint Centre(wxWindow* w) {
  const wxRect r = w->GetScreenRect();
  return {r.x + r.width / 2, r.y + r.height / 2};
}

class StockroomWindow : public StockroomTest {
 protected:
  void SetUp() override {
    if (!std::getenv("VELOR_SCREENSHOT_DIR"))
      setenv("VELOR_SCREENSHOT_DIR", (ui::testing::ScreenshotFolder() + "/stockroom").c_str(), 1);
    StockroomTest::SetUp();
    InstallStockroomSkin();
    ui::SetBrowserLauncherForTesting([this](const std::string& url) {
      opened_.push_back(url);
      return true;
    });
    service_->Page(kContentPage, Page("컨텐츠 다운로드", "내 단말기에 맞는 지도와 컨텐츠를 받으세요."));
    service_->Page(kFirmwarePage, Page("펌웨어 목록", "QN-700 펌웨어 2.1.4 (2026-11-30)"));
    service_->Page(kIntegration,
                   text::Utf8ToCp949("<?xml version=\"1.0\" encoding=\"euc-kr\"?><List>"
                                     "<SNews Flag=\"E\" Name=\"12월 지도 업데이트가 나왔습니다\">http://example.test/n1</SNews>"
                                     "<SNews Flag=\"N\" Name=\"고객센터 운영 시간 안내\">file:///etc/passwd</SNews></List>"),
                   "text/xml; charset=euc-kr");
    member_.user_id = "hong";
    member_.password = "p&w=1";
    member_.agent_flag = 1;
    member_.contents_type = 1;
    member_.program_folder = program_;
    member_.version_caption = "(v.1,0,0)";
  }
  void TearDown() override {
    if (dlg_) {
      dlg_->Destroy();
      ui::testing::PumpUntilGone(dlg_);
    }
    ui::SetBrowserLauncherForTesting(nullptr);
    StockroomTest::TearDown();
  }
  static std::string Page(const std::string& title, const std::string& line) {
    return "<html><head><meta charset=\"utf-8\"></head><body style=\"font-family:sans-serif\"><h2>" + title +
           "</h2><p>" + line + "</p></body></html>";
  }
  // The login page answers with a redirect to `to`.
  void LoginRedirectsTo(const std::string& to) {
    service_->Route("POST", kLoginPage, [to](const JournalEntry&) {
      Answer a;
      a.status = 302;
      a.headers = {{"Location", to}};
      a.body = "moved";
      return a;
    });
  }
  std::vector<JournalEntry> Posts() {
    std::vector<JournalEntry> out;
    for (const auto& e : service_->JournalFor(kLoginPage))
      if (e.method == "POST") out.push_back(e);
    return out;
  }
  void Open(int mode) {
    member_.mode = mode;
    dlg_ = new CStockroomDlg(member_);
    dlg_->Move(40, 40);
    dlg_->Show();
    ASSERT_TRUE(PumpUntil([&] { return dlg_->IsShownOnScreen(); }));
    loads_ = std::make_unique<ui::testing::WebViewLoads>(dlg_->Browser()->View());
  }
  // The web page shows its text.
  bool PagePainted() { return PumpUntilScreen(dlg_->Browser()->View()->GetScreenRect(), ui::testing::Inked); }
  bool ViewShown() { return dlg_->Browser()->View()->IsShown(); }
  void SetDevices(const std::vector<NaviRow>& rows) {
    CVelorParser* parser = CVelorParser::GetInstance();
    parser->ClearNaviList();
    for (const NaviRow& r : rows) {
      _NAVILIST d;
      d.Name = r.name;
      d.Code = r.code;
      d.FirmwareType = r.firmware;
      d.ProductCode = r.product;
      d.RegDate = r.date;
      d.TSType = r.ts_type.empty() ? -1 : text::WToI(r.ts_type);
      parser->NaviList.push_back(d);
    }
  }

  ContentsMember member_;
  CStockroomDlg* dlg_ = nullptr;
  std::unique_ptr<ui::testing::WebViewLoads> loads_;
  std::vector<std::string> opened_;
};

TEST_F(StockroomWindow, TheContentsModePostsItsFormAndShowsTheContentPage) {
  LoginRedirectsTo(kContentPage);
  Open(kModeContents);
  ASSERT_TRUE(PumpUntil([&] { return ViewShown(); }, 20000));
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].decoded.at("UserID"), "hong");
  EXPECT_EQ(posts[0].Field("Password"), "p&w=1");  // one field, whole
  EXPECT_EQ(posts[0].Field("Flag"), "0");
  EXPECT_EQ(posts[0].Field("ContentsType"), "1");
  EXPECT_FALSE(posts[0].Field("ProductCode").has_value());
  // The browser page alone, in its mode-0 place; no back button.
  EXPECT_EQ(dlg_->current_page_id(), IDD_BROWSER);
  EXPECT_EQ(dlg_->Browser()->GetRect(), wxRect(13, 42, 740, 526));
  EXPECT_FALSE(dlg_->DevicePage()->IsShown());
  EXPECT_FALSE(dlg_->Browser()->BackButton()->IsShown());
  EXPECT_EQ(dlg_->GetSize(), wxSize(767, 600));
  // The ticker has its notices from the feed.
  ASSERT_TRUE(PumpUntil([&] { return dlg_->Ticker()->model().notices().size() == 2; }, 10000));
  ASSERT_TRUE(PumpUntil([&] { return !dlg_->Ticker()->model().lines().empty() &&
                                     dlg_->Ticker()->model().lines().front().top <= 3; }, 10000));
  EXPECT_TRUE(PagePainted());
  Screenshot(dlg_, "stockroom_contents_mode");

  // A click on a resting notice opens its link in the desktop's browser;
  // a link that is no web address opens nothing.
  CScrollLink* ticker = dlg_->Ticker();
  const auto click_resting = [&](size_t notice) {
    EXPECT_TRUE(PumpUntil([&] { return ticker->model().paused() && ticker->model().lines().back().notice == notice; },
                          15000));
    const wxRect r = ticker->GetScreenRect();
    EXPECT_TRUE(ClickAt({r.x + 300, r.y + 6}));
    return PumpUntil([&] { return ticker->LinksOpened() > static_cast<int>(notice); }, 3000);
  };
  ASSERT_TRUE(click_resting(0));
  EXPECT_EQ(opened_, std::vector<std::string>{"http://example.test/n1"});
  ClickAt({40, 900});  // away, so that the ticker runs on
  ASSERT_TRUE(click_resting(1));
  EXPECT_EQ(opened_, std::vector<std::string>{"http://example.test/n1"});
}

TEST_F(StockroomWindow, ALoginPageThatIsNotWatchedStaysHidden) {
  // Written with /_menu/: another page for the watch.
  const std::string lower = "/_menu/Datadeck/Browser/contents/velormanager.html";
  service_->Page(lower, Page("다른 페이지", ""));
  LoginRedirectsTo(lower);
  Open(kModeContents);
  ASSERT_TRUE(PumpUntil([&] { return loads_->Of(lower) >= 1; })) << "the other page loaded";
  EXPECT_FALSE(ViewShown());
  // The login page itself is watched.
  service_->Page(kLoginPage, Page("로그인", "완료"));
  ASSERT_TRUE(dlg_->Browser()->PostLogin());
  ASSERT_TRUE(PumpUntil([&] { return ViewShown(); }, 20000));
}

TEST_F(StockroomWindow, FailedPostsAreRepeatedAtMostTwentyOneTimes) {
  service_->InjectFault(kLoginPage, velor::testing::Fault::Status(500));
  Open(kModeContents);
  ASSERT_TRUE(PumpUntil([&] { return loads_->Of(kLoginPage) >= 22; }, 90000)) << Posts().size();
  // The last failed answer was handled and what it queued has run.
  ASSERT_TRUE(ui::testing::PumpQueued());
  EXPECT_EQ(dlg_->Browser()->View()->RepostCount(), 21);
  ui::testing::QuietFor(kQuietMs);
  EXPECT_EQ(Posts().size(), 22u);
  EXPECT_FALSE(ViewShown());
  for (const auto& p : Posts()) EXPECT_EQ(p.Field("Password"), "p&w=1");
}

// A login host that takes the post and stops answering: the page says that
// it loads while the view stays hidden; once the suite's bound on an answer
// runs out the view gives up at once, without a post again (which would wait
// as long), and the page says that the service could not be reached. Posts
// again answer only pages that came back with an error: a host that fails
// twice and then stops answering is asked three times. The window answers
// all along.
TEST_F(StockroomWindow, ALoginHostThatStopsAnsweringEndsInTheFailureAfterOneWait) {
  const auto written = [](const wxImage& img) {
    for (int y = 0; y < img.GetHeight(); ++y)
      for (int x = 0; x < img.GetWidth(); ++x)
        if (img.GetRed(x, y) + img.GetGreen(x, y) + img.GetBlue(x, y) < 450) return true;
    return false;
  };
  for (const int errors : {0, 2}) {
    SCOPED_TRACE(errors);
    service_->ClearFaults();
    service_->ClearJournal();
    // The first post waits under the program's own bound of a minute.
    service_->InjectFault(kLoginPage, velor::testing::Fault::Stall(-1, 1));
    if (errors > 0) service_->InjectFault(kLoginPage, velor::testing::Fault::Status(500, errors));
    service_->InjectFault(kLoginPage, velor::testing::Fault::Stall(-1, -1));
    Open(kModeContents);
    CDlgBrowser* browser = dlg_->Browser();
    EXPECT_EQ(browser->WaitShown(), CDlgBrowser::Wait::kLoading);
    ASSERT_TRUE(PumpUntil([&] { return Posts().size() >= 1; }, 20000));
    const wxRect area = browser->View()->GetScreenRect();
    if (errors == 0) {
      EXPECT_TRUE(PumpUntilScreen(area, written)) << "the wait's text painted";
      Screenshot(dlg_, "stockroom_login_waits");
    }
    EXPECT_FALSE(ViewShown());
    EXPECT_TRUE(browser->View()->LoadTimerRunning()) << "the wait is bounded";
    // The bound, shortened (yet long enough for an error page to come on a
    // busy machine): the next post starts the road anew.
    browser->View()->SetLoadTimeoutForTesting(static_cast<uint32_t>(velor::testing::WaitCeilingMs(3000)));
    service_->ClearJournal();
    ASSERT_TRUE(browser->PostLogin());
    ASSERT_TRUE(PumpUntil([&] { return browser->WaitShown() == CDlgBrowser::Wait::kFailed; }, 90000))
        << Posts().size() << " posts";
    EXPECT_EQ(browser->View()->RepostCount(), errors) << "posted again only for the errors";
    EXPECT_FALSE(browser->View()->LoadTimerRunning());
    EXPECT_FALSE(ViewShown());
    // Nothing is posted after the view gave up.
    ui::testing::QuietFor(kQuietMs);
    EXPECT_EQ(Posts().size(), static_cast<size_t>(errors + 1));
    EXPECT_EQ(browser->WaitShown(), CDlgBrowser::Wait::kFailed);
    EXPECT_TRUE(PumpUntilScreen(area, written)) << "the failure's text painted";
    if (errors == 0) Screenshot(dlg_, "stockroom_login_failed");
    service_->ReleaseStalls();
    dlg_->Destroy();
    ASSERT_TRUE(ui::testing::PumpUntilGone(dlg_));
    dlg_ = nullptr;
  }
}

TEST_F(StockroomWindow, TheFirmwareModeLogsInForThePickedDevice) {
  LoginRedirectsTo(kFirmwarePage);
  dir_.Write("program/ProductImages/QN-700_S.bmp", "");
  SetDevices({{"QN-700", "12", "1", "P700", "2020-01-02", "1"},
              {"QN-500", "7", "1", "P500", "2019-12-31", "0"},
              {"AB-100", "3", "0", "PAB", "2021-05-06", ""}});
  velor::ScriptedMessageBox boxes(0);
  Open(kModeFirmware);
  CDlgSelectNAVI* page = dlg_->DevicePage();
  EXPECT_EQ(dlg_->current_page_id(), IDD_SELECT_NAVI);
  EXPECT_EQ(page->GetRect(), wxRect(18, 154, 723, 406));
  EXPECT_FALSE(dlg_->Browser()->IsShown());
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(page->DeviceNameText(), "QN-700");
  EXPECT_TRUE(PumpUntilScreen(page->GetScreenRect(), ui::testing::Inked)) << "the device page painted";
  Screenshot(dlg_, "stockroom_firmware_devices");

  // The lower card is the second device.
  CVELORProductInfoButton* picker = page->Picker();
  ASSERT_TRUE(ClickAt(Centre(picker->DeviceButton(1))));
  ASSERT_TRUE(PumpUntil([&] { return page->DeviceNameText() == "QN-500"; }));
  ASSERT_TRUE(ClickAt(Centre(page->NextButton())));
  ASSERT_TRUE(PumpUntil([&] { return ViewShown(); }, 20000));
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].decoded.at("UserID"), "hong");
  EXPECT_EQ(posts[0].decoded.at("ProductCode"), "P500");
  EXPECT_EQ(posts[0].Field("Password"), "p&w=1");
  EXPECT_EQ(posts[0].Field("Flag"), "1");
  EXPECT_EQ(posts[0].Field("Type"), "7");
  EXPECT_EQ(posts[0].Field("AgentFlag"), "1");
  EXPECT_EQ(dlg_->current_page_id(), IDD_BROWSER);
  EXPECT_EQ(dlg_->Browser()->GetRect(), wxRect(18, 154, 723, 406));
  EXPECT_TRUE(dlg_->Browser()->BackButton()->IsShown());
  EXPECT_TRUE(PagePainted());
  Screenshot(dlg_, "stockroom_firmware_list");

  // Back; the third device (by the arrow) has no firmware support.
  ASSERT_TRUE(ClickAt(Centre(dlg_->Browser()->BackButton())));
  ASSERT_TRUE(PumpUntil([&] { return page->IsShown(); }));
  EXPECT_EQ(page->DeviceNameText(), "QN-500");  // the choice is kept
  ASSERT_TRUE(ClickAt(Centre(picker->Arrow(false))));
  ASSERT_TRUE(PumpUntil([&] { return !picker->model().busy() && picker->model().first() == 1; }, 5000));
  ASSERT_TRUE(ClickAt(Centre(picker->DeviceButton(2))));
  ASSERT_TRUE(PumpUntil([&] { return page->DeviceNameText() == "AB-100"; }));
  ASSERT_TRUE(ClickAt(Centre(page->NextButton())));
  ASSERT_TRUE(PumpUntil([&] { return !boxes.Questions().empty(); }));
  EXPECT_EQ(boxes.Questions()[0].text, "AB-100 단말기는 펌웨어 업그레이드를 지원하지 않습니다.");
  EXPECT_EQ(boxes.Questions()[0].kind, 0);
  EXPECT_EQ(dlg_->current_page_id(), IDD_SELECT_NAVI);
  // A post would start from the queue and reach the service later.
  ASSERT_TRUE(ui::testing::PumpQueued());
  ui::testing::QuietFor(kQuietMs);
  EXPECT_EQ(Posts().size(), 1u);
}

// The pages' push buttons (다음, 이전, the picker's arrows and list toggles)
// are their pictures and nothing more: no raised frame at rest, none under
// the pointer. Each is read off the screen and set against its picture.
TEST_F(StockroomWindow, ThePushButtonsShowTheirPicturesWithoutAFrame) {
  LoginRedirectsTo(kFirmwarePage);
  SetDevices({{"QN-700", "12", "1", "P700", "2020-01-02", "1"},
              {"QN-500", "7", "1", "P500", "2019-12-31", "0"},
              {"AB-100", "3", "1", "PAB", "2021-05-06", ""}});
  Open(kModeFirmware);
  CDlgSelectNAVI* page = dlg_->DevicePage();
  CVELORProductInfoButton* picker = page->Picker();
  const wxPoint away(1250, 1000);
  wxImage last;
  // Pumps until the button shows the picture pixel for pixel.
  const auto shows = [&](wxWindow* button, int picture) {
    const wxImage want = LoadStockroomBitmap(picture).ConvertToImage();
    const bool same = PumpUntilScreen(button->GetScreenRect(), [&](const wxImage& shown) {
      last = shown;
      if (shown.GetSize() != want.GetSize()) return false;
      for (int y = 0; y < want.GetHeight(); ++y)
        for (int x = 0; x < want.GetWidth(); ++x)
          if (shown.GetRed(x, y) != want.GetRed(x, y) || shown.GetGreen(x, y) != want.GetGreen(x, y) ||
              shown.GetBlue(x, y) != want.GetBlue(x, y))
            return false;
      return true;
    }, velor::testing::WaitCeilingMs(5000));
    if (!same) last.SaveFile(ui::testing::ScreenshotFolder() + "/stockroom_button_" + std::to_string(picture) + ".png");
    return same;
  };
  ASSERT_TRUE(ui::testing::MoveTo(away));
  EXPECT_TRUE(shows(page->NextButton(), IDB_NEXT_NORMAL));
  EXPECT_TRUE(shows(picker->Arrow(false), IDB_DOWN_NORMAL));
  EXPECT_TRUE(shows(picker->FindWindow(IDC_PICK_OPEN_LIST), IDB_LIST_OPEN));
  Screenshot(dlg_, "stockroom_device_page_buttons");
  ASSERT_TRUE(ui::testing::MoveTo(Centre(page->NextButton())));
  EXPECT_TRUE(shows(page->NextButton(), IDB_NEXT_HOVER)) << "under the pointer";
  ASSERT_TRUE(ClickAt(Centre(picker->FindWindow(IDC_PICK_OPEN_LIST))));
  ASSERT_TRUE(PumpUntil([&] { return picker->List()->IsShown(); }));
  ASSERT_TRUE(ui::testing::MoveTo(away));
  EXPECT_TRUE(shows(picker->FindWindow(IDC_PICK_CLOSE_LIST), IDB_LIST_CLOSE));
  ASSERT_TRUE(ClickAt(Centre(picker->FindWindow(IDC_PICK_CLOSE_LIST))));
  ASSERT_TRUE(PumpUntil([&] { return !picker->List()->IsShown(); }));
  ASSERT_TRUE(ClickAt(Centre(page->NextButton())));
  ASSERT_TRUE(PumpUntil([&] { return dlg_->Browser()->BackButton()->IsShownOnScreen(); }));
  ASSERT_TRUE(ui::testing::MoveTo(away));
  EXPECT_TRUE(shows(dlg_->Browser()->BackButton(), IDB_BACK_NORMAL));
  Screenshot(dlg_, "stockroom_browser_page_buttons");
}

TEST_F(StockroomWindow, TheSortedListPicksTheDeviceItShows) {
  SetDevices({{"QN-700", "12", "1", "P700", "2020-01-02", "1"},
              {"AB-100", "3", "1", "PAB", "2021-05-06", ""},
              {"QN-500", "7", "1", "P500", "2019-12-31", "0"}});
  Open(kModeFirmware);
  CDlgSelectNAVI* page = dlg_->DevicePage();
  CVELORProductInfoButton* picker = page->Picker();
  ASSERT_TRUE(ClickAt(Centre(picker->FindWindow(IDC_PICK_OPEN_LIST))));
  ASSERT_TRUE(PumpUntil([&] { return picker->List()->IsShown(); }));
  // Sorted: AB-100, QN-500, QN-700. The chosen device, the member's first,
  // is the selected row.
  EXPECT_EQ(page->DeviceNameText(), "QN-700");
  EXPECT_EQ(picker->List()->GetSelection(), 2);
  // The selected row: COLORREF 0xE0F6FE behind text in 0x025CDD (a pale
  // cream and an orange), not with red and blue swapped.
  {
    const wxRect list = picker->List()->GetScreenRect();
    const wxRect row(list.x, list.y + 64, list.width, 32);
    wxImage image;
    auto near = [&](int r, int g, int b) {
      int n = 0;
      for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
          n += std::abs(image.GetRed(x, y) - r) < 12 && std::abs(image.GetGreen(x, y) - g) < 12 &&
               std::abs(image.GetBlue(x, y) - b) < 12;
      return n;
    };
    EXPECT_TRUE(PumpUntilScreen(row, [&](const wxImage& shown) {
      image = shown;
      return near(0xFE, 0xF6, 0xE0) > row.width * 32 / 2 && near(0xDD, 0x5C, 0x02) > 10;
    })) << "the selected row painted";
    Screenshot(dlg_, "stockroom_device_list_opened");
    EXPECT_GT(near(0xFE, 0xF6, 0xE0), row.width * 32 / 2) << "the selected row's background";
    EXPECT_GT(near(0xDD, 0x5C, 0x02), 10) << "the selected row's text";
  }
  // A click on the first row chooses its device.
  const wxRect list = picker->List()->GetScreenRect();
  ASSERT_TRUE(ClickAt({list.x + list.width / 2, list.y + 16}));
  ASSERT_TRUE(PumpUntil([&] { return page->DeviceNameText() == "AB-100"; }));
  EXPECT_EQ(page->model().chosen_index(), 1u);
  // Position 1 is the member's third device.
  ASSERT_TRUE(ClickAt({list.x + list.width / 2, list.y + 32 + 16}));
  ASSERT_TRUE(PumpUntil([&] { return page->DeviceNameText() == "QN-500"; }));
  EXPECT_EQ(page->model().chosen_index(), 2u);
  EXPECT_EQ(picker->List()->GetSelection(), 1);
  EXPECT_TRUE(PumpUntilScreen(picker->List()->GetScreenRect(), ui::testing::Varied)) << "the list painted";
  Screenshot(dlg_, "stockroom_device_list");
  // A choice made another way moves the selected row with it, and a click on
  // the selected row chooses it again.
  page->OnDeviceChosen(0);
  EXPECT_EQ(picker->List()->GetSelection(), 2);
  int chosen = 0;
  page->Bind(EVT_DEVICE_CHOSEN, [&](wxCommandEvent& e) {
    ++chosen;
    e.Skip();
  });
  ASSERT_TRUE(ClickAt({list.x + list.width / 2, list.y + 64 + 16}));
  ASSERT_TRUE(PumpUntil([&] { return chosen == 1; })) << "the selected row's click chose nothing";
  EXPECT_EQ(page->model().chosen_index(), 0u);
}

// The settings file cannot be written (a folder holds its name) and no
// device has a picture, not even the fall-back: the picker still shows the
// member's three devices by their names.
TEST_F(StockroomWindow, ThePickerShowsTheMembersDevicesWithoutTheFileOrPictures) {
  std::filesystem::create_directories(SettingsFile());
  SetDevices({{"QN-700", "12", "1", "P700", "2020-01-02", "1"},
              {"QN-500", "7", "1", "P500", "2019-12-31", "0"},
              {"AB-100", "3", "1", "PAB", "2021-05-06", ""}});
  Open(kModeFirmware);
  CDlgSelectNAVI* page = dlg_->DevicePage();
  CVELORProductInfoButton* picker = page->Picker();
  ASSERT_EQ(picker->model().device_count(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(picker->DeviceButton(i)->IsEnabled()) << i;
  EXPECT_EQ(picker->model().list().size(), 3u);
  EXPECT_EQ(page->DeviceNameText(), "QN-700");
  EXPECT_TRUE(page->NextButton()->IsEnabled());
  EXPECT_TRUE(PumpUntilScreen(picker->GetScreenRect(), ui::testing::Varied)) << "the picker painted";
  Screenshot(dlg_, "stockroom_picker_without_pictures");
  ASSERT_TRUE(ClickAt(Centre(picker->DeviceButton(1))));
  ASSERT_TRUE(PumpUntil([&] { return page->DeviceNameText() == "QN-500"; }));
}

TEST_F(StockroomWindow, AnEmptyDeviceListShowsNoDeviceAndNextStaysOff) {
  SetDevices({});
  Open(kModeFirmware);
  CDlgSelectNAVI* page = dlg_->DevicePage();
  EXPECT_FALSE(page->NextButton()->IsEnabled());
  EXPECT_EQ(page->DeviceNameText(), "등록된 단말기가 없습니다.");
  ClickAt(Centre(page->NextButton()));
  ClickAt(Centre(page->Picker()->DeviceButton(0)));
  // Clicks on controls that are off show nothing to wait for (a click on a
  // pad of the test's own over this dialog does not arrive there either):
  // only a quiet time shows that they started nothing.
  ui::testing::QuietFor(800);
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(dlg_->current_page_id(), IDD_SELECT_NAVI);
  Screenshot(dlg_, "stockroom_no_devices");
}

TEST_F(StockroomWindow, TheWaitDialogFetchesTheDevicesAndEndsWithItsResult) {
  const std::string page = "/_menu/Datadeck/note/GetUserNaviList.asp";
  struct Case {
    int mode;
    int status;
    int result;
    const char* shot;
  };
  const Case cases[] = {{kModeFirmware, 200, 1, "stockroom_wait_firmware"},
                        {kModeFirmware, 500, 2, nullptr},
                        {kModeContents, 500, 1, "stockroom_wait_contents"}};
  const std::string devices = NaviListAnswer({{"QN-700", "12", "1", "p7", "d", "1"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 1000 + c.status);
    service_->ClearJournal();
    Answer answer;
    answer.status = c.status;
    answer.content_type = "text/xml; charset=euc-kr";
    answer.body = c.status == 200 ? devices : "error";
    service_->Route("GET", page, [answer](const JournalEntry&) { return answer; });
    member_.mode = c.mode;
    member_.device_count = 0;
    CContentsWait wait(member_);
    std::atomic<bool> shot{false};
    std::thread driver;
    wxRect shown_at;
    bool corner_painted = false;
    const wxRect corner(wxGetClientDisplayRect().GetTopLeft(), wxSize(457, 195));
    if (c.shot) {
      // The picture while the result stands (mode 1) or while it waits.
      driver = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.mode == kModeFirmware ? 450 : 700));
        OnUi([&] {
          shown_at = wait.GetScreenRect();
          corner_painted = ui::testing::Varied(ui::testing::GrabScreen(corner));
          Screenshot(&wait, c.shot);
        });
        shot = true;
      });
    }
    EXPECT_EQ(wait.Run(), c.result);
    if (driver.joinable()) driver.join();
    // At the work area's top-left corner, where no desktop panel covers it.
    if (c.shot) {
      EXPECT_EQ(shown_at, corner);
      EXPECT_TRUE(corner_painted) << "the screen's corner stayed bare";
    }
    EXPECT_EQ(service_->JournalFor(page).size(), c.mode == kModeFirmware ? 1u : 0u);
    if (c.mode == kModeFirmware) {
      EXPECT_EQ(wait.texts().second, c.result == 1 ? " 가져오기 성공 ..." : " 가져오기 실패 ...");
      EXPECT_EQ(member_.device_count, c.result == 1 ? 1 : 0);
    }
  }
}

// The program's start as a member meets it: the pointer rests where the
// title bar's buttons will be while the fading wait runs, the main window
// opens under it, and one click without a move ends the window (the close
// button) or is taken by the minimise button.
TEST_F(StockroomWindow, ATitleButtonUnderTheRestingPointerTakesTheFirstClick) {
  member_.mode = kModeContents;
  for (const int id : {IDC_MAIN_MINIMIZE, IDC_MAIN_CLOSE}) {
    SCOPED_TRACE(id);
    // The window opens centred on the screen, as the program's does.
    const wxRect screen = wxGetClientDisplayRect();
    const wxPoint corner(screen.x + (screen.width - 767) / 2, screen.y + (screen.height - 600) / 2);
    const wxPoint spot = corner + wxPoint(id == IDC_MAIN_CLOSE ? 736 + 11 : 713 + 11, 20);
    ASSERT_TRUE(ui::testing::MoveTo(spot));
    ASSERT_TRUE(PumpUntil([&] { return wxGetMousePosition() == spot; })) << "the pointer at its resting place";
    {
      CContentsWait wait(member_);
      ASSERT_EQ(wait.Run(), 1);
    }
    CStockroomDlg dlg(member_);
    auto* button = dynamic_cast<ui::CButtonEx*>(dlg.FindWindow(id));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(wxRect(dlg.GetPosition() + button->GetPosition(), button->GetSize()).Contains(spot))
        << "the button opens under the pointer";
    std::atomic<int> clicks{0};
    button->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
      ++clicks;
      e.Skip();
    });
    std::atomic<bool> clicked{false};
    std::thread driver([&] {
      // The window's thread runs the modal loop: the driver asks it while
      // the window is certainly open, and afterwards only queues to it.
      const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::minutes(1));
      while (!OnUi([&] { return dlg.IsShownOnScreen(); }) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // One press and release where the pointer rests, no move before it.
      clicked = ui::testing::ClickButton(1);
      // The minimise button leaves the window open: it ends once the click
      // was seen (or when a lost click's wait ran out).
      while (clicks == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      dlg.CallAfter([&dlg] {
        if (dlg.IsModal()) dlg.EndModal(0);
      });
    });
    const int result = dlg.ShowModal();
    driver.join();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(clicks, 1) << "the first click reached the button";
    if (id == IDC_MAIN_CLOSE) {
      EXPECT_EQ(result, 1) << "the close button ended the window";
    }
  }
}

// A device-list host that holds its answer: Escape, pressed on the
// keyboard, leaves the wait, the fetch ends at once and the failure text
// stands before the dialog ends with 2.
TEST_F(StockroomWindow, EscapeLeavesAHeldDeviceListWithTheFailureText) {
  const std::string page = "/_menu/Datadeck/note/GetUserNaviList.asp";
  service_->InjectFault(page, velor::testing::Fault::Stall(-1, -1));
  member_.mode = kModeFirmware;
  member_.device_count = 0;
  CContentsWait wait(member_);
  std::thread driver([&] {
    if (!service_->WaitForRequests(page, 1, 60000)) return;
    const wxRect r = ui::testing::OnUi([&] { return wait.GetScreenRect(); });
    ui::testing::MoveTo(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
    ui::testing::Xdo({"key", "Escape"});
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(wait.Run(), 2);
  driver.join();
  // Well before the request's own bound of a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "Escape did not leave the wait";
  EXPECT_EQ(wait.texts().second, " 가져오기 실패 ...");
  EXPECT_EQ(member_.device_count, 0);
  for (const auto& request : service_->JournalFor(page)) EXPECT_EQ(request.status, 0);  // none was answered
  service_->ReleaseStalls();
}

// The member's device-list page answers with a server error: the program
// ends after its wait.
void FailTheDeviceList(velor::testing::LocalService& service) {
  service.Route("GET", "/_menu/Datadeck/note/GetUserNaviList.asp", [](const JournalEntry&) {
    Answer a;
    a.status = 500;
    a.body = "error";
    return a;
  });
}

// The program as the launcher starts it for the firmware list, against a
// device-list page that fails: the toolkit holds the suite managers' profile
// key once the windows are up, and the program ends after its wait.
TEST_F(StockroomWindow, TheProgramTakesTheSuiteManagersProfileKey) {
  FailTheDeviceList(*service_);
  const auto r = velor::testing::TracedRun(STOCKROOM_PROGRAM, {"V_SUITE|1|hong|pw|0"}, dir_ / "trace.txt", 30000);
  ASSERT_TRUE(r.run.finished) << r.output;
  EXPECT_EQ(r.run.exit_code, 0);
  EXPECT_TRUE(velor::testing::Missing(r.output, {"Stockroom: profile key VELOR_SUITE_MANAGER", "Stockroom 종료 0"}).empty())
      << r.output;
  EXPECT_EQ(service_->JournalFor("/_menu/Datadeck/note/GetUserNaviList.asp").size(), 1u);
}

// Second starts that ask the suite's window to come forward, one request
// after another, while the program ends by itself (its member list fails):
// a request that arrives as its last window closes waits for a thread that
// handles no more messages, and the program ends all the same.
TEST_F(StockroomWindow, SecondStartsAskingWhileItEndsDoNotHoldTheEnd) {
  FailTheDeviceList(*service_);
  // The program's endpoint in a runtime folder of the test's own, apart
  // from other programs that listen as the suite's window.
  velor::testing::TempDir runtime;
  const char* runtime_before = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime_before ? runtime_before : "";
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  platform::SpawnOptions options;
  options.output_file = dir_ / "trace.txt";
  setenv("VELOR_LOG", "1", 1);
  auto program = platform::SpawnProcess(STOCKROOM_PROGRAM, {"V_SUITE|1|hong|pw|0"}, options);
  unsetenv("VELOR_LOG");
  std::atomic<bool> ended{false};
  std::vector<std::thread> seconds;
  for (int i = 0; i < 3 && program; ++i)
    seconds.emplace_back([&] {
      while (!ended)
        if (!platform::SendToEndpoint(platform::EndpointForClass(kSuiteWindowClass),
                                      platform::EndpointRequest::Activate(), 3000))
          std::this_thread::sleep_for(std::chrono::milliseconds(1));  // not listening yet
    });
  const auto code = program ? program->Wait(velor::testing::WaitCeilingMs(30000)) : std::nullopt;
  ended = true;
  for (std::thread& t : seconds) t.join();
  if (program && !code) {
    kill(program->pid(), SIGKILL);
    program->Wait(velor::testing::WaitCeilingMs(10000));
  }
  if (runtime_before)
    setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(program);
  std::ifstream in(dir_ / "trace.txt", std::ios::binary);
  const std::string trace((std::istreambuf_iterator<char>(in)), {});
  ASSERT_TRUE(code) << "still running after its end; its trace:\n" << trace;
  EXPECT_EQ(*code, 0) << trace;
  EXPECT_NE(trace.find("Stockroom 종료 0"), std::string::npos) << trace;
}

// Under VELOR_LOG=1 the program's trace reaches standard error: a start
// without the suite's hand-off ends at once.
TEST(StockroomProgram, WritesItsTraceUnderVelorLog) {
  velor::testing::TempDir dir;
  const auto r = velor::testing::TracedRun(STOCKROOM_PROGRAM, {}, dir / "trace.txt", 20000);
  ASSERT_TRUE(r.run.finished);
  EXPECT_EQ(r.run.exit_code, 0);
  EXPECT_TRUE(velor::testing::Missing(r.output, {"[main.cpp(", "Stockroom 시작", "Stockroom 종료 0"}).empty())
      << r.output;
}

}  // namespace
}  // namespace velor::stockroom
