// The web view module (WebBrowser.h) in a process of its own: nothing of the
// browser is loaded before the first view is made; a module that is missing,
// no library, without the factory or of another version leaves its view
// hidden and empty with the reason in the log; the module beside the program
// then loads with the next view, and wx's web view, registered after wx
// started, shows pages.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/platform/folders.h"
#include "common/service/LogManager.h"
#include "common/ui/VMHtmlView.h"
#include "common/ui/WebBrowser.h"
#include "common/ui/tests/ui_harness.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"

namespace velor::ui {
namespace {

namespace fs = std::filesystem;
using namespace ::velor::ui::testing;

constexpr const char* kWatched = "/_Menu/Datadeck/Note/AutoPopUpManager.asp";

// Whether a file whose name starts with `name` is mapped into this process.
bool Mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/" + name) != std::string::npos) return true;
  return false;
}

// Whether the module beside the program is loaded (and stays so).
bool ModuleLoaded() {
  return ::dlopen((platform::ProgramFolder() / kWebViewModuleFile).c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
}

// What the browser alone brings into a process.
const char* const kBrowserLibraries[] = {"libwebkit2gtk-", "libjavascriptcoregtk-", "libwx_gtk3u_webview-"};

TEST(WebViewModule, LoadsWithTheFirstViewAndOnlyWhenItIsOurs) {
  ASSERT_FALSE(ModuleLoaded()) << "the web view module was loaded before any view";
  for (const char* lib : kBrowserLibraries) ASSERT_FALSE(Mapped(lib)) << lib << " was loaded before any view";

  ::velor::testing::LocalService service;
  service.Page(kWatched, "<html><body style=\"margin:0;background:#1e6bb8\">광고</body></html>");
  LogManager log;
  log.SetOutput(1);
  std::vector<std::string> lines;
  log.SetSinkForTesting([&](const std::string& line) { lines.push_back(line); });
  SetAppLog(&log);
  auto* frame = new wxFrame(nullptr, wxID_ANY, "web", wxPoint(50, 50), wxSize(460, 140), wxBORDER_NONE);
  frame->Show();
  ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
  HtmlViewConfig config;
  config.web_host = service.BaseUrl();
  const fs::path real = platform::ProgramFolder();

  const struct {
    const char* name;
    std::function<void(const fs::path& folder)> put;
    const char* reason;
  } cases[] = {
      {"missing", [](const fs::path&) {}, "cannot open shared object file"},
      {"no library",
       [](const fs::path& folder) { std::ofstream(folder / kWebViewModuleFile) << std::string(4096, 'x'); },
       "invalid ELF header"},
      {"without the factory",
       [&](const fs::path& folder) { fs::create_symlink(real / "libScrambit.so", folder / kWebViewModuleFile); },
       "is not the suite's web view module"},
      {"of another version",
       [](const fs::path& folder) { fs::copy_file(OTHER_WEB_VIEW_MODULE, folder / kWebViewModuleFile); },
       "of another version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::velor::testing::TempDir dir;
    c.put(dir.path());
    platform::SetProgramFolderForTesting(dir.path());
    lines.clear();
    auto* view = new CVMHtmlView(config);
    EXPECT_FALSE(view->Create(frame, wxID_ANY, wxRect(1, 1, 445, 89)));
    EXPECT_EQ(view->Browser(), nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("web view: no browser"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    // The view's callers go on as with a browser; it stays hidden.
    view->OpenPage(service.Url(kWatched));
    view->NavigatePost("id=member1");
    view->Show();
    EXPECT_FALSE(view->IsShown());
    ASSERT_TRUE(PumpQueued());
    EXPECT_FALSE(view->IsShown());
    EXPECT_TRUE(service.JournalFor(kWatched).empty());
    view->Destroy();
    for (const char* lib : kBrowserLibraries) EXPECT_FALSE(Mapped(lib)) << lib;
  }
  platform::SetProgramFolderForTesting(std::nullopt);
  EXPECT_FALSE(ModuleLoaded());

  // The module beside the program.
  auto* view = new CVMHtmlView(config);
  ASSERT_TRUE(view->Create(frame, wxID_ANY, wxRect(1, 1, 445, 89)));
  EXPECT_TRUE(ModuleLoaded());
  for (const char* lib : kBrowserLibraries) EXPECT_TRUE(Mapped(lib)) << lib;
  int ready = 0;
  frame->Bind(EVT_HTMLVIEW_READY, [&](wxCommandEvent&) {
    ++ready;
    view->Show();
  });
  view->OpenPage(service.Url(kWatched));
  ASSERT_TRUE(PumpUntil([&] { return ready == 1; }));
  EXPECT_TRUE(view->IsShown());
  EXPECT_TRUE(PumpUntilScreen(view->GetScreenRect(), Inked)) << "the page painted";

  // Its factory refuses a caller built against another interface or wx.
  void* module = ::dlopen((real / kWebViewModuleFile).c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  const auto factory = reinterpret_cast<WebViewFactory>(::dlsym(module, kWebViewFactory));
  ASSERT_NE(factory, nullptr);
  uint32_t module_abi = 0;
  void* made = nullptr;
  int events = 0;  // never touched
  EXPECT_EQ(factory(kWebBrowserAbi ^ 1, &module_abi, &events, frame, &made), kWebViewOtherAbi);
  EXPECT_EQ(module_abi, kWebBrowserAbi);
  EXPECT_EQ(made, nullptr);
  ::dlclose(module);

  frame->Destroy();
  PumpUntilGone(frame);
  SetAppLog(nullptr);
}

}  // namespace
}  // namespace velor::ui
