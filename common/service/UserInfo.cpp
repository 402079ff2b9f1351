#include "common/service/UserInfo.h"

#include <new>

#include "common/platform/singleton.h"
#include "common/platform/text.h"

namespace velor {


CUserInfo::CUserInfo() { settings.Open(); }

// Torn down once, in creation order, whichever way the program ends.
CUserInfo* CUserInfo::GetInstance() {
  return platform::SingletonOf<CUserInfo>().Get([] { return new (std::nothrow) CUserInfo(); });
}

void CUserInfo::DeleteInstance() { platform::SingletonOf<CUserInfo>().Destroy(); }

int CUserInfo::ParseHandOff(const std::string& text) {
  const std::vector<std::string> fields = SplitHandOff(text);
  if (fields[0] != kSuiteToken) return 0;
  auto field = [&](size_t i) -> std::string { return i < fields.size() ? fields[i] : std::string(); };
  user_id = field(2);
  password = field(3);
  agent_flag = text::WToI(field(4));
  member_code = text::CutUtf16(field(5), kMemberCodeUnits);
  device_index = text::WToI(field(6));
  return 1;
}

std::vector<std::string> SplitHandOff(const std::string& text) {
  std::vector<std::string> fields = text::Split(text, '|');
  if (fields.size() > CUserInfo::kMaxHandOffFields) fields.resize(CUserInfo::kMaxHandOffFields);
  return fields;
}

std::optional<std::string> HandOffArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] == '-') continue;  // switches are not the hand-off
    // Text in memory is UTF-8. A launcher of the older encoding hands a
    // member id in Hangul over as CP949 bytes: read as such here, the id is
    // the member's own from then on, and the requests encode it back into
    // the very bytes the launcher sent (taken as UTF-8, every one of them
    // would reach the service as "?").
    return text::ReplaceAll(text::ArgumentText(arg), "%20", " ");
  }
  return std::nullopt;
}

void ParseCommandLine(int argc, char** argv) {
  const std::optional<std::string> arg = HandOffArgument(argc, argv);
  if (!arg) return;
  if (CUserInfo* info = CUserInfo::GetInstance()) info->ParseHandOff(*arg);
}

}  // namespace velor
