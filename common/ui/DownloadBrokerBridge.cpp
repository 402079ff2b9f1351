/*
 * Carries a download request from a web page's script to a registered in-process library.
 * BrokerUserScript produces the page side, which posts a keyed, percent-encoded message, and
 * ParseBrokerMessage turns that message back into a BrokerCall. DownloadBrokerBridge::Call then
 * passes the values to the library's object and returns its success value. WebOrigin and
 * NewBrokerKey supply the origin and key that the script is built with. Parsing only extracts the
 * key, so comparing it is left to the caller, before Call.
 */
#include "common/ui/DownloadBrokerBridge.h"

#include <cctype>
#include <random>
#include <vector>

#include "common/platform/text.h"
#include "common/service/WebbridgeApi.h"
#include "common/service/LogManager.h"

namespace velor::ui {

namespace {

// The same text is written out literally in the user script's postMessage call; change both
// together.
constexpr std::string_view kPrefix = "velor-broker:";

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: tolower is undefined for negative char values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// encodeURIComponent's inverse; nullopt for a broken escape.
std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both hex digits must lie inside the text, so "%4" at the end is refused. This also keeps
    // stoi below from throwing.
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return std::nullopt;
    // "%41" gives 0x41, the letter A; the loop's own step then passes the percent sign.
    out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// The text quoted for a script string.
std::string JsQuote(const std::string& s) {
  std::string out = "'";
  for (unsigned char c : s) {
    // Escaping the quote and backslash keeps the value inside its literal, and < and > cannot form
    // a tag. A quote becomes \x27; bytes from 0x80 up pass unchanged.
    if (c == '\'' || c == '\\' || c < 0x20 || c == '<' || c == '>') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

}  // namespace

std::string WebOrigin(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return "";
  const std::string scheme = Lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return "";
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // An address with user information is refused, as the text before the @ is not the host.
  if (rest.empty() || rest.find('@') != std::string_view::npos) return "";
  std::string host = Lower(rest);
  const std::string default_port = scheme == "http" ? ":80" : ":443";
  if (host.size() > default_port.size() && host.ends_with(default_port) && host.front() != '[')
    host.resize(host.size() - default_port.size());
  return scheme + "://" + host;
}

std::string NewBrokerKey() {
  std::random_device random;
  std::string key;
  // Zero padding keeps each of the four parts at 8 digits. Hex digits need no percent-encoding, so
  // the key can be posted as it is.
  for (int i = 0; i < 4; ++i) key += text::Format("%08x", static_cast<unsigned>(random()));
  return key;
}

// Each call stores its promise's resolver in pending under a fresh id, and the promise settles
// only when __velorBrokerDone is called with that id. The entry is deleted first, so a repeated
// answer does nothing. Values are encoded before joining, so an & inside one cannot split a field.
std::string BrokerUserScript(const std::string& origin, const std::string& handler, const std::string& key) {
  return "(function () {"
         "  if (window.top !== window || location.origin !== " + JsQuote(origin) + ") return;"
         "  var key = " + JsQuote(key) + ";"
         "  var post = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[" +
         JsQuote(handler) + "];"
         "  if (!post) return;"
         "  var pending = {}, next = 1;"
         "  window.__velorBrokerDone = function (id, success) {"
         "    var p = pending[id]; delete pending[id]; if (p) p(success);"
         "  };"
         "  function DownloadBroker() {}"
         "  DownloadBroker.prototype.DownloadContentsFiles = function (URL, FileName, FilePath, Kind, Date, Membercode) {"
         "    var id = next++;"
         "    var fields = [URL, FileName, FilePath, Kind, Date, Membercode].map(function (v) {"
         "      return encodeURIComponent(v === undefined || v === null ? '' : String(v));"
         "    });"
         "    return new Promise(function (resolve) {"
         "      pending[id] = resolve;"
         "      post.postMessage('velor-broker:' + key + '&' + id + '&' + fields.join('&'));"
         "    });"
         "  };"
         "  var progids = ['Webbridge.DownloadBroker', 'Webbridge.DownloadBroker.1'];"
         "  window.Webbridge = { DownloadBroker: DownloadBroker };"
         "  window.ActiveXObject = function (progid) {"
         "    if (progids.indexOf(String(progid)) < 0) throw new Error('Automation server can\\'t create object');"
         "    return new DownloadBroker();"
         "  };"
         "})();";
}

std::optional<BrokerCall> ParseBrokerMessage(std::string_view message) {
  if (!message.starts_with(kPrefix)) return std::nullopt;
  message.remove_prefix(kPrefix.size());
  std::vector<std::string> fields;
  for (;;) {
    const size_t amp = message.find('&');
    // Splitting comes before decoding, so "a%26b" stays one field and becomes "a&b". On the last
    // field amp is npos and substr takes all that remains.
    auto field = PercentDecode(message.substr(0, amp));
    if (!field) return std::nullopt;
    fields.push_back(std::move(*field));
    if (amp == std::string_view::npos) break;
    message.remove_prefix(amp + 1);
  }
  // At most 15 digits always fit in int64_t, so stoll below cannot overflow; empty or signed ids
  // are refused too.
  if (fields.size() != 8 || fields[1].empty() || fields[1].size() > 15) return std::nullopt;
  for (char c : fields[1])
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  BrokerCall call;
  call.key = fields[0];
  call.call_id = std::stoll(fields[1]);
  call.url = fields[2];
  call.file_name = fields[3];
  call.file_path = fields[4];
  call.kind = fields[5];
  call.date = fields[6];
  call.member_code = fields[7];
  return call;
}

DownloadBrokerBridge::~DownloadBrokerBridge() = default;

int32_t DownloadBrokerBridge::Call(const BrokerCall& call) {
  // The loaded server is kept for later calls. After a failed load server_ stays null, so the next
  // call tries again.
  if (!server_) {
    const auto clsid = platform::ClsidFromProgId(WEBBRIDGE_PROGID);
    std::string why;
    if (clsid) server_ = platform::LoadInprocServer(*clsid, &why);
    if (!server_) {
      VELOR_LOG("web view: the download broker is not available " + why);
      return 0;
    }
  }
  void* obj = nullptr;
  if (server_->CreateInstance(WEBBRIDGE_IID_IDOWNLOADBROKER, &obj) != VELOR_S_OK || obj == nullptr) return 0;
  auto* broker = static_cast<IDownloadBroker*>(obj);
  // Starts at 0, so a method that leaves it unset counts as not started.
  int32_t success = 0;
  broker->vtbl->DownloadContentsFiles(broker, call.url.c_str(), call.file_name.c_str(), call.file_path.c_str(),
                                      call.kind.c_str(), call.date.c_str(), call.member_code.c_str(), &success);
  // Gives back the reference obtained from CreateInstance; each call uses its own object.
  broker->vtbl->Release(broker);
  return success;
}

}  // namespace velor::ui
