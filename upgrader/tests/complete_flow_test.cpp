// The completion page without a window: what every result code shows, and
// the page's steps at the end of a run and when the member leaves, with real
// statistics requests against the local service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "common/service/QUSProcess.h"
#include "tests/support/local_service.h"
#include "upgrader/pages/CompleteModel.h"
#include "tests/support/wait_scale.h"

namespace velor::upgrader {
namespace {

using velor::testing::Fault;
using velor::testing::LocalService;

// ---- the result table over every code ----

const std::map<int32_t, std::string> kFaq = {
    {0, "FAQ_4"},     {14, "FAQ_11"},   {15, "FAQ_1"},    {20, "FAQ_2"},    {21, "FAQ_0"},
    {22, "FAQ_5"},    {23, "FAQ_5"},    {26, "FAQ_9"},    {27, "FAQ_9"},    {28, "FAQ_9"},
    {3010, "FAQ_1"},  {3033, "FAQ_3"},  {3036, "FAQ_12"}, {3048, "FAQ_10"}, {3049, "FAQ_13"}};
// Result code to the number the member reads in the error text. It is no fixed offset: 3024 shows
// 1, but 3034 shows 11 and 3037 shows 15, so a new code needs its own entry.
const std::map<int32_t, int> kNumbered = {{3024, 1},  {3025, 2},  {3026, 3},  {3027, 4},  {3028, 5},  {3029, 6},
                                          {3030, 7},  {3031, 8},  {3032, 9},  {3034, 11}, {3037, 15}, {3038, 18},
                                          {3039, 19}, {3040, 20}, {3041, 21}, {3042, 22}, {3043, 23}, {3045, 25},
                                          {3046, 28}};
// Codes with a text of their own (numbered errors aside).
const std::set<int32_t> kOwnText = {0,    1,    14,   15,   16,   17,   18,   19,   20,   21,   22,   23,
                                    24,   25,   26,   27,   28,   29,   30,   32,   3004, 3005, 3007, 3008,
                                    3009, 3010, 3011, 3012, 3013, 3014, 3015, 3016, 3017, 3019, 3020, 3021,
                                    3033, 3035, 3036, 3044, 3047, 3048, 3049, 3050};

// Sweeps past both ends of the known codes and through the gaps between them, so the fallback look
// and text are checked as well as the listed ones. A code added to the program without an entry in
// the tables above fails here.
TEST(ResultTable, EveryCodeHasItsPictureButtonsLinkAndText) {
  const ResultTextValues v{"VELOR X9", "3.21", "X9-PRODUCT", "card gone"};
  for (int32_t code = -2; code <= 3060; ++code) {
    SCOPED_TRACE(code);
    const ResultLook look = LookOfResult(code);
    // 3001 shares the success picture with 0, and 3014 shares the stopped picture with 1. Every
    // other code, known or not, gets 169.
    const int picture = code == 0 || code == 3001 ? 167 : code == 1 || code == 3014 ? 168 : 169;
    EXPECT_EQ(look.picture, picture);

    const auto faq = kFaq.find(code);
    const ButtonPlace place = PlaceButtons(code);
    // A FAQ entry decides caption, address and layout together. Code 14 has one, so its link ends
    // in FAQ_11 and the buttons stand at 140 and 240; code 16 has none, so the close button stands
    // alone at 180.
    if (faq != kFaq.end()) {
      ASSERT_NE(look.solve_caption, nullptr);
      EXPECT_STREQ(look.solve_caption, code == 0 ? "최신정보보기" : "해결하기");
      EXPECT_EQ(FaqUrl(code, "http://web.test"),
                "http://web.test/_menu/Datadeck/note/PopUpVELOR.asp?URLCode=" + faq->second);
      EXPECT_EQ(place.close_x, 140);
      EXPECT_EQ(place.solve_x, 240);
    } else {
      EXPECT_EQ(look.solve_caption, nullptr);
      EXPECT_EQ(FaqUrl(code, "http://web.test"), "");
      EXPECT_EQ(place.close_x, 180);
      EXPECT_FALSE(place.solve_x);
    }

    const std::string text = ResultText(code, v);
    // 3001 looks like a success but is in neither text table, so the last branch below expects the
    // unknown-result text for it.
    const bool success_look = code == 0 || code == 3001;
    EXPECT_EQ(look.success_look, success_look);
    // The firmware notices only where a firmware was installed.
    EXPECT_EQ(ShowsFirmwareNotices(code, true), success_look);
    EXPECT_FALSE(ShowsFirmwareNotices(code, false));
    EXPECT_EQ(TextRectOf(code), success_look ? (Rect{10, 94, 447, 165}) : (Rect{10, 109, 447, 315}));
    if (const auto n = kNumbered.find(code); n != kNumbered.end()) {
      EXPECT_EQ(text, std::to_string(n->second) +
                          "번 오류입니다.\r\n\r\n고객센터(0000-0000) 또는 홈페이지 - 고객만족센터 - "
                          "궁금해요Q&&A에\r\n 문의하여 주시기 바랍니다.");
    } else if (kOwnText.count(code)) {
      EXPECT_NE(text, kUnknownResultText);
      // None of the sample values holds a percent sign, so one found here would be a placeholder
      // left over from the template.
      EXPECT_EQ(text.find('%'), std::string::npos) << "every argument filled";
    } else {
      EXPECT_EQ(text, kUnknownResultText);
    }
  }
}

// device.asn lies in the application folder the run installed into.
TEST(DeviceMark, InTheApplicationFolder) {
  // Targets 0, 1 and 2 have fixed folders whatever the default path says. Target -1 takes the
  // default path, with backslashes turned round, outer separators dropped and parent steps
  // removed: "\QN\Data\" gives QN/Data, while "..\.." leaves the file in the root.
  struct Case {
    int32_t target;
    const char* default_path;
    const char* path;
  } cases[] = {
      {0, "", "v3ds/device.asn"},           {1, "velor3d", "v3ds/device.asn"},
      {2, "", "velor3d/device.asn"},        {-1, "velor3d", "velor3d/device.asn"},
      {-1, "\\QN\\Data\\", "QN/Data/device.asn"}, {-1, "", "device.asn"},
      {-1, "..\\..", "device.asn"},          {-1, "\\", "device.asn"},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceMarkPath(c.target, c.default_path), c.path) << c.default_path;
}

TEST(ResultTable, TextsAsTheMemberReadsThem) {
  const ResultTextValues v{"VELOR X9", "3.21", "X9-PRODUCT", "card gone"};
  struct Case {
    int32_t code;
    std::string text;
  };
  // The rows also show which value goes where: most texts name the device (VELOR X9), 3015 names
  // the product code instead, and 32 ends with the cause, "card gone".
  const Case cases[] = {
      {0, "\r\nVELOR X9 단말기 3.21 버전 업그레이드가 완료되었습니다.\r\n아래의 [최신정보보기]를 클릭하시면 업그레이드와 "
          "\r\n관련된 정보를 확인하실 수 있습니다.\r\n"},
      {1, "VELOR X9 단말기 설치 중 중지 하셨습니다. \r\n\r\n추후에 이어서 설치가 가능합니다."},
      {3014, "VELOR X9 단말기 설치 중 중지 하셨습니다. \r\n\r\n추후에 이어서 설치가 가능합니다."},
      {16, "백업 파일이 없습니다."},
      {25, "파일 이름이 잘못되어 백업이 실패하였습니다."},
      {32, "MTP Device에 파일 복사중 오류가 발생하였습니다.\r\n\r\nVELOR X9 단말기를 PC에 재 연결 후 다시 시도해 "
           "주세요.\r\n\r\n오류 원인 : card gone"},
      {3009, "파일 삭제 실패입니다. \r\n\r\n폴더 정리후 다시 시도해주세요."},
      {3015, "X9-PRODUCT 단말기 Version을 가져오는 도중 오류가 발생하였습니다.\r\n\r\n고객센터(0000-0000) 또는 홈페이지 - "
             "고객만족센터 - 궁금해요Q&&A에 문의하여 주시기 바랍니다."},
      {3021, "VELOR X9 단말기 단말기의 최신 데이터가 없습니다.\r\n\r\n고객센터(0000-0000) 또는 홈페이지 - 고객만족센터 - "
             "궁금해요Q&&A에\r\n 문의하여 주시기 바랍니다."},
      {3049, "다운로드가 진행될 PC에 인터넷 연결 문제가 발생하였습니다.\r\n\r\n아래의 [해결하기] 버튼을 클릭하셔서 자세한 "
             "내용 및 해결방법을 확인하신 후\r\n 업그레이드를 다시 진행하여 주시기 바랍니다."},
      {3001, "알 수 없는 오류 입니다."},
  };
  for (const Case& c : cases) EXPECT_EQ(ResultText(c.code, v), c.text) << c.code;
  // Codes that share a text, and the two format failures that do not.
  EXPECT_EQ(ResultText(22, v), ResultText(23, v));
  EXPECT_EQ(ResultText(24, v), ResultText(30, v));
  EXPECT_EQ(ResultText(26, v), ResultText(28, v));
  EXPECT_EQ(ResultText(3012, v), ResultText(3035, v));
  EXPECT_NE(ResultText(14, v), ResultText(20, v));
  // The openings of 14 and 20 differ in one syllable (포멧 and 포맷), so the two texts cannot be
  // merged without failing here.
  EXPECT_TRUE(ResultText(14, v).starts_with("메모리카드를 포멧하던 도중"));
  EXPECT_TRUE(ResultText(20, v).starts_with("메모리카드를 포맷하던 도중"));
  // A value is never read as a format.
  const ResultTextValues odd{"%s%d%n", "%s", "", ""};
  // Both values must come out letter for letter. The match is at 2 because the text opens with a
  // carriage return and a line feed.
  EXPECT_EQ(ResultText(0, odd).find("%s%d%n 단말기 %s 버전"), 2u);
}

// ---- the page's steps ----

constexpr uint32_t kRunLater = platform::WM_APP + 77;

// The page's thread (a loop target) and what the page asked of the program.
class PageHost : public ICompleteHost {
 public:
  // Everything the flow does runs in this handler's thread. A finished request is handed to the
  // flow, and a kRunLater message carries a function to call, which is how the tests and the
  // delayed calls get onto the page's thread.
  explicit PageHost(LocalService& svc) : svc_(svc) {
    target_ = std::make_shared<platform::LoopTarget>([this](const platform::Message& m) -> platform::LRESULT {
      if (m.msg == WM_QUS_REQUEST_DONE) {
        if (const CQUSRequest* r = m.Payload<CQUSRequest>()) last_answer = r->answer;
        // Counted before the flow has taken the report, so a test that sees the count may be ahead
        // of the flow. Anything it then reads through OnPage runs after this handler and sees the
        // request dealt with.
        ++reports;
        flow->OnRequestDone(m.Payload<CQUSRequest>());
      } else if (m.msg == kRunLater) {
        (*m.Payload<std::function<void()>>())();
      }
      return 0;
    });
  }
  // The flow is destroyed on the thread that used it, which needs the target still open. The timer
  // threads are joined last, because destroying a joinable std::thread ends the process; they
  // share ownership of the target, so it outlives a late post.
  ~PageHost() override {
    target_->Send(platform::Message{kRunLater, 0, 0, std::make_shared<std::function<void()>>([this] { flow.reset(); })});
    target_->Close();
    for (auto& t : later_) t.join();
  }
  // Runs fn on the page's thread and waits.
  void OnPage(std::function<void()> fn) {
    // Callers may capture locals by reference, because the send does not return before the
    // function has run.
    target_->Send(platform::Message{kRunLater, 0, 0, std::make_shared<std::function<void()>>(std::move(fn))});
  }

  int32_t SelectedDeviceKind() override { return kind; }
  int32_t BackupInstallDone() override { return backup_install_done; }
  void WriteBackupState() override { ++backup_state_writes; }
  // Sends a real request to the local service. With the page's target as owner, the finished
  // request comes back as a message on the page's thread, and the returned pair lets the flow hold
  // or cancel it. If the worker thread cannot start, the flow gets an empty list.
  std::vector<OwnedRequest> PostStatistics(int32_t code) override {
    auto request = std::make_shared<CQUSRequest>();
    request->url = svc_.Url("/_menu/Datadeck/note/SetStati.asp");
    request->form_body = "RCode=" + std::to_string(code);
    request->owner = target_;
    auto worker = CQUSProcess::Create(request);
    worker->timeout_pause_ms = 0;
    if (!worker->CreateThread()) return {};
    return {{request, worker}};
  }
  bool MarksDevice() override { return marks; }
  void WriteDeviceMark() override { ++marks_written; }
  ResultTextValues TextValues() override { return {"VELOR X9", "3.21", "", ""}; }
  void ShowWait(const std::string& text) override { wait_text = text; }
  void StopUpgradeWorkers() override { ++workers_stopped; }
  void PostManagerExit() override {
    // The time is stored before the atomic counter goes up, so a test thread that has seen the
    // count may read the plain time field.
    exit_at = std::chrono::steady_clock::now();
    ++exits;
  }
  // The delay is slept on a thread of its own and the function is then posted back. The page's
  // thread stays free meanwhile, which lets a report arrive between two looks.
  void CallLater(int ms, std::function<void()> fn) override {
    auto target = target_;
    later_.emplace_back([target, ms, fn = std::move(fn)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      target->Post(platform::Message{kRunLater, 0, 0, std::make_shared<std::function<void()>>(fn)});
    });
  }

  std::unique_ptr<CCompleteFlow> flow;
  // Plain fields, unlike the counters below: the tests set them between calls that wait for the
  // page's thread, so the two threads do not touch them at once.
  int32_t kind = 1, backup_install_done = 0;
  bool marks = false;
  std::atomic<int> reports{0}, backup_state_writes{0}, marks_written{0}, workers_stopped{0}, exits{0};
  std::string wait_text;
  std::string last_answer;  // of the last report (set before `reports` counts it)
  std::chrono::steady_clock::time_point exit_at;

 private:
  LocalService& svc_;
  std::shared_ptr<platform::LoopTarget> target_;
  std::vector<std::thread> later_;
};

// Tests the condition first, so one that already holds costs no wait. The limit is stretched by
// WaitCeiling, and false means that it ran out.
bool WaitUntil(const std::function<bool()>& pred, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(ms));
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class CompleteFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    svc_.Page("/_menu/Datadeck/note/SetStati.asp", "OK");
    host_ = std::make_unique<PageHost>(svc_);
    // The flow is made on the page's thread, the same one that later uses and destroys it.
    host_->OnPage([this] { host_->flow = std::make_unique<CCompleteFlow>(*host_); });
  }
  void SetResult(int32_t code) {
    host_->OnPage([&] { host_->flow->SetResult(code); });
  }
  // OnExit on the page's thread; the time until WM_MANAGER_EXIT.
  std::chrono::milliseconds Exit() {
    const auto start = std::chrono::steady_clock::now();
    host_->OnPage([&] { host_->flow->OnExit(); });
    // EXPECT, because the fatal ASSERT form cannot be used in a function that returns a value.
    EXPECT_TRUE(WaitUntil([&] { return host_->exits.load() > 0; }));
    return std::chrono::duration_cast<std::chrono::milliseconds>(host_->exit_at - start);
  }
  // Reads the flow's state on the thread that changes it and brings the value back. T must be
  // default constructible, since the result starts as an empty one.
  template <class T>
  T OnPage(std::function<T()> fn) {
    T v{};
    host_->OnPage([&] { v = fn(); });
    return v;
  }
  // Declared before the host, so it is destroyed after it and is still there while the flow and
  // its requests go.
  LocalService svc_;
  std::unique_ptr<PageHost> host_;
};

TEST_F(CompleteFlow, AReportThatHasArrivedLetsThePageCloseAtOnce) {
  SetResult(0);
  ASSERT_TRUE(WaitUntil([&] { return host_->reports.load() == 1; }));
  const auto waited = Exit();
  // 850 ms parts the two roads: a page with nothing to wait for stays under it, one that goes
  // through its looks takes at least that long.
  EXPECT_LT(waited.count(), 850) << "no looks for a report that is in";
  EXPECT_EQ(host_->wait_text, "업그레이드 매니저를 종료중입니다.\r\n\r\n잠시만 기다려 주세요.");
  EXPECT_EQ(host_->workers_stopped.load(), 1);
  EXPECT_EQ(OnPage<size_t>([&] { return host_->flow->requests_held(); }), 0u);
  EXPECT_EQ(svc_.JournalFor("/_menu/Datadeck/note/SetStati.asp").size(), 1u);
}

TEST_F(CompleteFlow, AReportThatHangsIsCancelledAfterThreeLooksAndReportsOnce) {
  svc_.InjectFault("/_menu/Datadeck/note/SetStati.asp", Fault::Stall(-1));
  SetResult(20);
  // The service must hold the request before the page leaves; otherwise the cancel could hit one
  // that was never sent.
  ASSERT_TRUE(svc_.WaitForRequests("/_menu/Datadeck/note/SetStati.asp", 1, 5000));
  const auto waited = Exit();
  EXPECT_GE(waited.count(), 850);
  EXPECT_LT(waited.count(), 3000);
  // The cancelled request still reports, once, and its record goes with it.
  ASSERT_TRUE(WaitUntil([&] { return host_->reports.load() == 1; }));
  // The stall is still in force, so this report comes from the cancel and has no answer.
  EXPECT_EQ(host_->last_answer, "");
  EXPECT_TRUE(WaitUntil([&] { return OnPage<size_t>([&] { return host_->flow->requests_held(); }) == 0; }));
  // Leaves time for a second report to show itself before the count is checked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(host_->reports.load(), 1);
  EXPECT_EQ(host_->exits.load(), 1);
  EXPECT_EQ(OnPage<int32_t>([&] { return host_->flow->requests_under_way(); }), 0);
  svc_.ReleaseStalls();
}

TEST_F(CompleteFlow, AReportThatArrivesDuringTheWaitIsTakenThere) {
  // A slow host: the answer comes 400 ms after the post.
  svc_.Route("POST", "/_menu/Datadeck/note/SetStati.asp", [](const velor::testing::JournalEntry&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return velor::testing::Answer{200, "text/html", "OK", {}};
  });
  SetResult(3036);
  ASSERT_TRUE(svc_.WaitForRequests("/_menu/Datadeck/note/SetStati.asp", 1, 5000));
  const auto waited = Exit();
  // The page took the report between its looks (the host's answer, no
  // cancel) and left at the next look.
  EXPECT_GE(waited.count(), 300);
  EXPECT_EQ(host_->reports.load(), 1);
  EXPECT_EQ(host_->last_answer, "OK");
  EXPECT_EQ(OnPage<size_t>([&] { return host_->flow->requests_held(); }), 0u);
}

TEST_F(CompleteFlow, AStoppedRunSendsNothingAndRecordsItsBackupOnlyWhereTheFilesAreNotBack) {
  struct Case {
    int32_t code, kind, install_done;
    int writes;
  };
  // Codes 1 and 3014 both mean a stopped run. The state is written only for kind 1 with the backup
  // not yet installed back: kind 2 or a finished install gives no write.
  for (const Case c : {Case{1, 1, 0, 1}, Case{3014, 1, 0, 1}, Case{3014, 2, 0, 0}, Case{1, 1, 1, 0}}) {
    // One host serves all the cases, so the count starts again for each.
    host_->backup_state_writes = 0;
    host_->kind = c.kind;
    host_->backup_install_done = c.install_done;
    SetResult(c.code);
    EXPECT_EQ(host_->backup_state_writes.load(), c.writes) << c.code << " kind " << c.kind;
    // With nothing sent, the request counts as finished straight away.
    EXPECT_TRUE(OnPage<bool>([&] { return host_->flow->request_finished(); }));
  }
  // Leaving needs no wait.
  EXPECT_LT(Exit().count(), 850);
  EXPECT_TRUE(svc_.JournalFor("/_menu/Datadeck/note/SetStati.asp").empty());
}

TEST_F(CompleteFlow, OnlyASuccessfulRunMarksTheDevice) {
  host_->marks = true;
  SetResult(20);
  EXPECT_EQ(host_->marks_written.load(), 0);
  SetResult(0);
  EXPECT_EQ(host_->marks_written.load(), 1);
  // With marking switched off even a good result leaves the count at 1.
  host_->marks = false;
  SetResult(0);
  EXPECT_EQ(host_->marks_written.load(), 1);
  // Each of the three results above sent its own report; all are taken in before the fixture goes.
  ASSERT_TRUE(WaitUntil([&] { return host_->reports.load() == 3; }));
}

TEST_F(CompleteFlow, ClosingTheMainWindowCancelsAHangingReportWithoutWaiting) {
  svc_.InjectFault("/_menu/Datadeck/note/SetStati.asp", Fault::Stall(-1));
  SetResult(3048);
  ASSERT_TRUE(svc_.WaitForRequests("/_menu/Datadeck/note/SetStati.asp", 1, 5000));
  host_->OnPage([&] { host_->flow->EndOfRunShutdown(); });
  EXPECT_EQ(host_->workers_stopped.load(), 1);
  // The stall is not released until later, so a report now can only come from the cancel made by
  // EndOfRunShutdown.
  ASSERT_TRUE(WaitUntil([&] { return host_->reports.load() == 1; }, 3000));
  EXPECT_EQ(OnPage<size_t>([&] { return host_->flow->requests_held(); }), 0u);
  svc_.ReleaseStalls();
}

}  // namespace
}  // namespace velor::upgrader
