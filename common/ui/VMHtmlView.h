// CVMHtmlView: the browser pane of the suite's dialogs, on wxWebView
// (WebKitGTK) in the web view module (WebBrowser.h), which the first view of a
// process loads from the program folder; without the module a view stays
// hidden and empty, and says why in the program's log. Every navigation it
// starts hides it; when the watched page has loaded it tells its parent with
// WM_HTMLVIEW_READY (a wx event processed at once: "sent"), and the parent
// shows it. It can post a form (the member's login): a page made here holds
// the fields, escaped, and submits itself in CP949; when a navigation fails
// the kept form is posted again, at most a fixed number of times in the view's
// life (not when the page did not come within the view's bound at all). The
// view is locked: no key reaches the page, no context menu; a click into the
// page opens the page's body id in the desktop's browser when it is an
// http(s) address.
//
// Pages of the web host get the download broker (DownloadBrokerBridge.h).
//
// Each program gives its web host and pages as parameters (HtmlViewConfig).
#pragma once

#include <wx/event.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/ui/WebBrowser.h"

namespace velor::ui {

class DownloadBrokerBridge;
struct BrokerCall;

constexpr uint32_t WM_HTMLVIEW_READY = 0x0400 + 8000;
wxDECLARE_EVENT(EVT_HTMLVIEW_READY, wxCommandEvent);
// Sent to the parent, as WM_HTMLVIEW_READY is, when a navigation failed and
// the view tries no more: no page will come until the parent navigates anew.
wxDECLARE_EVENT(EVT_HTMLVIEW_GAVE_UP, wxCommandEvent);

struct HtmlViewConfig {
  std::string web_host;  // "http://host[:port]"; empty: the servers table's WebHost
  std::string login_path = "/_menu/Datadeck/note/VSLogin.asp";
  std::string watched_path = "/_Menu/Datadeck/Note/AutoPopUpManager.asp";
  int max_reposts = 21;
  // A failed navigation posts the kept form again even when the view never
  // posted one (an empty form then).
  bool repost_without_form = false;
  // A program with several watched pages decides by the whole URL; when set
  // it replaces the test against watched_path.
  std::function<bool(const std::string& url)> is_watched;
  // Whether a click into the page opens the page's body id.
  bool open_body_links = true;
  // A navigation that cannot start (no browser) tells the parent so with an
  // empty WM_HTMLVIEW_READY every second (timer 1766) for as long as the
  // view lives, so that the parent never waits for a page that cannot come.
  bool notify_failed_start = false;
  // The longest wait for a page (0: the browser's own, unbounded): a page not
  // loaded by then is stopped and the view gives up at once (its parent is
  // told EVT_HTMLVIEW_GAVE_UP) without posting the form again. A host that
  // takes the connection and never answers would otherwise hold the view
  // hidden for as long as the browser waits, and as long again per post.
  uint32_t load_timeout_ms = 0;
  // A form post first looks at the document the view holds: without one the
  // plain box says "error get document", and with one that is no HTML
  // document (an XML or an SVG page) "error get document interface".
  bool check_document_on_post = false;
  // Where the view cannot reach its document ("error get document", "error
  // get document interface", on a post or a body id): with a title, the
  // system's plain box with one OK button and that title; without one, the
  // suite's box.
  std::string plain_box_title;
};

// The launcher's advertisement view: a failed start is told every second; a
// document it cannot reach is told in the system's plain box.
HtmlViewConfig LauncherHtmlViewConfig();

// An advertisement view (the upgrade manager's upgrade and completion pages):
// the advertisement page is the watched page, and every failed navigation
// posts the kept form again to the login page (an empty form when none was
// posted), at most max_reposts times in the view's life. A document it cannot
// reach is told in the system's plain box.
HtmlViewConfig AdViewConfig();
// The dashcam manager's view: an advertisement view whose posts look at the
// view's document first and say what they find in the system's plain box.
HtmlViewConfig DashcamHtmlViewConfig();

// The fields of a form body ("a=1&b=%C7%D1"): names and values decoded
// ("+" a blank), the bytes read as CP949.
std::vector<std::pair<std::string, std::string>> ParseFormBody(const std::string& body);
// The page that posts the fields to `action` by itself, in CP949; every name
// and value is escaped, so that none adds markup, script or a field.
std::string MakeFormPostPage(const std::string& action, const std::vector<std::pair<std::string, std::string>>& fields);
// Text escaped for an HTML attribute or text node.
std::string HtmlEscape(const std::string& text);

// The browser of the process's views, from the web view module in the
// program folder, loaded by the first call (on the window thread); nullptr
// with the reason in `why` when the module is missing, cannot be loaded or is
// not ours. A failed load is tried again by the next call.
std::unique_ptr<WebBrowser> MakeWebBrowser(WebBrowserEvents* events, wxWindow* parent, std::string* why);

class CVMHtmlView : public wxPanel, private WebBrowserEvents {
 public:
  explicit CVMHtmlView(const HtmlViewConfig& config = HtmlViewConfig());
  ~CVMHtmlView() override;
  // A hidden child of the parent; the parent sizes and shows it. False when
  // no browser could be made: the panel then stays a hidden, empty child.
  bool Create(wxWindow* parent, int id, const wxRect& rect = wxRect());
  // A view without its browser is never shown.
  bool Show(bool show = true) override;

  void OpenPage(const std::string& url);
  // Navigate2 (url, flags): the same navigation without hiding or watching.
  void Navigate2(const std::string& url, int32_t flags = 2);
  // Posts the form body to the login page (or to `url`).
  void NavigatePost(const std::string& body);
  void NavigatePost(const std::string& url, int32_t flags, const std::string& body);
  void StopAndHide();
  // The id of the current document's body ("" when none).
  std::string GetBodyId();
  // Whether files dropped on the view reach the page.
  void SetRegisterAsDropTarget(bool on);
  bool RegisterAsDropTarget() const { return drop_target_; }

  bool PagePending() const { return page_pending_ != 0; }
  // Navigation errors, counted up to kMaxErrorCount.
  static constexpr int32_t kMaxErrorCount = 21;
  int32_t ErrorCount() const { return error_count_; }
  bool FailedStartTimerRunning() const { return failed_start_timer_.IsRunning(); }
  bool LoadTimerRunning() const { return load_timer_.IsRunning(); }
  // For tests: a shorter bound on a page's load.
  void SetLoadTimeoutForTesting(uint32_t ms) { config_.load_timeout_ms = ms; }
  int32_t RepostCount() const { return repost_count_; }
  const std::string& KeptFormBody() const { return kept_body_; }
  int SwallowedKeys() const { return swallowed_keys_; }
  bool LoadFailed() const { return load_failed_; }
  std::string WatchedUrl() const { return WebHost() + config_.watched_path; }
  bool IsWatched(const std::string& url) const;
  std::string LoginUrl() const { return WebHost() + config_.login_path; }
  // The browser (nullptr without the module).
  WebBrowser* Browser() const { return browser_.get(); }
  // Runs `watch` with the address of every page the browser reports loaded,
  // just before the view handles it.
  void WatchLoads(std::function<void(const std::string& url)> watch) { load_watchers_.push_back(std::move(watch)); }
  // Broker calls of the web host's pages that were carried out.
  int BrokerCalls() const { return broker_calls_; }

  // The events of the browser, also reached from the tests.
  void OnDocumentComplete(const std::string& url);
  // Returns whether the browser may go on with its own error handling.
  bool OnNavigateError(const std::string& url);
  // A message of the page to the view's script handler.
  void OnPageMessage(const std::string& message);

 private:
  std::string WebHost() const;
  void OnBrowserLoaded(const std::string& url, int status) override;
  void OnBrowserError(const std::string& url, bool cancelled) override;
  void OnBrowserMessage(const std::string& message) override { OnPageMessage(message); }
  void OnBrowserKey() override { ++swallowed_keys_; }
  bool BrowserTakesDrops() const override { return drop_target_; }
  void OnBrowserProcessEnded(BrowserProcessEnd why) override;
  void OnBodyClick(const std::string& id);
  void OnBrokerCall(const BrokerCall& call);
  void InstallHooks();
  void StartLoadTimer();
  // The form post's look at the view's document (check_document_on_post).
  void CheckDocument();
  // Says that the document could not be reached, in the box the view's
  // program gives such notices in.
  void TellDocumentError(const std::string& text);
  void OnLoadTimeout();
  void TellGaveUp();

  HtmlViewConfig config_;
  std::unique_ptr<WebBrowser> browser_;
  std::vector<std::function<void(const std::string&)>> load_watchers_;
  std::string kept_body_;
  bool posted_ = false;
  int32_t page_pending_ = 0;
  int32_t repost_count_ = 0;
  int32_t error_count_ = 0;
  // A post again waits on the window's queue: one failed load may be told
  // twice (the view's own bound and the browser's error), and only one post
  // again answers it; a page or post opened meanwhile drops it.
  bool repost_queued_ = false;
  bool stopping_failed_load_ = false;
  uint32_t navigation_ = 0;
  static constexpr int kFailedStartTimer = 1766;
  wxTimer failed_start_timer_{this, kFailedStartTimer};
  static constexpr int kLoadTimer = 1767;
  wxTimer load_timer_{this, kLoadTimer};
  int swallowed_keys_ = 0;
  bool load_failed_ = false;  // the current navigation failed
  bool timed_out_ = false;    // ... by the view's bound: the view gave up on it
  bool drop_target_ = true;
  bool hooks_ = false;
  std::unique_ptr<DownloadBrokerBridge> broker_;
  int broker_calls_ = 0;
  const std::string broker_key_;  // what the web host's top frame signs its calls with
};

}  // namespace velor::ui
