/*
 * Starts workers against a local HTTP service and compares what they report with what the service
 * received. Start fills a request, creates its worker and lists it; when the worker is done it
 * posts WM_QUS_REQUEST_DONE to the owner's LoopTarget. The handler there copies the result out of
 * the request, drops the worker and wakes the waiting test. One mutex guards both the running
 * workers and the reports, so a test calls WaitReports first and reads the copies afterwards.
 */
#include "common/service/QUSProcess.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "common/platform/clock.h"
#include "common/platform/text.h"
#include "common/service/MessageBox.h"
#include "tests/support/local_service.h"
#include "tests/support/wait_scale.h"

namespace velor {
namespace {

using platform::LoopTarget;
using platform::Message;
using testing::Answer;
using testing::Fault;
using testing::LocalService;

// A last segment without a dot counts as a folder and gets a closing slash; one with a dot stays
// as it is. Dots in earlier segments do not matter: /v1.2/x becomes /v1.2/x/.
TEST(NormaliseRequestUrl, AddsSlashesAsTheWorkerDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host", "/"},
      {"http://host/", "/"},
      {"http://host/a", "/a/"},
      {"http://host/a/b", "/a/b/"},
      {"http://host/a/b/", "/a/b/"},
      {"http://host/a/SetStati.asp", "/a/SetStati.asp"},
      {"http://host:8080/v1.2/x", "/v1.2/x"},
  };
  for (const auto& [url, path] : cases) {
    auto parts = NormaliseRequestUrl(url);
    ASSERT_TRUE(parts) << url;
    EXPECT_EQ(parts->object_path, path) << url;
  }
  EXPECT_FALSE(NormaliseRequestUrl("not a url"));
}

// The owner window: keeps its running workers, takes each report on its own
// thread and drops the worker there, as the completion page does.
class Owner {
 public:
  Owner()
      : target_(std::make_shared<LoopTarget>([this](const Message& m) { return OnMessage(m); })) {}

  // Returns once the thread runs, not when the answer is in. The receive time-out must be set on
  // the worker before CreateThread.
  std::shared_ptr<CQUSRequest> Start(const std::string& url, const std::string& form,
                                     uint32_t receive_timeout_ms = 60000) {
    auto req = std::make_shared<CQUSRequest>();
    req->url = url;
    req->form_body = form;
    req->owner = target_;
    // The empty-form case expects this 200 in its report although no request reaches the service.
    req->http_status = 200;
    auto worker = CQUSProcess::Create(req);
    worker->receive_timeout_ms = receive_timeout_ms;
    std::lock_guard lock(mu_);  // the report waits until the worker is listed
    EXPECT_TRUE(worker->CreateThread());
    // Stored under the lock too, since OnMessage finds the worker to drop by comparing this id.
    req->thread_id = worker->ThreadId();
    running_.push_back(worker);
    return req;
  }

  // Counts the reports since the owner was made, not new ones, so a test that starts several
  // workers has to raise n each time. False means fewer than n had come when the time was up.
  bool WaitReports(size_t n, int ms = 5000) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, velor::testing::WaitCeiling(std::chrono::milliseconds(ms)),
                        [&] { return reports_.size() >= n; });
  }

  struct Report {
    std::string answer;
    int32_t status;
    std::string head;
  };
  // Hands out a copy, as the handler may append while the caller reads.
  std::vector<Report> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  // The index is the place among workers still running; it shifts when an earlier one reports, and
  // a finished worker gives null.
  std::shared_ptr<CQUSProcess> Worker(size_t i) {
    std::lock_guard lock(mu_);
    return i < running_.size() ? running_[i] : nullptr;
  }

 private:
  platform::LRESULT OnMessage(const Message& m) {
    if (m.msg != WM_QUS_REQUEST_DONE) return 0;
    auto* req = m.Payload<CQUSRequest>();
    std::lock_guard lock(mu_);
    // The sent headers are read before the erase below, which may release the last reference to
    // the worker.
    reports_.push_back({req->answer, req->http_status.load(), req->worker->RequestHeadersSent()});
    std::erase_if(running_, [&](const auto& w) { return w->ThreadId() == req->thread_id.load(); });
    cv_.notify_all();
    return 0;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<CQUSProcess>> running_;
  std::vector<Report> reports_;
  std::shared_ptr<LoopTarget> target_;  // last: closed first
};

// Members go in reverse order, so the owner is destroyed while the service and the scripted boxes
// still exist.
class QusTest : public ::testing::Test {
 protected:
  LocalService service;
  ScriptedMessageBox boxes;
  Owner owner;
};

TEST_F(QusTest, FormArrivesAsCp949WithItsHeaders) {
  Answer answer;
  answer.body = "OK\nline two";
  answer.content_type = "text/html; charset=euc-kr";
  // The handler refers to the local answer, which has to live until the report is in.
  service.Route("POST", "/Stat/SetStati.asp", [&](const testing::JournalEntry&) { return answer; });
  std::string form = "UserID=홍길동&Model=" + std::string("V%20Q");
  owner.Start(service.Url("/Stat/SetStati.asp"), form);
  ASSERT_TRUE(owner.WaitReports(1));
  auto report = owner.reports().at(0);
  EXPECT_EQ(report.status, 200);
  // The bare line feed of the body comes back as CR LF.
  EXPECT_EQ(report.answer, "OK\r\nline two");

  auto hits = service.JournalFor("/Stat/SetStati.asp");
  ASSERT_EQ(hits.size(), 1u);
  std::string cp949 = text::Utf8ToCp949(form);
  EXPECT_EQ(hits[0].body, cp949);
  // "UserID=" takes seven bytes, so the name starts at offset 7. A syllable is two bytes here and
  // three in UTF-8, which makes the body 25 bytes instead of 28.
  EXPECT_EQ(hits[0].body.find("\xC8\xAB"), 7u);  // 홍 in CP949
  EXPECT_EQ(hits[0].Header("Content-Length"), std::to_string(cp949.size()));
  EXPECT_EQ(hits[0].Header("Accept"), "text/*");
  EXPECT_EQ(hits[0].Header("User-Agent"), "Vomel");
  EXPECT_EQ(hits[0].Header("Accept-Language"), "euc-kr");
  EXPECT_EQ(hits[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(hits[0].Field("Model"), "V Q");
  // Order on the wire.
  size_t last = 0;
  // Looking headers up by name says nothing about their order, so the raw head is searched and
  // each find must lie beyond the one before.
  for (const char* h : {"Accept: text/*", "User-Agent: Vomel", "Accept-Language: euc-kr",
                        "Content-type: application/x-www-form-urlencoded", "Content-Length: "}) {
    size_t at = report.head.find(h);
    ASSERT_NE(at, std::string::npos) << h << " in " << report.head;
    EXPECT_GT(at, last) << h;
    last = at;
  }
}

TEST_F(QusTest, FailuresLeaveTheAnswerEmpty) {
  Answer binary;
  binary.content_type = "application/octet-stream";
  binary.body = "data";
  service.Route("POST", "/bin.asp", [&](const testing::JournalEntry&) { return binary; });
  service.Page("/page.asp", "text");
  service.Page("/long.asp", std::string(3000, 'x'));
  service.InjectFault("/gone.asp", Fault::Status(404));
  struct Case {
    const char* name;
    const char* path;
    const char* form;
    std::optional<Fault> fault;
    int32_t status;
    size_t posts;
  };
  // A reply that came whole keeps its HTTP status, even when its type makes it no answer. One post
  // in the failing cases shows that a failed request is not repeated.
  const Case cases[] = {
      {"404", "/gone.asp", "a=1", std::nullopt, 404, 1},
      {"not text", "/bin.asp", "a=1", std::nullopt, 200, 1},
      {"empty form", "/page.asp", "", std::nullopt, 200, 0},  // an empty form is not sent
      // A body cut off is no answer, whatever arrived of it.
      {"closed early", "/long.asp", "a=1", Fault::DropAfter(1000), 12030, 1},
      {"longer announced", "/long.asp", "a=1", Fault::WrongLength(10, 1), 12030, 1},
      {"chunks cut", "/long.asp", "a=1", Fault::Chunked(1000, 1), 12030, 1},
      // A byte now and then, never long enough apart for the time-out.
      {"trickle", "/long.asp", "a=1", Fault::Trickle(300), 12002, 1},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.ClearJournal();
    if (c.fault) service.InjectFault(c.path, *c.fault);
    owner.Start(service.Url(c.path), c.form, 2000);
    // Waiting for each case before the next starts makes back() the report of this case.
    ASSERT_TRUE(owner.WaitReports(++n, 20000));
    auto report = owner.reports().back();
    EXPECT_TRUE(report.answer.empty()) << report.answer.size() << " bytes";
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(service.JournalFor(c.path).size(), c.posts);
  }
  // The same page whole is an answer.
  service.ClearFaults();
  owner.Start(service.Url("/long.asp"), "a=1", 2000);
  ASSERT_TRUE(owner.WaitReports(++n));
  EXPECT_EQ(owner.reports().back().answer.size(), 3000u);
}

TEST_F(QusTest, CancelDuringAStallEndsWithOneReport) {
  service.InjectFault("/slow.asp", Fault::Stall());
  owner.Start(service.Url("/slow.asp"), "a=1");
  // The cancel must meet a worker whose request has already arrived and which now waits for the
  // reply.
  ASSERT_TRUE(service.WaitForRequests("/slow.asp", 1, 5000));
  // This reference keeps the worker alive through CloseConnection, even if the report removes it
  // from the list meanwhile.
  auto worker = owner.Worker(0);
  ASSERT_TRUE(worker);
  // Set before the close, so a worker woken by the closed connection finds the flag in place.
  worker->cancel = 1;
  EXPECT_EQ(worker->CloseConnection(), 0);
  worker.reset();
  ASSERT_TRUE(owner.WaitReports(1));
  EXPECT_FALSE(owner.WaitReports(2, 300));
  EXPECT_EQ(owner.reports()[0].answer, "");
  EXPECT_TRUE(boxes.Questions().empty());  // no "TimeOut" for a cancel
  service.ReleaseStalls();
}

TEST_F(QusTest, TimeOutShowsTheBoxAndReports12002) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  service.InjectFault("/slow.asp", Fault::Stall());
  owner.Start(service.Url("/slow.asp"), "a=1", 200);
  ASSERT_TRUE(owner.WaitReports(1));
  platform::SetClockForTesting(nullptr);
  EXPECT_EQ(owner.reports()[0].status, 12002);
  EXPECT_EQ(owner.reports()[0].answer, "");
  ASSERT_EQ(boxes.Questions().size(), 1u);
  EXPECT_EQ(boxes.Questions()[0].text, "TimeOut");
  // The worker's sleeps are counted on the manual clock and add up to one second, apart from the
  // 200 ms receive time-out.
  EXPECT_EQ(clock.SleptMs(), 1000u);
  service.ReleaseStalls();
}

}  // namespace
}  // namespace velor
