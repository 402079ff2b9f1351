// Picturist with real windows under Xvfb: the splash's fade, and the program
// itself in a program folder of its own with the control double, driven from
// outside (screenshots of the root window, xdotool, its title endpoint).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <wx/image.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/platform/endpoint.h"
#include "common/platform/spawn.h"
#include "common/ui/tests/ui_harness.h"
#include "photohost/PicturistDlg.h"
#include "photohost/PicturistSkin.h"
#include "photohost/SkinWidgets.h"
#include "tests/support/temp_dir.h"
#include "tests/support/traced_run.h"
#include "tests/support/wait_scale.h"

namespace velor::photohost {
namespace {

namespace fs = std::filesystem;
using namespace velor::ui::testing;

TEST(PicturistSplash, FadesThroughTwentySixAlphas) {
  auto* splash = new CFadeDialog(nullptr);
  splash->FadeIn();
  EXPECT_TRUE(splash->IsShown());
  // The picture is centred on the work area and its rounded corners are cut.
  EXPECT_TRUE(PumpUntilScreen(splash->GetScreenRect(), Varied)) << "the splash painted";
  const std::string shot = Screenshot(splash, "picturist_splash");
  EXPECT_FALSE(shot.empty());
  splash->FadeOut();
  EXPECT_FALSE(splash->IsShown());

  std::vector<int> in, out;
  for (int k = 12750; k <= 25500; k += 510) in.push_back(k / 100);
  out.assign(in.rbegin(), in.rend());
  ASSERT_EQ(in.size(), 26u);
  EXPECT_EQ(in.front(), 127);
  EXPECT_EQ(in.back(), 255);
  std::vector<int> expected = {0};
  expected.insert(expected.end(), in.begin(), in.end());
  expected.insert(expected.end(), out.begin(), out.end());
  EXPECT_EQ(splash->AlphaHistory(), expected);
  splash->Destroy();
  PumpUntilGone(splash);
}

// A program folder with Picturist, regsvr and (optionally) the double.
class PicturistProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("PICTURIST_DOUBLE_RECORD", (dir_ / "record.txt").c_str(), 1);
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "bin");
    const fs::path bin(PICTURIST_BIN_DIR);
    fs::copy_file(bin / "Picturist", dir_ / "bin/Picturist");
    fs::copy_file(bin / "regsvr", dir_ / "bin/regsvr");
  }
  void TearDown() override {
    if (child_) {
      if (!child_->Wait(0)) kill(child_->pid(), SIGKILL);
      child_->Wait(velor::testing::WaitCeilingMs(5000));
    }
    unsetenv("PICTURIST_DOUBLE_RECORD");
  }
  void AddDouble() { fs::copy_file(fs::path(PICTURIST_DOUBLE), dir_ / "bin/libPicturist.so"); }
  std::vector<std::string> Record() {
    std::ifstream in(dir_ / "record.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::unique_ptr<platform::ChildProcess> Start(const std::vector<std::string>& args, const fs::path& out = {}) {
    platform::SpawnOptions o;
    o.output_file = out;
    return platform::SpawnProcess(dir_ / "bin/Picturist", args, o);
  }
  bool WindowUp() {
    return PumpUntil([] { return platform::EndpointExists(platform::EndpointForTitle(kPicturistTitle)); }, 20000);
  }

  velor::testing::TempDir dir_;
  std::unique_ptr<platform::ChildProcess> child_;
};

// Under VELOR_LOG=1 the program's trace reaches standard error.
TEST_F(PicturistProgram, WritesItsTraceUnderVelorLog) {
  const auto r = velor::testing::TracedRun(dir_ / "bin/Picturist", {"/ThumbSizeW=120 /"}, dir_ / "trace.txt", 20000);
  ASSERT_TRUE(r.run.finished);
  EXPECT_TRUE(
      velor::testing::Missing(r.output, {"[PicturistApp.cpp(", "Picturist 시작", "Picturist 종료 1"}).empty())
      << r.output;
}

TEST_F(PicturistProgram, WithoutTheControlEndsWithALine) {
  const fs::path err = dir_ / "err.txt";
  auto child = Start({"/ThumbSizeW=120 /"}, err);
  ASSERT_TRUE(child);
  const auto code = child->Wait(velor::testing::WaitCeilingMs(20000));
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Picturist: the photo-editing control"), std::string::npos) << text.str();
  EXPECT_FALSE(platform::EndpointExists(platform::EndpointForTitle(kPicturistTitle)));
}

// The options reach the control as the caller wrote them, in whatever
// locale Picturist runs: Hangul in CP949 (the suite's older callers) and in
// UTF-8, under C, C.UTF-8 and a locale that is not installed. Read through
// the locale, they came out empty or as '?'.
TEST_F(PicturistProgram, HangulOptionsReachTheControlUnderAnyLocale) {
  AddDouble();
  for (const char* locale : {"C", "C.UTF-8", "ko_KR.UTF-8"}) {
    SCOPED_TRACE(locale);
    setenv("LC_ALL", locale, 1);
    fs::remove(dir_ / "record.txt");
    child_ = Start({"/UploadPath=/\xbe\xd9\xb9\xfc", "/ThumbPath=/사진 모음", "/"}, dir_ / "err.txt");  // "/앨범" in CP949
    unsetenv("LC_ALL");
    ASSERT_TRUE(child_);
    ASSERT_TRUE(WindowUp()) << dir_.Read("err.txt");
    ASSERT_TRUE(PumpUntil([&] { return Record().size() >= 13; }, 20000));
    const std::vector<std::string> record = Record();
    EXPECT_EQ(record[4], "property 3 8 /앨범");
    EXPECT_EQ(record[7], "property 6 8 /사진 모음");
    EXPECT_TRUE(platform::SendToEndpoint(platform::EndpointForTitle(kPicturistTitle),
                                         platform::EndpointRequest::Close()));
    const auto code = child_->Wait(velor::testing::WaitCeilingMs(20000));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
  }
}

bool IsKey(const wxImage& img, int x, int y) {
  return img.GetRed(x, y) == 255 && img.GetGreen(x, y) == 0 && img.GetBlue(x, y) == 255;
}

TEST_F(PicturistProgram, HostsTheControlInItsShapedWindow) {
  AddDouble();
  const wxImage before = GrabScreen(wxRect(0, 0, kWindowWidth, kWindowHeight));
  ASSERT_TRUE(before.IsOk());
  child_ = Start({"/ProductList=N1|N2", "/UploadURL=http://127.0.0.1/up.asp", "/UploadPath=/photo",
                  "/UploadField=file", "/UploadFormat=jpg", "/ThumbPath=/my thumbs", "/ThumbField=thumb",
                  "/ThumbFormat=png", "/ThumbSizeW=120", "/ThumbSizeH=90", "/ImageQuality=65621", "/"});
  ASSERT_TRUE(child_);
  ASSERT_TRUE(WindowUp());

  // Registered first, then one window of the host's child size, then the
  // eleven properties with their types.
  const std::vector<std::string> expected = {
      "registered",
      "window 1 798 523",
      "property 1 8 N1|N2",
      "property 2 8 http://127.0.0.1/up.asp",
      "property 3 8 /photo",
      "property 4 8 file",
      "property 5 8 jpg",
      "property 6 8 /my thumbs",
      "property 7 8 thumb",
      "property 8 8 png",
      "property 9 3 120",
      "property 10 3 90",
      "property 11 2 85",
  };
  EXPECT_EQ(Record(), expected);

  // The window at the top left: no key-coloured pixel is left, the cut
  // corners show what was there before, the title band is drawn.
  wxImage shot;
  const auto key_pixels = [&] {
    int n = 0;
    for (int y = 0; y < shot.GetHeight(); ++y)
      for (int x = 0; x < shot.GetWidth(); ++x) n += IsKey(shot, x, y);
    return n;
  };
  const int title_left = (kWindowWidth - LoadPicturistBitmap(IDB_PIC_TITLE).GetWidth()) / 2;
  const auto pink = [&] {
    int n = 0;
    for (int y = 0; y < kCaptionHeight; ++y)
      for (int x = title_left + 345; x < title_left + 545; ++x)
        n += shot.GetRed(x, y) > 200 && shot.GetGreen(x, y) > 150 && shot.GetBlue(x, y) > 150;
    return n;
  };
  // Painted whole: the band drawn, the key colour gone, the version written.
  EXPECT_TRUE(PumpUntilScreen(wxRect(0, 0, kWindowWidth, kWindowHeight), [&](const wxImage& img) {
    shot = img;
    return shot.GetRed(400, 5) != before.GetRed(400, 5) && key_pixels() == 0 && pink() > 10;
  })) << "the window painted";
  ASSERT_TRUE(shot.IsOk());
  fs::create_directories(ScreenshotFolder());
  shot.SaveFile(ScreenshotFolder() + "/picturist_window.png", wxBITMAP_TYPE_PNG);
  EXPECT_EQ(key_pixels(), 0);
  for (const wxPoint p : {wxPoint(0, 0), wxPoint(kWindowWidth - 1, 0), wxPoint(0, kWindowHeight - 1),
                          wxPoint(kWindowWidth - 1, kWindowHeight - 1)}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(shot.GetRed(p.x, p.y), before.GetRed(p.x, p.y));
    EXPECT_EQ(shot.GetGreen(p.x, p.y), before.GetGreen(p.x, p.y));
    EXPECT_EQ(shot.GetBlue(p.x, p.y), before.GetBlue(p.x, p.y));
  }
  // The version text in its colour beside the title picture.
  EXPECT_GT(pink(), 10);

  // Esc in the window does nothing.
  ASSERT_TRUE(MoveTo(wxPoint(400, 300)));
  ASSERT_TRUE(ClickButton(1));
  ASSERT_TRUE(Xdo({"key", "Escape"}));
  // The window is another program's: nothing here sees the key arrive, so
  // only a quiet time shows that it did not end the program.
  QuietFor(500);
  EXPECT_FALSE(child_->Wait(0).has_value());
  EXPECT_TRUE(platform::EndpointExists(platform::EndpointForTitle(kPicturistTitle)));

  // A second start brings the first forward and ends.
  auto second = Start({"/ThumbSizeW=1 /"});
  ASSERT_TRUE(second);
  const auto second_code = second->Wait(velor::testing::WaitCeilingMs(20000));
  ASSERT_TRUE(second_code.has_value());
  EXPECT_EQ(*second_code, 0);
  EXPECT_EQ(Record().size(), expected.size());  // the second made no control
  EXPECT_FALSE(child_->Wait(0).has_value());

  // The close request ends it.
  EXPECT_TRUE(platform::SendToEndpoint(platform::EndpointForTitle(kPicturistTitle),
                                       platform::EndpointRequest::Close()));
  const auto code = child_->Wait(velor::testing::WaitCeilingMs(20000));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace velor::photohost
