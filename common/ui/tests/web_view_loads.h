// Records the addresses a web view reports loaded, for the window tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/ui/VMHtmlView.h"

namespace velor::ui::testing {

// The view records an address just before it handles its load: once an
// address is recorded (and the test pumped past it), the view has handled
// that load too. It may go before or after the view.
class WebViewLoads {
 public:
  explicit WebViewLoads(CVMHtmlView* view) : urls_(std::make_shared<std::vector<std::string>>()) {
    view->WatchLoads([urls = urls_](const std::string& url) { urls->push_back(url); });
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
