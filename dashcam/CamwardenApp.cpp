/*
 * Runs start-up as a chain of gates: the lock, the hand-off's token, the parts, then the wait
 * step. A failure at one ends the run before the next begins. InitInstance returns 0 either way,
 * so its result does not tell a refused start from a completed one.
 */
#include "dashcam/CamwardenApp.h"

#include "common/platform/endpoint.h"
#include "common/platform/folders.h"
#include "common/platform/text.h"
#include "common/service/UserInfo.h"
#include "dashcam/BlackBoxManager.h"
#include "dashcam/DashcamUserInfo.h"
#include "dashcam/SystemUtil.h"

namespace velor::camwarden {

CCamwardenApp::~CCamwardenApp() {
  // This body runs before lock_ is destroyed, so a lock still held covers the deletion of the
  // parts. A start refused at the lock or the token created no parts and has nothing to release.
  if (parts_created_) CBlackBoxManager::ReleaseAll();
}

int CCamwardenApp::CreateAppMutex() {
  lock_ = platform::NamedLock::TryAcquire(kAppLock);
  if (lock_) return 1;
  // Another tool works on a card: bring the suite's window forward, if any.
  platform::SendToEndpoint(platform::EndpointForClass(kSuiteWindowClass), platform::EndpointRequest::Activate(),
                           2000);
  return 0;
}

int CCamwardenApp::ApplyHandOff(const std::vector<std::string>& fields) {
  if (fields.empty() || fields[0] != kSuiteToken) return 0;
  // Missing trailing fields read as empty: {V_SUITE, Cardlift, u1} gives auto_start 1, user_id u1
  // and an empty password.
  const auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
  CUserInfo* info = CUserInfo::GetInstance();
  info->auto_start = text::EqualsNoCase(field(1), "Cardlift") ? 1 : 0;
  info->user_id = field(2);
  info->password = field(3);
  info->member_code = text::CutUtf16(field(5), CUserInfo::kMemberCodeUnits);
  return 1;
}

int CCamwardenApp::ParseSuiteCommandLine(int argc, char** argv) {
  if (!CreateAppMutex()) return 0;
  const std::vector<std::string> fields = SplitHandOff(HandOffArgument(argc, argv).value_or(""));
  if (fields.empty() || fields[0] != kSuiteToken) return 0;
  CBlackBoxManager::GetInstance()->CreateParts();
  parts_created_ = true;
  return ApplyHandOff(fields);
}

int CCamwardenApp::InitInstance(int argc, char** argv, const Windows& windows) {
  if (!ParseSuiteCommandLine(argc, argv)) return 0;
  CUserInfo* info = CUserInfo::GetInstance();
  info->ReadProgramFolder();
  info->version_text =
      CSystemUtil::GetInstance()->GetFileVersionText(platform::ProgramFolder() / kProgramName);
  const int waited = windows.wait ? windows.wait() : 0;
  if (waited == 1) {
    if (windows.main) windows.main();
  } else {
    // A missing wait step counts as 0 and ends here too.
    ReleaseLock();
  }
  return 0;
}

}  // namespace velor::camwarden
