// Finds the web view module (WebBrowser.h) beside the program and makes
// browsers with it.
#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/platform/folders.h"
#include "common/platform/text.h"
#include "common/ui/VMHtmlView.h"
#include "common/ui/WebBrowser.h"

namespace velor::ui {

namespace {

namespace fs = std::filesystem;

// The module's factory once it has been found; the module stays loaded for
// the process's life (wx's web view library and WebKit cannot go again).
// Window thread only.
WebViewFactory g_factory = nullptr;

// Code is loaded from the program folder alone: never from the current
// folder or along a search path. Where /proc is missing the program folder
// is not known (it would be the current folder).
WebViewFactory LoadFactory(std::string* why) {
  if (g_factory) return g_factory;
  std::error_code ec;
  if (fs::read_symlink("/proc/self/exe", ec).empty() || ec) {
    *why = "the program's folder is not known";
    return nullptr;
  }
  const fs::path path = platform::ProgramFolder() / kWebViewModuleFile;
  if (!path.is_absolute()) {
    *why = "the program's folder is not known";
    return nullptr;
  }
  // A module that is not ours stays loaded too: unloading a library that
  // brought wx's or WebKit's with it would pull them from under wx.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    *why = error ? error : path.string() + " cannot be loaded";
    return nullptr;
  }
  auto factory = reinterpret_cast<WebViewFactory>(::dlsym(handle, kWebViewFactory));
  if (factory == nullptr) {
    *why = path.string() + " is not the suite's web view module";
    return nullptr;
  }
  return factory;
}

}  // namespace

std::unique_ptr<WebBrowser> MakeWebBrowser(WebBrowserEvents* events, wxWindow* parent, std::string* why) {
  std::string reason;
  const WebViewFactory factory = LoadFactory(&reason);
  if (factory == nullptr) {
    if (why) *why = reason;
    return nullptr;
  }
  uint32_t module_abi = 0;
  void* made = nullptr;
  const int rc = factory(kWebBrowserAbi, &module_abi, events, parent, &made);
  if (rc == kWebViewOtherAbi || module_abi != kWebBrowserAbi) {
    if (why)
      *why = text::Format("the web view module is of another version (%08x, this program's %08x)", module_abi,
                          kWebBrowserAbi);
    return nullptr;
  }
  g_factory = factory;
  if (rc != kWebViewMade || made == nullptr) {
    if (why) *why = "the web view module made no browser";
    return nullptr;
  }
  return std::unique_ptr<WebBrowser>(static_cast<WebBrowser*>(made));
}

}  // namespace velor::ui
