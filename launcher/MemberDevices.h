// The launcher's service requests on the one parser: the member's device
// list for the connected card and the member's dashcams.
#pragma once

#include <string>

namespace velor::launcher {

constexpr const char* kUserNaviListPage = "/_menu/Datadeck/note/GetUserNaviList.asp";
constexpr const char* kDashcamDeviceInfoPage = "/Services/Member/BlackBox/deviceinfo";

// Asks the web host for the member's devices with the card's product code
// and reads the answer into the parser; sets the context's member device
// count. Non-zero when the answer was read; 0 without a main window or when
// a value cannot be coded (nothing is sent then).
int RequestUserNaviList(const std::string& product_code);

// The dashcam API's device information of the member (before Camwarden
// starts); 1 when read.
int LoadMemberDashcams(const std::string& user_id);

}  // namespace velor::launcher
