#include "dashcam/DashcamUserInfo.h"

#include "common/platform/folders.h"
#include "common/platform/http.h"
#include "dashcam/CamwardenParser.h"
#include "dashcam/InstallManager.h"

namespace velor::camwarden {

std::unique_ptr<CUserInfo> CUserInfo::instance_;

CUserInfo::CUserInfo() { settings.Open(); }

CUserInfo* CUserInfo::GetInstance() {
  if (!instance_) instance_.reset(new CUserInfo());
  return instance_.get();
}

void CUserInfo::ReleaseInstance() { instance_.reset(); }

void CUserInfo::ReadProgramFolder() {
  std::string folder = platform::ProgramFolder().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  program_folder = folder;
}

int CUserInfo::QueryMemberDevices() {
  if (user_id.empty()) return 0;
  const int read = CCamwardenParser::GetInstance()->ParseDeviceList(CCamwardenParser::DeviceInfoUrl(user_id));
  // A request the member ended (Escape on the splash ends the wait's
  // requests) is no fault of the server's: the member who chose to leave is
  // not told that it failed.
  ServerErrorFlag = read == 0 && platform::http::ScopedAbort::Stopped() ? 0 : 1;
  return read;
}

namespace {

// A stopped run may have put items on the card before the stop: their rows
// say that they were installed, the others that the run was stopped.
int32_t ItemCode(const _DOWNLOADITEM& item, int32_t code) {
  return code == kCwStopped && item.OnCard ? kCwInstallDone : code;
}

}  // namespace

void CUserInfo::PostUsageLog(int32_t code) {
  CInstallManager* manager = CInstallManager::GetInstance();
  CCamwardenParser* parser = CCamwardenParser::GetInstance();
  const platform::http::ScopedAbort bound(nullptr, kUsageLogPostLimitMs);
  for (const _DOWNLOADITEM& item : manager->items()) {
    // The log's size fields are 32-bit: the low half of the count, read as signed.
    const auto low32 = [](uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    const std::string url = CCamwardenParser::LogUrl(
        user_id, manager->terminal_id(), item.Version, low32(static_cast<uint64_t>(item.DownSize)), item.ContentsType,
        low32(item.InstallSize), "BFM", item.DownTime, ItemCode(item, code));
    parser->ParseStatus(url);
  }
}

}  // namespace velor::camwarden
