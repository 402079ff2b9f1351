#include "common/platform/crash_handler.h"

namespace velor::platform {

bool InstallCrashHandler(const CrashHandlerOptions&) { return false; }
std::vector<fs::path> PendingCrashReports(const fs::path&) { return {}; }
int UploadCrashReports(const fs::path&, const std::string&, bool, uint32_t) { return 0; }

}  // namespace velor::platform
