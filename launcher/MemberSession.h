// What the launcher keeps of the logged-in member for the session: the login
// state of the main window, handed to the tools (ToolStart.h), used by the
// service requests (MemberDevices.h) and the member pages (MemberPages.h).
// The window owns one and changes it on its own thread only.
#pragma once

#include <cstdint>
#include <string>

namespace velor::launcher {

struct CMemberSession {
  int32_t logged_in = 0;
  std::string user_id;              // as typed
  std::string password;             // as typed, or its coded form
  std::string last_coded_password;  // tells the two forms apart
  std::string member_name;          // of the greeting
  int32_t agent = 0;                // 1 for an agent account
  std::string member_code;
  std::string web_session;          // "True" while a web session is open, "false" after it ended
  std::string session_field10;
  std::string ticket;               // the web session's ticket; never logged
  std::string coded_user_id;        // of the last login request
  std::string coded_password;
  std::string coded_suite_token;
  int32_t chosen_device = -1;       // index of the chosen device; -1 none
  int32_t auto_start = 0;           // an automatic upgrade request is being served
};

}  // namespace velor::launcher
