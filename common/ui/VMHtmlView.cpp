#include "common/ui/VMHtmlView.h"

#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/ServerTable.h"
#include "common/ui/DownloadBrokerBridge.h"
#include "common/ui/HyperLink.h"

namespace velor::ui {

wxDEFINE_EVENT(EVT_HTMLVIEW_READY, wxCommandEvent);
wxDEFINE_EVENT(EVT_HTMLVIEW_GAVE_UP, wxCommandEvent);

namespace {

constexpr const char* kHandlerName = "velorview";

// A click into the page reports the body's id (a page that wants to be
// clickable keeps its link target there).
constexpr const char* kClickScript =
    "document.addEventListener('mousedown', function (e) {"
    "  if (e.button !== 0) return;"
    "  var id = document.body ? String(document.body.id || '') : '';"
    "  window.webkit.messageHandlers.velorview.postMessage(id);"
    "}, true);"
    // The locked view: no key reaches the page (WebKit takes them before wx).
    "['keydown', 'keypress', 'keyup'].forEach(function (t) {"
    "  document.addEventListener(t, function (e) { e.preventDefault(); e.stopImmediatePropagation(); }, true);"
    "});";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FormDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseFormBody(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const std::string& part : text::Split(body, '&')) {
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    const std::string name = FormDecode(part.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : FormDecode(part.substr(eq + 1));
    fields.emplace_back(text::Cp949ToUtf8(name), text::Cp949ToUtf8(value));
  }
  return fields;
}

std::string HtmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': break;
      default: out += c;
    }
  }
  return out;
}

std::string MakeFormPostPage(const std::string& action,
                             const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
      // A field named "submit" must not stand in for the form's own submit.
      "<body onload=\"HTMLFormElement.prototype.submit.call(document.forms[0])\">"
      "<form method=\"post\" accept-charset=\"EUC-KR\" enctype=\"application/x-www-form-urlencoded\" action=\"" +
      HtmlEscape(action) + "\">";
  for (const auto& [name, value] : fields)
    page += "<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" + HtmlEscape(value) + "\">";
  page += "</form></body></html>";
  return page;
}

HtmlViewConfig LauncherHtmlViewConfig() {
  HtmlViewConfig c;
  c.notify_failed_start = true;
  c.plain_box_title = "Startdeck";
  return c;
}

HtmlViewConfig AdViewConfig() {
  HtmlViewConfig c;
  c.repost_without_form = true;
  c.plain_box_title = "Mapwright";
  return c;
}

HtmlViewConfig DashcamHtmlViewConfig() {
  HtmlViewConfig c = AdViewConfig();
  c.check_document_on_post = true;
  c.plain_box_title = "Camwarden";
  return c;
}

// ---------------------------------------------------------------------------

CVMHtmlView::CVMHtmlView(const HtmlViewConfig& config) : config_(config), broker_key_(NewBrokerKey()) {
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    VELOR_LOG("web view: the page could not be opened; the window is told so");
    if (wxWindow* parent = GetParent()) {
      wxCommandEvent ready(EVT_HTMLVIEW_READY, GetId());  // an empty text: no page
      ready.SetEventObject(this);
      parent->GetEventHandler()->SafelyProcessEvent(ready);
    }
  }, kFailedStartTimer);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnLoadTimeout(); }, kLoadTimer);
}

CVMHtmlView::~CVMHtmlView() {
  failed_start_timer_.Stop();
  load_timer_.Stop();
  // The browser's window is one of this panel's children and goes after this
  // object: the browser cuts its links to us first.
  browser_.reset();
}

bool CVMHtmlView::Show(bool show) { return wxPanel::Show(show && browser_ != nullptr); }

bool CVMHtmlView::Create(wxWindow* parent, int id, const wxRect& rect) {
  if (!wxPanel::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE | wxTAB_TRAVERSAL)) return false;
  Hide();
  std::string why;
  browser_ = MakeWebBrowser(this, this, &why);
  if (browser_ == nullptr) {
    VELOR_LOG("web view: no browser, the view stays empty: " + why);
    return false;
  }
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(browser_->Window(), 1, wxEXPAND);
  SetSizer(sizer);
  // The locked view: no key reaches the page (the browser swallows its own).
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent&) { ++swallowed_keys_; });
  Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
  InstallHooks();
  return true;
}

void CVMHtmlView::InstallHooks() {
  if (hooks_ || browser_ == nullptr) return;
  hooks_ = browser_->AddMessageHandler(kHandlerName) && browser_->AddUserScript(kClickScript);
  if (!hooks_) VELOR_LOG("web view: the click hook is not available");
  const std::string origin = WebOrigin(WebHost());
  if (!origin.empty() && !browser_->AddUserScript(BrokerUserScript(origin, kHandlerName, broker_key_)))
    VELOR_LOG("web view: the download broker cannot be offered");
}

std::string CVMHtmlView::WebHost() const {
  std::string host = config_.web_host.empty() ? ServerTable::Current().WebHost() : config_.web_host;
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

void CVMHtmlView::StopAndHide() {
  if (browser_) browser_->Stop();
  Hide();
}

void CVMHtmlView::OpenPage(const std::string& url) {
  StopAndHide();
  ++navigation_;
  repost_queued_ = false;
  load_failed_ = false;
  timed_out_ = false;
  page_pending_ = 1;
  if (browser_) {
    browser_->LoadUrl(url);
    StartLoadTimer();
  } else if (config_.notify_failed_start && !failed_start_timer_.IsRunning()) {
    failed_start_timer_.Start(1000);
  }
}

void CVMHtmlView::Navigate2(const std::string& url, int32_t) {
  timed_out_ = false;
  if (browser_) browser_->LoadUrl(url);
}

void CVMHtmlView::NavigatePost(const std::string& body) { NavigatePost(LoginUrl(), 2, body); }

void CVMHtmlView::NavigatePost(const std::string& url, int32_t, const std::string& body) {
  StopAndHide();
  ++navigation_;
  repost_queued_ = false;
  load_failed_ = false;
  timed_out_ = false;
  kept_body_ = body;
  posted_ = true;
  // Looked at before the form's page replaces it, while no load of the
  // view's is under way.
  if (config_.check_document_on_post) CheckDocument();
  // The page posts its form by itself; the fields go out in CP949.
  if (browser_) {
    browser_->SetPage(MakeFormPostPage(url, ParseFormBody(body)), "about:blank");
    StartLoadTimer();
  }
  page_pending_ = 1;
}

void CVMHtmlView::StartLoadTimer() {
  if (config_.load_timeout_ms > 0) load_timer_.StartOnce(static_cast<int>(config_.load_timeout_ms));
}

void CVMHtmlView::OnLoadTimeout() {
  if (page_pending_ == 0) return;
  VELOR_LOG(text::Format("web view: no page within %u ms; the view gives up", config_.load_timeout_ms));
  // A host that takes the request and never answers would hold every post
  // again just as long: the wait ends here, whatever posts are left. Posts
  // again are for pages that come back with an error. The stop is reported
  // as a cancelled load, which is no error of its own.
  stopping_failed_load_ = true;
  StopAndHide();
  stopping_failed_load_ = false;
  load_failed_ = true;
  timed_out_ = true;
  if (error_count_ < kMaxErrorCount) ++error_count_;
  page_pending_ = 0;
  TellGaveUp();
}

void CVMHtmlView::TellGaveUp() {
  wxWindow* parent = GetParent();
  if (parent == nullptr) return;
  wxCommandEvent gave_up(EVT_HTMLVIEW_GAVE_UP, GetId());
  gave_up.SetEventObject(this);
  parent->GetEventHandler()->SafelyProcessEvent(gave_up);
}

void CVMHtmlView::OnDocumentComplete(const std::string& url) {
  if (!IsWatched(url)) return;
  // WebKit completes its own error page too: that is no page to show.
  if (load_failed_) return;
  page_pending_ = 0;
  if (wxWindow* parent = GetParent()) {
    wxCommandEvent ready(EVT_HTMLVIEW_READY, GetId());
    ready.SetEventObject(this);
    ready.SetString(wxString::FromUTF8(url));  // the request text, as the parent checks it
    parent->GetEventHandler()->SafelyProcessEvent(ready);
  }
}

bool CVMHtmlView::OnNavigateError(const std::string& url) {
  load_timer_.Stop();
  // The same load told again: by the browser after the view's own bound, or
  // from inside the stop below.
  if (repost_queued_ || stopping_failed_load_) return false;
  // A load the view gave up on (its bound ran out) that fails late: the
  // parent was told already, and nothing is posted again.
  if (timed_out_) return true;
  stopping_failed_load_ = true;
  StopAndHide();
  stopping_failed_load_ = false;
  load_failed_ = true;
  if (error_count_ < kMaxErrorCount) ++error_count_;
  VELOR_LOG(text::Format("web view: navigation error %d", repost_count_));
  (void)url;  // may carry a ticket: not logged
  // A view that never posted a form has nothing to post again.
  if ((!posted_ && !config_.repost_without_form) || repost_count_ >= config_.max_reposts) {
    // The browser shows its error page in the hidden view: the parent is
    // told that nothing more comes.
    page_pending_ = 0;
    TellGaveUp();
    return true;
  }
  ++repost_count_;
  const std::string body = kept_body_;
  const std::string target = LoginUrl();
  repost_queued_ = true;
  CallAfter([this, target, body, navigation = navigation_] {
    if (!repost_queued_ || navigation != navigation_) return;
    NavigatePost(target, 2, body);
  });
  return false;
}

void CVMHtmlView::OnBrowserLoaded(const std::string& url, int status) {
  // Without the address: it may carry a ticket.
  VELOR_LOG(text::Format("web view: a page loaded, status %d", status));
  for (const auto& watch : load_watchers_) watch(url);
  // The form's own page (about:blank) is only the way to the answer.
  if (url.rfind("about:", 0) != 0) load_timer_.Stop();
  // A page the server answered with an error counts as a failed navigation,
  // as it does for the Windows browser control.
  if (status >= 400) {
    OnNavigateError(url);
    return;
  }
  OnDocumentComplete(url);
}

void CVMHtmlView::OnBrowserError(const std::string& url, bool cancelled) {
  // WebKit reports a load that a new one replaced as cancelled: not an error.
  if (cancelled) return;
  OnNavigateError(url);
}

void CVMHtmlView::OnBrowserProcessEnded(BrowserProcessEnd why) {
  // The view shows nothing from here on, and without this line nothing
  // would tell why.
  const char* how = why == BrowserProcessEnd::kCrashed          ? "it crashed"
                    : why == BrowserProcessEnd::kExceededMemory ? "it used too much memory"
                                                                : "it was ended";
  VELOR_LOG(std::string("web view: the browser's web process ended (") + how + "); the page is gone");
}

void CVMHtmlView::OnPageMessage(const std::string& message) {
  if (auto call = ParseBrokerMessage(message)) {
    OnBrokerCall(*call);
    return;
  }
  OnBodyClick(message);
}

void CVMHtmlView::OnBrokerCall(const BrokerCall& call) {
  // Only the web host's own pages reach the broker; the script offers it
  // only to their top frame, the page now shown must still be one of them,
  // and the call must come from that frame: any frame can post to the
  // handler, only the top frame's script holds the key.
  const std::string host = WebOrigin(WebHost());
  if (host.empty() || browser_ == nullptr || WebOrigin(browser_->CurrentUrl()) != host) {
    VELOR_LOG("web view: download broker call from another origin refused");
    return;
  }
  if (call.key != broker_key_) {
    VELOR_LOG("web view: download broker call from another frame refused");
    return;
  }
  if (!broker_) broker_ = std::make_unique<DownloadBrokerBridge>();
  const int32_t success = broker_->Call(call);
  ++broker_calls_;
  const std::string reply = text::Format("window.__velorBrokerDone && window.__velorBrokerDone(%lld, %d)",
                                         static_cast<long long>(call.call_id), success);
  CallAfter([this, reply] {
    if (browser_) browser_->RunScript(reply, nullptr);
  });
}

bool CVMHtmlView::IsWatched(const std::string& url) const {
  if (config_.is_watched) return config_.is_watched(url);
  return url.find(WatchedUrl()) != std::string::npos;
}

void CVMHtmlView::OnBodyClick(const std::string& id) {
  if (id.empty() || !config_.open_body_links) return;
  // Only web addresses open, and only with the desktop's browser.
  OpenWebUrlOrReport(id);
}

void CVMHtmlView::CheckDocument() {
  std::string kind;
  if (browser_ == nullptr ||
      !browser_->RunScript("document ? String(document instanceof HTMLDocument) : ''", &kind) || kind.empty()) {
    TellDocumentError("error get document");
  } else if (kind != "true") {
    TellDocumentError("error get document interface");
  }
}

void CVMHtmlView::TellDocumentError(const std::string& text) {
  VELOR_LOG("web view: " + text);
  if (config_.plain_box_title.empty()) {
    ShowMessageBox(0, text);
    return;
  }
  wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(config_.plain_box_title), wxOK,
               wxGetTopLevelParent(this));
}

std::string CVMHtmlView::GetBodyId() {
  if (browser_ == nullptr) {
    TellDocumentError("error get document");
    return "";
  }
  std::string result;
  if (!browser_->RunScript("document.body ? String(document.body.id || '') : ''", &result)) return "";
  return result;
}

void CVMHtmlView::SetRegisterAsDropTarget(bool on) { drop_target_ = on; }

}  // namespace velor::ui
