// Camwarden as the member runs it: the program started with the launcher's
// hand-off under the test display, against the local service as the dashcam
// API, download and web host, with a fake dashcam card. Driven with the real
// pointer (xdotool); the program's trace lines tell where its windows are and
// what they decided. Screenshots go to build/screenshots/camwarden/.
#include <gtest/gtest.h>
#include <signal.h>
#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "common/platform/named_lock.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/ui/SkinProgress.h"
#include "common/ui/tests/ui_harness.h"
#include "dashcam/CamwardenApp.h"
#include "dashcam/CamwardenParser.h"
#include "dashcam/tests/camwarden_fixture.h"
#include "dashcam/ui/CamwardenSkin.h"
#include "tests/support/x_windows.h"
#include "tests/support/zip_builder.h"
#include "tests/support/wait_scale.h"

namespace velor::camwarden {
namespace {

namespace fs = std::filesystem;
using velor::testing::Fault;

constexpr const char* kDeviceInfo = "/Services/Member/BlackBox/deviceinfo";
constexpr const char* kDownloadInfo = "/Services/Upgrade/BlackBox/DownloadInfo";

std::string Field(std::string text, size_t width) {
  text.resize(width, '\0');
  return text;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What each thread of a process is doing (name, state, kernel wait, system
// call), for a failure where the program neither ends nor answers a click:
// a window thread stuck somewhere shows here, a click that never came does
// not.
std::string ThreadsOf(pid_t pid) {
  std::string out = velor::testing::PointerHeld() ? "the pointer is held\n" : "the pointer is free\n";
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "task", ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto first_line = [&](const char* name) {
      std::ifstream in(it->path() / name);
      std::string line;
      std::getline(in, line);
      return line;
    };
    const std::string stat = first_line("stat");
    const size_t after_name = stat.rfind(')');
    out += it->path().filename().string() + " " + first_line("comm") + " state " +
           (after_name != std::string::npos && after_name + 2 < stat.size() ? stat.substr(after_name + 2, 1) : "?") +
           " wchan " + first_line("wchan") + " syscall " + first_line("syscall") + "\n";
  }
  return out;
}

// Every file below a folder with its bytes, by relative path.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    files[fs::relative(e.path(), root).string()] = e.is_regular_file() ? Slurp(e.path()) : "<dir>";
  return files;
}

wxPoint PointOf(const std::smatch& m) { return {std::stoi(m[1]), std::stoi(m[2])}; }

class CamwardenWindow : public CamwardenTest {
 protected:
  void SetUp() override {
    CamwardenTest::SetUp();
    shots_ = SCREENSHOT_DIR;
    fs::create_directories(shots_);
    fs::copy_file(CAMWARDEN_PROGRAM, program_ / "Camwarden");
    opener_log_ = dir_ / "opened.txt";
    dir_.Write("opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opener_log_.string() + "'\n");
    fs::permissions(dir_ / "opener.sh", fs::perms::owner_all);
    dir_.Write("servers.ini", "[Servers]\r\nDashcamApi=" + service_->BaseUrl() + "\r\nWebHost=" +
                                  service_->BaseUrl() + "\r\n[Download]\r\n");
    setenv("VELOR_LOG", "1", 1);
    setenv("VELOR_DESKTOP_OPENER", (dir_ / "opener.sh").c_str(), 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);

    card_ = SetVolumes({{"card", "removable", "CAM", "8G", "4G"}});
    dir_.Write("card/setting/setup.cfg", Field("VELOR BLACKBOX", 16) + Field("CAM-A", 16) + Field("V1.02.03", 10));
    dir_.Write("card/gp2014.bin", std::string("\0\0\0\0\x0e\x0c\x0a", 7));  // safety data of 14.12.10
    dir_.Write("card/Cardlift", "card program");

    // The packages: firmware as a ZIP, safety data as a plain file.
    const std::string road = std::string("\0\0\0\0\x0f\x01\x05", 7) + "road data";
    dir_.Write("catalogue/d/gp2014.bin", road);
    service_->SetCatalogue(dir_ / "catalogue");
    ServeFirmware(300000);
    ServeDevices({"CAM-A"});
    service_->Page("/files.xml",
                   "<?xml version=\"1.0\"?><list><file DisplayName=\"road\" Version=\"15.1(T5)\" "
                   "FileName=\"gp2014.bin\" FilePath=\"\" FileSize=\"" +
                       std::to_string(road.size()) + "\" InstallSize=\"16\"/></list>",
                   "text/xml");
    service_->Page("/_Menu/Datadeck/Note/AutoPopUpManager.asp",
                   "<html><body style='margin:0;background:#eaf3fc;font:14px sans-serif'>"
                   "<div style='padding:40px;color:#1e6bb8'>벨로르 블랙박스 새 펌웨어 안내</div></body></html>",
                   "text/html; charset=utf-8");
  }

  // The firmware package (a ZIP of noise_bytes of noise, a note and
  // `parts` small files in update/) and the download information that names
  // it with its size, or with size_text when one is given (a server's size
  // text need not match the file).
  void ServeFirmware(size_t noise_bytes, int parts = 0, std::optional<std::string> size_text = std::nullopt) {
    fs::create_directories(dir_ / "catalogue/d");
    std::mt19937 rng(7);
    std::string noise(noise_bytes, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    std::vector<velor::testing::ZipEntry> entries = {{"FW_1.02.04.bin", noise, 0, true},
                                                     {"update/", "", 0, false},
                                                     {"update/readme.txt", "firmware notes", 0, false}};
    for (int i = 0; i < parts; ++i) entries.push_back({text::Format("update/part%05d.bin", i), "part", 0, true});
    ASSERT_TRUE(velor::testing::BuildZip(dir_ / "catalogue/d/fw_1.02.04.zip", entries));
    fw_size_ = fs::file_size(dir_ / "catalogue/d/fw_1.02.04.zip");

    // The firmware's file: its address and its name, unless the service
    // names none.
    const std::string firmware_file =
        firmware_named_ ? "<FirmwareDownloadURL>" + service_->Url("/d/fw_1.02.04.zip") +
                              "</FirmwareDownloadURL><FirmwareFileName>fw_1.02.04.zip</FirmwareFileName>"
                        : "";
    service_->Page(kDownloadInfo,
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlackBoxUpgradeDownloadDataContract>"
                   "<FirmwareDownloadDate>2015-01-06</FirmwareDownloadDate>" +
                       firmware_file +
                       "<FirmwareFileDate>2015-01-05</FirmwareFileDate><FirmwareFileSize>" +
                       size_text.value_or(std::to_string(fw_size_)) +
                       "</FirmwareFileSize><FirmwareVersion>1.02.04</FirmwareVersion><PCViewerDownloadURL>"
                       "</PCViewerDownloadURL><SafeRoadApplyState>" +
                       safety_state_ + "</SafeRoadApplyState><SafeRoadFileURL>" + service_->Url("/d/gp2014.bin") +
                       "</SafeRoadFileURL><SafeRoadXMLFileURL>" + service_->Url("/files.xml") +
                       "</SafeRoadXMLFileURL>" + etc_list_ + "</BlackBoxUpgradeDownloadDataContract>",
                   "text/xml");
  }
  // What ServeFirmware's download information says besides the firmware:
  // whether it names the firmware's file, the safety data's apply state
  // ("0": none for the device) and the card program's list.
  bool firmware_named_ = true;
  std::string safety_state_ = "1";
  std::string etc_list_;

  // Starts the program and its download, the host holding the firmware
  // package at 40 % of the list; the window's place, or nullopt. A host that
  // sends less than 1 KiB a second is given up after 5 s, which a loaded
  // machine can take before the test's clicks: the host goes on at 2 KiB a
  // second, and the package is large enough (16 MB) that the bar stays at
  // 40 % for over a minute of that.
  std::optional<wxPoint> StartDownloadHeldMidFirstItem(std::optional<std::string> size_text = std::nullopt) {
    ServeFirmware(16'000'000, 0, size_text);
    held_at_ = ((fw_size_ + 16) * 40 + 99) / 100;
    service_->InjectFault("/d/fw_1.02.04.zip", Fault::Crawl(static_cast<int64_t>(held_at_), 250, 1, 512));
    Start();
    const auto at_match = WaitTrace("camwarden: window at (-?\\d+),(-?\\d+)");
    if (!at_match || !WaitTrace("download enabled")) return std::nullopt;
    const wxPoint at = PointOf(*at_match);
    Click(at, 647 + 20, 368 + 10);  // 다운로드
    if (!service_->WaitForRequests("/d/fw_1.02.04.zip", 1, 10000)) return std::nullopt;
    return at;
  }
  // Mid-download, the host holding the package at 40 % of the list's real
  // bytes: the bar is filled from its start to that percent, the track empty
  // after it (along the bar's middle row, blue up to the fill's end and none
  // after it).
  void ExpectBarHeldAt40Percent(const wxPoint& at) {
    const int percent = static_cast<int>(held_at_ * 100 / (fw_size_ + 16));
    ASSERT_EQ(percent, 40);
    // The fill ends exactly at the percent of the bar's length.
    const int fill_end = ui::ComputeBarLayout(366, 12, {0, 100, 0, percent, false}).layout.bar_end;
    EXPECT_EQ(fill_end, 366 * percent / 100);
    const wxRect bar(at + wxPoint(259, 510), wxSize(366, 10));
    std::string seen_bar;
    const auto bar_shows_percent = [&] {
      const wxImage img = ui::testing::GrabScreen(bar);
      if (!img.IsOk()) return false;
      seen_bar.clear();
      int blue_inside = 0, blue_after = 0;
      for (int x = 0; x < bar.width; ++x) {
        const bool blue = img.GetBlue(x, 5) > img.GetRed(x, 5) + 40;
        seen_bar += blue ? 'B' : '.';
        if (x >= 2 && x < fill_end - 2) blue_inside += blue;
        if (x > fill_end + 2) blue_after += blue;
      }
      return blue_inside == fill_end - 4 && blue_after == 0;
    };
    EXPECT_TRUE(ui::testing::PumpUntil(bar_shows_percent, 20000))
        << "the bar at " << percent << " %, filled to " << fill_end << ": " << seen_bar;
  }

  void ServeDevices(const std::vector<std::string>& names) {
    std::string devices;
    int n = 0;
    for (const std::string& name : names)
      devices += "<BlackBoxUpgradeDataContract><DeviceName>" + name + "</DeviceName><Terminal_Id>T" +
                 std::to_string(++n) +
                 "</Terminal_Id><FunctionDescriptionURL>file:///etc/passwd</FunctionDescriptionURL>"
                 "<UpgradeDescriptionURL>" +
                 service_->Url("/guide.asp") +
                 "</UpgradeDescriptionURL><ExistPage>1</ExistPage><ModelName>VELOR X1</ModelName>"
                 "</BlackBoxUpgradeDataContract>";
    service_->Page(kDeviceInfo,
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?><ArrayOfBlackBoxUpgradeDataContract>" + devices +
                       "</ArrayOfBlackBoxUpgradeDataContract>",
                   "text/xml; charset=utf-8");
  }

  void TearDown() override {
    if (child_ && !child_->exit_code()) {
      kill(child_->pid(), SIGTERM);
      child_->Wait(velor::testing::WaitCeilingMs(5000));
    }
    service_->ReleaseStalls();
    unsetenv("VELOR_LOG");
    unsetenv("VELOR_DESKTOP_OPENER");
    CamwardenTest::TearDown();
  }

  void Start(const std::string& hand_off = "V_SUITE|Begin|hong|pw|0|M1") {
    platform::SpawnOptions options;
    options.output_file = dir_ / "trace.txt";
    child_ = platform::SpawnProcess(program_ / "Camwarden", {hand_off}, options);
    ASSERT_TRUE(child_);
  }

  std::string TraceText() { return Slurp(dir_ / "trace.txt"); }

  // Waits for a trace line matching the pattern; its groups, or nothing.
  std::optional<std::smatch> WaitTrace(const std::string& pattern, int timeout_ms = 60000) {
    const std::regex re(pattern);
    static std::string text;  // the groups point into it
    std::smatch m;
    bool found = false;
    std::error_code error;
    uintmax_t searched = static_cast<uintmax_t>(-1);  // the trace's size when last searched
    ui::testing::PumpUntil(
        [&] {
          // A search only when the trace has grown (the trace is long, the loop fast).
          const uintmax_t size = fs::file_size(dir_ / "trace.txt", error);
          if (size != searched) {
            searched = size;
            text = TraceText();
            found = std::regex_search(text, m, re);
          }
          return found || (child_ && child_->Wait(0));
        },
        timeout_ms);
    if (!found) return std::nullopt;
    return m;
  }

  void Shot(const wxRect& screen, const std::string& name) {
    // The program traces a state before it paints it.
    EXPECT_TRUE(ui::testing::PumpUntilScreenSettles(screen)) << "awaited the painted screen of " << name;
    const wxImage img = ui::testing::GrabScreen(screen);
    ASSERT_TRUE(img.IsOk());
    ASSERT_TRUE(img.SaveFile(shots_ + "/" + name + ".png", wxBITMAP_TYPE_PNG));
  }

  // Each click is followed by a wait for what it brings (a trace line, a
  // request, the program's end).
  void Click(const wxPoint& window, int x, int y) { ASSERT_TRUE(ui::testing::ClickAt(window + wxPoint(x, y))); }

  // Presses 취소 of the window at `at`; the stop question's place and size
  // once it stands painted and still where the screen showed something
  // else before (its trace comes as it is asked to show, and a click sent
  // at once can come before the server has it on screen), or nothing.
  // `after_click` runs once the click is sent.
  std::optional<wxRect> AskToStop(const wxPoint& at, const std::function<void()>& after_click = {}) {
    const wxRect screen(wxPoint(0, 0), wxGetDisplaySize());
    const wxImage screen_before = ui::testing::GrabScreen(screen);
    Click(at, 644 + 40, 502 + 13);
    if (after_click) after_click();
    const auto box = WaitTrace("message box: kind 1 picture 0 at (-?\\d+),(-?\\d+) size (\\d+)x(\\d+)");
    if (!box) return std::nullopt;
    const wxRect rect(PointOf(*box), wxSize(std::stoi((*box)[3]), std::stoi((*box)[4])));
    const wxRect shown = rect.Intersect(screen);
    if (!screen_before.IsOk() || shown.IsEmpty()) return std::nullopt;
    const wxImage under_box = screen_before.GetSubImage(shown);
    if (!ui::testing::PumpUntilScreenSettles(shown, 60000, &under_box)) return std::nullopt;
    return rect;
  }
  // The stop question's 예 (left of its middle) or 아니오.
  void AnswerStop(const wxRect& box, bool yes) {
    Click(box.GetPosition(), box.width / 2 + (yes ? -88 : 2) + 43, box.height - 48 + 13);
  }

  // Where the program's window stands on the screen now.
  static std::optional<wxPoint> WindowPlace() {
    const auto w = velor::testing::MappedWindowNamed(CCamwardenApp::kWindowTitle);
    if (!w) return std::nullopt;
    return wxPoint(w->x, w->y);
  }

  std::string shots_;
  fs::path opener_log_;
  std::string card_;
  uintmax_t fw_size_ = 0;
  uintmax_t held_at_ = 0;  // where StartDownloadHeldMidFirstItem's host slows down
  std::unique_ptr<platform::ChildProcess> child_;
};

TEST_F(CamwardenWindow, UpgradeRunsToTheCompletionPanelAndTheCardHoldsTheFiles) {
  Start();
  const auto wait = WaitTrace("camwarden: wait at (-?\\d+),(-?\\d+)");
  ASSERT_TRUE(wait) << TraceText();
  // At the top-left of the work area (the whole screen here: no panel).
  EXPECT_EQ(PointOf(*wait), wxPoint(0, 0));
  Shot(wxRect(PointOf(*wait), wxSize(457, 195)), "wait_dialog");

  const auto at_match = WaitTrace("camwarden: window at (-?\\d+),(-?\\d+)");
  ASSERT_TRUE(at_match) << TraceText();
  const wxPoint at = PointOf(*at_match);
  // The window lists name the window as it names itself in its title band.
  EXPECT_EQ(WindowPlace(), at) << "no window titled " << CCamwardenApp::kWindowTitle;
  ASSERT_TRUE(WaitTrace("versions of device 0: firmware offered, safety offered, download enabled")) << TraceText();
  WaitTrace("never", 1500);  // the advertisement page
  Shot(wxRect(at, wxSize(767, 600)), "main_before");
  const wxImage before = ui::testing::GrabScreen(wxRect(at, wxSize(767, 600)));
  ASSERT_TRUE(before.IsOk());
  // The server's versions (statics 1024-1027) stand on picture 333, as does
  // the row panel's part around them: no box of another colour.
  const wxImage paper = LoadCamwardenBitmap(333).ConvertToImage();
  ASSERT_TRUE(paper.IsOk());
  const auto is_paper = [&](const wxImage& img, int x, int y) {
    return img.GetRed(x, y) == paper.GetRed(0, 0) && img.GetGreen(x, y) == paper.GetGreen(0, 0) &&
           img.GetBlue(x, y) == paper.GetBlue(0, 0);
  };
  for (const wxRect& s : {wxRect(254, 359, 50, 13), wxRect(355, 359, 70, 13), wxRect(254, 436, 50, 13),
                          wxRect(355, 436, 70, 13)}) {
    EXPECT_TRUE(is_paper(before, s.GetRight(), s.y)) << "static at " << s.x << "," << s.y;
    EXPECT_TRUE(is_paper(before, s.x - 3, s.y + 6)) << "the row panel left of " << s.x << "," << s.y;
  }
  // The upgrade guide's caption has room in its 80 x 24 button: its white
  // ink keeps 6 pixels or more from either side.
  {
    int first = -1, last = -1;
    for (int x = 0; x < 80; ++x)
      for (int y = 4; y < 20; ++y)
        if (before.GetRed(667 + x, 238 + y) > 200 && before.GetGreen(667 + x, 238 + y) > 200) {
          if (first < 0) first = x;
          last = x;
        }
    EXPECT_GE(first, 6) << "the caption's left end";
    EXPECT_LE(last, 80 - 1 - 6) << "the caption's right end";
  }

  // The feature guide's address is a file: nothing opens. The upgrade
  // guide's is a web page: the desktop's browser gets it.
  Click(at, 584 + 20, 238 + 10);
  ASSERT_TRUE(WaitTrace("refused to open a non-web address")) << TraceText();
  Click(at, 667 + 20, 238 + 10);
  ASSERT_TRUE(WaitTrace("opened http://")) << TraceText();
  EXPECT_TRUE(ui::testing::PumpUntil([&] { return Slurp(opener_log_) == service_->Url("/guide.asp") + "\n"; }))
      << "awaited the desktop opener's record of the guide page: " << Slurp(opener_log_);

  // Unticking both boxes disables the download; ticking one enables it. A
  // press on a box dragged off and released elsewhere changes nothing: the
  // next click reads the box as the window last heard of it.
  const struct {
    int y;
    const char* trace;
    bool drag_off_first;
  } ticks[] = {{322, "boxes: firmware 0 safety 1, download enabled", false},
               {396, "boxes: firmware 0 safety 0, download disabled", false},
               {322, "boxes: firmware 1 safety 0, download enabled", true},
               {396, "boxes: firmware 1 safety 1, download enabled", true}};
  size_t seen = 0;
  for (const auto& t : ticks) {
    if (t.drag_off_first) {
      ASSERT_TRUE(ui::testing::PressAt(at + wxPoint(253 + 6, t.y + 6)));
      ASSERT_TRUE(ui::testing::ReleaseAt(at + wxPoint(450, t.y + 30)));
    }
    Click(at, 253 + 6, t.y + 6);
    ASSERT_TRUE(WaitTrace(t.trace)) << TraceText();
    const std::string trace = TraceText();
    const size_t now = trace.rfind(t.trace);
    EXPECT_GT(now + 1, seen) << t.trace;
    seen = now + 1;
  }
  Click(at, 647 + 20, 368 + 10);  // 다운로드
  const auto done = WaitTrace("complete: code (\\d+)", 60000);
  ASSERT_TRUE(done) << TraceText();
  EXPECT_EQ((*done)[1], "7000") << TraceText();
  Shot(wxRect(at, wxSize(767, 600)), "main_after");
  // Nothing of the 업그레이드 section's rule is left beside the panel.
  {
    const wxImage after = ui::testing::GrabScreen(wxRect(at, wxSize(767, 600)));
    ASSERT_TRUE(after.IsOk());
    for (int x = 223; x < 240; ++x) EXPECT_TRUE(is_paper(after, x, 272)) << "a dot of the rule at x " << x;
  }
  // The completion panel leaves the section headings whole: every row of the
  // "PC 뷰어" heading's ink reads as before the run.
  {
    const wxImage after = ui::testing::GrabScreen(wxRect(at, wxSize(767, 600)));
    ASSERT_TRUE(after.IsOk());
    int ink_rows = 0, changed_rows = 0;
    for (int y = 236; y < 271; ++y) {
      bool ink = false, changed = false;
      for (int x = 515; x < 580; ++x) {
        ink = ink || before.GetRed(x, y) < 128;
        changed = changed || before.GetRed(x, y) != after.GetRed(x, y) ||
                  before.GetGreen(x, y) != after.GetGreen(x, y) || before.GetBlue(x, y) != after.GetBlue(x, y);
      }
      ink_rows += ink;
      changed_rows += ink && changed;
    }
    EXPECT_GT(ink_rows, 8);
    EXPECT_EQ(changed_rows, 0) << "rows of the heading covered";
  }

  // The card: the firmware's files in its root, the safety data in its
  // folder, nothing else changed.
  const fs::path card(card_);
  EXPECT_EQ(fs::file_size(card / "FW_1.02.04.bin"), 300000u);
  EXPECT_EQ(Slurp(card / "update/readme.txt"), "firmware notes");
  EXPECT_EQ(Slurp(card / "안전데이터/gp2014.bin"), Slurp(dir_ / "catalogue/d/gp2014.bin"));
  EXPECT_EQ(Slurp(card / "Cardlift"), "card program");
  EXPECT_EQ(service_->JournalFor("/d/fw_1.02.04.zip").size(), 1u);

  Click(at, 240 + 200 + 50, 262 + 140 + 15);  // 확인
  ASSERT_TRUE(child_->Wait(velor::testing::WaitCeilingMs(15000)).has_value()) << TraceText();
  EXPECT_EQ(*child_->exit_code(), 0);
  // Only the one web page was opened.
  EXPECT_EQ(Slurp(opener_log_), service_->Url("/guide.asp") + "\n");
  const std::string settings = text::Utf16LeBytesToUtf8(Slurp(SettingsFile()));
  EXPECT_NE(settings.find("UPGRADE_1_X=" + std::to_string(at.x)), std::string::npos);
}

// A card without its card program, and download information that names
// none for the device: the card program is not offered, so nothing of it is
// fetched or logged, and the run that put the firmware and the safety data
// on the card is done (7000), in the panel and in the usage log.
TEST_F(CamwardenWindow, ACardProgramTheServiceDoesNotOfferDecidesNothing) {
  fs::remove(fs::path(card_) / "Cardlift");
  Start();
  const auto at_match = WaitTrace("camwarden: window at (-?\\d+),(-?\\d+)");
  ASSERT_TRUE(at_match) << TraceText();
  const wxPoint at = PointOf(*at_match);
  ASSERT_TRUE(WaitTrace("versions of device 0: firmware offered, safety offered, download enabled")) << TraceText();
  const wxRect ok_button(at + wxPoint(240 + 200, 262 + 140), wxSize(100, 30));
  const wxImage before_panel = ui::testing::GrabScreen(ok_button);
  Click(at, 647 + 20, 368 + 10);  // 다운로드
  const auto done = WaitTrace("complete: code (\\d+)", 60000);
  ASSERT_TRUE(done) << TraceText();
  EXPECT_EQ((*done)[1], "7000") << TraceText();
  ASSERT_TRUE(WaitTrace("download of 2 items")) << TraceText();
  ASSERT_TRUE(service_->WaitForRequests(CCamwardenParser::kLogPath, 2, 15000)) << TraceText();
  ASSERT_TRUE(ui::testing::PumpUntilScreenSettles(ok_button, 60000, &before_panel))
      << "the completion panel's button never showed";
  Shot(wxRect(at, wxSize(767, 600)), "done_without_a_card_program");
  std::vector<std::string> logged;
  for (const auto& log : service_->JournalFor(CCamwardenParser::kLogPath)) {
    EXPECT_NE(log.query.find("Rcode=7000"), std::string::npos) << log.query;
    const size_t type = log.query.find("ContentsType=");
    ASSERT_NE(type, std::string::npos) << log.query;
    logged.push_back(log.query.substr(type + 13, 3));
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"602", "105"}));
  const fs::path card(card_);
  EXPECT_EQ(fs::file_size(card / "FW_1.02.04.bin"), 300000u);
  EXPECT_EQ(Slurp(card / "안전데이터/gp2014.bin"), Slurp(dir_ / "catalogue/d/gp2014.bin"));
  EXPECT_FALSE(fs::exists(card / "Cardlift"));
  Click(at, 240 + 200 + 50, 262 + 140 + 15);  // 확인
  ASSERT_TRUE(child_->Wait(velor::testing::WaitCeilingMs(15000)).has_value()) << TraceText();
  EXPECT_EQ(*child_->exit_code(), 0);
}

// Download information whose firmware is newer than the card's but names no
// file for it (no address, no file name): the firmware is not offered, as
// with no newer version (its box neither ticked nor open, no NEW badge).
// With the safety data offered, the run fetches and installs that alone and
// is done (7000, the usage log naming the safety data only); with no safety
// data for the device, nothing is offered and the download stays disabled.
TEST_F(CamwardenWindow, AFirmwareTheServiceNamesNoFileForIsNotOffered) {
  firmware_named_ = false;
  // The share of the box's pixels that show a picture of the box.
  const auto box_shows = [](const wxImage& screen, int bitmap) {
    const wxImage picture = LoadCamwardenBitmap(bitmap).ConvertToImage();
    if (!picture.IsOk() || !screen.IsOk()) return 0.0;
    int same = 0;
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 13; ++x)
        same += screen.GetRed(253 + x, 322 + y) == picture.GetRed(x, y) &&
                screen.GetGreen(253 + x, 322 + y) == picture.GetGreen(x, y) &&
                screen.GetBlue(253 + x, 322 + y) == picture.GetBlue(x, y);
    return same / 169.0;
  };
  for (const bool safety_offered : {true, false}) {
    SCOPED_TRACE(safety_offered ? "safety data offered" : "no safety data");
    service_->ClearJournal();
    safety_state_ = safety_offered ? "1" : "0";
    ServeFirmware(300000);
    Start();
    const auto at_match = WaitTrace("camwarden: window at (-?\\d+),(-?\\d+)");
    ASSERT_TRUE(at_match) << TraceText();
    const wxPoint at = PointOf(*at_match);
    ASSERT_TRUE(WaitTrace(safety_offered ? "versions of device 0: firmware current, safety offered, download enabled"
                                         : "versions of device 0: firmware current, safety none, download disabled"))
        << TraceText();
    const wxRect window(at, wxSize(767, 600));
    Shot(window, safety_offered ? "firmware_without_a_file" : "firmware_without_a_file_nothing_offered");
    const wxImage shown = ui::testing::GrabScreen(window);
    EXPECT_GT(box_shows(shown, 186), 0.9) << "the firmware's box is not the locked one";
    EXPECT_LT(box_shows(shown, 184), 0.5) << "the firmware's box is ticked";
    if (!safety_offered) {
      Click(at, 736 + 10, 10);  // 닫기
      ASSERT_TRUE(child_->Wait(velor::testing::WaitCeilingMs(15000)).has_value()) << TraceText();
      EXPECT_TRUE(service_->JournalFor("/d/fw_1.02.04.zip").empty());
      EXPECT_TRUE(service_->JournalFor("/d/gp2014.bin").empty());
      continue;
    }
    const wxRect ok_button(at + wxPoint(240 + 200, 262 + 140), wxSize(100, 30));
    const wxImage before_panel = ui::testing::GrabScreen(ok_button);
    Click(at, 647 + 20, 368 + 10);  // 다운로드
    const auto done = WaitTrace("complete: code (\\d+)", 60000);
    ASSERT_TRUE(done) << TraceText();
    EXPECT_EQ((*done)[1], "7000") << TraceText();
    EXPECT_NE(TraceText().find("download of 1 items"), std::string::npos) << TraceText();
    ASSERT_TRUE(ui::testing::PumpUntilScreenSettles(ok_button, 60000, &before_panel))
        << "the completion panel's button never showed";
    ASSERT_TRUE(service_->WaitForRequests(CCamwardenParser::kLogPath, 1, 15000)) << TraceText();
    for (const auto& log : service_->JournalFor(CCamwardenParser::kLogPath)) {
      EXPECT_NE(log.query.find("Rcode=7000"), std::string::npos) << log.query;
      EXPECT_NE(log.query.find("ContentsType=105"), std::string::npos) << log.query;
    }
    EXPECT_TRUE(service_->JournalFor("/d/fw_1.02.04.zip").empty());
    const fs::path card(card_);
    EXPECT_FALSE(fs::exists(card / "FW_1.02.04.bin"));
    EXPECT_EQ(Slurp(card / "안전데이터/gp2014.bin"), Slurp(dir_ / "catalogue/d/gp2014.bin"));
    Click(at, 240 + 200 + 50, 262 + 140 + 15);  // 확인
    ASSERT_TRUE(child_->Wait(velor::testing::WaitCeilingMs(15000)).has_value()) << TraceText();
    EXPECT_EQ(*child_->exit_code(), 0);
  }
}

// A link named like the card program in the card's root, leading to a file
// of the PC: a link is not the program, so the card lacks it and the run
// fetches the service's card program. Its copy onto the card is refused
// there, as the name leads off the card: the firmware and the safety data
// are on the card, the run ends with the copy's failure (7002), and the
// PC's file stays as it was.
TEST_F(CamwardenWindow, ALinkNamedLikeTheCardProgramIsNotTheProgram) {
  const fs::path card(card_);
  fs::remove(card / "Cardlift");
  const fs::path pc_file = dir_.Write("pc/Cardlift", "the PC's own file");
  fs::create_symlink(pc_file, card / "Cardlift");
  dir_.Write("catalogue/d/Cardlift", "card program 2");
  etc_list_ = "<EtcList><BlackBoxEtcContentsDownLoadInfo><DownLoadURL>" + service_->Url("/d/Cardlift") +
              "</DownLoadURL><FileName>Cardlift</FileName><FileSize>14</FileSize><FileVersion>2.0</FileVersion>"
              "</BlackBoxEtcContentsDownLoadInfo></EtcList>";
  ServeFirmware(300000);
  Start();
  const auto at_match = WaitTrace("camwarden: window at (-?\\d+),(-?\\d+)");
  ASSERT_TRUE(at_match) << TraceText();
  const wxPoint at = PointOf(*at_match);
  ASSERT_TRUE(WaitTrace("versions of device 0: firmware offered, safety offered, download enabled")) << TraceText();
  Click(at, 647 + 20, 368 + 10);  // 다운로드
  const auto done = WaitTrace("complete: code (\\d+)", 60000);
  ASSERT_TRUE(done) << TraceText();
  EXPECT_EQ((*done)[1], "7002") << TraceText();
  EXPECT_NE(TraceText().find("download of 3 items"), std::string::npos) << TraceText();
  EXPECT_EQ(service_->JournalFor("/d/Cardlift").size(), 1u);
  EXPECT_EQ(fs::file_size(card / "FW_1.02.04.bin"), 300000u);
  EXPECT_EQ(Slurp(card / "안전데이터/gp2014.bin"), Slurp(dir_ / "catalogue/d/gp2014.bin"));
  EXPECT_TRUE(fs::is_symlink(card / "Cardlift"));
  EXPECT_EQ(Slurp(pc_file), "the PC's own file");
  EXPECT_EQ(Tree(pc_file.parent_path()).size(), 1u) << "something was written beside the PC's file";
}

// The service goes away mid-download: every item fails in its attempts'
// time-outs and the completion dialog tells the code, with no box on the way
// holding the list.
TEST_F(CamwardenWindow, AServiceLostMidDownloadReachesTheCompletionWithItsCode) {
  const auto before = Tree(card_);
  ASSERT_TRUE(StartDownloadHeldMidFirstItem()) << TraceText();
  service_->Stop();
  const auto done = WaitTrace("complete: code (\\d+)");
  ASSERT_TRUE(done) << TraceText();
  EXPECT_TRUE((*done)[1] == "7018" || (*done)[1] == "7026") << (*done)[1];
  EXPECT_EQ(TraceText().find("message box:"), std::string::npos) << TraceText();
  EXPECT_EQ(Tree(card_), before);
}

TEST_F(CamwardenWindow, AConfirmedStopShows7014AndLeavesTheCardAlone) {
  const auto before = Tree(card_);
  const auto held = StartDownloadHeldMidFirstItem();
  ASSERT_TRUE(held) << TraceText();
  const wxPoint at = *held;
  ExpectBarHeldAt40Percent(at);
  Shot(wxRect(at, wxSize(767, 600)), "main_downloading");
  // The completion panel traces as it is asked to show: its button is
  // clicked once its place shows something other than before it, painted
  // and still.
  const wxRect ok_button(at + wxPoint(240 + 200, 262 + 140), wxSize(100, 30));
  const wxImage before_panel = ui::testing::GrabScreen(ok_button);
  const auto box = AskToStop(at);
  ASSERT_TRUE(box) << "the stop question never showed: " << TraceText();
  Shot(*box, "stop_question");
  AnswerStop(*box, true);
  const auto done = WaitTrace("complete: code (\\d+)");
  ASSERT_TRUE(done) << TraceText();
  EXPECT_EQ((*done)[1], "7014");
  service_->ReleaseStalls();
  WaitTrace("never", 1500);
  Shot(wxRect(at, wxSize(767, 600)), "main_stopped");
  // No second result, and not a byte changed on the card.
  const std::string trace = TraceText();
  EXPECT_EQ(trace.find("complete: code", trace.find("complete: code 7014") + 1), std::string::npos) << trace;
  EXPECT_EQ(Tree(card_), before);
  // The usage log of the stopped list goes out once the worker has ended,
  // with the stop's code.
  ASSERT_TRUE(service_->WaitForRequests(CCamwardenParser::kLogPath, 2, 15000)) << TraceText();
  const auto logs = service_->JournalFor(CCamwardenParser::kLogPath);
  ASSERT_EQ(logs.size(), 2u);  // firmware and safety data
  for (const auto& log : logs) EXPECT_NE(log.query.find("Rcode=7014"), std::string::npos) << log.query;
  ASSERT_TRUE(ui::testing::PumpUntilScreenSettles(ok_button, 60000, &before_panel))
      << "the completion panel's button never showed";
  Click(at, 240 + 200 + 50, 262 + 140 + 15);  // 확인
  ASSERT_TRUE(child_->Wait(velor::testing::WaitCeilingMs(15000)).has_value()) << TraceText();
  EXPECT_EQ(*child_->exit_code(), 0);
  EXPECT_FALSE(fs::exists(opener_log_));
}

// A size text smaller than the package: once the package's answer tells its
// length, the list's total counts that length, so the bar shows what is
// left (40 %, where the host holds the package) and not a list done; 취소
// stays live (the install has not begun) and its stop is the run's result.
TEST_F(CamwardenWindow, ASizeTextShorterThanThePackageShowsWhatIsLeftAndTheStopStaysLive) {
  const auto before = Tree(card_);
  const auto held = StartDownloadHeldMidFirstItem("1000");
  ASSERT_TRUE(held) << TraceText();
  const wxPoint at = *held;
  ExpectBarHeldAt40Percent(at);
  Shot(wxRect(at, wxSize(767, 600)), "main_short_size_text");
  EXPECT_EQ(TraceText().find("install starting"), std::string::npos);
  const auto box = AskToStop(at);
  ASSERT_TRUE(box) << "취소 did not ask: " << TraceText();
  AnswerStop(*box, true);
  const auto done = WaitTrace("complete: code (\\d+)");
  ASSERT_TRUE(done) << TraceText();
  EXPECT_EQ((*done)[1], "7014");
  service_->ReleaseStalls();
  EXPECT_EQ(Tree(card_), before);
}

// The stop question opened while the last package unpacks (취소 is still
// live then) stands when the downloads end: the install waits for the
// answer. 예 leaves the card as it was and the run ends as stopped, once;
// 아니오 lets the install run, and the run is done. Either
// way one result, and the usage log says it. The program is held (SIGSTOP)
// from the moment the unpack shows until 취소 is pressed: a click sent
// while it ran came after the unpack's end on a busy machine, when the
// install had locked 취소. (While the question stands the download would
// wait, so the unpack is the one step the question can stand over.)
class CamwardenStopAtTheInstall : public CamwardenWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(CamwardenStopAtTheInstall, TheAnswerDecidesWhatReachesTheCard) {
  const bool stop = GetParam();
  // A package of many small files, whose unpack takes a while, and size
  // texts that add up to more than the files.
  ServeFirmware(1000, 8000, "90000000");
  const auto before = Tree(card_);
  Start();
  const auto at_match = WaitTrace("camwarden: window at (-?\\d+),(-?\\d+)");
  ASSERT_TRUE(at_match) << TraceText();
  const wxPoint at = PointOf(*at_match);
  ASSERT_TRUE(WaitTrace("download enabled")) << TraceText();
  Click(at, 253 + 6, 396 + 6);  // the safety data unticked: the package is the list's last item
  ASSERT_TRUE(WaitTrace("boxes: firmware 1 safety 0, download enabled")) << TraceText();
  const fs::path unpacked = program_ / "Download" / "Camwarden" / "fw_1.02.04" / "update";
  Click(at, 647 + 20, 368 + 10);  // 다운로드
  ASSERT_TRUE(ui::testing::PumpUntil(
      [&] {
        std::error_code ec;
        return fs::is_directory(unpacked, ec) && !fs::is_empty(unpacked, ec);
      },
      60000))
      << "the package never unpacked: " << TraceText();
  ASSERT_TRUE(velor::testing::StopOutsideServerGrab(child_->pid()));
  if (fs::exists(unpacked / "part07999.bin")) {
    ::kill(child_->pid(), SIGCONT);
    FAIL() << "the unpack ended before it could be held";
  }
  const auto box = AskToStop(at, [&] { ::kill(child_->pid(), SIGCONT); });  // while the package unpacks
  ASSERT_TRUE(box) << "the stop question never showed: " << TraceText();
  // The downloads end while the question stands.
  ASSERT_TRUE(WaitTrace("install starting")) << TraceText();
  EXPECT_EQ(Tree(card_), before) << "a copy ran while the question stood";
  Shot(wxRect(at, wxSize(767, 600)), stop ? "stop_question_at_the_install" : "stop_question_at_the_install_no");
  const wxRect ok_button(at + wxPoint(240 + 200, 262 + 140), wxSize(100, 30));
  const wxImage before_panel = ui::testing::GrabScreen(ok_button);
  AnswerStop(*box, stop);
  const auto done = WaitTrace("complete: code (\\d+)", 120000);
  ASSERT_TRUE(done) << TraceText();
  const std::string code = stop ? "7014" : "7000";
  EXPECT_EQ((*done)[1], code);
  ASSERT_TRUE(service_->WaitForRequests(CCamwardenParser::kLogPath, 1, 15000)) << TraceText();
  ASSERT_TRUE(ui::testing::PumpUntilScreenSettles(ok_button, 60000, &before_panel))
      << "the completion panel's button never showed";
  Shot(wxRect(at, wxSize(767, 600)), stop ? "stopped_at_the_install" : "installed_after_the_question");
  const std::string trace = TraceText();
  EXPECT_EQ(trace.find("complete: code", trace.find("complete: code " + code) + 1), std::string::npos) << trace;
  const auto logs = service_->JournalFor(CCamwardenParser::kLogPath);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].query.find("Rcode=" + code), std::string::npos) << logs[0].query;
  const fs::path card(card_);
  if (stop) {
    EXPECT_EQ(Tree(card_), before);
  } else {
    EXPECT_EQ(Slurp(card / "update/readme.txt"), "firmware notes");
    EXPECT_EQ(Slurp(card / "update/part07999.bin"), "part");
  }
  Click(at, 240 + 200 + 50, 262 + 140 + 15);  // 확인
  ASSERT_TRUE(child_->Wait(velor::testing::WaitCeilingMs(15000)).has_value()) << TraceText();
  EXPECT_EQ(*child_->exit_code(), 0);
}

INSTANTIATE_TEST_SUITE_P(YesAndNo, CamwardenStopAtTheInstall, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Yes" : "No");
                         });

// A runtime folder of the test's own, so that the tool lock seen is this
// program's alone.
class CamwardenOwnLock : public CamwardenWindow {
 protected:
  void SetUp() override {
    CamwardenWindow::SetUp();
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_runtime_ = old;
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  }
  void TearDown() override {
    CamwardenWindow::TearDown();
    if (old_runtime_)
      setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  bool LockHeld() { return platform::NamedLock::Exists(CCamwardenApp::kAppLock); }
  std::optional<std::string> old_runtime_;
};

// Until the chosen device's download information is in, the window offers
// no box and no download, from the moment it shows; while the host holds
// that information the window paints, and its close button ends the program.
// The download buttons are clicked again and again from before the window
// maps until it stands at its place, and on it for a while: a member's click
// as the window appears is taken before the fetch has even started. The
// clicks keep input waiting in the program's queue, and its posted messages,
// the fetch's start among them, wait behind input: the fetch starts once
// the clicking stops. Clicking on until the fetch reached the host ran to
// the minute's ceiling every time, at 100 processor-seconds on two busy
// processors.
TEST_F(CamwardenOwnLock, UntilTheDownloadInformationIsInTheWindowOffersNothingAndCloses) {
  service_->InjectFault(kDownloadInfo, Fault::Stall(-1, -1));
  // Where the window comes: centred on the screen (no place saved yet).
  const wxSize screen = wxGetDisplaySize();
  const wxPoint at((screen.x - 767) / 2, (screen.y - 600) / 2);
  Start();
  const auto standing = [&] {
    for (const velor::testing::XWindow& w : velor::testing::ShownWindowsOfProcess(child_->pid()))
      if (w.x == at.x && w.y == at.y && w.w == 767 && w.h == 600) return true;
    return false;
  };
  const auto clicking_ends = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(60));
  constexpr int kRoundsOnTheWindow = 25;
  int clicks = 0;
  int rounds_on_the_window = 0;
  while (rounds_on_the_window < kRoundsOnTheWindow && !service_->WaitForRequests(kDownloadInfo, 1, 0) &&
         !child_->Wait(0) && std::chrono::steady_clock::now() < clicking_ends) {
    Click(at, 647 + 20, 269 + 10);  // PC 뷰어 다운로드
    Click(at, 647 + 20, 368 + 10);  // 다운로드
    clicks += 2;
    if (rounds_on_the_window > 0 || standing()) ++rounds_on_the_window;
  }
  ASSERT_TRUE(service_->WaitForRequests(kDownloadInfo, 1, 60000)) << TraceText();
  const auto at_match = WaitTrace("camwarden: window at (-?\\d+),(-?\\d+)");
  ASSERT_TRUE(at_match) << TraceText();
  ASSERT_EQ(PointOf(*at_match), at);
  // Painted: the background picture's caption band and its body differ.
  EXPECT_TRUE(ui::testing::PumpUntil([&] {
    const wxImage img = ui::testing::GrabScreen(wxRect(at, wxSize(767, 600)));
    return img.IsOk() && (img.GetRed(300, 20) != img.GetRed(300, 300) || img.GetBlue(300, 20) != img.GetBlue(300, 300));
  }, 30000)) << "the window did not paint while the information was held";
  Shot(wxRect(at, wxSize(767, 600)), "versions_held");
  // Both download buttons show their disabled picture.
  {
    const wxImage img = ui::testing::GrabScreen(wxRect(at, wxSize(767, 600)));
    ASSERT_TRUE(img.IsOk());
    const wxImage disabled = LoadCamwardenBitmap(146).ConvertToImage();
    ASSERT_TRUE(disabled.IsOk());
    for (const wxPoint b : {wxPoint(647, 269), wxPoint(647, 368)}) {
      int differing = 0;
      for (int y = 0; y < disabled.GetHeight(); ++y)
        for (int x = 0; x < disabled.GetWidth(); ++x)
          differing += img.GetRed(b.x + x, b.y + y) != disabled.GetRed(x, y) ||
                       img.GetGreen(b.x + x, b.y + y) != disabled.GetGreen(x, y) ||
                       img.GetBlue(b.x + x, b.y + y) != disabled.GetBlue(x, y);
      EXPECT_EQ(differing, 0) << "the button at " << b.x << "," << b.y << " is not drawn disabled";
    }
  }
  // The firmware box and both download buttons while the information is
  // held: nothing can be chosen, nothing starts (the clicks are handled
  // before the close that follows them).
  Click(at, 253 + 6, 322 + 6);
  Click(at, 647 + 20, 269 + 10);
  Click(at, 647 + 20, 368 + 10);
  Click(at, 736 + 8, 0 + 8);  // 닫기
  // A download that started would lock 닫기: its trace ends the wait too.
  ui::testing::PumpUntil([&] { return child_->Wait(0) || TraceText().find("download of") != std::string::npos; },
                         30000);
  EXPECT_EQ(TraceText().find("download of"), std::string::npos) << clicks << " clicks before the fetch: " << TraceText();
  ASSERT_TRUE(child_->Wait(velor::testing::WaitCeilingMs(30000)).has_value())
      << "the close button did not end the program: " << TraceText();
  EXPECT_EQ(*child_->exit_code(), 0);
  EXPECT_FALSE(LockHeld());
  EXPECT_EQ(TraceText().find("boxes:"), std::string::npos) << TraceText();
  EXPECT_TRUE(service_->JournalFor(CCamwardenParser::kLogPath).empty()) << "a usage log was sent";
  EXPECT_EQ(service_->JournalFor(kDownloadInfo).front().status, 0) << "the host was not holding the answer";
}

// A usage-log host that holds its answer: the tool lock is free once the
// window has gone, and the program ends without the host's answer.
TEST_F(CamwardenOwnLock, TheToolLockGoesWithTheWindowAndTheUsageLogIsBounded) {
  service_->InjectFault(CCamwardenParser::kLogPath, Fault::Stall(-1, -1));
  Start();
  const auto at_match = WaitTrace("camwarden: window at (-?\\d+),(-?\\d+)");
  ASSERT_TRUE(at_match) << TraceText();
  const wxPoint at = PointOf(*at_match);
  ASSERT_TRUE(WaitTrace("download enabled")) << TraceText();
  EXPECT_TRUE(LockHeld());
  // The completion panel's button, as the screen shows it before the panel
  // comes: the click waits until the panel stands there, painted (its trace
  // comes as it is asked to show, before the server has it on screen).
  const wxRect ok_button(at + wxPoint(240 + 200, 262 + 140), wxSize(100, 30));
  const wxImage before_panel = ui::testing::GrabScreen(ok_button);
  Click(at, 647 + 20, 368 + 10);  // 다운로드
  const auto done = WaitTrace("complete: code (\\d+)", 60000);
  ASSERT_TRUE(done) << TraceText();
  ASSERT_TRUE(service_->WaitForRequests(CCamwardenParser::kLogPath, 1, 30000));
  ASSERT_TRUE(ui::testing::PumpUntilScreenSettles(ok_button, 60000, &before_panel))
      << "the completion panel's button never showed";
  Click(at, 240 + 200 + 50, 262 + 140 + 15);  // 확인
  EXPECT_TRUE(ui::testing::PumpUntil([&] { return !LockHeld(); }, 30000))
      << "the window went, the lock stayed:\n" << ThreadsOf(child_->pid());
  EXPECT_FALSE(child_->Wait(0).has_value()) << "the program did not wait for the held usage log at all";
  // Each held post ends after its bound; the program then ends.
  ASSERT_TRUE(child_->Wait(velor::testing::WaitCeilingMs(60000)).has_value())
      << TraceText() << ThreadsOf(child_->pid());
  EXPECT_EQ(*child_->exit_code(), 0);
  for (const auto& log : service_->JournalFor(CCamwardenParser::kLogPath)) EXPECT_EQ(log.status, 0);
}

TEST_F(CamwardenWindow, ThreeDashcamsAndThePcViewerOpenedFromItsFolder) {
  // The card names none of the member's dashcams: all three are listed.
  ServeDevices({"CAM-X", "CAM-Y", "CAM-Z"});
  fs::create_directories(dir_ / "catalogue/v");
  ASSERT_TRUE(velor::testing::BuildZip(dir_ / "catalogue/v/viewer_1.1.zip", {{"setup.exe", "viewer program"}}));
  service_->Route("GET", kDownloadInfo, [this](const velor::testing::JournalEntry& request) {
    velor::testing::Answer a;
    a.content_type = "text/xml";
    // Only the second dashcam has a viewer.
    const bool second = request.query.find("T2") != std::string::npos;
    a.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlackBoxUpgradeDownloadDataContract>"
             "<FirmwareVersion>1.02.03</FirmwareVersion><SafeRoadApplyState>0</SafeRoadApplyState>"
             "<PCViewerDownloadURL>" +
             (second ? service_->Url("/v/viewer_1.1.zip") : std::string()) +
             "</PCViewerDownloadURL><PCViewerFileName>viewer_1.1.zip</PCViewerFileName><PCViewerFileSize>" +
             std::to_string(fs::file_size(dir_ / "catalogue/v/viewer_1.1.zip")) +
             "</PCViewerFileSize><PCViewerVersion>1.1</PCViewerVersion></BlackBoxUpgradeDownloadDataContract>";
    return a;
  });
  const auto before = Tree(card_);
  Start();
  const auto at_match = WaitTrace("camwarden: window at (-?\\d+),(-?\\d+)");
  ASSERT_TRUE(at_match) << TraceText();
  const wxPoint at = PointOf(*at_match);
  // Current firmware, no safety data: nothing to tick, nothing to download.
  ASSERT_TRUE(WaitTrace("versions of device 0: firmware current, safety none, download disabled")) << TraceText();
  Click(at, 253 + 6, 322 + 6);  // a locked box does not change
  WaitTrace("never", 500);
  EXPECT_EQ(TraceText().find("boxes:"), std::string::npos);
  // The second picture of the strip: the second dashcam's versions.
  Click(at, 27 + 14 + 75, 277 + 145 + 56);
  ASSERT_TRUE(WaitTrace("versions of device 1: ")) << TraceText();
  Shot(wxRect(at, wxSize(767, 600)), "three_dashcams");
  {
    // The strip tells its alike pictures apart: each row's name in a band at
    // its picture's foot, the shown dashcam's row framed and its name red.
    const wxPoint strip = at + wxPoint(27, 277);
    const auto count = [](const wxImage& img, auto pred) {
      int n = 0;
      for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x) n += pred(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
      return n;
    };
    const auto red = [](int r, int g, int b) { return r > 180 && g < 120 && b < 120; };
    const auto ink = [](int r, int g, int b) { return r + g + b < 3 * 140; };
    wxImage bands[2], frames[2];
    for (int row = 0; row < 2; ++row) {
      const int top = strip.y + row * 134;
      bands[row] = ui::testing::GrabScreen(wxRect(strip.x + 14, top + 11 + 112 - 18, 150, 18));
      frames[row] = ui::testing::GrabScreen(wxRect(strip.x + 14 - 5, top + 11 + 40, 3, 30));
    }
    EXPECT_GT(count(bands[1], red), 10) << "the shown dashcam's name in red";
    EXPECT_EQ(count(bands[0], red), 0);
    EXPECT_GT(count(bands[0], ink), 10) << "the other dashcam's name";
    EXPECT_GT(count(frames[1], red), 20) << "the shown dashcam's frame";
    EXPECT_EQ(count(frames[0], red), 0);
  }
  Click(at, 647 + 20, 269 + 10);  // the PC viewer's 다운로드
  const auto done = WaitTrace("complete: code (\\d+)", 60000);
  ASSERT_TRUE(done) << TraceText();
  EXPECT_EQ((*done)[1], "7000");
  Shot(wxRect(at, wxSize(767, 600)), "viewer_done");
  // The window moves only by its top 41 pixels; where it stands is kept.
  ASSERT_EQ(WindowPlace(), at);
  const auto drag = [&](int x, int y) {
    ASSERT_TRUE(ui::testing::PressAt(at + wxPoint(x, y)));
    for (int step = 1; step <= 4; ++step) ui::testing::MoveTo(at + wxPoint(x + 10 * step, y + 8 * step));
    ASSERT_TRUE(ui::testing::ReleaseAt(at + wxPoint(x + 40, y + 32)));
  };
  drag(300, 60);  // below the band: the window stays
  // Another program's refusal shows nothing to wait for: only time.
  ui::testing::QuietFor(300);
  EXPECT_EQ(WindowPlace(), at) << "a drag below the band moved the window";
  drag(300, 20);  // in the band: it follows the pointer
  const wxPoint moved = at + wxPoint(40, 32);
  EXPECT_TRUE(ui::testing::PumpUntil([&] { return WindowPlace() == moved; }))
      << "awaited the window at the dragged place";
  Click(moved, 240 + 200 + 50, 262 + 140 + 15);  // 확인
  ASSERT_TRUE(child_->Wait(velor::testing::WaitCeilingMs(15000)).has_value()) << TraceText();
  EXPECT_EQ(*child_->exit_code(), 0);
  // The viewer's folder (in the program's own working folder) was opened;
  // the card was not touched.
  const fs::path folder = program_ / "Download" / "Camwarden" / "viewer_1.1";
  EXPECT_EQ(Slurp(folder / "setup.exe"), "viewer program");
  EXPECT_EQ(Slurp(opener_log_), folder.string() + "\n");
  EXPECT_EQ(Tree(card_), before);
  const std::string settings = text::Utf16LeBytesToUtf8(Slurp(SettingsFile()));
  EXPECT_NE(settings.find("UPGRADE_1_X=" + std::to_string(moved.x) + "\r\nUPGRADE_1_Y=" + std::to_string(moved.y)),
            std::string::npos)
      << settings;
}

// A hand-off whose member name is not UTF-8 (the launcher's legacy
// encoding, CP949): the start goes on to the splash, the member's dashcams
// and the main window with no box of the toolkit's in the way, and every
// request (the member's dashcams, the download information, the usage log
// of the run) carries the member's own id, the bytes the launcher sent.
TEST_F(CamwardenWindow, AHandOffThatIsNotUtf8StartsWithoutAToolkitBox) {
  Start("V_SUITE|Begin|\xb1\xe8\xc3\xb6\xbc\xf6|pw|0|M1");
  ASSERT_TRUE(WaitTrace("camwarden: wait at (-?\\d+),(-?\\d+)")) << TraceText();
  const auto at_match = WaitTrace("camwarden: window at (-?\\d+),(-?\\d+)");
  ASSERT_TRUE(at_match) << TraceText();
  const wxPoint at = PointOf(*at_match);
  ASSERT_TRUE(WaitTrace("download enabled")) << TraceText();
  Click(at, 647 + 20, 368 + 10);  // 다운로드
  const auto done = WaitTrace("complete: code (\\d+)");
  ASSERT_TRUE(done) << TraceText();
  EXPECT_EQ((*done)[1], "7000");
  ASSERT_TRUE(service_->WaitForRequests(CCamwardenParser::kLogPath, 2, 15000)) << TraceText();
  const auto user_id = [](const std::string& query) {
    std::smatch m;
    return std::regex_search(query, m, std::regex("(?:^|&)UserID=([^&]*)")) ? m[1].str() : std::string("<none>");
  };
  for (const char* path : {kDeviceInfo, kDownloadInfo, CCamwardenParser::kLogPath}) {
    SCOPED_TRACE(path);
    const auto hits = service_->JournalFor(path);
    EXPECT_EQ(hits.size(), std::string(path) == CCamwardenParser::kLogPath ? 2u : 1u);
    for (const auto& hit : hits) EXPECT_EQ(user_id(hit.query), "%B1%E8%C3%B6%BC%F6") << hit.query;
  }
}

// Escape on the splash while the member's dashcams are held by the host:
// the member chose to leave, so the program ends without telling of a
// server failure (no box of the system's holds it) and opens no window.
TEST_F(CamwardenWindow, EscapeWhileTheMembersDashcamsAreHeldEndsWithoutAServerMessage) {
  service_->InjectFault(kDeviceInfo, Fault::Stall(-1, -1));
  Start();
  const auto wait = WaitTrace("camwarden: wait at (-?\\d+),(-?\\d+)");
  ASSERT_TRUE(wait) << TraceText();
  ASSERT_TRUE(service_->WaitForRequests(kDeviceInfo, 1, 60000)) << TraceText();
  // The keys go where the pointer is when no window manager gives the focus.
  ASSERT_TRUE(ui::testing::MoveTo(PointOf(*wait) + wxPoint(457 / 2, 195 / 2)));
  ASSERT_TRUE(ui::testing::Xdo({"key", "Escape"}));
  const auto ended = child_->Wait(velor::testing::WaitCeilingMs(30000));
  // A box still standing holds the program: what the screen shows then.
  if (!ended) Shot(wxRect(wxPoint(0, 0), wxGetDisplaySize()), "escape_on_the_splash_not_ended");
  ASSERT_TRUE(ended.has_value()) << "the program did not end after Escape: " << TraceText();
  EXPECT_EQ(*child_->exit_code(), 0);
  const std::string trace = TraceText();
  EXPECT_EQ(trace.find("window at"), std::string::npos) << trace;
  for (const auto& request : service_->JournalFor(kDeviceInfo)) EXPECT_EQ(request.status, 0);  // never answered
  service_->ReleaseStalls();
}

TEST_F(CamwardenWindow, WithoutACardTheFinderAsksOverTheSplashAndTheProgramEnds) {
  SetVolumes({});
  Start();
  // The finder's question (retry or give up, with the connection guide) is
  // the suite box on the UI thread, over the splash.
  const auto box = WaitTrace("message box: kind 2 picture 1 at (-?\\d+),(-?\\d+) size (\\d+)x(\\d+)");
  ASSERT_TRUE(box) << TraceText();
  const wxPoint box_at = PointOf(*box);
  EXPECT_EQ((*box)[3], "417");
  EXPECT_EQ((*box)[4], "212");
  Shot(wxRect(box_at, wxSize(417, 212)), "no_card_question");
  // The splash, as wide as the box and more, would stand out beside it with
  // its text covered: it keeps off the screen while the box stands, and
  // only the bare screen shows beside the box.
  const wxRect beside(box_at + wxPoint(-12, 60), wxSize(8, 100));
  EXPECT_TRUE(ui::testing::PumpUntilScreen(beside, [](const wxImage& img) {
    const unsigned char* d = img.GetData();
    return std::all_of(d, d + img.GetWidth() * img.GetHeight() * 3, [](unsigned char v) { return v == 0; });
  })) << "the splash stood beside the box";
  Shot(wxRect(box_at - wxPoint(40, 40), wxSize(497, 292)), "no_card_question_over_the_splash");
  Click(box_at, 210 + 43, 164 + 13);  // 아니오
  ASSERT_TRUE(child_->Wait(velor::testing::WaitCeilingMs(15000)).has_value()) << TraceText();
  EXPECT_EQ(*child_->exit_code(), 0);
  const std::string trace = TraceText();
  EXPECT_EQ(trace.find("window at"), std::string::npos) << trace;
  EXPECT_TRUE(service_->JournalFor(kDeviceInfo).empty());
}

}  // namespace
}  // namespace velor::camwarden
