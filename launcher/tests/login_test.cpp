// The member login without its widgets: the answer table, the request as it
// reaches the service, and the launcher's request worker.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "common/platform/clock.h"
#include "common/platform/profile.h"
#include "common/service/SuiteSettings.h"
#include "launcher/LauncherContext.h"
#include "launcher/LiveUpdateProcess.h"
#include "launcher/MemberLogin.h"
#include "launcher/tests/launcher_fixture.h"

namespace velor::launcher {
namespace {

using platform::LoopTarget;
using platform::Message;
using velor::testing::Answer;
using velor::testing::Fault;
using velor::testing::JournalEntry;

// What the owner window saw when the request ended. RunRequest returns "<no report>" with status
// -1 when no message came in time, so a silent worker shows up as a failed expectation and not as
// a hanging test.
struct Delivered {
  std::string answer;
  int32_t status = 0;
};

// Runs one request through the launcher's worker, reported to a window of
// its own, as the main window does.
Delivered RunRequest(const std::string& url, const std::string& form, uint32_t receive_timeout_ms = 60000) {
  // Declared first and so destroyed last of the locals: the window's handler holds a reference to
  // it, and the worker reaches that handler through the request's owner.
  std::promise<Delivered> done;
  auto window = std::make_shared<LoopTarget>([&](const Message& m) -> platform::LRESULT {
    // A promise takes one value. A second done message for the same request would throw
    // std::future_error inside the handler, so this helper relies on one report per request.
    if (m.msg == WM_QUS_REQUEST_DONE) {
      auto* req = m.Payload<CQUSRequest>();
      // The answer and status are copied out while the message is being handled, so the result no
      // longer depends on the payload pointer.
      done.set_value({req->answer, req->http_status.load()});
    }
    return 0;
  });
  auto req = std::make_shared<CQUSRequest>();
  req->url = url;
  req->form_body = form;
  req->owner = window;
  auto worker = CLiveUpdateProcess::Create(req);
  EXPECT_EQ(worker->connect_timeout_ms, 20000u);
  // Set between Create and CreateThread, so the thread starts with the test's value and never sees
  // it change.
  worker->receive_timeout_ms = receive_timeout_ms;
  EXPECT_TRUE(worker->CreateThread());
  // Taking the future after the thread has started loses nothing: the promise keeps a value that
  // was set before anyone waits for it.
  auto future = done.get_future();
  // This limit is shorter than the default receive timeout: 30 s against 60000 ms. A test that
  // wants to see the worker's own timeout has to pass a smaller value, as the stall test does with
  // 300.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {"<no report>", -1};
  Delivered d = future.get();
  // The local handle on the worker is dropped while the window is still open, and the window is
  // closed afterwards.
  worker.reset();
  window->Close();
  return d;
}

class Login : public LauncherTest {};

// Counting the parts of the first answer from 0, part 1 is the name, 5 the member code, 9 the web
// session, 10 session_field10 and 11 the ticket. A part is taken when its closing separator is
// there: "TICKET-1" at the very end of the text leaves OLD-TICKET. Web session "False" empties the
// ticket although "T" was sent, and an agent's answer changes the name and the agent flag and
// leaves the other compared values alone.
TEST_F(Login, AnswerTable) {
  const std::string prolix = "1|홍길동|a|b|c|M-42|six|7|8|True|F10|TICKET-1|";
  // Failure rows stop after focus. Aggregate initialisation leaves their remaining members empty
  // or 0, and the loop does not compare those.
  struct Case {
    const char* name;
    std::string answer;
    int result;
    std::string message;
    LoginFocus focus;
    // The session afterwards.
    std::string member_name, member_code, web, field10, ticket;
    int32_t agent;
  };
  // Before each answer: a previous member login's values.
  const Case cases[] = {
      {"member", prolix, 1, "", LoginFocus::kNone, "홍길동", "M-42", "True", "F10", "TICKET-1", 0},
      {"member, no web session", "1|홍길동|a|b|c|M-42|six|7|8|False|F10|T|", 1, "", LoginFocus::kNone, "홍길동",
       "M-42", "False", "F10", "", 0},
      {"agent", "2|대리점|a|b|c|X-9|six|7|8|True|F|T|", 1, "", LoginFocus::kNone, "대리점", "OLD-CODE", "OLD-WEB",
       "OLD-10", "OLD-TICKET", 1},
      {"field 6 ends the text", "1|홍길동|a|b|c|M-42|six", 1, "", LoginFocus::kNone, "홍길동", "M-42", "OLD-WEB",
       "OLD-10", "OLD-TICKET", 0},
      {"ticket without its separator", "1|홍길동|a|b|c|M-42|six|7|8|True|F10|TICKET-1", 1, "", LoginFocus::kNone,
       "홍길동", "M-42", "True", "F10", "OLD-TICKET", 0},
      {"name without its separator", "1|홍길동", 1, "", LoginFocus::kNone, "OLD-NAME", "OLD-CODE", "OLD-WEB",
       "OLD-10", "OLD-TICKET", 0},
      {"-7 with a text", "-7|서버 점검 중입니다.\r\n잠시 후 다시 시도하세요.", 0,
       "서버 점검 중입니다.\r\n잠시 후 다시 시도하세요.", LoginFocus::kNone},
      {"-7 alone", "-7", 0, "로그인 에러", LoginFocus::kNone},
      {"-8", "-8|x", 0, "로그인 에러", LoginFocus::kNone},
      {"-9", "-9", 0, "로그인 에러", LoginFocus::kNone},
      {"-1", "-1", 0, "비정상 호출", LoginFocus::kNone},
      {"-2", "-2|", 0, "아이디 또는 비밀번호 오류입니다", LoginFocus::kNone},
      {"-3", "-3", 0, "실명인증이 되지 않은 ID입니다.", LoginFocus::kIdEdit},
      {"-4", "-4", 0, "아이디 또는 비밀번호 오류입니다", LoginFocus::kPasswordEdit},
      {"other", "<html>error</html>", 0, "로그인 에러", LoginFocus::kNone},
      {"empty", "", 0, "서버와의 통신 장애", LoginFocus::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each row, so one answer can't hide what the next one fails to write. A
    // member that still reads "OLD-..." was skipped, while an empty one was cleared.
    CMemberSession s;
    s.member_name = "OLD-NAME";
    s.member_code = "OLD-CODE";
    s.web_session = "OLD-WEB";
    s.session_field10 = "OLD-10";
    s.ticket = "OLD-TICKET";
    // The outcome comes back in two ways: result, message and focus in the returned value, the
    // member's data written into s.
    const LoginEvaluation e = EvaluateLoginAnswer(c.answer, s);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.focus, c.focus);
    if (c.result) {
      EXPECT_EQ(s.member_name, c.member_name);
      EXPECT_EQ(s.member_code, c.member_code);
      EXPECT_EQ(s.web_session, c.web);
      EXPECT_EQ(s.session_field10, c.field10);
      EXPECT_EQ(s.ticket, c.ticket);
      EXPECT_EQ(s.agent, c.agent);
    }
  }
  // The string 129 answer.
  CMemberSession s;
  // rfind with position 0 can match at the start alone, so this checks the beginning of the text
  // and leaves its remainder open.
  EXPECT_EQ(EvaluateLoginAnswer("-6", s).message.rfind("벨로르매니저 베타서비스를 이용해주셔서", 0), 0u);
}

// Follows one login through all its steps: PrepareLoginRequest builds address and form, the worker
// posts them, the journal shows what arrived, and EvaluateLoginAnswer fills session_ from the
// reply.
TEST_F(Login, TheFormReachesTheLoginPageAsTheWorkerSendsIt) {
  service_->Route("POST", kLoginPage, [](const JournalEntry&) {
    Answer a;
    a.content_type = "text/plain";  // no charset: the answer is UTF-8 all the same
    a.body = "1|홍길동|a|b|c|M-42|six|7|8|True|F10|TICKET-1|";
    return a;
  });
  // The password holds a blank, "&" and "=" on purpose. Put into the form uncoded, "&x=1" would
  // become a field of its own.
  const LoginRequestPlan plan = PrepareLoginRequest(LauncherSettings(), session_, "홍길동", "pass word&x=1");
  ASSERT_TRUE(plan.send) << plan.message;
  EXPECT_EQ(plan.url, service_->Url(kLoginPage));
  // The typed password was replaced by its coded form, which goes out as it is.
  EXPECT_EQ(session_.password, Coded("pass word&x=1"));
  EXPECT_EQ(session_.last_coded_password, session_.password);
  // Each value is coded by itself, while the names, "=" and "&" stay plain so that the service can
  // split the form. Nothing escapes the coded text a second time.
  const std::string expected_form =
      "Type=" + Coded("V_SUITE") + "&UserID=" + Coded("홍길동") + "&Password=" + Coded("pass word&x=1");
  EXPECT_EQ(plan.form, expected_form);

  const Delivered d = RunRequest(plan.url, plan.form);
  EXPECT_EQ(d.status, 200);
  auto hits = service_->JournalFor(kLoginPage);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].method, "POST");
  EXPECT_EQ(hits[0].body, expected_form);  // the exact bytes
  EXPECT_EQ(hits[0].decoded.at("Type"), "V_SUITE");
  EXPECT_EQ(hits[0].decoded.at("UserID"), "홍길동");
  // Decoding on the service's side returns the typed text with its "&x=1" intact.
  EXPECT_EQ(hits[0].decoded.at("Password"), "pass word&x=1");
  EXPECT_EQ(hits[0].Header("User-Agent"), "LiveUpdate");
  EXPECT_EQ(hits[0].Header("Accept-Language"), "UTF-8");
  EXPECT_EQ(hits[0].Header("Accept"), "text/*");
  EXPECT_EQ(hits[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The length counts the bytes of the coded form, not the characters that were typed.
  EXPECT_EQ(hits[0].Header("Content-Length"), std::to_string(expected_form.size()));

  const LoginEvaluation e = EvaluateLoginAnswer(d.answer, session_);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(session_.member_name, "홍길동");
  // Evaluating the answer fills the session; the settings get the member code through this
  // separate call.
  LauncherSettings().SetMemberCode(session_.member_code);
  EXPECT_EQ(LauncherSettings().GetMemberCode(), "M-42");

  // A saved coded password shown in the edit is sent as it is.
  const std::string saved = session_.password;
  CMemberSession again;
  LauncherSettings().SavePassword(saved, 1);
  // The version mark has to be written before the stored password is used: the settings tests show
  // that a saved password is wiped when VERSION is missing.
  LauncherSettings().SetIniVersion();
  const LoginRequestPlan plan2 = PrepareLoginRequest(LauncherSettings(), again, "홍길동", saved);
  ASSERT_TRUE(plan2.send);
  EXPECT_EQ(again.password, saved);
  // The form equals the first one byte for byte. Coding the saved text again would have changed
  // its Password field.
  EXPECT_EQ(plan2.form, expected_form);
}

TEST_F(Login, MissingValuesAndAMissingEncoderStopTheLogin) {
  struct Case {
    const char* id;
    const char* password;
    const char* message;
    LoginFocus focus;
  };
  const Case cases[] = {
      {"", "pw", "사용자 ID를 입력 하세요", LoginFocus::kIdEdit},
      {"hong", "", "비밀 번호를 입력 하세요", LoginFocus::kPasswordEdit},
  };
  for (const Case& c : cases) {
    CMemberSession s;
    // The check stops at the empty value and names the edit that should get the focus, so the
    // caller needs no check of its own.
    const LoginRequestPlan plan = PrepareLoginRequest(LauncherSettings(), s, c.id, c.password);
    EXPECT_FALSE(plan.send);
    EXPECT_EQ(plan.message, c.message);
    EXPECT_EQ(plan.focus, c.focus);
  }
  // Removed after the table, so the rows above show the empty-value checks with an encoder in
  // place and the plan below fails for want of one.
  RemoveEncoder();
  CMemberSession s;
  const LoginRequestPlan plan = PrepareLoginRequest(LauncherSettings(), s, "hong", "pw");
  EXPECT_FALSE(plan.send);
  EXPECT_EQ(plan.message, "로그인 에러");
  EXPECT_EQ(s.password, "pw");  // nothing coded, nothing to send
  EXPECT_TRUE(s.coded_user_id.empty());
}

TEST_F(Login, LoginOptionsInTheSettingsFile) {
  CSuiteSettings& settings = LauncherSettings();
  auto get = [&](const char* key) { return platform::profile::GetString(SettingsFile(), "AUTO START", key, "<none>"); };
  // The password box stores the coded form, and never codes it twice.
  ASSERT_EQ(SavePasswordToggled(settings, session_, true, "typed"), 1);
  EXPECT_EQ(get("SavePW"), "1");
  EXPECT_EQ(get("PW"), Coded("typed"));
  ASSERT_EQ(SavePasswordToggled(settings, session_, true, Coded("typed")), 1);
  EXPECT_EQ(get("PW"), Coded("typed"));
  SaveIdToggled(settings, session_, true, "hong");
  EXPECT_EQ(get("SaveID"), "1");
  EXPECT_EQ(get("ID"), "hong");
  AutoLoginToggled(settings, true);
  EXPECT_EQ(get("AutoLogin"), "1");

  // The next start shows them (under VERSION 1.0) and logs in by itself.
  settings.SetIniVersion();
  // An empty session stands for a new start: what it holds after LoadSavedLogin can have come from
  // the file alone.
  CMemberSession next;
  const SavedLogin shown = LoadSavedLogin(settings, next);
  EXPECT_TRUE(shown.save_id && shown.save_password && shown.auto_login);
  EXPECT_EQ(next.user_id, "hong");
  EXPECT_EQ(next.password, Coded("typed"));
  EXPECT_EQ(next.last_coded_password, Coded("typed"));
  EXPECT_EQ(PrepareAutoLogin(settings, next), AutoLoginStep::kLogIn);
  // Logged in already (or nothing to log in with): automatic login goes off.
  next.logged_in = 1;
  EXPECT_EQ(PrepareAutoLogin(settings, next), AutoLoginStep::kTurnedOff);
  EXPECT_EQ(get("AutoLogin"), "0");
  // The call before wrote AutoLogin=0, so this one finds automatic login off. kTurnedOff is thus
  // reported once, at the moment of the change.
  EXPECT_EQ(PrepareAutoLogin(settings, next), AutoLoginStep::kNone);

  // A good login stores what the boxes say and reads the product list.
  platform::profile::WriteString(SettingsFile(), "Product", "ProductCount", "1");
  // Rows are numbered from 0, so a count of 1 means MyProdcut_0. The spelling of the key is part
  // of the file's format; a corrected one would not be read.
  platform::profile::WriteString(SettingsFile(), "Product", "MyProdcut_0", "QN|1|QN|d|0");
  CMemberSession fresh;
  fresh.user_id = "kim";
  fresh.password = Coded("other");
  ApplyGoodLogin(settings, fresh, true, false);
  EXPECT_EQ(fresh.logged_in, 1);
  EXPECT_EQ(get("ID"), "kim");
  // The password box was passed as off, so Coded("other") is not stored, but the earlier value is
  // not erased either. Erasing is done by SavePasswordToggled below.
  EXPECT_EQ(get("PW"), Coded("typed"));
  ASSERT_EQ(settings.products().size(), 1u);
  EXPECT_EQ(settings.products()[0].Name, "QN");

  // Unchecked boxes forget.
  SavePasswordToggled(settings, fresh, false, "");
  SaveIdToggled(settings, fresh, false, "kim");
  EXPECT_EQ(get("SavePW"), "0");
  EXPECT_EQ(get("PW"), "");
  EXPECT_EQ(get("SaveID"), "0");
  EXPECT_EQ(get("ID"), "");
  // Unchecking the box empties the id in the session as well as in the file, even though "kim" was
  // passed in.
  EXPECT_EQ(fresh.user_id, "");
  // Without the encoder nothing is stored.
  RemoveEncoder();
  EXPECT_EQ(SavePasswordToggled(settings, fresh, true, "new"), 0);
  EXPECT_EQ(get("PW"), "");
}

TEST_F(Login, TheWorkerTakesOnlyWholeTextAnswers) {
  // 20 000 bytes of Korean text: read in pieces, decoded once it is whole.
  std::string long_text;
  while (long_text.size() < 20000) long_text += "가나다";
  // Each round adds 9 bytes, so the loop ends after 2223 rounds with 20007 bytes. A character
  // takes three bytes, and a piece may end in the middle of one.
  service_->Route("POST", "/long.asp", [long_text](const JournalEntry&) {
    Answer a;
    a.content_type = "text/plain; charset=utf-8";
    a.body = long_text;
    return a;
  });
  service_->Route("POST", "/json.asp", [](const JournalEntry&) {
    Answer a;
    a.content_type = "application/json";
    a.body = "{\"ok\":1}";
    return a;
  });
  service_->Page("/cut.asp", "1|홍길동|");
  // The answer table shows that even "1|홍길동" counts as a good login, so a body that broke off must
  // not be handed on as an answer.
  service_->InjectFault("/cut.asp", Fault::WrongLength(100));
  EXPECT_EQ(RunRequest(service_->Url("/long.asp"), "a=1").answer, long_text);
  const Delivered json = RunRequest(service_->Url("/json.asp"), "a=1");
  EXPECT_EQ(json.status, 200);
  // Status 200 does not mean there is a login answer. Callers go by the text, and an empty one
  // evaluates to the communication failure message.
  EXPECT_EQ(json.answer, "");
  EXPECT_EQ(RunRequest(service_->Url("/cut.asp"), "a=1").answer, "");  // cut short: not an answer
  EXPECT_TRUE(boxes_->Questions().empty());
}

TEST_F(Login, AStallGives12002AndAPauseWithoutABox) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  service_->InjectFault(kLoginPage, Fault::Stall());
  const Delivered d = RunRequest(service_->Url(kLoginPage), "Type=x", 300);
  // The clock is a local of this test, so the global pointer is set back as soon as the request is
  // over and before the checks.
  platform::SetClockForTesting(nullptr);
  service_->ReleaseStalls();
  EXPECT_EQ(d.status, 12002);
  EXPECT_EQ(d.answer, "");
  // The one-second pause is counted on the manual clock, so the test does not wait for it. The 300
  // ms receive timeout is what ends the stall.
  EXPECT_EQ(clock.SleptMs(), 1000u);
  EXPECT_TRUE(boxes_->Questions().empty());
  // What the window makes of it.
  CMemberSession s;
  EXPECT_EQ(EvaluateLoginAnswer(d.answer, s).message, "서버와의 통신 장애");
}

TEST_F(Login, AnHttpsAddressIsNeverSentInPlainHttp) {
  // The local service speaks plain HTTP on its port: a TLS client must fail
  // there, and nothing may arrive as a readable POST (or at port 80).
  const std::string url = "https://127.0.0.1:" + std::to_string(service_->port()) + kLoginPage;
  const Delivered d = RunRequest(url, "Type=x&UserID=y&Password=z", 5000);
  EXPECT_EQ(d.answer, "");
  // Which code a failed TLS connection gives is left open; the test rules out success.
  EXPECT_NE(d.status, 200);
  EXPECT_TRUE(service_->JournalFor(kLoginPage).empty());
}

}  // namespace
}  // namespace velor::launcher
