// The download broker for the web view's pages: a page of the suite's web
// host finds `Webbridge.DownloadBroker` (as `new Webbridge.DownloadBroker()`
// or `new ActiveXObject("Webbridge.DownloadBroker")`); its method
// DownloadContentsFiles(URL, FileName, FilePath, Kind, Date, Membercode)
// travels through the view's script message handler and returns a promise of
// `success` (1 when the downloader started, else 0). The object is the
// library registered for the ProgID, loaded on first use.
//
// Pages of any other origin get no object, and a message from them starts
// nothing: the user script checks the page's origin and the view checks the
// origin of its current page again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform/inproc_server.h"

namespace velor::ui {

// "scheme://host[:port]" of an http(s) address, lower case, without the
// scheme's default port; "" for anything else.
std::string WebOrigin(std::string_view url);

// The user script for pages of `origin`, posting to the named handler.
std::string BrokerUserScript(const std::string& origin, const std::string& handler);

struct BrokerCall {
  int64_t call_id = 0;
  std::string url, file_name, file_path, kind, date, member_code;
};
// A message of the user script ("velor-broker:" and seven encoded fields);
// nullopt for any other message.
std::optional<BrokerCall> ParseBrokerMessage(std::string_view message);

class DownloadBrokerBridge {
 public:
  ~DownloadBrokerBridge();
  // DownloadContentsFiles through the registered library: its success, 0
  // when the library is not registered or makes no broker.
  int32_t Call(const BrokerCall& call);

 private:
  std::unique_ptr<platform::InprocServer> server_;
};

}  // namespace velor::ui
