#include "upgrader/ManagerStart.h"

#include "common/device/AppState.h"
#include "common/device/ServerIFManger.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"

namespace velor::upgrader {

int SearchCardForStart(platform::TargetHandle window) {
  CAppState* state = CAppState::GetInstance();
  if (!state) return 0;
  return state->finder.SearchCard(window) == 0 ? 0 : 1;
}

int FetchMemberList() { return GetUserNaviList(""); }

int MemberListFetched(int fetched) {
  CAppState* state = CAppState::GetInstance();
  if (!state) return 0;
  if (fetched == 1) {
    state->finder.PublishDevices();
    return 1;
  }
  if (LogManager* log = AppLog()) log->WriteLine(kMemberListFailedLog);
  // Nothing was sent when the member's values could not be encoded: the
  // network is not to blame, and the caller's device-information message
  // says what is true.
  if (fetched == kNotEncoded) {
    VELOR_LOG("사용자 정보 요청 인코딩 실패 - 요청하지 않음");
    return 0;
  }
  ShowMessageBox(kMbYesNo, kServerTrouble);
  return 0;
}

int CardAndMemberSearch(platform::TargetHandle window) {
  if (!SearchCardForStart(window)) return 0;
  return MemberListFetched(FetchMemberList());
}

void WriteMemberDevices() {
  CUserInfo* user = CUserInfo::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  if (!user || !parser || parser->NaviList.empty()) return;
  std::vector<CSuiteSettings::ProductEntry> products;
  for (const _NAVILIST& row : parser->NaviList) products.push_back({row.Name, row.Code, row.RegDate, row.TSType});
  if (user->settings.Open()) user->settings.ReplaceProducts(products);
}

std::string CaptionText(const std::string& version_text) { return "벨로르 매니저_New " + version_text; }

}  // namespace velor::upgrader
