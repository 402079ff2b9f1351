// Starting the suite's tools with the member's hand-off, the refusal while
// another tool runs, the work-folder check, the automatic start that serves
// an upgrade request, and the closing and restarting of Plugwatch.
//
// Each tool gets one argument of '|'-separated fields beginning with
// "V_SUITE" (spawned with an argument vector: no shell reads it). A field of
// the member that holds '|' would shift the fields after it, so such a start
// is refused with a message.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "launcher/MemberSession.h"

namespace velor {
class CSuiteSettings;
}

namespace velor::launcher {

constexpr const char* kToolMutex = "VELOR_MUTEX_APP";
constexpr const char* kPlugwatchTitle = "Plugwatch";

constexpr const char* kToolRunningText =
    "애플리케이션이 이미 실행 중입니다.\r\n화면 하단의 ‘작업 표시줄’에서 사용중인 매니저 애플리케이션을 "
    "확인해주세요";  // string 127
constexpr const char* kNoDeviceChosenText = "단말기가 선택되지 않았습니다.\r\n단말기를 선택하여 주세요.";
constexpr const char* kNotAdminText =
    "컴퓨터 사용자 계정이 관리자 계정이 아닙니다.\r\n 관리자(Admin) 계정으로 실행해 주세요.";
constexpr const char* kBadFieldText =
    "사용자 정보에 사용할 수 없는 문자('|')가 있어 프로그램을 실행할 수 없습니다.";

enum class SuiteTool { kMapwright, kCamwarden, kStockroomContents, kStockroomFirmware };

// The hand-off of a start, with the mode chosen from the session: an agent
// always gets "Begin" with agent 1; otherwise a pending automatic start gives
// "Cardlift" (Mapwright and Camwarden only) and is cleared by it. nullopt
// when a field holds '|' (nothing cleared then).
std::optional<std::string> BuildToolArgument(SuiteTool tool, CMemberSession& session);

// 1 while a tool of the suite holds VELOR_MUTEX_APP; then minimises the
// launcher when asked.
int IsSuiteToolRunning(bool minimise, const std::function<void()>& minimise_window = {});

// Backup and download folders that do not exist are replaced by the
// defaults beside the program (created), with the messages of each case.
void CheckWorkFolders(CSuiteSettings& settings);

// What the window does around a start.
struct ToolStartHooks {
  std::function<void()> bring_to_front;  // after a start
  std::function<void()> change_device;   // Mapwright without a chosen device
  // Step 1 of Camwarden's start (the member's dashcams) away from the
  // window's thread: the hook starts LoadMemberDashcams for the user id and
  // calls `then` on the window's thread once it has ended. Without the hook
  // the list is fetched where the start runs.
  std::function<void(const std::string& user_id, std::function<void()> then)> fetch_dashcams;
};

// kPending: the start goes on once the hook's fetch has ended.
enum class StartOutcome { kStarted, kNotStarted, kNoDevice, kToolRunning, kRefusedField, kPending };

// The start commands. kNotStarted: the program could not be started (as on
// Windows, nothing is shown for that).
StartOutcome StartMapwright(CSuiteSettings& settings, CMemberSession& session, const ToolStartHooks& hooks);
StartOutcome StartCamwarden(CSuiteSettings& settings, CMemberSession& session, const ToolStartHooks& hooks);
StartOutcome StartStockroom(SuiteTool page, CMemberSession& session);

// After a device search: serves an automatic upgrade request (Camwarden for
// a card with setting/setup.cfg in any case, else Mapwright). nullopt
// without a request. The request is cleared only by the start that goes out
// for it; a start that stops short (no device chosen, a tool running) leaves
// it in the settings, and no later start by hand takes the automatic form.
std::optional<StartOutcome> StartForUpgradeRequest(CSuiteSettings& settings, CMemberSession& session,
                                                   const ToolStartHooks& hooks);

// Window creation: asks a running Plugwatch to close (without waiting for
// its end). True when one took the request.
bool ClosePlugwatch();
// Window destruction: starts Plugwatch when none runs. True when started.
bool RestartPlugwatch();

}  // namespace velor::launcher
