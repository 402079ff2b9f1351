// The web view against the local service started here (WebKitGTK under Xvfb).
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/platform/text.h"
#include "common/ui/DownloadBrokerBridge.h"
#include "common/ui/HyperLink.h"
#include "common/service/MessageBox.h"
#include "common/ui/VMHtmlView.h"
#include "common/ui/tests/ui_harness.h"
#include "common/ui/tests/web_view_loads.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
#include "tests/support/x_windows.h"

namespace velor::ui {
namespace {

using namespace ::velor::ui::testing;

constexpr const char* kWatched = "/_Menu/Datadeck/Note/AutoPopUpManager.asp";
constexpr const char* kLogin = "/_menu/Datadeck/note/VSLogin.asp";
// How long nothing more may come from the browser once the last thing it did
// was handled: a whole re-post (queue, page, form, service) takes a few tens
// of milliseconds.
constexpr int kQuietMs = 500;

class WebViewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.running());
    service_.Page(kWatched, "<html><head><meta charset=\"utf-8\"></head><body id=\"http://example.test/ad\" style=\"margin:0\">"
                 "<h3>광고 페이지</h3></body></html>");
    service_.Page("/other.asp", "<html><body>다른 페이지</body></html>");
    service_.Page(kLogin, "<html><body>로그인</body></html>");
    SetBrowserLauncherForTesting([this](const std::string& url) {
      std::lock_guard lock(mu_);
      opened_.push_back(url);
      return true;
    });
    frame_ = new wxFrame(nullptr, wxID_ANY, "web", wxPoint(50, 50), wxSize(460, 140), wxBORDER_NONE);
    HtmlViewConfig config;
    config.web_host = service_.BaseUrl();
    view_ = new CVMHtmlView(config);
    ASSERT_TRUE(view_->Create(frame_, wxID_ANY, wxRect(1, 1, 445, 89)));
    frame_->Bind(EVT_HTMLVIEW_READY, [this](wxCommandEvent&) {
      ++ready_;
      shown_at_ready_ = view_->IsShown();
      view_->Show();
    });
    loads_ = std::make_unique<WebViewLoads>(view_);
    frame_->Show();
    PumpUntil([&] { return frame_->IsShownOnScreen(); });
  }
  void TearDown() override {
    SetBrowserLauncherForTesting(nullptr);
    if (frame_) frame_->Destroy();
    PumpUntilGone(frame_);
  }
  size_t Loads(const std::string& path) const { return loads_->Of(path); }
  // A second view in the frame, as the dashcam manager makes it; nullptr
  // when it has no browser.
  CVMHtmlView* DashcamView() {
    HtmlViewConfig config = DashcamHtmlViewConfig();
    config.web_host = service_.BaseUrl();
    auto* view = new CVMHtmlView(config);
    return view->Create(frame_, wxID_ANY, wxRect(1, 1, 445, 89)) ? view : nullptr;
  }
  // Sends a message to the view's script handler from the page now shown
  // and waits until the view handled it (the message opens `url`): the page's
  // messages before it were handled too.
  bool MessageBarrier(const std::string& url) {
    view_->Browser()->RunScript("window.webkit.messageHandlers.velorview.postMessage('" + url + "')", nullptr);
    return PumpUntil([&] {
      const auto opened = Opened();
      return !opened.empty() && opened.back() == url;
    });
  }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  size_t Posts() {
    size_t n = 0;
    for (const auto& e : service_.JournalFor(kLogin)) n += e.method == "POST";
    return n;
  }

  ::velor::testing::LocalService service_;
  wxFrame* frame_ = nullptr;
  CVMHtmlView* view_ = nullptr;
  std::unique_ptr<WebViewLoads> loads_;
  int ready_ = 0;
  bool shown_at_ready_ = true;
  std::mutex mu_;
  std::vector<std::string> opened_;
};

TEST_F(WebViewWindow, ShowsOnlyAfterTheWatchedPageLoaded) {
  view_->OpenPage(service_.Url("/other.asp"));
  ASSERT_TRUE(PumpUntil([&] { return Loads("/other.asp") >= 1; })) << "the other page loaded";
  EXPECT_EQ(ready_, 0);
  EXPECT_FALSE(view_->IsShown());
  EXPECT_TRUE(view_->PagePending());

  // The watched path in lower case is another page.
  std::string lower = kWatched;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  view_->OpenPage(service_.Url(lower));
  ASSERT_TRUE(PumpUntil([&] { return Loads(lower) >= 1; })) << "the lower-case page loaded";
  EXPECT_EQ(ready_, 0);

  view_->OpenPage(service_.Url(kWatched));
  ASSERT_TRUE(PumpUntil([&] { return ready_ == 1; }, 60000));
  EXPECT_FALSE(shown_at_ready_) << "the view hides itself until its parent shows it";
  EXPECT_FALSE(view_->PagePending());
  EXPECT_TRUE(PumpUntilScreen(view_->GetScreenRect(), Inked)) << "the page's heading painted";
  Screenshot(frame_, "web_view_watched_page");
}

TEST_F(WebViewWindow, PostsTheLoginFieldsEscapedInCp949) {
  const std::string body = "id=member1&pw=%22%3E%3Cscript%3Enew%20Image().src%3D%27" +
                           text::ReplaceAll(service_.Url("/pwned"), ":", "%3A") +
                           "%27%3C%2Fscript%3E&name=%C7%D1%B1%DB";
  view_->NavigatePost(body);
  // The login page's answer loaded: the form page has done all it does.
  ASSERT_TRUE(PumpUntil([&] { return Loads(kLogin) >= 1; })) << Posts();
  const auto posts = service_.JournalFor(kLogin);
  ASSERT_EQ(posts.size(), 1u);
  const auto& post = posts[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.Field("id"), "member1");
  EXPECT_EQ(post.Field("pw"), "\"><script>new Image().src='" + service_.Url("/pwned") + "'</script>");
  EXPECT_EQ(post.Field("name"), text::Utf8ToCp949("한글"));
  EXPECT_FALSE(post.Field("submit").has_value());
  ASSERT_TRUE(post.Header("Content-Type"));
  EXPECT_NE(post.Header("Content-Type")->find("application/x-www-form-urlencoded"), std::string::npos);
  EXPECT_TRUE(service_.JournalFor("/pwned").empty()) << "a field value ran as script";
  EXPECT_FALSE(view_->IsShown());
}

TEST_F(WebViewWindow, RepostsAfterErrorsUpToTheLimit) {
  service_.InjectFault(kLogin, ::velor::testing::Fault::Status(500));
  view_->NavigatePost("id=member1&pw=x");
  // The first post and 21 re-posts, then the view gives up, hidden.
  ASSERT_TRUE(PumpUntil([&] { return Loads(kLogin) >= 22; }, 60000)) << Posts();
  // The last failed answer was handled and what it queued has run.
  ASSERT_TRUE(PumpQueued());
  EXPECT_EQ(view_->RepostCount(), 21);
  // A post beyond the limit would reach the service only later.
  QuietFor(kQuietMs);
  EXPECT_EQ(Posts(), 22u);
  EXPECT_FALSE(view_->IsShown());
  for (const auto& e : service_.JournalFor(kLogin)) EXPECT_EQ(e.body, "id=member1&pw=x");
}

// One failed load told twice (the view's own bound and the browser's error)
// is posted again once; a page opened before that post leaves it unsent.
TEST_F(WebViewWindow, AFailedLoadToldTwiceIsPostedAgainOnce) {
  service_.InjectFault(kLogin, ::velor::testing::Fault::Stall(-1, -1));
  view_->NavigatePost("id=member1&pw=x");
  ASSERT_TRUE(PumpUntil([&] { return Posts() >= 1; }));
  view_->OnNavigateError("");
  view_->OnNavigateError("");
  ASSERT_TRUE(PumpQueued());
  EXPECT_EQ(view_->RepostCount(), 1);
  EXPECT_EQ(view_->ErrorCount(), 1);
  ASSERT_TRUE(PumpUntil([&] { return Posts() >= 2; }));

  view_->OnNavigateError("");
  view_->OpenPage(service_.Url("/other.asp"));
  ASSERT_TRUE(PumpQueued());
  QuietFor(kQuietMs);
  EXPECT_EQ(Posts(), 2u);
  EXPECT_EQ(view_->RepostCount(), 2);
  service_.ReleaseStalls();
}

TEST_F(WebViewWindow, AViewThatNeverPostedDoesNotPostAfterAnError) {
  service_.InjectFault("/broken.asp", ::velor::testing::Fault::Status(500));
  view_->OpenPage(service_.Url("/broken.asp"));
  ASSERT_TRUE(PumpUntil([&] { return Loads("/broken.asp") >= 1; })) << "the failed page was handled";
  ASSERT_TRUE(PumpQueued());
  EXPECT_EQ(view_->RepostCount(), 0);
  QuietFor(kQuietMs);
  EXPECT_EQ(Posts(), 0u);
  EXPECT_FALSE(view_->IsShown());
}

TEST_F(WebViewWindow, TheDashcamViewRepostsAnEmptyFormAfterAFailedPage) {
  // The dashcam manager's view posts an empty form to the login page after
  // any failed navigation, at most 21 times in its life.
  CVMHtmlView* dashcam = DashcamView();
  ASSERT_TRUE(dashcam);
  const WebViewLoads dashcam_loads(dashcam);
  service_.InjectFault("/broken.asp", ::velor::testing::Fault::Status(500));
  service_.InjectFault(kLogin, ::velor::testing::Fault::Status(500));
  dashcam->OpenPage(service_.Url("/broken.asp"));
  ASSERT_TRUE(PumpUntil([&] { return dashcam_loads.Of(kLogin) >= 21; }, 60000)) << Posts();
  ASSERT_TRUE(PumpQueued());
  EXPECT_EQ(dashcam->RepostCount(), 21);
  QuietFor(kQuietMs);
  EXPECT_EQ(Posts(), 21u);
  EXPECT_FALSE(dashcam->IsShown());
  for (const auto& e : service_.JournalFor(kLogin)) EXPECT_EQ(e.body, "");
  EXPECT_EQ(ready_, 0);
}

// The dashcam manager's view looks at its document before a form post: an
// XML page is no HTML document, and the system's plain box says so (its
// one OK button, the program's name as its title), not the suite's skinned
// box; after an HTML page no box comes. Either way the form goes out.
TEST_F(WebViewWindow, TheDashcamViewSaysWhenItsDocumentIsNoHtmlDocument) {
  CVMHtmlView* dashcam = DashcamView();
  ASSERT_TRUE(dashcam);
  const WebViewLoads dashcam_loads(dashcam);
  service_.Page("/feed.xml", "<?xml version=\"1.0\"?><feed><entry>새 펌웨어</entry></feed>", "application/xml");
  const struct {
    const char* path;
    bool box;
  } cases[] = {{"/feed.xml", true}, {"/other.asp", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ScriptedMessageBox suite_boxes(kMbResultOk);
    const size_t posts = Posts();
    const size_t answers = dashcam_loads.Of(kLogin);
    dashcam->OpenPage(service_.Url(c.path));
    ASSERT_TRUE(PumpUntil([&] { return dashcam_loads.Of(c.path) >= 1; }, 30000));
    // The plain box is modal: a driver thread finds it on the screen, takes
    // its picture and answers it with the keyboard while the post waits.
    std::optional<velor::testing::XWindow> plain;
    std::optional<velor::testing::ScreenPixels> plain_picture;
    std::atomic<bool> post_returned{false};
    std::thread driver([&] {
      if (!c.box) return;
      for (int i = 0; i < velor::testing::WaitTries(3000) && !plain && !post_returned; ++i) {
        plain = velor::testing::MappedWindowNamed("Camwarden");
        if (!plain) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!plain) return;
      // Its picture once painted and still.
      for (int i = 0; i < velor::testing::WaitTries(500); ++i) {
        auto now = velor::testing::GrabScreen(plain->x, plain->y, plain->w, plain->h);
        const bool still = now && plain_picture && now->rgb == plain_picture->rgb &&
                           std::any_of(now->rgb.begin(), now->rgb.end(), [](unsigned char v) { return v != 0; });
        plain_picture = std::move(now);
        if (still) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      velor::testing::SaveScreenPng(ScreenshotFolder() + "/web_view_dashcam_plain_box.png", plain->x, plain->y,
                                    plain->w, plain->h);
      velor::testing::PointerMoveTo(plain->x + plain->w / 2, plain->y + plain->h / 2);
      Xdo({"key", "Return"});
    });
    dashcam->NavigatePost("");
    post_returned = true;
    driver.join();
    EXPECT_TRUE(suite_boxes.Questions().empty()) << "the suite's box was asked";
    EXPECT_EQ(plain.has_value(), c.box);
    if (c.box && plain_picture) {
      // The system's box in the desktop theme, not the suite's: the suite
      // box stands on a white ground with blue picture buttons; this one's
      // ground (its commonest colour) is the theme's, and no pixel is blue.
      std::map<std::string, size_t> colours;
      size_t blue = 0;
      for (int y = 0; y < plain_picture->h; ++y)
        for (int x = 0; x < plain_picture->w; ++x) {
          ++colours[plain_picture->At(x, y)];
          const unsigned char* p = &plain_picture->rgb[3 * static_cast<size_t>(y * plain_picture->w + x)];
          blue += p[2] > p[0] + 40;
        }
      const auto ground = std::max_element(colours.begin(), colours.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
      EXPECT_NE(ground->first, "255,255,255") << "the box stands on the suite box's white";
      EXPECT_EQ(blue, 0u) << "blue pixels as of the suite box's buttons";
    }
    EXPECT_TRUE(PumpUntil([&] { return Posts() == posts + 1; }, 30000)) << "the form did not go out";
    // The form's answer is in before the next page is opened: the next case
    // starts from a view with no load under way.
    EXPECT_TRUE(PumpUntil([&] { return dashcam_loads.Of(kLogin) > answers; }, 30000)) << "the form's answer did not come";
  }
}

// A view destroyed in the middle of its page's life: nothing the browser
// reports afterwards reaches it (no message handled, no form posted again),
// and the program goes on with a new view.
TEST_F(WebViewWindow, AViewDestroyedMidPageHearsNothingMore) {
  service_.Page("/chatty.asp",
                "<html><body><script>setInterval(function () {"
                " window.webkit.messageHandlers.velorview.postMessage('http://example.test/chatty'); }, 1);"
                "</script></body></html>");
  service_.Page("/slow.asp", "<html><body>" + std::string(4000, 'x') + "</body></html>");
  service_.InjectFault("/slow.asp", ::velor::testing::Fault::Trickle(20, -1));
  service_.InjectFault("/broken.asp", ::velor::testing::Fault::Status(500));
  service_.InjectFault(kLogin, ::velor::testing::Fault::Status(500));
  const struct {
    const char* name;
    const char* path;
    bool dashcam;  // its failed page posts the form again, later
    std::function<bool(CVMHtmlView*)> destroy_when;
  } cases[] = {
      {"posting messages", "/chatty.asp", false, [&](CVMHtmlView*) { return Opened().size() >= 3; }},
      {"still loading", "/slow.asp", false,
       [&](CVMHtmlView*) { return !service_.JournalFor("/slow.asp").empty(); }},
      {"posting its form again after failed pages", "/broken.asp", true, [&](CVMHtmlView*) { return Posts() >= 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HtmlViewConfig config = c.dashcam ? DashcamHtmlViewConfig() : HtmlViewConfig();
    config.web_host = service_.BaseUrl();
    auto* doomed = new CVMHtmlView(config);
    ASSERT_TRUE(doomed->Create(frame_, wxID_ANY, wxRect(1, 1, 445, 89)));
    doomed->Show();
    doomed->OpenPage(service_.Url(c.path));
    ASSERT_TRUE(PumpUntil([&] { return c.destroy_when(doomed); }, 60000));
    const size_t opened = Opened().size();
    const size_t posts = Posts();
    doomed->Destroy();
    // What WebKit still reports for the destroyed view comes unbidden: only
    // a quiet time shows that none of it arrives.
    QuietFor(kQuietMs);
    EXPECT_EQ(Opened().size(), opened) << "a message reached the destroyed view";
    EXPECT_EQ(Posts(), posts) << "the destroyed view posted its form again";
  }
  // The program's other view goes on as before.
  view_->OpenPage(service_.Url(kWatched));
  ASSERT_TRUE(PumpUntil([&] { return ready_ == 1; }, 60000));
}

TEST_F(WebViewWindow, SwallowsKeys) {
  service_.Page("/input.asp",
                "<html><body><input id=\"f\" autofocus><script>document.getElementById('f').focus();"
                // Counts the keys that reach the page, before anything in it sees them.
                "window.keys = 0; window.addEventListener('keydown', function () { ++window.keys; }, true);"
                "</script></body></html>");
  view_->OpenPage(service_.Url("/input.asp"));
  ASSERT_TRUE(PumpUntil([&] { return Loads("/input.asp") >= 1; })) << "the page loaded";
  view_->Show();
  frame_->Raise();
  view_->Browser()->Window()->SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return view_->IsShownOnScreen(); }));
  const wxRect r = view_->GetScreenRect();
  ClickAt(wxPoint(r.x + 40, r.y + 12));
  Xdo({"type", "--delay", "20", "abc"});
  Xdo({"key", "F5"});
  // All four keys arrived, swallowed by the view or by the page's hook.
  const auto keys_seen = [&] {
    std::string page_keys;
    view_->Browser()->RunScript("String(window.keys)", &page_keys);
    return view_->SwallowedKeys() + std::atoi(page_keys.c_str()) >= 4;
  };
  ASSERT_TRUE(PumpUntil(keys_seen)) << "the typed keys reached the view";
  // A reload's request would reach the service only later.
  QuietFor(kQuietMs);
  std::string value;
  ASSERT_TRUE(view_->Browser()->RunScript("document.getElementById('f').value", &value));
  EXPECT_EQ(value, "");
  EXPECT_EQ(service_.JournalFor("/input.asp").size(), 1u) << "F5 reloaded the page";
}

TEST_F(WebViewWindow, BodyIdClickOpensOnlyWebAddresses) {
  const struct {
    const char* id;
    bool opens;
  } cases[] = {
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"http://example.test/event", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/click" + std::to_string(n++) + ".asp";
    service_.Page(path, std::string("<html><body style=\"margin:0;height:100%\" id=\"") + c.id +
                            "\" onmousedown=\"window.clicked = true\"><div style=\"height:80px\">클릭</div></body></html>");
    view_->OpenPage(service_.Url(path));
    ASSERT_TRUE(PumpUntil([&] { return Loads(path) >= 1; })) << c.id;
    view_->Show();
    ASSERT_TRUE(PumpUntil([&] { return view_->IsShownOnScreen(); }));
    EXPECT_EQ(view_->GetBodyId(), c.id);
    const size_t before = Opened().size();
    const wxRect r = view_->GetScreenRect();
    ClickAt(wxPoint(r.x + 60, r.y + 30));
    // The page saw the click (its hook posts the body id first), and the
    // view handled every message the page sent before the barrier's.
    ASSERT_TRUE(PumpUntil([&] {
      std::string clicked;
      return view_->Browser()->RunScript("String(window.clicked === true)", &clicked) && clicked == "true";
    })) << c.id;
    const std::string barrier = "http://example.test/after-click";
    ASSERT_TRUE(MessageBarrier(barrier)) << c.id;
    auto opened = Opened();
    opened.pop_back();
    if (c.opens) {
      ASSERT_EQ(opened.size(), before + 1) << c.id;
      EXPECT_EQ(opened.back(), c.id);
    } else {
      EXPECT_EQ(opened.size(), before) << c.id;
    }
  }
}

TEST(DownloadBrokerMessages, OriginsAndMessages) {
  const struct {
    const char* url;
    const char* origin;
  } origins[] = {
      {"http://127.0.0.1:8080/a.asp?x=1", "http://127.0.0.1:8080"},
      {"HTTP://Host.Example/", "http://host.example"},
      {"http://host.example:80/x", "http://host.example"},
      {"https://host.example:443", "https://host.example"},
      {"https://host.example:8443/", "https://host.example:8443"},
      {"http://user@host.example/", ""},
      {"file:///etc/passwd", ""},
      {"about:blank", ""},
  };
  for (const auto& c : origins) EXPECT_EQ(WebOrigin(c.url), c.origin) << c.url;

  auto call = ParseBrokerMessage("velor-broker:k1&7&http%3A%2F%2Fh%2Fa%20b.zip&a%20b.zip&&1&20261213&M1");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->key, "k1");
  EXPECT_EQ(call->call_id, 7);
  EXPECT_EQ(call->url, "http://h/a b.zip");
  EXPECT_EQ(call->file_name, "a b.zip");
  EXPECT_EQ(call->file_path, "");
  EXPECT_EQ(call->member_code, "M1");
  for (const char* bad : {"http://example.test/x", "velor-broker:k&1&a&b", "velor-broker:k&x&a&b&c&d&e&f",
                          "velor-broker:k&1&%zz&b&c&d&e&f", "velor-broker:k&1&a&b&c&d&e&f&g",
                          "velor-broker:1&a&b&c&d&e&f"})
    EXPECT_FALSE(ParseBrokerMessage(bad)) << bad;
  EXPECT_EQ(NewBrokerKey().size(), 32u);
  EXPECT_NE(NewBrokerKey(), NewBrokerKey());
}

// Pages reach the download broker: the library registered in a registry
// store of the test's own, its downloader a stub that records its argument.
class BrokerWebView : public WebViewWindow {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ::velor::testing::TempDir();
    setenv("XDG_CONFIG_HOME", (dir_->path() / "config").c_str(), 1);
    const auto stub = dir_->Write("VMDownloader",
                                  "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
    ::chmod(stub.c_str(), 0755);
    dir_->Write("servers.ini", "[Programs]\nVMDownloader=" + stub.string() + "\n");
    setenv("VELOR_SERVERS", (dir_->path() / "servers.ini").c_str(), 1);
    void* lib = ::dlopen(WEBBRIDGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto reg = reinterpret_cast<int32_t (*)()>(::dlsym(lib, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path Recorded() { return dir_->path() / "VMDownloader.args"; }
  static ::velor::testing::TempDir* dir_;
};
::velor::testing::TempDir* BrokerWebView::dir_ = nullptr;

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(BrokerWebView, WebHostPagesStartTheDownloader) {
  // The web host's page: a refused call (a file name with a folder), then a
  // good one through the ActiveX spelling; it reports both answers.
  service_.Page("/broker.asp",
                "<html><body><script>"
                "var b = new ActiveXObject('Webbridge.DownloadBroker');"
                "b.DownloadContentsFiles('u', '../f.zip', '', '', '', '').then(function (bad) {"
                "  return new Webbridge.DownloadBroker().DownloadContentsFiles("
                "      'http://h/a b.zip', 'a b.zip', '', '1', '20261213', 'M1').then(function (good) {"
                "    location.href = '/done.asp?bad=' + bad + '&good=' + good;"
                "  });"
                "});"
                "</script></body></html>");
  service_.Page("/done.asp", "<html><body>done</body></html>");
  view_->OpenPage(service_.Url("/broker.asp"));
  ASSERT_TRUE(PumpUntil([&] { return !service_.JournalFor("/done.asp").empty(); }, 60000));
  const auto done = service_.JournalFor("/done.asp").front();
  EXPECT_EQ(done.Field("bad"), "0");
  EXPECT_EQ(done.Field("good"), "1");
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(Recorded()); }, 60000));
  EXPECT_EQ(ReadAll(Recorded()), "V_SUITE|http://h/a%20b.zip|a%20b.zip|1|20261213|M1|");
  EXPECT_EQ(view_->BrokerCalls(), 2);
  std::filesystem::remove(Recorded());
}

TEST_F(BrokerWebView, OtherOriginsStartNothing) {
  // Another origin (a second service, another port): no object, and a
  // message forged straight to the handler starts nothing.
  ::velor::testing::LocalService other;
  other.Page("/evil.asp",
             "<html><body><script>"
             "var kind = typeof Webbridge + ',' + typeof ActiveXObject;"
             "try { window.webkit.messageHandlers.velorview.postMessage("
             "  'velor-broker:1&http%3A%2F%2Fh%2Fx.zip&x.zip&&&&'); } catch (e) {}"
             "setTimeout(function () { location.href = '/seen.asp?kind=' + kind; }, 300);"
             "</script></body></html>");
  other.Page("/seen.asp", "<html><body>seen</body></html>");
  view_->OpenPage(other.Url("/evil.asp"));
  ASSERT_TRUE(PumpUntil([&] { return !other.JournalFor("/seen.asp").empty(); }, 60000))
      << other.JournalFor("/evil.asp").size() << " " << view_->Browser()->CurrentUrl();
  EXPECT_EQ(other.JournalFor("/seen.asp").front().Field("kind"), "undefined,undefined");
  ASSERT_TRUE(PumpUntil([&] { return Loads("/seen.asp") >= 1; }));
  // The forged message went before the barrier's: it has been handled.
  ASSERT_TRUE(MessageBarrier("http://example.test/after-forgery"));
  EXPECT_EQ(view_->BrokerCalls(), 0);
  EXPECT_FALSE(std::filesystem::exists(Recorded()));
}

// A foreign frame inside a web host page can post to the handler (every
// frame can), with the message the broker script would send: it starts
// nothing, the host's own call beside it does.
TEST_F(BrokerWebView, ForeignFramesInsideAWebHostPageStartNothing) {
  ::velor::testing::LocalService other;
  other.Page("/frame.asp",
             "<html><body><script>"
             "var call = ['1', 'http%3A%2F%2Fh%2Fevil.zip', 'evil.zip', '', '', '', ''];"
             "var posted = 'no';"
             "try {"
             "  var post = window.webkit.messageHandlers.velorview;"
             "  post.postMessage('velor-broker:' + call.join('&'));"
             "  post.postMessage('velor-broker:&' + call.join('&'));"
             "  posted = 'yes';"
             "} catch (e) {}"
             "location.href = '/posted.asp?posted=' + posted;"
             "</script></body></html>");
  other.Page("/posted.asp", "<html><body>posted</body></html>");
  service_.Page("/framed.asp", "<html><body><iframe src=\"" + other.Url("/frame.asp") + "\"></iframe></body></html>");
  view_->OpenPage(service_.Url("/framed.asp"));
  ASSERT_TRUE(PumpUntil([&] { return !other.JournalFor("/posted.asp").empty(); }, 20000))
      << "the foreign frame's page ran";
  EXPECT_EQ(other.JournalFor("/posted.asp").front().Field("posted"), "yes");
  // The host's own call after it: once it is seen, the forged one was handled.
  view_->Browser()->RunScript(
      "new Webbridge.DownloadBroker().DownloadContentsFiles('http://h/good.zip', 'good.zip', '', '', '', '')", nullptr);
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(Recorded()); }, 20000)) << "the host's call";
  EXPECT_EQ(ReadAll(Recorded()), "V_SUITE|http://h/good.zip|good.zip||||");
  EXPECT_EQ(view_->BrokerCalls(), 1);
  std::filesystem::remove(Recorded());
}

}  // namespace
}  // namespace velor::ui
