// The web view module (libVelorWebView.so): the suite's browser on wxWebView
// and WebKitGTK, the only code of the suite that links them (WebBrowser.h).
#include <dlfcn.h>
#include <wx/webview.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "common/ui/WebBrowser.h"

namespace velor::ui {
namespace {

// The scope WebKitGTK's and GTK's functions are looked up in: this module's
// own and its libraries'. The module is loaded with RTLD_LOCAL, so they are
// not in the program's global scope.
void* ModuleScope() {
  static void* const scope = [] {
    Dl_info info{};
    static const char here = 0;
    if (dladdr(&here, &info) == 0 || info.dli_fname == nullptr) return RTLD_DEFAULT;
    void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    return self ? self : RTLD_DEFAULT;
  }();
  return scope;
}

// The few WebKitGTK and GTK calls wx does not offer, found in the libraries
// the web view has loaded already.
template <class F>
F Symbol(const char* name) {
  return reinterpret_cast<F>(dlsym(ModuleScope(), name));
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

using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);

// Every GLib signal handler of `instance` that was connected with `data`.
void DisconnectByData(void* instance, void* data) {
  // g_signal_handlers_disconnect_matched (instance, G_SIGNAL_MATCH_DATA, ...)
  using DisconnectMatched = unsigned (*)(void*, int, unsigned, unsigned, void*, void*, void*);
  static const auto disconnect = Symbol<DisconnectMatched>("g_signal_handlers_disconnect_matched");
  constexpr int kMatchData = 1 << 4;
  if (disconnect && instance) disconnect(instance, kMatchData, 0, 0, nullptr, nullptr, data);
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

// The page is painted by the processor, as every other widget of the
// window. Where the display offers OpenGL, WebKit otherwise hands its frames
// to GTK as GL textures, and GTK 3 then paints the whole top-level window
// through GL: an area that another window (a dialog, another program's
// window) had covered came back with the window's own paint but without the
// page's, and stayed so until the whole window was painted again. The
// suite's pages are still pictures and text, which need no GPU.
void PaintWithTheProcessor(void* web_view) {
  using GetSettings = void* (*)(void*);
  using GetPolicy = int (*)(void*);
  using SetPolicy = void (*)(void*, int);
  static const auto settings_of = Symbol<GetSettings>("webkit_web_view_get_settings");
  static const auto policy_of = Symbol<GetPolicy>("webkit_settings_get_hardware_acceleration_policy");
  static const auto set_policy = Symbol<SetPolicy>("webkit_settings_set_hardware_acceleration_policy");
  void* settings = web_view && settings_of ? settings_of(web_view) : nullptr;
  constexpr int kNever = 2;  // WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
  if (!settings || !set_policy || (policy_of && policy_of(settings) == kNever)) return;
  set_policy(settings, kNever);
}

// wx loads its first page (about:blank) inside the call that makes the view,
// and that load starts WebKit's web content process. Where the display
// offers OpenGL a new view's policy is "always": the process starts with
// its page in WebKit's compositing mode, and a policy set once wx returns
// reaches it as a change it must leave that mode for. A view shown while it
// left it (Mapwright shows its advertisement in the same call as its
// navigation, not once the page has come) sent it its size, which met a
// drawing area half torn down: the process died on a null pointer, and the
// view stayed white with nothing asked of the host. The policy is therefore
// set on the view as soon as it exists: when GTK gives it its parent, which
// wx does before that first load.
class ProcessorPaintingFromTheStart {
 public:
  ProcessorPaintingFromTheStart() {
    using Lookup = unsigned (*)(const char*, unsigned long);
    using TypeOf = unsigned long (*)();
    using AddHook = unsigned long (*)(unsigned, uint32_t, EmissionHook, void*, void (*)(void*));
    static const auto lookup = Symbol<Lookup>("g_signal_lookup");
    static const auto widget_type = Symbol<TypeOf>("gtk_widget_get_type");
    static const auto add_hook = Symbol<AddHook>("g_signal_add_emission_hook");
    if (!lookup || !widget_type || !add_hook) return;
    signal_ = lookup("parent-set", widget_type());
    if (signal_ != 0) hook_ = add_hook(signal_, 0, &OnParentSet, nullptr, nullptr);
  }
  ~ProcessorPaintingFromTheStart() {
    using RemoveHook = void (*)(unsigned, unsigned long);
    static const auto remove_hook = Symbol<RemoveHook>("g_signal_remove_emission_hook");
    if (hook_ != 0 && remove_hook) remove_hook(signal_, hook_);
  }
  ProcessorPaintingFromTheStart(const ProcessorPaintingFromTheStart&) = delete;
  ProcessorPaintingFromTheStart& operator=(const ProcessorPaintingFromTheStart&) = delete;

 private:
  // GSignalEmissionHook: the instance is the first of the values.
  using EmissionHook = int (*)(void* hint, unsigned n_values, const void* values, void* data);

  static int OnParentSet(void*, unsigned n_values, const void* values, void*) {
    using GetObject = void* (*)(const void*);
    using TypeOf = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    static const auto object_of = Symbol<GetObject>("g_value_get_object");
    static const auto web_view_type = Symbol<TypeOf>("webkit_web_view_get_type");
    static const auto is_a = Symbol<IsA>("g_type_check_instance_is_a");
    void* widget = n_values > 0 && object_of ? object_of(values) : nullptr;
    if (widget && web_view_type && is_a && is_a(widget, web_view_type())) PaintWithTheProcessor(widget);
    return 1;  // stays until the view is made
  }

  unsigned signal_ = 0;
  unsigned long hook_ = 0;
};

class WxWebBrowser final : public WebBrowser {
 public:
  WxWebBrowser(WebBrowserEvents* events, wxWebView* view) : events_(events), view_(view) {
    view_->EnableContextMenu(false);
    view_->EnableAccessToDevTools(false);
    view_->Bind(wxEVT_WEBVIEW_LOADED, &WxWebBrowser::OnLoaded, this);
    // The locked view: no key reaches the page (refresh, function keys,
    // typing, Alt+F4), no right button.
    view_->Bind(wxEVT_KEY_DOWN, &WxWebBrowser::OnKey, this);
    view_->Bind(wxEVT_CHAR, [](wxKeyEvent&) {});
    view_->Bind(wxEVT_RIGHT_DOWN, [](wxMouseEvent&) {});
    view_->Bind(wxEVT_RIGHT_UP, [](wxMouseEvent&) {});
    view_->Bind(wxEVT_RIGHT_DCLICK, [](wxMouseEvent&) {});
    ConnectSignals();
    UseSoftwarePainting();
  }

  ~WxWebBrowser() override {
    // WebKit keeps its web view and content manager alive a while longer for
    // its own processes. Nothing it reports from here on (a load that ends
    // or fails, a page's message, a drag) may reach the owner: stop the
    // page, take back the script hooks, and cut every link from the
    // browser's events and signals.
    view_->Unbind(wxEVT_WEBVIEW_LOADED, &WxWebBrowser::OnLoaded, this);
    view_->Unbind(wxEVT_KEY_DOWN, &WxWebBrowser::OnKey, this);
    DisconnectByData(view_->GetNativeBackend(), this);
    if (void* manager = ContentManager()) {
      using Unregister = void (*)(void*, const char*);
      static const auto unregister_handler =
          Symbol<Unregister>("webkit_user_content_manager_unregister_script_message_handler");
      if (unregister_handler)
        for (const std::string& name : handlers_) unregister_handler(manager, name.c_str());
      DisconnectByData(manager, this);
    }
    view_->RemoveAllUserScripts();
    view_->Stop();
  }

  wxWindow* Window() const override { return view_; }
  void LoadUrl(const std::string& url) override { view_->LoadURL(wxString::FromUTF8(url)); }
  void SetPage(const std::string& html, const std::string& base_url) override {
    view_->SetPage(wxString::FromUTF8(html), wxString::FromUTF8(base_url));
  }
  void Stop() override { view_->Stop(); }
  std::string CurrentUrl() const override { return view_->GetCurrentURL().utf8_str().data(); }

  bool RunScript(const std::string& script, std::string* result) override {
    wxString out;
    if (!view_->RunScript(wxString::FromUTF8(script), result ? &out : nullptr)) return false;
    if (result) *result = out.utf8_str().data();
    return true;
  }

  bool AddUserScript(const std::string& script) override {
    return view_->AddUserScript(wxString::FromUTF8(script), wxWEBVIEW_INJECT_AT_DOCUMENT_START);
  }

  // The page's messages reach the owner through a handler of the content
  // manager registered here, not through wx: wx makes the handler known to
  // the page by running a script and waiting for it in a nested event loop,
  // in which a timer or a click could destroy the view being created.
  bool AddMessageHandler(const std::string& name) override {
    using Register = int (*)(void*, const char*);
    static const auto register_handler =
        Symbol<Register>("webkit_user_content_manager_register_script_message_handler");
    static const auto connect = Symbol<Connect>("g_signal_connect_data");
    void* manager = ContentManager();
    if (!manager || !register_handler || !connect) return false;
    // Appended rather than concatenated: GCC 12 sees a false out-of-bounds copy
    // in the inlined operator+ (a -Werror build stops on it).
    std::string signal = "script-message-received::";
    signal += name;
    connect(manager, signal.c_str(), reinterpret_cast<void (*)()>(&ReceiveScriptMessage), this, nullptr, 0);
    if (register_handler(manager, name.c_str()) == 0) return false;
    handlers_.push_back(name);
    return true;
  }

 private:
  void OnLoaded(wxWebViewEvent& e) { events_->OnBrowserLoaded(e.GetURL().utf8_str().data(), MainResourceStatus(view_)); }
  void OnKey(wxKeyEvent&) { events_->OnBrowserKey(); }

  // The browser's content manager, where the page's script messages arrive.
  void* ContentManager() const {
    using GetManager = void* (*)(void*);
    static const auto manager_of = Symbol<GetManager>("webkit_web_view_get_user_content_manager");
    void* native = view_->GetNativeBackend();
    return native && manager_of ? manager_of(native) : nullptr;
  }

  static void ReceiveScriptMessage(void*, void* js_result, void* data) {
    auto* self = static_cast<WxWebBrowser*>(data);
    self->events_->OnBrowserMessage(MessageText(js_result));
  }

  using DragHandler = int (*)(void* widget, void* context, int x, int y, unsigned time, void* data);

  static int RefuseDragMotion(void*, void* context, int, int, unsigned time, void* data) {
    if (static_cast<WxWebBrowser*>(data)->events_->BrowserTakesDrops()) return 0;
    using DragStatus = void (*)(void*, int, unsigned);
    static const auto drag_status = Symbol<DragStatus>("gdk_drag_status");
    if (drag_status) drag_status(context, 0, time);
    return 1;  // handled: the page never sees the drag
  }

  static int RefuseDrop(void*, void* context, int, int, unsigned time, void* data) {
    if (static_cast<WxWebBrowser*>(data)->events_->BrowserTakesDrops()) return 0;
    using DragFinish = void (*)(void*, int, int, unsigned);
    static const auto drag_finish = Symbol<DragFinish>("gtk_drag_finish");
    if (drag_finish) drag_finish(context, 0, 0, time);
    return 1;
  }

  // A failed load is taken from WebKit itself, not from wx: wx knows
  // WebKit's "cancelled" error (a load stopped or replaced by the next) only
  // under an older name and calls it some other error, and the owner then
  // posted again for a load it had stopped itself. A load reported as
  // stopped is no failure of the page.
  using LoadFailedHandler = int (*)(void* web_view, int load_event, const char* uri, const void* error, void* data);

  static int OnLoadFailed(void*, int, const char* uri, const void* error, void* data) {
    struct GErrorView {  // GLib's GError
      uint32_t domain;
      int code;
      const char* message;
    };
    using Quark = uint32_t (*)();
    static const auto network_error = Symbol<Quark>("webkit_network_error_quark");
    constexpr int kNetworkErrorCancelled = 302;
    const auto* e = static_cast<const GErrorView*>(error);
    const bool cancelled = e && network_error && e->domain == network_error() && e->code == kNetworkErrorCancelled;
    static_cast<WxWebBrowser*>(data)->events_->OnBrowserError(uri ? uri : "", cancelled);
    return 0;  // WebKit goes on with its own handling
  }

  // Normally done already while wx made the view (PaintWithTheProcessor);
  // this catches a wx that made it some other way.
  void UseSoftwarePainting() { PaintWithTheProcessor(view_->GetNativeBackend()); }

  // WebKit's web content process ended under the page (it crashed, or was
  // ended for its memory): the page is gone, and nothing else reports it.
  using TerminatedHandler = void (*)(void* web_view, int reason, void* data);

  static void OnProcessTerminated(void*, int reason, void* data) {
    // WebKitWebProcessTerminationReason
    constexpr int kCrashed = 0, kExceededMemoryLimit = 1;
    const BrowserProcessEnd why = reason == kCrashed              ? BrowserProcessEnd::kCrashed
                                  : reason == kExceededMemoryLimit ? BrowserProcessEnd::kExceededMemory
                                                                   : BrowserProcessEnd::kEnded;
    static_cast<WxWebBrowser*>(data)->events_->OnBrowserProcessEnded(why);
  }

  void ConnectSignals() {
    static const auto connect = Symbol<Connect>("g_signal_connect_data");
    void* native = view_->GetNativeBackend();
    if (!connect || !native) return;
    connect(native, "load-failed",
            reinterpret_cast<void (*)()>(static_cast<LoadFailedHandler>(&OnLoadFailed)), this, nullptr, 0);
    connect(native, "drag-motion", reinterpret_cast<void (*)()>(static_cast<DragHandler>(&RefuseDragMotion)), this,
            nullptr, 0);
    connect(native, "drag-drop", reinterpret_cast<void (*)()>(static_cast<DragHandler>(&RefuseDrop)), this, nullptr,
            0);
    connect(native, "web-process-terminated",
            reinterpret_cast<void (*)()>(static_cast<TerminatedHandler>(&OnProcessTerminated)), this, nullptr, 0);
  }

  WebBrowserEvents* const events_;
  wxWebView* const view_;
  std::vector<std::string> handlers_;
};

}  // namespace
}  // namespace velor::ui

extern "C" __attribute__((visibility("default"))) int VelorWebViewCreate(uint32_t abi, uint32_t* module_abi,
                                                                         void* events, void* parent, void** browser) {
  using namespace velor::ui;
  if (module_abi) *module_abi = kWebBrowserAbi;
  // Nothing but the numbers is touched before they agree.
  if (abi != kWebBrowserAbi) return kWebViewOtherAbi;
  if (!events || !parent || !browser) return kWebViewNotMade;
  *browser = nullptr;
  auto* owner = static_cast<wxWindow*>(parent);
  wxWebView* view = nullptr;
  {
    const ProcessorPaintingFromTheStart painting;
    view = wxWebView::New(owner, wxID_ANY, wxWebViewDefaultURLStr, wxDefaultPosition, owner->GetClientSize());
  }
  if (view == nullptr) return kWebViewNotMade;
  *browser = static_cast<WebBrowser*>(new WxWebBrowser(static_cast<WebBrowserEvents*>(events), view));
  return kWebViewMade;
}
static_assert(std::is_same_v<decltype(&VelorWebViewCreate), velor::ui::WebViewFactory>,
              "the factory's signature is the loader's");
