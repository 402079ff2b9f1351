// A headless walk through what the suite does so far, printed step by step.
#include <cstdio>
#include <string>

#include "common/platform/folders.h"
#include "common/platform/profile.h"
#include "common/service/LogManager.h"
#include "common/service/ThreadPool.h"
#include "common/service/UserInfo.h"
#include "tools/demo_download.h"

using namespace velor;

int main() {
  LogManager log;
  log.SetOutput(1);
  // log is a local of main, so it stays registered only until the matching SetAppLog(nullptr)
  // before the return.
  SetAppLog(&log);

  std::printf("== program folder: %s\n", platform::ProgramFolder().c_str());
  // A std::string rather than a literal, because argv needs writable characters; it must outlive
  // the parse that reads through handoff.data().
  std::string handoff = "V_SUITE|Begin|demo%20member|ENCODED|0|M0001|0";
  char prog[] = "Mapwright";
  char* argv[] = {prog, handoff.data(), nullptr};
  ParseCommandLine(2, argv);
  CUserInfo* info = CUserInfo::GetInstance();
  std::printf("== hand-off: member '%s', code '%s', device %d\n", info->user_id.c_str(),
              info->member_code.c_str(), info->device_index);
  info->settings.AddProduct(0, "데모 내비", "DEMO-1", "16GB", 1);
  std::printf("== settings file %s: download folder %s, backup folder %s\n",
              info->settings.path().c_str(), info->settings.GetDownloadFolder().c_str(),
              info->settings.GetBackupFolder().c_str());
  // Reads the section back by the settings file's path, not through info->settings; a key without
  // a value prints as empty.
  for (const auto& key : platform::profile::GetKeys(info->settings.path(), "Product"))
    std::printf("   [Product] %s=%s\n", key.c_str(),
                platform::profile::GetString(info->settings.path(), "Product", key, "").c_str());
  // Kept instead of returned at once, so the teardown below also runs after a failed walk; 0
  // becomes a successful exit code.
  int download_result = demo::RunDownloadDemo();
  VELOR_LOG("demo finished");
  CUserInfo::DeleteInstance();
  SetAppLog(nullptr);
  return download_result;
}
