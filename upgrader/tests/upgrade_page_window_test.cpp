// The upgrade page as a real window: what it paints while a run is under way.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <thread>

#include "common/device/AppState.h"
#include "common/device/SetupInfo.h"
#include "common/service/FileDownloader.h"
#include "common/ui/SkinProgress.h"
#include "common/ui/tests/ui_harness.h"
#include "tests/support/temp_dir.h"
#include "upgrader/MapwrightSkin.h"
#include "upgrader/pages/UpgradeDlg.h"

namespace velor::upgrader {
namespace {

using namespace velor::ui::testing;

TEST(UpgradePageWindow, MidRunShowsBothBarsAndTheTimeLeft) {
  AddMapwrightSkin();
  velor::testing::TempDir dir;
  CSetupInfo setup_info;
  setup_info.current_setup.DownloadPath = (dir / "pc").string();
  setup_info.current_setup.ExtractFolder = (dir / "pc/extract").string();
  setup_info.current_setup.DnTotalSize = 1000;
  setup_info.current_setup.InstallSize = 1000;
  std::atomic<int32_t> stop{0}, open{0}, failed{0}, unpacking{0}, resume{0}, card_ready{0}, formatting{0};

  auto* frame = new wxFrame(nullptr, wxID_ANY, "upgrade page", wxPoint(40, 40), wxSize(kPageWidth, kPageHeight + 40));
  auto* page = new CUpgradeDlg(frame);
  page->SetPosition(wxPoint(0, 0));
  frame->Show();
  page->Show();
  std::vector<int32_t> codes;
  page->on_step_done = [&](int32_t code) { codes.push_back(code); };

  UpgradeConfig cfg;
  cfg.setup_info = &setup_info;
  cfg.app_root = (dir / "card").string();
  cfg.flags.stop = &stop;
  cfg.flags.message_open = &open;
  cfg.flags.download_failed = &failed;
  cfg.flags.unpacking = &unpacking;
  cfg.flags.sleep = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  cfg.submit_gap_ms = 0;
  cfg.resume_flag = &resume;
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
  Pump(300);
  const std::string shot = Screenshot(frame, "mapwright_upgrade_page_midrun");
  EXPECT_FALSE(shot.empty());
  // One bar in two colours: installed (green) over downloaded (blue), then the track.
  const wxRect bar(page->ClientToScreen(wxPoint(45, 230)), wxSize(360, 14));
  const wxImage img = GrabScreen(bar);
  ASSERT_TRUE(img.IsOk());
  auto at = [&](double frac) {
    const int x = 1 + static_cast<int>((bar.width - 2) * frac);
    const int y = bar.height - 4;
    return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
  };
  EXPECT_EQ(at(0.12), wxColour(0x2E, 0x9E, 0x5B)) << "installed";
  EXPECT_EQ(at(0.45), wxColour(0x1E, 0x6B, 0xB8)) << "downloaded";
  EXPECT_EQ(at(0.85), wxColour(0xE8, 0xEB, 0xEE)) << "still to come";

  // The member closes the window: every job stops and the run ends with 1.
  stop = 1;
  ASSERT_TRUE(PumpUntil([&] { return !codes.empty(); }, 20000));
  EXPECT_EQ(codes.front(), 1);
  frame->Destroy();
  Pump(100);
  CAppState::DeleteInstance();
}

}  // namespace
}  // namespace velor::upgrader
