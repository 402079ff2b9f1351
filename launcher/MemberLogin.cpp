/*
 * Takes a login from the stored or typed ID and password to a form ready to send, and from the
 * server's answer back into the session. PrepareLoginRequest fills the session and the plan, the
 * caller sends it, EvaluateLoginAnswer reads the reply, and ApplyGoodLogin then stores what the
 * member chose to keep. The session is the shared state: last_coded_password marks a password that
 * is already coded, so that it is not coded twice. The toggles and ResetLoginData work on the same
 * session and settings.
 */
#include "launcher/MemberLogin.h"

#include <array>
#include <string_view>

#include "common/service/FileDownloader.h"  // QueryValue
#include "common/service/MessageBox.h"
#include "common/service/ServerTable.h"
#include "common/service/SuiteSettings.h"
#include "common/service/VelorParser.h"
#include "launcher/LauncherContext.h"
#include "launcher/MemberPages.h"

namespace velor::launcher {

namespace {

// Error answers by their first two characters.
struct ErrorAnswer {
  std::string_view prefix;
  const char* message;
  LoginFocus focus;
};
constexpr std::array<ErrorAnswer, 5> kErrorAnswers = {{
    {"-1", "비정상 호출", LoginFocus::kNone},                                   // string 113
    {"-2", "아이디 또는 비밀번호 오류입니다", LoginFocus::kNone},               // string 114
    {"-3", "실명인증이 되지 않은 ID입니다.", LoginFocus::kIdEdit},              // string 115
    {"-4", "아이디 또는 비밀번호 오류입니다", LoginFocus::kPasswordEdit},       // string 116
    {"-6",
     "벨로르매니저 베타서비스를 이용해주셔서 감사드립니다.\r\n벨로르매니저 베타서비스는 10/31부로 "
     "종료되었습니다.\r\n베타서비스 종료와 함께 벨로르매니저는 이용하실 수 없습니다.\r\n추후 벨로르매니저 "
     "정식서비스를 진행할 예정이니, \r\n정식 서비스 전까지는 현재 제공되고 있는 업그레이드 서비스를 "
     "이용해주시기 바랍니다.\r\n감사합니다.",
     LoginFocus::kNone},  // string 129
}};

// The fields of a good answer: from the third character, each ended by '|';
// field 6 may also end the text. A field that is not there is not read.
struct AnswerFields {
  // Indexed by field number, 1 to 11; slot 0 stays unused.
  std::string value[12];
  bool read[12] = {};
};

AnswerFields SplitAnswer(std::string_view answer) {
  AnswerFields f;
  // Two characters go first: "1|Kim|a|b|c|M7|" leaves "Kim|a|b|c|M7|", so field 1 is "Kim" and
  // field 5 is "M7". Field 6 is then read as an empty text and the loop ends.
  std::string_view rest = answer.size() > 2 ? answer.substr(2) : std::string_view();
  for (int k = 1; k <= 11; ++k) {
    const size_t bar = rest.find('|');
    if (bar == std::string_view::npos) {
      if (k == 6) {
        f.value[k] = std::string(rest);
        f.read[k] = true;
      }
      break;
    }
    f.value[k] = std::string(rest.substr(0, bar));
    f.read[k] = true;
    rest.remove_prefix(bar + 1);
  }
  return f;
}

}  // namespace

std::string LoginUrl() { return ServerTable::Current().WebHostSecure() + kLoginPage; }

std::string BuildLoginForm(const std::string& coded_suite, const std::string& coded_user_id,
                           const std::string& coded_password) {
  return "Type=" + QueryValue(coded_suite) + "&UserID=" + QueryValue(coded_user_id) +
         "&Password=" + QueryValue(coded_password);
}

// Replaces the typed password by its coded form and remembers that form. On failure both members
// stay unchanged.
int EncodePassword(CMemberSession& session) {
  std::string coded;
  if (!EncodeParameter(session.password, coded)) return 0;
  session.password = coded;
  session.last_coded_password = coded;
  return 1;
}

SavedLogin LoadSavedLogin(CSuiteSettings& settings, CMemberSession& session) {
  SavedLogin shown;
  std::string id, password;
  if (settings.GetSavedLoginId(id)) {
    session.user_id = id;
    shown.save_id = !id.empty();
  }
  if (settings.GetSavedPassword(password)) {
    session.password = password;
    // A stored password is in coded form, so it is noted as such; otherwise the next login would
    // code it again.
    session.last_coded_password = password;
    shown.save_password = !password.empty();
  }
  shown.auto_login = settings.GetAutoLogin() == 1;
  return shown;
}

AutoLoginStep PrepareAutoLogin(CSuiteSettings& settings, const CMemberSession& session) {
  if (!settings.GetAutoLogin()) return AutoLoginStep::kNone;
  // A login needs both ID and password and no login in force. In all other cases, for example an
  // ID without a password, the setting itself is switched off, not just skipped this time.
  if (!session.logged_in && !session.user_id.empty() && !session.password.empty()) return AutoLoginStep::kLogIn;
  settings.SetAutoLogin(0);
  return AutoLoginStep::kTurnedOff;
}

LoginRequestPlan PrepareLoginRequest(CSuiteSettings& settings, CMemberSession& session, const std::string& id_edit,
                                     const std::string& password_edit) {
  LoginRequestPlan plan;
  session.user_id = id_edit;
  session.password = password_edit;
  // Emptiness is judged on what was typed: the coded form of an empty text
  // is not empty.
  if (session.user_id.empty()) {
    plan.message = kNoIdText;
    plan.focus = LoginFocus::kIdEdit;
    return plan;
  }
  if (session.password.empty()) {
    plan.message = kNoPasswordText;
    plan.focus = LoginFocus::kPasswordEdit;
    return plan;
  }
  std::string saved;
  settings.GetSavedPassword(saved);
  // The edit may hold a coded password put there from the settings. Text equal to the stored one,
  // or to the last coded one when none is stored, is taken as coded; other text is coded now.
  const std::string& coded_form = saved.empty() ? session.last_coded_password : saved;
  if (session.password != coded_form && !EncodePassword(session)) {
    plan.message = kLoginErrorText;  // the encoder is missing: nothing goes out
    return plan;
  }
  // Has to come after the password step, because it works from the session, whose password must be
  // in coded form by now.
  if (!EncodeLoginFields(session.coded_user_id, session.coded_password, session.coded_suite_token, session)) {
    plan.message = kLoginErrorText;
    return plan;
  }
  plan.send = true;
  plan.url = LoginUrl();
  plan.form = BuildLoginForm(session.coded_suite_token, session.coded_user_id, session.coded_password);
  return plan;
}

// Turns the answer into a result, message and focus. Only an answer starting with '1' or '2'
// changes the session; for errors it stays as it was.
LoginEvaluation EvaluateLoginAnswer(const std::string& answer, CMemberSession& session) {
  LoginEvaluation e;
  if (answer.empty()) {
    e.message = kNoServerText;
    return e;
  }
  if (answer[0] == '1' || answer[0] == '2') {
    const AnswerFields f = SplitAnswer(answer);
    if (f.read[1]) session.member_name = f.value[1];
    if (answer[0] == '2') {
      session.agent = 1;  // the member code of an earlier login stays
    } else {
      session.agent = 0;
      if (f.read[5]) session.member_code = f.value[5];
      // Without field 9 the web session values stay untouched. With it, any text but "True" drops
      // the ticket, while "True" without field 11 keeps the earlier one.
      if (f.read[9]) {
        session.web_session = f.value[9];
        if (f.read[10]) session.session_field10 = f.value[10];
        if (f.value[9] != "True")
          session.ticket.clear();
        else if (f.read[11])
          session.ticket = f.value[11];
      }
    }
    e.result = 1;
    return e;
  }
  const std::string_view head = std::string_view(answer).substr(0, 2);
  if (head == "-7") {
    // A text of the server's own, after the code and one separator.
    e.message = answer.size() > 3 ? answer.substr(3) : std::string(kLoginErrorText);
    return e;
  }
  // Stands for codes that the table does not list, such as "-5".
  e.message = kLoginErrorText;
  for (const ErrorAnswer& err : kErrorAnswers) {
    if (head == err.prefix) {
      e.message = err.message;
      e.focus = err.focus;
      break;
    }
  }
  return e;
}

// Call after PrepareLoginRequest, which leaves the coded password in the session: that form is
// what gets stored. A false flag stores nothing, but erases nothing either.
void ApplyGoodLogin(CSuiteSettings& settings, CMemberSession& session, bool save_id, bool save_password) {
  session.logged_in = 1;
  if (save_id) settings.SaveLoginId(session.user_id, 1);
  if (save_password) {
    settings.SavePassword(session.password, 1);
    session.last_coded_password = session.password;
  }
  settings.LoadProducts();
}

void SaveIdToggled(CSuiteSettings& settings, CMemberSession& session, bool checked, const std::string& id_edit) {
  if (!checked) {
    // Unchecking also forgets the ID in the session, whereas SavePasswordToggled leaves the
    // session's password alone.
    session.user_id.clear();
    settings.SaveLoginId("", 0);
    return;
  }
  session.user_id = id_edit;
  if (!session.user_id.empty()) settings.SaveLoginId(session.user_id, 1);
}

int SavePasswordToggled(CSuiteSettings& settings, CMemberSession& session, bool checked,
                        const std::string& password_edit) {
  if (!checked) {
    settings.SavePassword("", 0);
    return 1;
  }
  session.password = password_edit;
  if (session.password.empty()) return 1;
  // Returns 0 only here, when coding fails; nothing is stored then. An empty edit counts as
  // success without storing.
  if (session.password != session.last_coded_password && !EncodePassword(session)) return 0;
  settings.SavePassword(session.password, 1);
  return 1;
}

void AutoLoginToggled(CSuiteSettings& settings, bool checked) { settings.SetAutoLogin(checked ? 1 : 0); }

int ConfirmReservedDownload(const CSuiteSettings& settings, const CMemberSession& session) {
  if (!settings.HasPendingReservation(session.user_id)) return 0;
  // 0 means go on, either because nothing is reserved or because the member said yes; any other
  // answer gives 2.
  return ShowMessageBox(kMbYesNo, kReservationText) == kMbResultOk ? 0 : 2;
}

void ResetLoginData(CSuiteSettings& settings, CMemberSession& session, CVelorParser& parser, bool save_id,
                    bool save_password, bool search_running,
                    const std::function<void(CMemberSession&)>& end_web_session) {
  session.chosen_device = -1;
  session.logged_in = 0;
  session.user_id.clear();
  session.password.clear();
  settings.SetIniVersion();
  // The ID and password were cleared above, so only what the member chose to keep comes back,
  // ready for the next login.
  if (save_id) settings.GetSavedLoginId(session.user_id);
  if (save_password && settings.GetSavedPassword(session.password)) session.last_coded_password = session.password;
  parser.ClearNaviList2();
  parser.ClearDashcamDevices();
  parser.ClearDownloadVersions();
  settings.ClearProducts();
  settings.DeleteProductSection();
  session.agent = 0;
  // A running search keeps its device list, though the member device count below goes to 0 in
  // either case.
  if (!search_running) parser.ClearNaviList();
  if (CLauncherContext* context = CLauncherContext::GetInstance()) context->member_device_count = 0;
  // The caller's function replaces EndWebSession rather than adding to it. It runs last and sees a
  // session already marked as logged out, with web_session and ticket not cleared by the steps
  // above.
  if (end_web_session)
    end_web_session(session);
  else
    EndWebSession(session);
}

}  // namespace velor::launcher
