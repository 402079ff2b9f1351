// Records the addresses a web view reports loaded, for the window tests.
#pragma once

#include <wx/webview.h>

#include <memory>
#include <string>
#include <vector>

namespace velor::ui::testing {

// Bound after the browser's owner bound its own handler, the recorder runs
// first and passes the event on: once an address is recorded (and the test
// pumped past it), the owner has handled that load too. It may go before or
// after the browser.
class WebViewLoads {
 public:
  explicit WebViewLoads(wxWebView* browser) : urls_(std::make_shared<std::vector<std::string>>()) {
    browser->Bind(wxEVT_WEBVIEW_LOADED, [urls = urls_](wxWebViewEvent& e) {
      urls->push_back(e.GetURL().utf8_str().data());
      e.Skip();
    });
  }
  // How many loads of an address holding `path` were reported.
  size_t Of(const std::string& path) const {
    size_t n = 0;
    for (const auto& url : *urls_) n += url.find(path) != std::string::npos;
    return n;
  }

 private:
  std::shared_ptr<std::vector<std::string>> urls_;
};

}  // namespace velor::ui::testing
