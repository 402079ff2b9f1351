// The web view against the local service started here (WebKitGTK under Xvfb).
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <mutex>

#include "common/platform/text.h"
#include "common/ui/HyperLink.h"
#include "common/ui/VMHtmlView.h"
#include "common/ui/tests/ui_harness.h"
#include "tests/support/local_service.h"

namespace velor::ui {
namespace {

using namespace ::velor::ui::testing;

constexpr const char* kWatched = "/_Menu/Datadeck/Note/AutoPopUpManager.asp";
constexpr const char* kLogin = "/_menu/Datadeck/note/VSLogin.asp";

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
    frame_->Show();
    PumpUntil([&] { return frame_->IsShownOnScreen(); });
  }
  void TearDown() override {
    SetBrowserLauncherForTesting(nullptr);
    if (frame_) frame_->Destroy();
    Pump(50);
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
  int ready_ = 0;
  bool shown_at_ready_ = true;
  std::mutex mu_;
  std::vector<std::string> opened_;
};

TEST_F(WebViewWindow, ShowsOnlyAfterTheWatchedPageLoaded) {
  view_->OpenPage(service_.Url("/other.asp"));
  ASSERT_TRUE(PumpUntil([&] { return service_.JournalFor("/other.asp").size() >= 1; }, 15000));
  Pump(700);
  EXPECT_EQ(ready_, 0);
  EXPECT_FALSE(view_->IsShown());
  EXPECT_TRUE(view_->PagePending());

  // The watched path in lower case is another page.
  std::string lower = kWatched;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  view_->OpenPage(service_.Url(lower));
  ASSERT_TRUE(PumpUntil([&] { return service_.JournalFor(lower).size() >= 1; }, 15000));
  Pump(700);
  EXPECT_EQ(ready_, 0);

  view_->OpenPage(service_.Url(kWatched));
  ASSERT_TRUE(PumpUntil([&] { return ready_ == 1; }, 15000));
  EXPECT_FALSE(shown_at_ready_) << "the view hides itself until its parent shows it";
  EXPECT_FALSE(view_->PagePending());
  Pump(300);
  Screenshot(frame_, "web_view_watched_page");
}

TEST_F(WebViewWindow, PostsTheLoginFieldsEscapedInCp949) {
  const std::string body = "id=member1&pw=%22%3E%3Cscript%3Enew%20Image().src%3D%27" +
                           text::ReplaceAll(service_.Url("/pwned"), ":", "%3A") +
                           "%27%3C%2Fscript%3E&name=%C7%D1%B1%DB";
  view_->NavigatePost(body);
  ASSERT_TRUE(PumpUntil([&] { return Posts() == 1; }, 15000));
  Pump(500);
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
  ASSERT_TRUE(PumpUntil([&] { return Posts() >= 22; }, 60000)) << Posts();
  Pump(1500);
  EXPECT_EQ(Posts(), 22u);
  EXPECT_EQ(view_->RepostCount(), 21);
  EXPECT_FALSE(view_->IsShown());
  for (const auto& e : service_.JournalFor(kLogin)) EXPECT_EQ(e.body, "id=member1&pw=x");
}

TEST_F(WebViewWindow, AViewThatNeverPostedDoesNotPostAfterAnError) {
  service_.InjectFault("/broken.asp", ::velor::testing::Fault::Status(500));
  view_->OpenPage(service_.Url("/broken.asp"));
  ASSERT_TRUE(PumpUntil([&] { return service_.JournalFor("/broken.asp").size() >= 1; }, 15000));
  Pump(1500);
  EXPECT_EQ(Posts(), 0u);
  EXPECT_EQ(view_->RepostCount(), 0);
  EXPECT_FALSE(view_->IsShown());
}

TEST_F(WebViewWindow, SwallowsKeys) {
  service_.Page("/input.asp",
                "<html><body><input id=\"f\" autofocus><script>document.getElementById('f').focus()</script>"
                "</body></html>");
  view_->OpenPage(service_.Url("/input.asp"));
  ASSERT_TRUE(PumpUntil([&] { return service_.JournalFor("/input.asp").size() >= 1; }, 15000));
  Pump(800);
  view_->Show();
  frame_->Raise();
  view_->Browser()->SetFocus();
  Pump(300);
  const wxRect r = view_->GetScreenRect();
  ClickAt(wxPoint(r.x + 40, r.y + 12));
  Pump(200);
  Xdo({"type", "--delay", "20", "abc"});
  Xdo({"key", "F5"});
  Pump(500);
  wxString value;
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
                            "\"><div style=\"height:80px\">클릭</div></body></html>");
    view_->OpenPage(service_.Url(path));
    ASSERT_TRUE(PumpUntil([&] { return service_.JournalFor(path).size() >= 1; }, 15000));
    Pump(800);
    view_->Show();
    EXPECT_EQ(view_->GetBodyId(), c.id);
    const size_t before = Opened().size();
    const wxRect r = view_->GetScreenRect();
    ClickAt(wxPoint(r.x + 60, r.y + 30));
    Pump(600);
    const auto opened = Opened();
    if (c.opens) {
      ASSERT_EQ(opened.size(), before + 1) << c.id;
      EXPECT_EQ(opened.back(), c.id);
    } else {
      EXPECT_EQ(opened.size(), before) << c.id;
    }
  }
}

}  // namespace
}  // namespace velor::ui
