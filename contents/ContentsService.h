// Stockroom's requests to the web host: the member's device list behind the
// wait dialog, the login form that the browser page posts, and the pages
// whose completion shows the view.
//
// Every value in a query or a form body is percent-encoded (QueryValue), the
// member's password included, so that no value can add or change a field.
// User id, product code and the suite token go out in the encoder's coded
// form; when a value cannot be coded nothing is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contents/StockroomApp.h"

namespace velor::stockroom {

constexpr const char* kUserNaviListPage = "/_menu/Datadeck/note/GetUserNaviList.asp";
constexpr const char* kLoginPage = "/_menu/Datadeck/note/VSLogin.asp";
constexpr const char* kHelpPage = "/_Menu/customer/Manager_Guide_Main.asp";
// Watched pages: a completed document whose URL holds the web host followed
// by one of these (case as written) is shown.
inline const std::vector<std::string> kWatchedPages = {
    "/_Menu/Datadeck/Browser/contents/velormanager.html",
    "/_Menu/Datadeck/Browser/firmware/firmware_list.asp",
    "/_Menu/Datadeck/Browser/contents/velormanager",
    "/_menu/Datadeck/note/VSLogin.asp",
};

// The web host of servers.ini ("http://host[:port]", no trailing '/').
std::string ContentsWebHost();

// The device-list address: "<page>?Type=<coded token>&userid=<coded id>&Pwd=
// <password>&AgentFlag=<n>", each value percent-encoded. nullopt when the id
// or the token cannot be coded.
std::optional<std::string> NaviListUrl(const ContentsMember& member);

// CUserInfo::QueryNaviList: fetches and reads the member's device list into
// the parser's member device list (emptied first) and sets the member's
// device count. Non-zero on success.
int QueryNaviList(ContentsMember& member);

// The login form of the mode: mode 0 "UserID=&Password=&Flag=&ContentsType=",
// any other "UserID=&Password=&Flag=&Type=&ProductCode=&AgentFlag=", with the
// coded user id and product code. nullopt when a value cannot be coded (mode 0
// codes the empty product code as well).
std::optional<std::string> LoginBody(const ContentsMember& member, const std::string& product_code,
                                     int32_t device_type);

// Whether the completed document at url is one of the watched pages of the
// host ("http://host:port", scheme included, case-sensitive).
bool IsWatchedPage(const std::string& url, const std::string& web_host);

}  // namespace velor::stockroom
