// The browser behind CVMHtmlView, and the module that makes it.
//
// wx's web view library pulls in WebKitGTK: more than a hundred shared
// libraries whose relocations and constructors cost a program's start a
// good share of a second. Only the browser needs them, so it lives in a module
// of its own (libVelorWebView.so, in the program folder) that the first view
// of a process loads; the programs and the widget kit link neither.
//
// The module exports one function with C linkage (kWebViewFactory, of type
// WebViewFactory). It makes a browser only for a caller built against the
// same interface and the same wx (kWebBrowserAbi): anything else is refused
// before a wx object or one of these classes crosses.
#pragma once

#include <wx/version.h>

#include <cstdint>
#include <string>

class wxWindow;

namespace velor::ui {

// Raised whenever WebBrowser or WebBrowserEvents change.
constexpr uint32_t kWebBrowserRevision = 2;
constexpr uint32_t kWebBrowserAbi = kWebBrowserRevision << 24 | wxMAJOR_VERSION << 16 | wxMINOR_VERSION << 8 |
                                    wxRELEASE_NUMBER;

constexpr const char* kWebViewModuleFile = "libVelorWebView.so";
constexpr const char* kWebViewFactory = "VelorWebViewCreate";

// Why the browser's content process ended under its page.
enum class BrowserProcessEnd : int {
  kCrashed = 0,
  kExceededMemory = 1,  // ended by the engine for its memory
  kEnded = 2,           // ended on purpose
};

// What the browser reports to its owner, on the window thread.
class WebBrowserEvents {
 public:
  // A page finished loading; `status` is its main resource's HTTP status
  // (0 when there is none, as for a page set from text).
  virtual void OnBrowserLoaded(const std::string& url, int status) = 0;
  // A navigation failed; `cancelled` when a newer load replaced it.
  virtual void OnBrowserError(const std::string& url, bool cancelled) = 0;
  // A page posted text to the browser's message handler.
  virtual void OnBrowserMessage(const std::string& message) = 0;
  // A key reached the browser's window (it goes no further).
  virtual void OnBrowserKey() = 0;
  // Whether files dragged onto the browser may reach the page.
  virtual bool BrowserTakesDrops() const = 0;
  // The process that ran the page ended: the page is gone and shows nothing
  // until the next load (which starts another).
  virtual void OnBrowserProcessEnded(BrowserProcessEnd why) = 0;

 protected:
  ~WebBrowserEvents() = default;
};

// A locked browser: no context menu, no developer tools, no key and no right
// button reach the page through wx.
class WebBrowser {
 public:
  // Stops the page and cuts every link from the browser's events and signals
  // to its owner; the browser's window stays a child of its parent, which
  // destroys it.
  virtual ~WebBrowser() = default;

  // The browser's window, a child of the parent it was made in.
  virtual wxWindow* Window() const = 0;
  virtual void LoadUrl(const std::string& url) = 0;
  // Shows `html` as the document of `base_url`.
  virtual void SetPage(const std::string& html, const std::string& base_url) = 0;
  virtual void Stop() = 0;
  virtual std::string CurrentUrl() const = 0;
  // Runs a script in the page; with `result`, waits for its value as text.
  // False when it failed.
  virtual bool RunScript(const std::string& script, std::string* result) = 0;
  // A script every page of the top frame runs before its own.
  virtual bool AddUserScript(const std::string& script) = 0;
  // window.webkit.messageHandlers.<name>.postMessage(text) in a page reaches
  // OnBrowserMessage.
  virtual bool AddMessageHandler(const std::string& name) = 0;
};

// What the factory answers.
enum WebViewMade : int {
  kWebViewMade = 0,
  kWebViewOtherAbi = 1,  // the caller was built against another interface or wx
  kWebViewNotMade = 2,   // wx made no browser
};

// int VelorWebViewCreate(abi, module_abi, events, parent, browser): writes
// the module's own ABI to *module_abi; when it equals `abi`, makes a browser
// in `parent` (a wxWindow*) reporting to `events` (a WebBrowserEvents*) and
// writes it (a WebBrowser*, the caller's to delete) to *browser. The types
// stay untyped here so that the signature itself never changes with them.
using WebViewFactory = int (*)(uint32_t abi, uint32_t* module_abi, void* events, void* parent, void** browser);

}  // namespace velor::ui
