#include "upgrader/ManagerStart.h"

#include <algorithm>

#include "common/device/AppState.h"
#include "common/device/ServerIFManger.h"
#include "common/service/LogManager.h"
#include "common/platform/text.h"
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
  // The settings keep as many devices as they hold; a longer list is no
  // member's, and the log says it was cut.
  const size_t rows = parser->NaviList.size(), kept = std::min(rows, size_t{CSuiteSettings::kMaxProducts});
  if (kept < rows) VELOR_LOG(text::Format("단말 목록이 너무 깁니다 : %zu개 중 %zu개 저장", rows, kept));
  std::vector<CSuiteSettings::ProductEntry> products;
  products.reserve(kept);
  for (const _NAVILIST& row : parser->NaviList) {
    if (products.size() == kept) break;
    products.push_back({row.Name, row.Code, row.RegDate, row.TSType});
  }
  if (user->settings.Open()) user->settings.ReplaceProducts(products);
}

std::string CaptionText(const std::string& version_text) { return "벨로르 매니저_New " + version_text; }

}  // namespace velor::upgrader
