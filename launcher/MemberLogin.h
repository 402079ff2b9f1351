// The member login without its widgets: the saved login options, the
// password's coded form, the login request, the evaluation of the answer and
// the logout's data steps. The main window calls these and shows what they
// decide (messages through the suite message box, the focus, the layout).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "launcher/MemberSession.h"

namespace velor {
class CSuiteSettings;
class CVelorParser;
}  // namespace velor

namespace velor::launcher {

constexpr const char* kLoginPage = "/_menu/Datadeck/Note/Login_Launcher_SGTab.asp";
// Shown while the login request runs, and while the device search follows.
constexpr const char* kLoginWaitText = "사용자 정보를 가져오고있습니다.\r\n잠시만 기다려 주세요";
constexpr const char* kPendingText = "응답을 기다리고 있습니다.\n잠시만 기다려 주십시오.";  // string 109
constexpr const char* kNoIdText = "사용자 ID를 입력 하세요";                           // string 110
constexpr const char* kNoPasswordText = "비밀 번호를 입력 하세요";                     // string 111
constexpr const char* kNoServerText = "서버와의 통신 장애";                            // string 112
constexpr const char* kLoginErrorText = "로그인 에러";                                 // string 117
constexpr const char* kToolRunningAtLogoutText =
    "실행되고 있는 어플리케이션이 있습니다.\r\n사용 중인 어플리케이션을 종료후 로그아웃해주세요";  // string 126
constexpr const char* kReservationText =
    "다운로드 예약이 되어 있습니다. 종료하면 예약다운로드가 진행되지 않습니다.\r\n\r\n 지금 "
    "종료하시겠습니까?";  // string 102
constexpr const char* kAutoLoginWarning =
    "개인 PC가 아닌 공공장소나 PC방 등 여러 사람이 사용하는\r\n PC에서는 자동 로그인을 권장하지 않습니다.";

// Where the main window puts the focus after a message.
enum class LoginFocus { kNone, kIdEdit, kPasswordEdit };

// The login's address (the secure web host).
std::string LoginUrl();
// "Type=%s&UserID=%s&Password=%s", every value percent-encoded.
std::string BuildLoginForm(const std::string& coded_suite, const std::string& coded_user_id,
                           const std::string& coded_password);

// Replaces the typed password by its coded form and remembers that form.
// 0 (nothing changed) when the encoder cannot code it.
int EncodePassword(CMemberSession& session);

// What the check boxes and edits show when the login panel is made.
struct SavedLogin {
  bool save_id = false;
  bool save_password = false;
  bool auto_login = false;
};
SavedLogin LoadSavedLogin(CSuiteSettings& settings, CMemberSession& session);

// The settings step before the settings dialog and at start: log in now, or
// turn automatic login off.
enum class AutoLoginStep { kNone, kLogIn, kTurnedOff };
AutoLoginStep PrepareAutoLogin(CSuiteSettings& settings, const CMemberSession& session);

// Steps 3 to 8 of the login command: the typed values are checked and coded,
// and the request's address and form are built. `message` is set when the
// login stops (with the focus to give).
struct LoginRequestPlan {
  bool send = false;
  std::string message;
  LoginFocus focus = LoginFocus::kNone;
  std::string url;
  std::string form;
};
LoginRequestPlan PrepareLoginRequest(CSuiteSettings& settings, CMemberSession& session,
                                     const std::string& id_edit, const std::string& password_edit);

// The login answer: 1 for a member or agent (the session's answer fields
// updated), 0 for an error with the message to show and the focus.
struct LoginEvaluation {
  int result = 0;
  std::string message;
  LoginFocus focus = LoginFocus::kNone;
};
LoginEvaluation EvaluateLoginAnswer(const std::string& answer, CMemberSession& session);

// After a good answer while nobody was logged in: the session is logged in,
// ID and password are stored as their boxes say, the product list is read.
void ApplyGoodLogin(CSuiteSettings& settings, CMemberSession& session, bool save_id, bool save_password);

// The check-box commands (2020, 2021, 2036). SavePasswordToggled gives 0 when
// the password cannot be coded (nothing is stored then).
void SaveIdToggled(CSuiteSettings& settings, CMemberSession& session, bool checked, const std::string& id_edit);
int SavePasswordToggled(CSuiteSettings& settings, CMemberSession& session, bool checked,
                        const std::string& password_edit);
void AutoLoginToggled(CSuiteSettings& settings, bool checked);

// 0 to go on, 2 to stop: asks about a download reservation of the member.
int ConfirmReservedDownload(const CSuiteSettings& settings, const CMemberSession& session);

// The logout's data steps, ending the web session last; the edits then show
// session.user_id and session.password. While a device search runs it fills
// the member device list: the search empties it when it learns of the logout.
// The web session ends through end_web_session (a window hands the request to
// a worker and applies its answer later); by default it ends here and now.
void ResetLoginData(CSuiteSettings& settings, CMemberSession& session, CVelorParser& parser, bool save_id,
                    bool save_password, bool search_running = false,
                    const std::function<void(CMemberSession&)>& end_web_session = nullptr);

}  // namespace velor::launcher
