/*
 * Starts the suite's tools, handing each the member's login as one argument with fields split by
 * '|'. Each start first looks for the lock of a running tool, then builds the argument and spawns
 * the program; Mapwright and Camwarden also have their work folders checked. The session's
 * auto_start flag carries an upgrade request from StartForUpgradeRequest down to
 * BuildToolArgument, which resets it when it uses it, so the start functions read the flag before
 * they build the argument.
 */
#include "launcher/ToolStart.h"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "common/platform/confined.h"
#include "common/platform/elevation.h"
#include "common/platform/endpoint.h"
#include "common/platform/folders.h"
#include "common/platform/module_names.h"
#include "common/platform/named_lock.h"
#include "common/platform/paths.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/service/MessageBox.h"
#include "common/service/SuiteSettings.h"
#include "common/service/UserInfo.h"
#include "launcher/LauncherContext.h"
#include "launcher/MemberDevices.h"

namespace velor::launcher {

namespace fs = std::filesystem;
using text::Format;

namespace {

constexpr const char* kTip = "\r\n\r\n* TIP : 폴더 위치는 환경설정>기본>파일전송에서 변경 가능 할 수 있습니다.";

const char* WindowsName(SuiteTool tool) {
  switch (tool) {
    case SuiteTool::kMapwright:
      return "Mapwright.exe";
    case SuiteTool::kCamwarden:
      return "Camwarden.exe";
    // Both Stockroom pages share one program; the second field of the argument tells it which page
    // to show.
    default:
      return "Stockroom.exe";
  }
}

// The program of the suite beside the launcher.
fs::path ProgramPath(std::string_view windows_name) {
  // A name without a mapping is used as it stands.
  return platform::ProgramFolder() / platform::MapModuleName(windows_name).value_or(std::string(windows_name));
}

bool Spawn(std::string_view windows_name, std::vector<std::string> args, bool runas = false) {
  platform::SpawnOptions options;
  options.runas = runas;  // a plain start here
  int error = 0;
  auto child = platform::SpawnProcess(ProgramPath(windows_name), args, options, &error);
  if (!child) STARTDECK_TRACE(Format("start of %s failed: %d", std::string(windows_name).c_str(), error));
  return child != nullptr;  // the child is reaped in the background
}

bool FolderExists(const std::string& path) {
  // The error code overload keeps a failed lookup from throwing; such a folder, like an empty
  // path, counts as missing.
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

StartOutcome Refused() {
  ShowMessageBox(kMbOk, kBadFieldText);
  return StartOutcome::kRefusedField;
}

// The outside program's request is served by the start that goes out for it:
// one that stopped short (no device, a tool running) leaves it for the next
// search, and the member's own starts carry the hand form.
void TakeUpgradeRequest(CSuiteSettings& settings, CMemberSession& session) {
  // Both marks must go: with the saved request left, the next StartForUpgradeRequest would set
  // auto_start again.
  settings.ClearAutoUpgradeRequest();
  session.auto_start = 0;
}

}  // namespace

std::optional<std::string> BuildToolArgument(SuiteTool tool, CMemberSession& session) {
  // A '|' inside one of these texts would shift the fields after it, so no argument is built and
  // the callers show a refusal.
  for (const std::string* field : {&session.user_id, &session.password, &session.member_code})
    if (field->find('|') != std::string::npos) return std::nullopt;
  const char* token = CUserInfo::kSuiteToken;
  const char* id = session.user_id.c_str();
  const char* pw = session.password.c_str();
  const char* code = session.member_code.c_str();
  const int agent = session.agent ? 1 : 0;
  switch (tool) {
    case SuiteTool::kMapwright:
    case SuiteTool::kCamwarden: {
      const char* mode = "Begin";
      // Only a member's start takes the automatic mode, and the flag is used up by it: the next
      // argument says "Begin" again. For an agent the flag stays set here and is cleared by the
      // callers.
      if (!agent && session.auto_start) {
        mode = "Cardlift";
        session.auto_start = 0;
      }
      std::string arg = Format("%s|%s|%s|%s|%d|%s", token, mode, id, pw, agent, code);
      // Only Mapwright gets the device index at the end. With ID u1, password p1, code C7, no
      // agent and device 2 the text after the token is "|Begin|u1|p1|0|C7|2"; Camwarden's ends at
      // C7.
      if (tool == SuiteTool::kMapwright) arg += Format("|%d", session.chosen_device);
      return arg;
    }
    case SuiteTool::kStockroomContents:
      return Format("%s|0|%s|%s|%d|1", token, id, pw, agent);
    case SuiteTool::kStockroomFirmware:
      return Format("%s|1|%s|%s|%d", token, id, pw, agent);
  }
  return std::nullopt;
}

int IsSuiteToolRunning(bool minimise, const std::function<void()>& minimise_window) {
  // The lock's existence is the whole test. The window is minimised only when a tool was found and
  // the caller gave a function for it.
  if (!platform::NamedLock::Exists(kToolMutex)) return 0;
  if (minimise && minimise_window) minimise_window();
  return 1;
}

void CheckWorkFolders(CSuiteSettings& settings) {
  const std::string backup = settings.GetBackupFolder();
  const std::string download = settings.GetDownloadFolder();
  const std::string program = platform::ProgramFolder().string();
  const std::string default_backup = paths::Join(program, "Backup");
  const std::string default_download = paths::Join(program, "Download");
  std::error_code ec;
  // The default folders are made on every call and before the checks below, so a setting that
  // points to a deleted default folder is found again and stays unchanged.
  fs::create_directories(default_backup, ec);
  fs::create_directories(default_download, ec);
  const bool has_backup = FolderExists(backup);
  const bool has_download = FolderExists(download);
  // Both missing is handled first and returns, so the member sees one message instead of the two
  // below.
  if (!has_backup && !has_download) {
    settings.SetBackupFolder(default_backup);
    settings.SetDownloadFolder(default_download);
    ShowMessageBox(kMbOk, Format("백업 폴더와 다운로드 폴더를 찾을 수 없어, 아래 폴더 위치로 자동 변경합니다.\r\n\r\n"
                                 "백업폴더 : %s\r\n다운로드 폴더 : %s%s",
                                 default_backup.c_str(), default_download.c_str(), kTip));
    return;
  }
  if (!has_backup) {
    settings.SetBackupFolder(default_backup);
    ShowMessageBox(kMbOk, Format("백업 폴더를 찾을 수 없어, 아래 폴더 위치로 자동 변경합니다.\r\n\r\n백업폴더 : %s%s",
                                 default_backup.c_str(), kTip));
  }
  if (!has_download) {
    settings.SetDownloadFolder(default_download);
    ShowMessageBox(kMbOk,
                   Format("다운로드 폴더를 찾을 수 없어, 아래 폴더 위치로 자동 변경합니다.\r\n\r\n다운로드폴더 : %s%s",
                          default_download.c_str(), kTip));
  }
}

StartOutcome StartMapwright(CSuiteSettings& settings, CMemberSession& session, const ToolStartHooks& hooks) {
  // This stop comes before the flag and the saved request are touched, so an upgrade request
  // survives it.
  if (session.chosen_device < 0) {
    ShowMessageBox(kMbOk, kNoDeviceChosenText);
    if (hooks.change_device) hooks.change_device();
    return StartOutcome::kNoDevice;
  }
  if (IsSuiteToolRunning(false)) {
    ShowMessageBox(kMbOk, kToolRunningText);
    return StartOutcome::kToolRunning;
  }
  CheckWorkFolders(settings);
  // Read before the argument is built, since BuildToolArgument sets the flag to 0 for a member.
  const bool automatic = session.auto_start != 0;
  const auto arg = BuildToolArgument(SuiteTool::kMapwright, session);
  if (!arg) return Refused();
  // Taken only after the argument was accepted, but before the spawn: a refused field leaves the
  // saved request, a failed spawn does not.
  if (automatic) TakeUpgradeRequest(settings, session);
  const bool admin = platform::IsUserAnAdmin();
  if (!admin) ShowMessageBox(kMbOk, kNotAdminText);
  // Without administrator rights the start asks for them through `runas`, after the message has
  // announced it.
  const bool started = Spawn(WindowsName(SuiteTool::kMapwright), {*arg}, !admin);
  // Called whether or not the program started.
  if (hooks.bring_to_front) hooks.bring_to_front();
  return started ? StartOutcome::kStarted : StartOutcome::kNotStarted;
}

namespace {

// Camwarden's start after the member's dashcams were asked for.
StartOutcome StartCamwardenAfterList(CSuiteSettings& settings, CMemberSession& session, const ToolStartHooks& hooks) {
  // Checked only now, so that a tool started while the list was loading is noticed too.
  if (IsSuiteToolRunning(false)) {
    ShowMessageBox(kMbOk, kToolRunningText);
    return StartOutcome::kToolRunning;
  }
  CheckWorkFolders(settings);
  const bool automatic = session.auto_start != 0;
  const auto arg = BuildToolArgument(SuiteTool::kCamwarden, session);
  if (!arg) return Refused();
  if (automatic) TakeUpgradeRequest(settings, session);
  const bool started = Spawn(WindowsName(SuiteTool::kCamwarden), {*arg});
  if (hooks.bring_to_front) hooks.bring_to_front();
  return started ? StartOutcome::kStarted : StartOutcome::kNotStarted;
}

}  // namespace

StartOutcome StartCamwarden(CSuiteSettings& settings, CMemberSession& session, const ToolStartHooks& hooks) {
  // The start does not depend on the list's outcome, only on its end.
  if (hooks.fetch_dashcams) {
    // The automatic form belongs to this start alone: a start by hand while
    // the list loads carries the hand form.
    const int32_t automatic = std::exchange(session.auto_start, 0);
    // The callback holds references to settings and session, so both must outlive the request,
    // while the hooks are copied. The caller only learns kPending; the real outcome is not passed
    // on.
    hooks.fetch_dashcams(session.user_id, [&settings, &session, hooks, automatic] {
      session.auto_start = automatic;
      StartCamwardenAfterList(settings, session, hooks);
      // A start that stopped early may leave the restored flag set; clearing it keeps the next
      // start by hand from going out as automatic.
      session.auto_start = 0;
    });
    return StartOutcome::kPending;
  }
  LoadMemberDashcams(session.user_id);
  return StartCamwardenAfterList(settings, session, hooks);
}

StartOutcome StartStockroom(SuiteTool page, CMemberSession& session) {
  if (IsSuiteToolRunning(false)) {
    ShowMessageBox(kMbOk, kToolRunningText);
    return StartOutcome::kToolRunning;
  }
  const auto arg = BuildToolArgument(page, session);
  if (!arg) return Refused();
  return Spawn(WindowsName(page), {*arg}) ? StartOutcome::kStarted : StartOutcome::kNotStarted;
}

std::optional<StartOutcome> StartForUpgradeRequest(CSuiteSettings& settings, CMemberSession& session,
                                                   const ToolStartHooks& hooks) {
  // An empty result means there was no request, which differs from a request whose start failed.
  if (!settings.IsAutoUpgradeRequested()) return std::nullopt;
  session.auto_start = 1;
  const std::string root = settings.GetAutoUpgradePath();
  bool dashcam = false;
  if (!root.empty()) {
    // The card's file system ignores case: "Setting/SETUP.CFG" is the file too.
    // Looked at below the card's root through no link: a card folder that
    // leads to the PC's disk holds no card's file.
    if (auto cfg = paths::ResolveNoCase(root, "setting/setup.cfg")) {
      struct stat st {};
      // Only a regular file picks Camwarden. An empty root, a missing file or a folder of that
      // name leads to Mapwright.
      dashcam = platform::StatBelow(root, *cfg, &st) == 0 && S_ISREG(st.st_mode);
    }
  }
  const StartOutcome outcome =
      dashcam ? StartCamwarden(settings, session, hooks) : StartMapwright(settings, session, hooks);
  // Covers the starts that stopped before using the flag. The saved request remains in that case,
  // so a later call tries again.
  session.auto_start = 0;
  return outcome;
}

bool ClosePlugwatch() {
  const std::string endpoint = platform::EndpointForTitle(kPlugwatchTitle);
  // False means nothing listened under that title or no answer came in time; true tells of an
  // answer, not that the program has ended.
  if (!platform::EndpointExists(endpoint)) return false;
  // As a posted close: the answer is not waited for long, the end not at all.
  return platform::SendToEndpoint(endpoint, platform::EndpointRequest::Close(), 1000).has_value();
}

bool RestartPlugwatch() {
  // False covers both a Plugwatch that already runs and a start that failed.
  if (platform::EndpointExists(platform::EndpointForTitle(kPlugwatchTitle))) return false;
  return Spawn("Plugwatch.exe", {});
}

}  // namespace velor::launcher
