// The upgrade page as a real window: what it paints while a run is under way.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/platform/folders.h"
#include "common/device/SetupInfo.h"
#include "common/service/FileDownloader.h"
#include "common/service/MessageBox.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "common/ui/SkinProgress.h"
#include "common/ui/tests/ui_harness.h"
#include "diskprep/Diskprep.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
#include "tests/support/zip_builder.h"
#include "upgrader/tests/jobs_fixture.h"
#include "upgrader/MapwrightSkin.h"
#include "upgrader/Painting.h"
#include "upgrader/pages/UpgradeDlg.h"

namespace velor::upgrader {
namespace {

using namespace velor::ui::testing;

// The page shown in a frame of its own; final codes go to codes.
std::pair<wxFrame*, CUpgradeDlg*> PageInFrame(std::vector<int32_t>& codes) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "upgrade page", wxPoint(40, 40), wxSize(kPageWidth, kPageHeight + 40));
  auto* page = new CUpgradeDlg(frame);
  page->SetPosition(wxPoint(0, 0));
  frame->Show();
  page->Show();
  page->on_step_done = [&codes](int32_t code) { codes.push_back(code); };
  return {frame, page};
}

// The run's flags over the test's own counters, and the card steps of a
// folder card for the setup (no error files, short pauses).
struct CardRun {
  std::atomic<int32_t> stop{0}, open{0}, failed{0}, unpacking{0}, formatting{0};
  RunFlags Flags() {
    RunFlags flags;
    flags.stop = &stop;
    flags.message_open = &open;
    flags.download_failed = &failed;
    flags.unpacking = &unpacking;
    flags.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 50 + 1)); };
    return flags;
  }
  CardStepsConfig Steps(_SETUPINFO& s, const std::filesystem::path& card, const std::filesystem::path& dir) {
    CardStepsConfig steps;
    steps.setup = &s;
    steps.flags = Flags();
    steps.formatting = &formatting;
    steps.card = CardIdentity{card.string() + "/", "/dev/fakecard1", "AB-12"};
    steps.find_card = [id = steps.card](const std::string&) { return std::optional<CardIdentity>(id); };
    steps.memory_type = "0";
    steps.collect_error_files = false;
    steps.state_file = (dir / "pc/Backup/QN_4096_QN.xml").string();
    steps.retry_pause_ms = 10;
    steps.end_pause_ms = 10;
    return steps;
  }
};

// The run's backup list names these files of the card (their sizes as they
// are now), below a backup folder of the PC.
void BackUpFiles(_SETUPINFO& s, const std::filesystem::path& card, const std::filesystem::path& dir,
                 std::initializer_list<const char*> files) {
  s.BackupFolder = (dir / "pc/Backup/QN_4096_202612131010").string();
  for (const char* rel : files) {
    _SETUPINFO_BACKUP e;
    e.FilePath = (card / rel).string();
    e.FileName = std::filesystem::path(rel).filename().string();
    e.FileSize = std::filesystem::file_size(card / rel);
    s.backup.push_back(e);
  }
  s.TotBackupCnt = static_cast<uint32_t>(s.backup.size());
}

// A status line too wide for the page gives up the middle of its path, as
// little of it as it must, and keeps its head and its end; a line that fits
// or has no path stays as it is. One pixel per character here.
TEST(UpgradePageStatusLine, ALongPathGivesUpItsMiddleSoTheLinesEndShows) {
  const auto chars = [](const wxString& t) { return static_cast<int>(t.length()); };
  const struct {
    const char* text;
    int width;
    const char* shown;
  } cases[] = {
      {"백업진행 : /media/u/CARD/ 드라이브 자동 포맷 진행", 60, "백업진행 : /media/u/CARD/ 드라이브 자동 포맷 진행"},
      {"백업진행 : /media/someone/0123456789ABCDEF/ 드라이브 자동 포맷 진행", 50,
       "백업진행 : /media/someon...456789ABCDEF/ 드라이브 자동 포맷 진행"},
      {"설치진행 : /media/someone/CARD/v3ds/Mapdata/roads.rd 설치진행중..", 40,
       "설치진행 : /media/...apdata/roads.rd 설치진행중.."},
      {"백업진행 : /media/someone/0123456789ABCDEF/ 드라이브 자동 포맷 진행", 10,
       "백업진행 : /.../ 드라이브 자동 포맷 진행"},
      {"백업 진행단계.. 아주 긴 줄이지만 경로는 없습니다", 10, "백업 진행단계.. 아주 긴 줄이지만 경로는 없습니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const wxString shown = FitPathInMiddle(wxString::FromUTF8(c.text), c.width, chars);
    EXPECT_EQ(shown.utf8_string(), c.shown);
  }
}

TEST(UpgradePageWindow, MidRunShowsBothBarsAndTheTimeLeft) {
  AddMapwrightSkin();
  velor::testing::TempDir dir;
  CSetupInfo setup_info;
  setup_info.current_setup.DownloadPath = (dir / "pc").string();
  setup_info.current_setup.ExtractFolder = (dir / "pc/extract").string();
  setup_info.current_setup.DnTotalSize = 1000;
  setup_info.current_setup.InstallSize = 1000;
  std::atomic<int32_t> stop{0}, open{0}, failed{0}, unpacking{0}, resume{0}, card_ready{0}, formatting{0};

  std::vector<int32_t> codes;
  auto [frame, page] = PageInFrame(codes);

  UpgradeConfig cfg;
  cfg.setup_info = &setup_info;
  cfg.app_root = (dir / "card").string();
  cfg.flags.stop = &stop;
  cfg.flags.message_open = &open;
  cfg.flags.download_failed = &failed;
  cfg.flags.unpacking = &unpacking;
  cfg.flags.sleep = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  cfg.resumed_download_answer = &resume;
  cfg.backup_install_done = &card_ready;  // the install jobs wait for the card
  cfg.formatting = &formatting;
  page->StartJobsWith(std::move(cfg), 0);
  CUpgradeFlow* flow = page->flow();
  ASSERT_NE(flow, nullptr);

  // 62 % downloaded, a quarter installed, ten minutes into the run.
  const uint32_t start = flow->tick();
  flow->tick = [start] { return start + 600000; };
  auto target = page->target();
  target->Post(WM_DOWNLOAD_TOTAL_PROGRESS, 0, 620);
  flow->AddInstalledBytes(250);
  flow->SetStatusText("/media/card/mapdata/road/main.bin 설치진행중..");
  target->Post(platform::WM_TIMER, kTimerRemaining, 0);
  ASSERT_TRUE(PumpUntil([&] {
    const auto s = flow->Snapshot();
    return s.bar_download == 62 && s.bar_install == 25 && s.status_text.find("설치진행중") != std::string::npos &&
           s.time_label == "다운로드 예상시간";
  }));
  // 380 bytes left at 620 bytes per 600 s: 367 s.
  EXPECT_EQ(flow->Snapshot().time_text, RemainingTimeText(367));
  EXPECT_EQ(flow->Snapshot().download_text, "62%");
  // One bar in two colours: installed (green) over downloaded (blue), then the track.
  const wxRect bar(page->ClientToScreen(wxPoint(45, 230)), wxSize(360, 14));
  wxImage img;
  auto at = [&](double frac) {
    const int x = 1 + static_cast<int>((bar.width - 2) * frac);
    const int y = bar.height - 4;
    return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
  };
  EXPECT_TRUE(PumpUntilScreen(bar, [&](const wxImage& shown) {
    img = shown;
    return at(0.12) == wxColour(0x2E, 0x9E, 0x5B) && at(0.85) == wxColour(0xE8, 0xEB, 0xEE);
  })) << "the bar painted";
  ASSERT_TRUE(img.IsOk());
  EXPECT_FALSE(Screenshot(frame, "mapwright_upgrade_page_midrun").empty());
  EXPECT_EQ(at(0.12), wxColour(0x2E, 0x9E, 0x5B)) << "installed";
  EXPECT_EQ(at(0.45), wxColour(0x1E, 0x6B, 0xB8)) << "downloaded";
  EXPECT_EQ(at(0.85), wxColour(0xE8, 0xEB, 0xEE)) << "still to come";

  // The member closes the window: every job stops and the run ends with 1.
  stop = 1;
  ASSERT_TRUE(PumpUntil([&] { return !codes.empty(); }, 60000));
  EXPECT_EQ(codes.front(), 1);
  frame->Destroy();
  PumpUntilGone(frame);
  CAppState::DeleteInstance();
}

// The advertisement under the bars: the web host's page, asked for once with
// the encoded suite token, shown in its place on the page; showing the page
// again keeps the one view.
// A program folder whose servers table names a local web host, for the
// page's advertisement view; the singletons the view's page made go with it.
struct AdViewHost {
  AdViewHost() {
    AddMapwrightSkin();
    dir.Write((program / "servers.ini").lexically_relative(dir.path()).string(),
              "[Servers]\r\nWebHost=" + svc.BaseUrl() + "\r\n");
    ServerTable::ReloadForTesting();
  }
  ~AdViewHost() {
    ServerTable::ReloadForTesting();
    CFileManager::DeleteInstance();
    CAppState::DeleteInstance();
  }
  velor::testing::TempDir dir;
  const std::filesystem::path program =
      velor::testing::UseTestProgramFolder(dir, {"libScrambit.so", "libVelorWebView.so"});
  velor::testing::LocalService svc{dir / "cat"};
  const std::string ad_page = "/_Menu/Datadeck/Note/AutoPopUpManager.asp";
};

TEST(UpgradePageWindow, TheAdViewShowsTheAdvertisementUnderTheBars) {
  AdViewHost host;
  auto& svc = host.svc;
  const std::string& ad_page = host.ad_page;
  svc.Page(ad_page,
           "<html><body style='margin:0;background:#d02090'>"
           "<p style='margin:20px;color:#fff;font:bold 24px sans-serif'>AD FI4374</p></body></html>");
  std::string token;
  ASSERT_EQ(CFileManager::GetInstance()->TransformRequestParameter(CUserInfo::kSuiteToken, token), 1);

  std::vector<int32_t> codes;
  auto [frame, page] = PageInFrame(codes);
  page->ShowAdView();
  page->ShowAdView();  // the page manager shows the page again
  ASSERT_TRUE(page->has_ad_view());
  // The token is made; screenshots go to the build's folder again.
  velor::platform::SetProgramFolderForTesting(std::nullopt);
  ASSERT_TRUE(PumpUntil([&] { return !svc.JournalFor(ad_page).empty(); }, 60000));
  // Painted once the page has loaded: the view's middle in the page's colour.
  const wxRect area(page->ClientToScreen(wxPoint(1, 393)), wxSize(445, 89));
  auto pink = [&](const wxImage& img) {
    const int x = 300, y = 60;
    return img.GetRed(x, y) == 0xD0 && img.GetGreen(x, y) == 0x20 && img.GetBlue(x, y) == 0x90;
  };
  EXPECT_TRUE(PumpUntilScreen(area, pink));
  // Above the view the page itself: the view is no larger than its place.
  const wxImage above = GrabScreen(wxRect(page->ClientToScreen(wxPoint(200, 385)), wxSize(1, 1)));
  ASSERT_TRUE(above.IsOk());
  EXPECT_FALSE(above.GetRed(0, 0) == 0xD0 && above.GetGreen(0, 0) == 0x20 && above.GetBlue(0, 0) == 0x90);
  EXPECT_FALSE(Screenshot(frame, "mapwright_upgrade_page_ad").empty());
  const auto hits = svc.JournalFor(ad_page);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].query, "strType=" + token + "&ADID=FI4374");
  frame->Destroy();
  PumpUntilGone(frame);
}

// A host that fails the advertisement: the view posts an empty form to the
// login page after each failed navigation, and stops after 21 re-posts.
TEST(UpgradePageWindow, TheAdViewRepostsAnEmptyFormAfterFailuresAtMost21Times) {
  AdViewHost host;
  auto& svc = host.svc;
  const std::string login = "/_menu/Datadeck/note/VSLogin.asp";
  svc.InjectFault(host.ad_page, velor::testing::Fault::Status(500));
  svc.InjectFault(login, velor::testing::Fault::Status(500));

  std::vector<int32_t> codes;
  auto [frame, page] = PageInFrame(codes);
  page->ShowAdView();
  ASSERT_TRUE(page->has_ad_view());
  velor::platform::SetProgramFolderForTesting(std::nullopt);
  ASSERT_TRUE(PumpUntil([&] { return svc.JournalFor(login).size() >= 21; }, 120000))
      << svc.JournalFor(login).size() << " re-posts";
  // What the 21st re-post's failure queued has run; a 22nd post would reach
  // the host within a moment.
  ASSERT_TRUE(PumpQueued());
  QuietFor(2000);
  const auto posts = svc.JournalFor(login);
  EXPECT_EQ(posts.size(), 21u);
  for (const auto& e : posts) {
    EXPECT_EQ(e.method, "POST");
    EXPECT_EQ(e.body, "");
  }
  EXPECT_EQ(svc.JournalFor(host.ad_page).size(), 1u);
  frame->Destroy();
  PumpUntilGone(frame);
}

// Diskprep as the library reports: through the report window of the
// library's calling convention, from a worker of its own.
class ReportingDiskprep : public IDiskprep {
 public:
  explicit ReportingDiskprep(std::function<void()> erase) : erase_(std::move(erase)) {}
  ~ReportingDiskprep() override {
    if (worker_.joinable()) worker_.join();
  }
  void FormatEx(const std::string&, const platform::TargetHandle& window, int) override {
    const DiskprepWindow w = ::diskprep::WindowFor(window);
    worker_ = std::thread([w, erase = erase_] {
      for (int p : {30, 60}) w.post(w.target, WM_DISKPREP_PROGRESS, static_cast<uint64_t>(p), 0, nullptr, 0);
      erase();
      w.post(w.target, WM_DISKPREP_PROGRESS, 100, 0, nullptr, 1);  // sent, as the library does
      w.post(w.target, WM_DISKPREP_DONE, 1, 0, nullptr, 0);
      w.post(w.target, WM_DISKPREP_RETURNED, 0, 0, nullptr, 0);
    });
  }
  void Format_Low(const std::string&, const platform::TargetHandle&, int) override {}

 private:
  std::function<void()> erase_;
  std::thread worker_;
};

// The page backs the card up, has it formatted, restores it, and only then
// lets the install jobs at the card; the run ends with 0.
TEST(UpgradePageWindow, BackupFormatAndRestoreBeforeTheInstall) {
  AddMapwrightSkin();
  velor::testing::TempDir dir;
  const std::filesystem::path card = dir / "card";
  dir.Write("card/Save/game.sav", "progress");
  dir.Write("card/music.mp3", std::string(200000, 'm'));
  CSetupInfo setup_info;
  _SETUPINFO& s = setup_info.current_setup;
  s.DownloadPath = (dir / "pc").string();
  s.ExtractFolder = (dir / "pc/extract").string();
  BackUpFiles(s, card, dir.path(), {"Save/game.sav", "music.mp3"});
  CardRun run;
  std::atomic<int32_t> resume{0};

  std::vector<int32_t> codes;
  // Named, not bound: the waits below take the page into lambdas.
  const auto [frame, page_in_frame] = PageInFrame(codes);
  CUpgradeDlg* const page = page_in_frame;

  CardStepsConfig steps = run.Steps(s, card, dir.path());
  std::vector<std::string> labels;
  steps.set_label = [&](const std::string& device, const std::string& label) {
    labels.push_back(device + " " + label);
    return true;
  };
  steps.volume_label = "QN";
  steps.load_diskprep = [&]() -> std::unique_ptr<IDiskprep> {
    return std::make_unique<ReportingDiskprep>([&] {
      std::filesystem::remove_all(card);
      std::filesystem::create_directories(card);
    });
  };
  page->StartBackupWith(std::move(steps), 0);

  UpgradeConfig cfg;
  cfg.setup_info = &setup_info;
  cfg.app_root = card.string() + "/";
  cfg.flags = run.Flags();
  cfg.resumed_download_answer = &resume;
  cfg.formatting = &run.formatting;
  cfg.sync_card = [](const std::string&) { return 0; };
  // The page's own flag: the install jobs wait for the restore.
  page->StartJobsWith(std::move(cfg), 0);
  ASSERT_TRUE(PumpUntil([&] { return !codes.empty(); }, 60000));
  EXPECT_EQ(codes.front(), 0);
  EXPECT_EQ(page->WorkerExitCode(0), kBackupExitCode);
  EXPECT_EQ(page->WorkerExitCode(1), kRestoreExitCode);
  EXPECT_EQ(page->WorkerExitCode(2), 204);
  std::ifstream in(card / "Save/game.sav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "progress");
  EXPECT_EQ(std::filesystem::file_size(card / "music.mp3"), 200000u);
  EXPECT_EQ(s.Format, 1);
  EXPECT_EQ(labels, std::vector<std::string>{"/dev/fakecard1 QN"});
  EXPECT_EQ(run.formatting.load(), 0);
  // The restore's last text comes on the page's timer after the format's
  // texts, and the install may end before it: it is waited for.
  const std::string restored = "백업 폴더 Backup 에서 설치완료..";
  EXPECT_TRUE(PumpUntil([&] { return page->flow()->Snapshot().backup_text == restored; }, 60000))
      << "the restore's last text; the page shows \"" << page->flow()->Snapshot().backup_text << "\"";
  EXPECT_TRUE(PumpUntilScreen(frame->GetScreenRect(), Inked)) << "the page painted";
  EXPECT_FALSE(Screenshot(frame, "mapwright_upgrade_page_restored").empty());
  frame->Destroy();
  PumpUntilGone(frame);
  CAppState::DeleteInstance();
}

// The page's time line follows the run: while the card is backed up after
// the downloads it says the install comes after the backup; once the card is
// restored and the install begins it says the install's time, and so it
// stays when every install has ended, with nothing left, while the page
// waits for what comes next (the firmware dialog). The list declares more
// install bytes than the package brings, as a list may: the line must not
// wait for a byte count that never comes.
TEST(UpgradePageWindow, TheTimeLineSaysWhatTheRunDoesFromTheBackupToItsEnd) {
  AddMapwrightSkin();
  velor::testing::TempDir dir;
  const std::filesystem::path card = dir / "card";
  dir.Write("card/Save/game.sav", "progress");
  velor::testing::LocalService svc{dir / "cat"};
  const std::filesystem::path zip = dir / "cat/Data/v1/pkg/map.zip";
  std::filesystem::create_directories(zip.parent_path());
  const std::string road(300000, 'r');
  ASSERT_TRUE(velor::testing::BuildZip(zip, {{"roads/seoul.rd", road}}));

  CSetupInfo setup_info;
  _SETUPINFO& s = setup_info.current_setup;
  s.DownloadPath = (dir / "pc").string();
  s.ExtractFolder = (dir / "pc/extract").string();
  BackUpFiles(s, card, dir.path(), {"Save/game.sav"});
  s.download.push_back(jobs_test::ServedPackageItem("map.zip", "\\Mapdata", std::filesystem::file_size(zip),
                                                    road.size() + 4096));
  s.DnTotalSize = std::filesystem::file_size(zip);
  s.InstallSize = road.size() + 4096;
  CardRun run;
  std::atomic<int32_t> resume{0};

  std::vector<int32_t> codes;
  const auto [frame, page_in_frame] = PageInFrame(codes);
  CUpgradeDlg* const page = page_in_frame;
  // The format waits until the test has seen the backup's line.
  std::atomic<bool> format_may_go{false};
  CardStepsConfig steps = run.Steps(s, card, dir.path());
  steps.set_label = [](const std::string&, const std::string&) { return true; };
  steps.load_diskprep = [&]() -> std::unique_ptr<IDiskprep> {
    return std::make_unique<ReportingDiskprep>([&] {
      velor::testing::PollUntil([&] { return format_may_go.load(); }, 120000);
      std::filesystem::remove_all(card);
      std::filesystem::create_directories(card);
    });
  };
  page->StartBackupWith(std::move(steps), 0);

  // What the page had to say when the install's first copy began.
  std::mutex copy_mu;
  std::optional<std::string> label_at_first_copy;
  UpgradeConfig cfg;
  cfg.setup_info = &setup_info;
  cfg.app_root = card.string() + "/";
  cfg.product_server_type = "1";
  cfg.servers.Set("Download", "1", svc.BaseUrl());
  cfg.flags = run.Flags();
  cfg.resumed_download_answer = &resume;
  cfg.formatting = &run.formatting;
  cfg.sync_card = [](const std::string&) { return 0; };
  cfg.copy = [&](const std::filesystem::path& from, const std::filesystem::path& to,
                 const std::function<bool(uint64_t, uint64_t)>& progress) {
    {
      // The install's start reaches the page as a message: the first copy
      // waits for the page to have said so (on two busy processors the copy
      // began before the page's thread had handled it), and fails only if it
      // never does.
      std::lock_guard lock(copy_mu);
      if (!label_at_first_copy) {
        velor::testing::PollUntil([&] { return page->flow()->Snapshot().time_label == kTimeLabelInstall; }, 10000);
        label_at_first_copy = page->flow()->Snapshot().time_label;
      }
    }
    return DefaultCardCopy(from, to, progress, nullptr, card);
  };
  page->StartJobsWith(std::move(cfg), 0);

  // The label line as the screen shows it: the backup's words run far to the
  // right, the install's end before the middle of the page.
  const wxRect line(page->ClientToScreen(wxPoint(60, 128)), wxSize(345, 21));
  const auto inked_from = [](const wxImage& img, int x0) {
    for (int y = 0; y < img.GetHeight(); ++y)
      for (int x = x0; x < img.GetWidth(); ++x)
        if (std::abs(img.GetRed(x, y) - 6) + std::abs(img.GetGreen(x, y) - 151) + std::abs(img.GetBlue(x, y) - 138) < 60)
          return true;
    return false;
  };
  const auto long_label = [&](const wxImage& img) { return inked_from(img, 200); };
  const auto short_label = [&](const wxImage& img) { return inked_from(img, 0) && !inked_from(img, 200); };

  // Downloaded, the card still being backed up and formatted.
  ASSERT_TRUE(PumpUntil([&] { return page->flow()->Snapshot().time_label == kTimeLabelBackup; }, 60000))
      << "the line says \"" << page->flow()->Snapshot().time_label << "\"";
  EXPECT_TRUE(PumpUntilScreen(line, long_label)) << "the backup's line is not on the screen";
  EXPECT_FALSE(Screenshot(frame, "mapwright_upgrade_page_time_backup").empty());
  format_may_go = true;

  ASSERT_TRUE(PumpUntil([&] { return !codes.empty(); }, 60000));
  EXPECT_EQ(codes.front(), 0);
  {
    std::lock_guard lock(copy_mu);
    ASSERT_TRUE(label_at_first_copy.has_value()) << "nothing was copied";
    EXPECT_EQ(*label_at_first_copy, kTimeLabelInstall) << "the line once the card was restored and the install began";
  }
  // The run has ended: the install's line with nothing left, on the screen.
  EXPECT_EQ(page->flow()->Snapshot().time_label, kTimeLabelInstall);
  EXPECT_EQ(page->flow()->Snapshot().time_text, RemainingTimeText(0));
  EXPECT_TRUE(PumpUntilScreen(line, short_label)) << "the screen still shows the backup's line";
  EXPECT_FALSE(Screenshot(frame, "mapwright_upgrade_page_time_end").empty());
  std::ifstream in(card / "Mapdata/roads/seoul.rd", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), road);
  frame->Destroy();
  PumpUntilGone(frame);
  CAppState::DeleteInstance();
}

// A locked card file's Retry builds the backup set again: that walk of the
// card runs on the backup worker that asked for it, not on the page's
// thread, which goes on with its messages meanwhile.
TEST(UpgradePageWindow, ALockedFilesRetryWalksTheCardOffThePagesThread) {
  AddMapwrightSkin();
  velor::testing::TempDir dir;
  const std::filesystem::path card = dir / "card";
  dir.Write("card/busy.dat", "locked");
  CSetupInfo setup_info;
  _SETUPINFO& s = setup_info.current_setup;
  BackUpFiles(s, card, dir.path(), {"busy.dat"});
  CardRun run;
  ScriptedMessageBox box(kMbResultNo);
  box.Answer(kMbResultRetry);  // then 아니오: the run stops

  std::vector<int32_t> codes;
  auto [frame, page] = PageInFrame(codes);
  std::atomic<bool> recounted{false};
  std::thread::id recount_thread;
  page->on_recompute_backup_set = [&] {
    recount_thread = std::this_thread::get_id();
    recounted = true;
  };
  CardStepsConfig steps = run.Steps(s, card, dir.path());
  steps.copy = [](const std::filesystem::path&, const std::filesystem::path&,
                  const std::function<bool(uint64_t, uint64_t)>&) { return EBUSY; };
  page->StartBackupWith(std::move(steps), 0);
  ASSERT_TRUE(PumpUntil([&] { return recounted.load() && box.Questions().size() >= 2; }, 60000))
      << "no Retry's walk of the card";
  EXPECT_NE(recount_thread, std::this_thread::get_id());
  EXPECT_EQ(box.Questions().front().kind, kMbRetryNo);
  frame->Destroy();
  PumpUntilGone(frame);
  CAppState::DeleteInstance();
}

}  // namespace
}  // namespace velor::upgrader
