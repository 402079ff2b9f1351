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
// origin of its current page again. The browser does not say which frame a
// script message came from and every frame can post to the handler, so the
// script of the web host's top frame signs its messages with the view's
// secret key, which no other frame (a foreign frame inside a web host page)
// can read: a message without it is refused.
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

// A fresh random key for one view's broker script (32 hex digits).
std::string NewBrokerKey();

// The user script for the top frame of pages of `origin`, posting to the
// named handler with `key` in every message.
std::string BrokerUserScript(const std::string& origin, const std::string& handler, const std::string& key);

struct BrokerCall {
  std::string key;
  int64_t call_id = 0;
  std::string url, file_name, file_path, kind, date, member_code;
};
// A message of the user script ("velor-broker:" and eight encoded fields: the
// key, the call id and the six values); nullopt for any other message.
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
