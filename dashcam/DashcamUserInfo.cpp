#include "dashcam/DashcamUserInfo.h"

#include "common/platform/folders.h"
#include "dashcam/CamwardenParser.h"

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
  ServerErrorFlag = 1;
  return read;
}

}  // namespace velor::camwarden
