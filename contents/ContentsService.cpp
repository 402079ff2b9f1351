/*
 * Builds the addresses and form bodies for the web host and recognises its pages when they have
 * loaded. NaviListUrl and LoginBody first code their values, then percent-encode them, and give
 * nullopt as soon as one cannot be coded. QueryNaviList uses the first of these and leaves its
 * result in the shared parser's list, with the count in the member.
 */
#include "contents/ContentsService.h"

#include "common/platform/text.h"
#include "common/service/FileDownloader.h"
#include "common/service/LogManager.h"
#include "common/service/ScrambitLibrary.h"
#include "common/service/ServerTable.h"
#include "common/service/VelorParser.h"

namespace velor::stockroom {

std::string ContentsWebHost() {
  std::string host = ServerTable::Current().WebHost();
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

std::optional<std::string> NaviListUrl(const ContentsMember& member) {
  const std::optional<std::string> coded_user = ScrambitLibrary::TransformOnce(member.user_id);
  if (!coded_user) return std::nullopt;
  const std::optional<std::string> coded_token = ScrambitLibrary::TransformOnce(kSuiteToken);
  if (!coded_token) return std::nullopt;
  return ContentsWebHost() + kUserNaviListPage +
         text::Format("?Type=%s&userid=%s&Pwd=%s&AgentFlag=%d", QueryValue(*coded_token).c_str(),
                      QueryValue(*coded_user).c_str(), QueryValue(member.password).c_str(), member.agent_flag);
}

int QueryNaviList(ContentsMember& member) {
  const std::optional<std::string> url = NaviListUrl(member);
  if (!url) {
    VELOR_LOG("Stockroom: the member's values cannot be coded; no device list asked");
    return 0;
  }
  CVelorParser* parser = CVelorParser::GetInstance();
  if (!parser) return 0;
  // Emptied before the request, so a failed one does not leave an earlier member's devices. The
  // member's device_count is written only on success and otherwise keeps its old value.
  parser->ClearNaviList();
  VELOR_LOG(std::string("GetUserNaviList ") + kUserNaviListPage);  // never the query: it holds the password
  if (!parser->ParseUserNaviList(*url, 0, {})) return 0;
  member.device_count = static_cast<int32_t>(parser->NaviList.size());
  return 1;
}

std::optional<std::string> LoginBody(const ContentsMember& member, const std::string& product_code,
                                     int32_t device_type) {
  const std::optional<std::string> coded_user = ScrambitLibrary::TransformOnce(member.user_id);
  if (!coded_user) return std::nullopt;
  const std::optional<std::string> coded_product = ScrambitLibrary::TransformOnce(product_code);
  if (!coded_product) return std::nullopt;
  if (member.mode == kModeContents)
    return text::Format("UserID=%s&Password=%s&Flag=%d&ContentsType=%d", QueryValue(*coded_user).c_str(),
                        QueryValue(member.password).c_str(), member.mode, member.contents_type);
  return text::Format("UserID=%s&Password=%s&Flag=%d&Type=%d&ProductCode=%s&AgentFlag=%d",
                      QueryValue(*coded_user).c_str(), QueryValue(member.password).c_str(), member.mode,
                      device_type, QueryValue(*coded_product).c_str(), member.agent_flag);
}

bool IsWatchedPage(const std::string& url, const std::string& web_host) {
  // An empty host would leave only the page path to search for, and a page of any host would
  // match.
  if (web_host.empty()) return false;
  // A search within the URL, not a comparison, so a watched page followed by a query such as
  // "?a=1" still matches.
  for (const std::string& page : kWatchedPages)
    if (url.find(web_host + page) != std::string::npos) return true;
  return false;
}

}  // namespace velor::stockroom
