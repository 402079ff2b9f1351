/*
 * Builds two service addresses from the member's data and has the parser fetch and read them, so
 * the results stay in the parser and the caller gets only 1 or 0. The device list needs the
 * launcher context with its session; the dashcams need just a user id.
 */
#include "launcher/MemberDevices.h"

#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/service/FileDownloader.h"  // QueryValue
#include "common/service/ServerTable.h"
#include "common/service/SuiteSettings.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"
#include "launcher/LauncherContext.h"

namespace velor::launcher {

int RequestUserNaviList(const std::string& product_code) {
  CLauncherContext* context = CLauncherContext::GetInstance();
  if (!context || !context->main_window || !context->session || !context->parser) return 0;
  const CMemberSession& session = *context->session;
  std::string suite, product, member;
  // Each value is coded first and goes through QueryValue later; the session's id and password are
  // coded already. One failure returns 0 before the parser's present list is cleared.
  if (!EncodeParameter(CUserInfo::kSuiteToken, suite) || !EncodeParameter(product_code, product) ||
      !EncodeParameter(LauncherSettings().GetMemberCode(), member))
    return 0;
  const std::string page = ServerTable::Current().WebHost() + kUserNaviListPage;
  const std::string url =
      page + text::Format("?Type=%s&userid=%s&Pwd=%s&AgentFlag=%d&MemberCode=%s&ProductCode=%s",
                          QueryValue(suite).c_str(), QueryValue(session.coded_user_id).c_str(),
                          QueryValue(session.coded_password).c_str(), context->agent_value,
                          QueryValue(member).c_str(), QueryValue(product).c_str());
  STARTDECK_TRACE("RequestUserNaviList " + page);  // never the query: it carries the password
  const std::string temp = paths::Join(LauncherSettings().GetDownloadFolder(), "NaviInfoTemp.xml");
  context->parser->ClearNaviList();  // the list of this answer only
  const bool read = context->parser->ParseUserNaviList(url, 0, temp);
  // The count comes only from a list that was read; a failed read leaves it as it was.
  if (read) context->member_device_count = static_cast<int32_t>(context->parser->NaviList.size());
  return read ? 1 : 0;
}

int LoadMemberDashcams(const std::string& user_id) {
  const std::string url =
      ServerTable::Current().DashcamApi() + kDashcamDeviceInfoPage + "?UserID=" + QueryValue(user_id);
  CVelorParser* parser = CVelorParser::GetInstance();
  return parser && parser->LoadDashcamDevices(url) ? 1 : 0;
}

}  // namespace velor::launcher
