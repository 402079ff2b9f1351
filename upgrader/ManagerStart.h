// The start of the main dialog's work (OnManagerStart) that needs no window:
// the card search, the member's device list and where that list goes.
//
// The member's devices are written to the settings file only after the card
// search and the list request have both ended well, in one replacement of
// section "Product"; a failed or empty answer leaves the file as it was.
#pragma once

#include <string>

#include "common/platform/message_target.h"

namespace velor::upgrader {

inline constexpr const char* kNoDeviceInfo = "고객님의 단말 정보를 가져 올 수 없습니다.\r\n 잠시 후에 다시 시도해 주세요";
inline constexpr const char* kServerTrouble =
    "서버와의 통신 장애가 발생하였습니다.\r\n잠시 후 다시 시도해 주세요.\r\n\r\n 가능성이 높은 원인:\r\n\r\n  1. "
    "인터넷에 연결되어 있지 않음\r\n  2. 웹 사이트에 문제 발생";
inline constexpr const char* kMemberListFailedLog = "----사용자 정보 가져오기 실패----";

// Searches the card (the finder notifies window) and fetches the member's
// device list; 1 when both succeeded and the found devices were published.
int CardAndMemberSearch(platform::TargetHandle window);

// The same search in its three steps, for a window that fetches the list on
// a worker while its loop runs: the card search (window's thread, it may ask
// the member), the fetch (any thread; GetUserNaviList with an empty product
// code, 1 on success) and the end of the search with the fetch's result
// (window's thread: publishes the devices, or writes the log line and asks
// the server-trouble question, unless nothing was sent for a value the
// encoder could not take); each gives 1 or 0 as the whole search does.
int SearchCardForStart(platform::TargetHandle window);
int FetchMemberList();
int MemberListFetched(int fetched);

// The member's device list of the parser into the settings (only when it
// holds at least one device: an empty answer keeps the saved list).
void WriteMemberDevices();

// The caption text: "벨로르 매니저_New " and the version text "(v.x.y.z)".
std::string CaptionText(const std::string& version_text);

}  // namespace velor::upgrader
