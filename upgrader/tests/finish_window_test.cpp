// The completion page, the map-data choice and the firmware dialog as real
// windows, driven with the real pointer and keyboard under Xvfb; screenshots
// go to the screenshot folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/frame.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/platform/folders.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "common/platform/files.h"
#include "common/platform/spawn.h"
#include "common/ui/ButtonEx.h"
#include "common/ui/HoverButton.h"
#include "common/ui/ScrollDeviceView.h"
#include "common/ui/VELORCheckBox.h"
#include "common/ui/VMHtmlView.h"
#include "common/ui/VelorMessageBox.h"
#include "common/ui/tests/ui_harness.h"
#include "common/ui/tests/window_test_util.h"
#include "tests/support/elf_note.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "upgrader/MapwrightSkin.h"
#include "upgrader/dialogs/DlgVMDownload.h"
#include "upgrader/dialogs/SelectMapDataDlg.h"
#include "upgrader/pages/CompleteDlg.h"
#include "tests/support/wait_scale.h"

namespace velor::upgrader {
namespace {

namespace fs = std::filesystem;
using namespace velor::ui::testing;
using velor::testing::Fault;
using velor::testing::LocalService;
using velor::testing::TempDir;

// Gives screen coordinates, which is what the pointer needs. Driver threads call it through OnUi,
// since it reads a live window.
wxPoint Centre(wxWindow* w) {
  const wxRect r = w->GetScreenRect();
  return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
}

// Waits from a driver thread until the modal dialog of type T shows.
template <class T>
T* WaitForDialog() {
  for (const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(60));
       std::chrono::steady_clock::now() < end;) {
    // The window list belongs to the UI thread, so each look goes through OnUi. A dialog exists
    // before it is run, so being shown is what counts, not being in the list.
    T* d = OnUi([]() -> T* {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* t = dynamic_cast<T*>(w); t && t->IsShownOnScreen()) return t;
      return nullptr;
    });
    if (d) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

// Bounded by a minute by default: on a loaded machine the window comes late.
bool WaitFor(const std::function<bool()>& pred, int ms = 60000) {
  // Counts pauses of 20 ms, 3000 of them by default. The time spent waiting for the UI thread
  // comes on top, so the real limit is longer on a busy machine.
  for (int i = 0; i < ms / 20; ++i) {
    if (OnUi(pred)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(CompletionPageWindow, CodesShowTheirButtonsAndTheSolveButtonOpensTheFaq) {
  AddMapwrightSkin();
  TempDir dir;
  // The desktop opener writes what it was asked to open.
  const fs::path opener = dir / "opener.sh";
  // Writes its first argument without a line end, so the test can compare the end of the file with
  // the end of the address.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > " << (dir / "opened.txt").string() << "\n";
  ::chmod(opener.c_str(), 0755);
  platform::SetDesktopOpenerForTesting(opener);

  // The card of the run: a folder.
  CAppState* state = CAppState::GetInstance();
  // The folder has to be there for the device mark: a card of kind 1 gets the mark in v3ds.
  fs::create_directories(dir / "card/v3ds");
  _CONNECTED_DEVICE_INFO card;
  card.nKind = 1;
  card.szDriveRoot = (dir / "card").string() + "/";
  state->connected_devices = {card};
  state->selected_index = 0;
  state->chosen_product.Name = "VELOR X9";
  state->chosen_product.ProductCode = "PX9";
  state->chosen_product.TPUType = "1";
  state->chosen_product.TSType = 0;
  state->chosen_version.MapVer = "3.21";
  auto* frame = new wxFrame(nullptr, wxID_ANY, "completion page", wxPoint(40, 40), wxSize(kPageWidth, kPageHeight));
  // The frame is the parent and owns the page, so only the frame is destroyed at the end.
  auto* page = new CCompleteDlg(frame);
  page->SetPosition(wxPoint(0, 0));
  int exits = 0;
  CCompleteDlg::Hooks hooks;
  // No report is sent, so the close button further down has nothing to wait for.
  hooks.post_statistics = [](int32_t) { return std::vector<OwnedRequest>{}; };
  hooks.manager_exit = [&exits] { ++exits; };
  page->SetHooks(std::move(hooks));
  frame->Show();
  page->Show();

  struct Case {
    int32_t code;
    int close_x;
    const char* solve;  // caption, or null
    const char* shot;
  };
  const Case cases[] = {{0, 140, "최신정보보기", "mapwright_complete_0"},
                        {20, 140, "해결하기", "mapwright_complete_20"},
                        {3024, 180, nullptr, "mapwright_complete_3024"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    page->SetResult(c.code);
    // Lets the queued layout and show events run before the positions are read.
    ASSERT_TRUE(PumpQueued());
    EXPECT_EQ(page->close_button()->GetPosition(), wxPoint(c.close_x, 320));
    EXPECT_EQ(page->close_button()->GetSize(), wxSize(80, 30));
    EXPECT_EQ(page->solve_button()->IsShown(), c.solve != nullptr);
    if (c.solve) {
      EXPECT_EQ(page->solve_button()->GetPosition(), wxPoint(240, 320));
      EXPECT_EQ(page->solve_button()->GetLabel().utf8_string(), c.solve);
    }
    // The window may be laid out but not yet drawn, and a screenshot taken then would be blank.
    EXPECT_TRUE(PumpUntilScreen(page->close_button()->GetScreenRect(), Inked)) << "the close button painted";
    EXPECT_FALSE(Screenshot(frame, c.shot).empty());
  }
  // The good run told the device its product, in the application folder.
  const auto mark = platform::ReadFileBounded(dir / "card/v3ds/device.asn", 4096);
  ASSERT_TRUE(mark);
  // The product code PX9 as two bytes a character, low byte first: P, 0, X, 0, 9, 0. The length
  // must be given because the text holds zero bytes, and "\09" is a zero followed by the digit 9,
  // as 9 is no octal digit.
  EXPECT_EQ(*mark, std::string("P\0X\09\0", 6));

  // The format failure's solve button, pressed with the pointer.
  page->SetResult(20);
  ASSERT_TRUE(PumpUntil([&] { return page->solve_button()->IsShownOnScreen(); }));
  ASSERT_TRUE(PumpUntilScreen(page->solve_button()->GetScreenRect(), Inked)) << "the solve button painted";
  std::atomic<bool> clicked{false};
  // The click comes from a second thread because this one has to keep handling events, both for
  // the button and for the driver's own OnUi calls.
  std::thread driver([&] {
    ClickAt(OnUi([&] { return Centre(page->solve_button()); }));
    clicked = true;
  });
  // Pumping goes on until the driver has finished. Joining earlier would block the UI thread while
  // the driver waits for it in OnUi.
  PumpUntil([&] { return clicked.load(); }, 60000);
  driver.join();
  // The shell creates the file before printf fills it, so existence alone is not enough.
  PumpUntil([&] { return fs::exists(dir / "opened.txt") && fs::file_size(dir / "opened.txt") > 0; }, 60000);
  std::ifstream in(dir / "opened.txt");
  std::string opened((std::istreambuf_iterator<char>(in)), {});
  // Only the path and query are compared, since the host part comes from the servers table.
  EXPECT_TRUE(opened.ends_with("/_menu/Datadeck/note/PopUpVELOR.asp?URLCode=FAQ_2")) << opened;

  // "창닫기": with no report under way the page asks the program to close.
  clicked = false;
  std::thread closer([&] {
    ClickAt(OnUi([&] { return Centre(page->close_button()); }));
    clicked = true;
  });
  PumpUntil([&] { return clicked.load() && exits == 1; }, 60000);
  closer.join();
  EXPECT_EQ(exits, 1);

  // The opener and the application state are shared by the whole process, so both are put back for
  // the tests that follow.
  platform::SetDesktopOpenerForTesting(std::nullopt);
  frame->Destroy();
  PumpUntilGone(frame);
  CAppState::DeleteInstance();
}

// The completion page of a finished run in a frame of its own, the program
// folder holding the libraries given, the web host the local service.
class CompletionPageOnItsOwn {
 public:
  explicit CompletionPageOnItsOwn(std::initializer_list<const char*> libraries)
      : program_(velor::testing::UseTestProgramFolder(dir_, libraries)), svc_(dir_ / "cat") {
    AddMapwrightSkin();
    // The table must be written before it is reloaded, and the reload must come before the page
    // asks for an address; only then do the page's requests go to the local service.
    dir_.Write((program_ / "servers.ini").lexically_relative(dir_.path()).string(),
               "[Servers]\r\nWebHost=" + svc_.BaseUrl() + "\r\n");
    ServerTable::ReloadForTesting();
    frame_ = new wxFrame(nullptr, wxID_ANY, "completion page", wxPoint(40, 40), wxSize(kPageWidth, kPageHeight));
    page_ = new CCompleteDlg(frame_);
    CCompleteDlg::Hooks hooks;
    hooks.post_statistics = [](int32_t) { return std::vector<OwnedRequest>{}; };
    page_->SetHooks(std::move(hooks));
    frame_->Show();
    page_->Show();
    page_->SetResult(0);
  }
  // The program folder goes back first, so the reload below no longer reads this rig's table. The
  // page is gone before the shared instances are deleted, and the service and the folder follow as
  // members.
  ~CompletionPageOnItsOwn() {
    velor::platform::SetProgramFolderForTesting(std::nullopt);
    frame_->Destroy();
    PumpUntilGone(frame_);
    ServerTable::ReloadForTesting();
    CFileManager::DeleteInstance();
    CAppState::DeleteInstance();
  }
  // The ad page's address needs the suite token encoded.
  static bool Encodes() {
    std::string token;
    return CFileManager::GetInstance()->TransformRequestParameter(CUserInfo::kSuiteToken, token) == 1;
  }
  LocalService& svc() { return svc_; }
  CCompleteDlg* page() const { return page_; }

 private:
  // Order matters: the program folder and the service are both built inside this directory, so it
  // comes first and is removed last.
  TempDir dir_;
  fs::path program_;
  LocalService svc_;
  wxFrame* frame_ = nullptr;
  CCompleteDlg* page_ = nullptr;
};

// Without the web view module the completion page's advertisement view
// cannot be made: it is tried once, and the timer's later ticks make no new
// view. Runs before any view of this process has loaded the module.
TEST(CompletionPageWindow, AnAdvertisementWithoutItsBrowserIsTriedOnce) {
  // The encoder is there and the web view module is not, so the view is the only thing that can
  // fail.
  CompletionPageOnItsOwn rig({"libScrambit.so"});
  ASSERT_TRUE(rig.Encodes());
  CCompleteDlg* page = rig.page();
  // Counts the view objects under the page, including one that failed to start. ad_view() stays
  // null for such a view, so it could not show whether a second one had been made.
  const auto views = [&] {
    int n = 0;
    for (wxWindow* w : page->GetChildren()) n += dynamic_cast<ui::CVMHtmlView*>(w) != nullptr;
    return n;
  };
  for (int tick = 0; tick < 4; ++tick) {
    SCOPED_TRACE(tick);
    // Started with 0 or 1 ms, never with the regular 2000, so an interval of 2000 afterwards
    // proves that the tick has run.
    page->StartTimer(kCompleteAdTimer, tick == 0 ? 0 : 1);
    ASSERT_TRUE(PumpUntil([&] { return page->ad_timer_interval() == 2000 && views() >= 1; }, 20000))
        << "the timer's tick";
    EXPECT_EQ(views(), 1);
    EXPECT_EQ(page->ad_view(), nullptr);
  }
  // Without a view no request for the advertisement leaves the program.
  EXPECT_TRUE(rig.svc().Journal().empty());
}

// The advertisement of the completion page when the host has no such page:
// asked for once, its view stays hidden; the timer's later ticks make no new
// view.
TEST(CompletionPageWindow, AnAdvertisementThatFailsIsAskedForOnce) {
  CompletionPageOnItsOwn rig({"libScrambit.so", "libVelorWebView.so"});
  ASSERT_TRUE(rig.Encodes());
  CCompleteDlg* page = rig.page();
  const std::string ad_page = "/_Menu/Datadeck/Note/AutoPopUpManager.asp";
  page->StartTimer(kCompleteAdTimer, 0);  // as the page manager does at the end of a run
  ASSERT_TRUE(PumpUntil([&] { return rig.svc().JournalFor(ad_page).size() == 1; }, 20000)) << "the ad page asked for";
  ASSERT_TRUE(PumpUntil([&] { return page->ad_view() && !page->ad_view()->IsShown(); }, 20000))
      << "the failed page's view hidden";
  for (int tick = 0; tick < 3; ++tick) {
    SCOPED_TRACE(tick);
    // The short interval is used again as a marker: it reads 2000 only after the tick has been
    // handled.
    page->StartTimer(kCompleteAdTimer, 1);
    ASSERT_TRUE(PumpUntil([&] { return page->ad_timer_interval() == 2000; }, 20000)) << "the timer's tick";
    ASSERT_TRUE(page->ad_view());
    EXPECT_FALSE(page->ad_view()->IsShown());
  }
  // Three more ticks have passed and the service has still seen a single request.
  EXPECT_EQ(rig.svc().JournalFor(ad_page).size(), 1u);
}

_MAPDOWNLOADINFO Item(const std::string& name, const std::string& sub, int64_t mib, int selected) {
  _MAPDOWNLOADINFO i;
  i.DisplayName = name;
  i.DisplaySubName = sub;
  // Sizes are kept as text in bytes, so 30 MiB is stored as "31457280".
  i.InstallSize = std::to_string(mib * kMiB);
  i.Default = selected;
  i.UserCheck = 1;
  return i;
}

TEST(MapDataChoiceWindow, UncheckingAGroupMakesTheChoiceFitAndConfirms) {
  AddMapwrightSkin();
  ui::CMessageBoxHost host;
  std::list<_MAPDOWNLOADINFO> items = {
      Item("기본음성 여성 고음", "고음", 30, 1),  Item("기본음성 남성 저음", "저음", 30, 0),
      Item("방면정보 전국", "전국", 120, 1),      Item("방면정보 수도권", "수도권", 60, 0),
      Item("안전운행 구간", "전국 A", 200, 1),    Item("안전운행 구간", "전국 B", 200, 1),
      Item("안전운행 구간", "전국 C", 200, 1),    Item("안전운행 구간", "수도권 A", 100, 0),
      Item("안전운행 구간", "수도권 B", 100, 0), Item("안전운행 구간", "수도권 C", 100, 0),
  };
  CategoryGroups groups;
  CSelectMapDataDlg dialog(nullptr, groups);
  // 3 GiB free, 2.5 GiB required: 750 MiB selected do not fit in 512.
  ASSERT_EQ(dialog.model().Prepare(&items, {3 * kGiB, 2560 * kMiB}), -1);
  // The ten items fall into voices, directions and safe driving. The last one, index 2, is the
  // group whose box is clicked below.
  ASSERT_EQ(groups.size(), 3u);

  bool ok_before = true, ok_after = false, group_box_shown = false, voice_box_hidden = false;
  std::string size_text;
  std::atomic<bool> done{false};
  // Run blocks this thread in the dialog's own event loop, so the clicks have to come from another
  // one.
  std::thread driver([&] {
    auto* d = WaitForDialog<CSelectMapDataDlg>();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(WaitFor([&] { return d->group_box(2) != nullptr && d->group_box(2)->IsShownOnScreen(); }));
    ok_before = OnUi([&] { return d->ok_button()->IsEnabled(); });
    group_box_shown = OnUi([&] { return d->group_box(2)->IsShown(); });
    voice_box_hidden = OnUi([&] { return !d->group_box(0)->IsShown() && !d->group_box(1)->IsShown(); });
    const wxRect ok_rect = OnUi([&] { return d->ok_button()->GetScreenRect(); });
    // Taken while the button is still disabled, to tell later whether its enabled look has been
    // painted.
    const wxImage ok_off = GrabScreen(ok_rect);
    OnUi([&] { Screenshot(d, "mapwright_mapdata_choice"); });
    // The other group's box off: its 600 MiB leave the choice.
    ClickAt(OnUi([&] { return Centre(d->group_box(2)); }));
    WaitFor([&] { return d->ok_button()->IsEnabled(); });
    ok_after = OnUi([&] { return d->ok_button()->IsEnabled(); });
    size_text = OnUi([&] { return d->model().SizeText(); });
    // The button's new look painted.
    WaitFor([&] {
      const wxImage now = GrabScreen(ok_rect);
      return now.IsOk() && ok_off.IsOk() &&
             std::memcmp(now.GetData(), ok_off.GetData(), size_t(now.GetWidth()) * now.GetHeight() * 3) != 0;
    });
    OnUi([&] { Screenshot(d, "mapwright_mapdata_choice_fits"); });
    ClickAt(OnUi([&] { return Centre(d->ok_button()); }));
    WaitFor([&] { return !d->IsModal(); });
    // If the click did not close the dialog, it is ended here with 2. Run then returns and the
    // check for 1 fails, instead of the test hanging.
    OnUi([&] {
      if (d->IsModal()) d->EndModal(2);
    });
    done = true;
  });
  const int r = dialog.Run();
  // The driver may still need the UI thread after the dialog has closed, so events are handled
  // until it reports done.
  PumpUntil([&] { return done.load(); }, 60000);
  driver.join();
  EXPECT_FALSE(ok_before);
  EXPECT_TRUE(group_box_shown);
  EXPECT_TRUE(voice_box_hidden);
  EXPECT_TRUE(ok_after);
  // 30 + 120 = 150 MiB remain selected, about 0.146 GiB and shown as 0.1. The room left is 3072 -
  // 2560 = 512 MiB, shown as 0.5.
  EXPECT_EQ(size_text, "선택 : 0.1GB / 잔여량 : 0.5GB");
  EXPECT_EQ(r, 1);
  std::vector<int> flags;
  for (const auto& i : items) flags.push_back(i.Default);
  // Confirming writes the choice back into the caller's list: the three safe driving items that
  // were on are now 0, while the voice and the nationwide direction item stay selected.
  EXPECT_EQ(flags, (std::vector<int>{1, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(FirmwareDialogWindow, EscapeMidDownloadShowsTheNoticeAndTheDialogClosesWhenDone) {
  AddMapwrightSkin();
  ui::CMessageBoxHost host;
  TempDir dir;
  fs::create_directories(dir / "cat/fw");
  fs::create_directories(dir / "card/app");
  std::string big(3 << 20, '\0');
  // A changing pattern rather than one repeated byte, so a shifted or shortened file fails the
  // comparison at the end. Byte 1 is 131 >> 7 = 1, and byte 128 is 131.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
  ASSERT_TRUE(velor::testing::BuildZip(dir / "cat/fw/fw.zip", {{"boot/fw.bin", big, 0, true}, {"ver.txt", "2.0"}}));
  LocalService svc(dir / "cat");
  svc.Page("/_menu/Datadeck/note/SetStati.asp", "OK");
  svc.InjectFault("/fw/fw.zip", Fault::Stall(1 << 20));  // holds mid-download until released

  FirmwareWorkerConfig cfg;
  cfg.job.image_url = svc.Url("/fw/fw.zip");
  cfg.job.file_name = "fw.zip";
  cfg.job.user_id = "member";
  cfg.job.card_folder = (dir / "card/app").string() + "/";
  cfg.job.version = "2.0";
  cfg.job.product_name = "VELOR X9";
  cfg.job.compress = 1;
  cfg.target_folder = (dir / "pc/Firmware").string();
  cfg.statistics_url = svc.Url("/_menu/Datadeck/note/SetStati.asp");
  // The title names the version of the maker's downloader the servers table names.
  dir.Write("VMDownloader", velor::testing::ElfWithVersion(2, 5, 7, 9));
  dir.Write("servers.ini", "[Programs]\r\nVMDownloader=" + (dir / "VMDownloader").string() + "\r\n");
  // The table is pointed at this file only while the dialog is built and its title checked. It is
  // reloaded after the variable is set and again after it is removed, because the environment is
  // not followed by itself.
  setenv(ServerTable::kEnvironment, (dir / "servers.ini").c_str(), 1);
  ServerTable::ReloadForTesting();
  CDlgVMDownload dialog(nullptr, cfg);
  // Three of the four version numbers are shown; the last, 9, is left out.
  EXPECT_EQ(dialog.version_title(), "(v.2,5,7)");
  unsetenv(ServerTable::kEnvironment);
  ServerTable::ReloadForTesting();

  bool modal_after_escape = false, notice = false, running_under_notice = false;
  std::atomic<bool> done{false};
  std::thread driver([&] {
    auto* d = WaitForDialog<CDlgVMDownload>();
    ASSERT_NE(d, nullptr);
    // Some of the file has arrived by now and the stall holds the rest, so Escape falls in the
    // middle of the download.
    WaitFor([&] { return d->total_percent() > 0; });
    WaitFor([&] { return Inked(GrabScreen(d->GetScreenRect())); });
    OnUi([&] { Screenshot(d, "mapwright_firmware_download"); });
    MoveTo(OnUi([&] { return Centre(d); }));
    Xdo({"key", "Escape"});
    const auto box_ok = WaitForBoxControl(ui::IDC_MB_OK);
    notice = box_ok && OnUi([] { return OpenBox() && OpenBox()->text() == kFirmwareWaitNotice; });
    // Read while the notice is still open: Escape must neither end the dialog nor stop the worker.
    modal_after_escape = OnUi([&] { return d->IsModal(); });
    running_under_notice = OnUi([&] { return d->worker_running(); });
    OnUi([&] {
      // The notice is a window of its own and may reach beyond the dialog, so the picture covers
      // both with a margin of 8 pixels.
      const wxRect area = d->GetScreenRect().Union(OpenBox() ? OpenBox()->GetScreenRect() : wxRect()).Inflate(8);
      GrabScreen(area).SaveFile(ScreenshotFolder() + "/mapwright_firmware_notice.png", wxBITMAP_TYPE_PNG);
    });
    if (box_ok) ClickAt(*box_ok);
    WaitForBoxClosed();
    // Released only after the notice is closed, so the download cannot finish while the notice is
    // being looked at.
    svc.ReleaseStalls();
    // Nothing is clicked here: the dialog has to close by itself once the worker is done. The
    // ending with 2 below only keeps a failure from hanging.
    WaitFor([&] { return !d->IsModal(); });
    OnUi([&] {
      if (d->IsModal()) d->EndModal(2);
    });
    done = true;
  });
  const int r = dialog.Run();
  PumpUntil([&] { return done.load(); }, 60000);
  driver.join();
  EXPECT_TRUE(notice);
  EXPECT_TRUE(modal_after_escape);
  EXPECT_TRUE(running_under_notice);
  EXPECT_EQ(r, 1);
  EXPECT_FALSE(dialog.worker_running());
  EXPECT_EQ(dialog.worker().download_result(), 3001);
  std::ifstream in(dir / "card/app/boot/fw.bin", std::ios::binary);
  // The file on the card equals the one packed, and it lies in boot, so the archive was unpacked
  // with its folders after the interrupted wait.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), big);
  // The whole run, Escape included, sends one statistics report.
  EXPECT_EQ(svc.JournalFor("/_menu/Datadeck/note/SetStati.asp").size(), 1u);
}

}  // namespace
}  // namespace velor::upgrader
