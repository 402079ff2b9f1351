/*
 * Creates and deletes the program's shared objects, holds the named application lock and gathers
 * the data for a crash report. AppLifetime wraps the free functions: its CreateSingletons marks
 * the run as started, and Exit undoes what was done. The log manager is owned here and reached
 * through AppLog.
 */
#include "upgrader/Startup.h"

#include <atomic>
#include <mutex>

#include "common/device/AppState.h"
#include "common/platform/crash_handler.h"
#include "common/device/FileManager.h"
#include "common/service/LogManager.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "upgrader/DlgManger.h"

namespace velor::upgrader {

namespace {

std::mutex g_log_mu;
std::unique_ptr<LogManager> g_log;  // the application's log manager
std::atomic<bool> g_singletons{false};

constexpr const char* kCrashMessage =
    "벨로르매니저 프로그램에 예기치 않은 문제가 발생하여 프로그램이 종료됩니다. 불편을 드려 죄송합니다\r\n\r\n"
    "''오류내역 전송' 버튼을 클릭하시면 프로그램 오류와 관련된 정보가 서버로 전송되며, 이 오류 보고는 품질, 안정성 "
    "및 성능을 개선하는 목적으로 사용됩니다.";
constexpr const char* kReportPath = "/svcVelor/get/manager/log";
constexpr int kReportPort = 7901;

// The host part of a base address ("http://host[:port][/...]" or "host").
std::string HostOf(const std::string& base) {
  std::string rest = base;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // A bracketed host has colons of its own, so it is handled before the cut at the port. Without a
  // ']' the npos + 1 wraps to 0 and the result is empty, which leaves support_url unset.
  if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);  // IPv6
  return rest.substr(0, rest.find(':'));
}

}  // namespace

CrashReportSetup MakeCrashReportSetup(const std::string& user_id) {
  CrashReportSetup s;
  s.app_name = kAppTitle;
  s.dialog_message = kCrashMessage;
  const std::string host = HostOf(ServerTable::Current().ReportServer());
  if (!host.empty()) s.support_url = "http://" + host + ":" + std::to_string(kReportPort) + kReportPath;
  s.user_id = user_id;
  return s;
}

void BT_SetManagerXML(const std::string& path) { platform::SetCrashAttachment("ManagerXML", path); }
void BT_SetSetupXML(const std::string& path) { platform::SetCrashAttachment("SetupXML", path); }

bool AppLifetime::TakeLock() {
  lock_ = platform::NamedLock::TryAcquire(kAppMutex);
  return lock_ != nullptr;
}

void AppLifetime::CreateSingletons() {
  started_ = true;
  // The qualifier picks the free function; the bare name would call this method again without end.
  upgrader::CreateSingletons();
}

// Both end lines need the log, so they come before DeleteSingletons. If nothing was started, only
// the lock is released.
void AppLifetime::Exit() {
  if (started_) {
    if (LogManager* log = AppLog()) log->WriteLine(kEndMutexLine);
  }
  ReleaseLock();
  if (started_) {
    if (LogManager* log = AppLog()) log->WriteLine(kEndAppLine);
    DeleteSingletons();
    started_ = false;
  }
}

void CreateSingletons() {
  CUserInfo::GetInstance();
  CFileManager::GetInstance();
  CDlgManger::GetInstance();
  {
    std::lock_guard lock(g_log_mu);
    if (!g_log) {
      g_log = std::make_unique<LogManager>();
      SetAppLog(g_log.get());
    }
  }
  CAppState::GetInstance();
  g_singletons = true;
}

void DeleteSingletons() {
  // The exchange lets one caller through; a repeated call, or one before creation has finished,
  // returns here.
  if (!g_singletons.exchange(false)) return;
  CUserInfo::DeleteInstance();
  CFileManager::DeleteInstance();
  CDlgManger::DeleteInstance();
  {
    std::lock_guard lock(g_log_mu);
    // Cleared before the reset, so that the registered pointer never refers to a deleted log.
    SetAppLog(nullptr);
    g_log.reset();
  }
  CAppState::DeleteInstance();  // with the parser
}

}  // namespace velor::upgrader
