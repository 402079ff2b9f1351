#include "common/ui/VMHtmlView.h"

#include <dlfcn.h>
#include <wx/sizer.h>

#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/ServerTable.h"
#include "common/ui/DownloadBrokerBridge.h"
#include "common/ui/HyperLink.h"

namespace velor::ui {

wxDEFINE_EVENT(EVT_HTMLVIEW_READY, wxCommandEvent);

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

// The few WebKitGTK and GTK calls wx does not offer, found in the libraries
// the web view has loaded already.
template <class F>
F Symbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

int MainResourceStatus(wxWebView* browser) {
  using GetResource = void* (*)(void*);
  using GetStatus = unsigned (*)(void*);
  static const auto main_resource = Symbol<GetResource>("webkit_web_view_get_main_resource");
  static const auto response_of = Symbol<GetResource>("webkit_web_resource_get_response");
  static const auto status_of = Symbol<GetStatus>("webkit_uri_response_get_status_code");
  void* native = browser ? browser->GetNativeBackend() : nullptr;
  if (!native || !main_resource || !response_of || !status_of) return 0;
  void* resource = main_resource(native);
  void* response = resource ? response_of(resource) : nullptr;
  return response ? static_cast<int>(status_of(response)) : 0;
}

using DragHandler = int (*)(void* widget, void* context, int x, int y, unsigned time, void* data);

int RefuseDragMotion(void*, void* context, int, int, unsigned time, void* data) {
  if (static_cast<CVMHtmlView*>(data)->RegisterAsDropTarget()) return 0;
  using DragStatus = void (*)(void*, int, unsigned);
  static const auto drag_status = Symbol<DragStatus>("gdk_drag_status");
  if (drag_status) drag_status(context, 0, time);
  return 1;  // handled: the page never sees the drag
}

int RefuseDrop(void*, void* context, int, int, unsigned time, void* data) {
  if (static_cast<CVMHtmlView*>(data)->RegisterAsDropTarget()) return 0;
  using DragFinish = void (*)(void*, int, int, unsigned);
  static const auto drag_finish = Symbol<DragFinish>("gtk_drag_finish");
  if (drag_finish) drag_finish(context, 0, 0, time);
  return 1;
}

void ConnectDragFilter(wxWebView* browser, CVMHtmlView* view) {
  using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
  static const auto connect = Symbol<Connect>("g_signal_connect_data");
  void* native = browser->GetNativeBackend();
  if (!connect || !native) return;
  connect(native, "drag-motion", reinterpret_cast<void (*)()>(&RefuseDragMotion), view, nullptr, 0);
  connect(native, "drag-drop", reinterpret_cast<void (*)()>(&RefuseDrop), view, nullptr, 0);
}

// Every GLib signal handler of `instance` that was connected with `data`.
void DisconnectByData(void* instance, void* data) {
  // g_signal_handlers_disconnect_matched (instance, G_SIGNAL_MATCH_DATA, ...)
  using DisconnectMatched = unsigned (*)(void*, int, unsigned, unsigned, void*, void*, void*);
  static const auto disconnect = Symbol<DisconnectMatched>("g_signal_handlers_disconnect_matched");
  constexpr int kMatchData = 1 << 4;
  if (disconnect && instance) disconnect(instance, kMatchData, 0, 0, nullptr, nullptr, data);
}

// The browser's content manager, where the page's script messages arrive.
void* ContentManager(wxWebView* browser) {
  using GetManager = void* (*)(void*);
  static const auto manager_of = Symbol<GetManager>("webkit_web_view_get_user_content_manager");
  void* native = browser ? browser->GetNativeBackend() : nullptr;
  return native && manager_of ? manager_of(native) : nullptr;
}

// The page's message as text (a JavaScript value turned into a string).
std::string MessageText(void* js_result) {
  using GetValue = void* (*)(void*);
  using ToString = char* (*)(void*);
  using Free = void (*)(void*);
  static const auto value_of = Symbol<GetValue>("webkit_javascript_result_get_js_value");
  static const auto to_string = Symbol<ToString>("jsc_value_to_string");
  static const auto g_free = Symbol<Free>("g_free");
  void* value = js_result && value_of ? value_of(js_result) : nullptr;
  char* text = value && to_string ? to_string(value) : nullptr;
  if (!text) return {};
  std::string out(text);
  if (g_free) g_free(text);
  return out;
}

void ReceiveScriptMessage(void*, void* js_result, void* data) {
  static_cast<CVMHtmlView*>(data)->OnPageMessage(MessageText(js_result));
}

// The page's messages reach the view through a handler of the content
// manager registered here, not through wx: wx makes the handler known to
// the page by running a script and waiting for it in a nested event loop,
// in which a timer or a click could destroy the view being created.
bool RegisterMessageHandler(wxWebView* browser, CVMHtmlView* view) {
  using Register = int (*)(void*, const char*);
  using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
  static const auto register_handler = Symbol<Register>("webkit_user_content_manager_register_script_message_handler");
  static const auto connect = Symbol<Connect>("g_signal_connect_data");
  void* manager = ContentManager(browser);
  if (!manager || !register_handler || !connect) return false;
  // Appended rather than concatenated: GCC 12 sees a false out-of-bounds copy
  // in the inlined operator+ (a -Werror build stops on it).
  std::string signal = "script-message-received::";
  signal += kHandlerName;
  connect(manager, signal.c_str(), reinterpret_cast<void (*)()>(&ReceiveScriptMessage), view, nullptr, 0);
  return register_handler(manager, kHandlerName) != 0;
}

void UnregisterMessageHandler(wxWebView* browser) {
  using Unregister = void (*)(void*, const char*);
  static const auto unregister_handler =
      Symbol<Unregister>("webkit_user_content_manager_unregister_script_message_handler");
  if (void* manager = ContentManager(browser); manager && unregister_handler) unregister_handler(manager, kHandlerName);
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

HtmlViewConfig DashcamHtmlViewConfig() {
  HtmlViewConfig c;
  c.repost_without_form = true;
  return c;
}

// ---------------------------------------------------------------------------

CVMHtmlView::CVMHtmlView(const HtmlViewConfig& config) : config_(config), broker_key_(NewBrokerKey()) {}

CVMHtmlView::~CVMHtmlView() {
  // The browser is one of this panel's children and goes after this object,
  // and WebKit keeps its web view and content manager alive a while longer
  // for its own processes. Nothing it reports from here on (a load that ends
  // or fails, a page's message, a drag) may reach this object or the wx
  // browser: stop the page, take back the script hooks, and cut every link
  // from the browser's events and signals to us.
  if (browser_ == nullptr) return;
  browser_->Unbind(wxEVT_WEBVIEW_LOADED, &CVMHtmlView::OnLoaded, this);
  browser_->Unbind(wxEVT_WEBVIEW_ERROR, &CVMHtmlView::OnError, this);
  browser_->Unbind(wxEVT_KEY_DOWN, &CVMHtmlView::OnBrowserKey, this);
  DisconnectByData(browser_->GetNativeBackend(), this);
  if (hooks_) UnregisterMessageHandler(browser_);
  DisconnectByData(ContentManager(browser_), this);
  browser_->RemoveAllUserScripts();
  browser_->Stop();
  hooks_ = false;
}

void CVMHtmlView::OnBrowserKey(wxKeyEvent&) { ++swallowed_keys_; }

bool CVMHtmlView::Create(wxWindow* parent, int id, const wxRect& rect) {
  if (!wxPanel::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE | wxTAB_TRAVERSAL)) return false;
  Hide();
  browser_ = wxWebView::New(this, wxID_ANY, wxWebViewDefaultURLStr, wxDefaultPosition, rect.GetSize());
  if (browser_ == nullptr) return false;
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(browser_, 1, wxEXPAND);
  SetSizer(sizer);
  browser_->EnableContextMenu(false);
  browser_->EnableAccessToDevTools(false);
  browser_->Bind(wxEVT_WEBVIEW_LOADED, &CVMHtmlView::OnLoaded, this);
  browser_->Bind(wxEVT_WEBVIEW_ERROR, &CVMHtmlView::OnError, this);
  // The locked view: no key reaches the page (refresh, function keys,
  // typing, Alt+F4), no right button.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent&) { ++swallowed_keys_; });
  browser_->Bind(wxEVT_KEY_DOWN, &CVMHtmlView::OnBrowserKey, this);
  browser_->Bind(wxEVT_CHAR, [](wxKeyEvent&) {});
  browser_->Bind(wxEVT_RIGHT_DOWN, [](wxMouseEvent&) {});
  browser_->Bind(wxEVT_RIGHT_UP, [](wxMouseEvent&) {});
  browser_->Bind(wxEVT_RIGHT_DCLICK, [](wxMouseEvent&) {});
  Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
  InstallHooks();
  ConnectDragFilter(browser_, this);
  return true;
}

void CVMHtmlView::InstallHooks() {
  if (hooks_ || browser_ == nullptr) return;
  hooks_ = RegisterMessageHandler(browser_, this) &&
           browser_->AddUserScript(kClickScript, wxWEBVIEW_INJECT_AT_DOCUMENT_START);
  if (!hooks_) VELOR_LOG("web view: the click hook is not available");
  const std::string origin = WebOrigin(WebHost());
  if (!origin.empty() && !browser_->AddUserScript(wxString::FromUTF8(BrokerUserScript(origin, kHandlerName, broker_key_)),
                                                  wxWEBVIEW_INJECT_AT_DOCUMENT_START))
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
  load_failed_ = false;
  if (browser_) browser_->LoadURL(wxString::FromUTF8(url));
  page_pending_ = 1;
}

void CVMHtmlView::Navigate2(const std::string& url, int32_t) {
  if (browser_) browser_->LoadURL(wxString::FromUTF8(url));
}

void CVMHtmlView::NavigatePost(const std::string& body) { NavigatePost(LoginUrl(), 2, body); }

void CVMHtmlView::NavigatePost(const std::string& url, int32_t, const std::string& body) {
  StopAndHide();
  load_failed_ = false;
  kept_body_ = body;
  posted_ = true;
  // The page posts its form by itself; the fields go out in CP949.
  if (browser_) browser_->SetPage(wxString::FromUTF8(MakeFormPostPage(url, ParseFormBody(body))), "about:blank");
  page_pending_ = 1;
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
  StopAndHide();
  load_failed_ = true;
  VELOR_LOG(text::Format("web view: navigation error %d", repost_count_));
  (void)url;  // may carry a ticket: not logged
  // A view that never posted a form has nothing to post again.
  if (!posted_ && !config_.repost_without_form) return true;
  if (repost_count_ >= config_.max_reposts) return true;  // the browser shows its error page
  ++repost_count_;
  const std::string body = kept_body_;
  const std::string target = LoginUrl();
  CallAfter([this, target, body] { NavigatePost(target, 2, body); });
  return false;
}

void CVMHtmlView::OnLoaded(wxWebViewEvent& e) {
  const std::string url = e.GetURL().utf8_str().data();
  // A page the server answered with an error counts as a failed navigation,
  // as it does for the Windows browser control.
  if (MainResourceStatus(browser_) >= 400) {
    OnNavigateError(url);
    return;
  }
  OnDocumentComplete(url);
}

void CVMHtmlView::OnError(wxWebViewEvent& e) {
  // WebKit reports a load that a new one replaced as cancelled: not an error.
  if (e.GetInt() == wxWEBVIEW_NAV_ERR_USER_CANCELLED) return;
  OnNavigateError(e.GetURL().utf8_str().data());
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
  if (host.empty() || WebOrigin(browser_->GetCurrentURL().utf8_str().data()) != host) {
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
  const wxString reply = wxString::Format("window.__velorBrokerDone && window.__velorBrokerDone(%lld, %d)",
                                          static_cast<long long>(call.call_id), success);
  CallAfter([this, reply] {
    if (browser_) browser_->RunScript(reply);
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

std::string CVMHtmlView::GetBodyId() {
  if (browser_ == nullptr) {
    ShowMessageBox(0, "error get document");
    return "";
  }
  wxString result;
  if (!browser_->RunScript("document.body ? String(document.body.id || '') : ''", &result)) return "";
  return result.utf8_str().data();
}

void CVMHtmlView::SetRegisterAsDropTarget(bool on) { drop_target_ = on; }

}  // namespace velor::ui
