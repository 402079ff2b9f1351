#include "common/service/FileDownloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "common/platform/clock.h"
#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor {
namespace {

using platform::RecordingTarget;
using testing::Fault;
using testing::LocalService;
using testing::TempDir;

constexpr uint64_t kSize = 1000000;

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::WritePatternFile(catalogue / "Pkg/Map.bin", kSize));
    std::filesystem::create_directories(target);
    req.url = service.Url("/pkg/map.bin");
    req.target_folder = target.string();
    dl.retry_wait_ms = 1000;
    dl.timeout_ms = 2000;
    dl.open_folder = 0;
  }
  void TearDown() override { platform::SetClockForTesting(nullptr); }

  std::string Source() const { return *ReadAll(catalogue / "Pkg/Map.bin"); }
  static std::optional<std::string> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::optional<std::string> Downloaded(const char* name = "map.bin") const { return ReadAll(target / name); }

  int32_t Run(int32_t mode = 1) {
    dl.SetRequest(&req);
    return dl.Download(&stop, &pause, mode);
  }

  TempDir dir;
  std::filesystem::path catalogue = dir / "catalogue";
  std::filesystem::path target = dir / "temp";
  LocalService service{catalogue};
  DownloadRequest req;
  CFileDownloader dl;
  std::atomic<int32_t> stop{0}, pause{0};
  ScriptedMessageBox boxes{kMbResultNo};
};

struct OutcomeCase {
  const char* name;
  std::vector<Fault> faults;
  int32_t result;
  size_t requests;
  bool identical;
  uint64_t waits_ms = 5000;  // of a failed call: five one-second waits
};

// Retries wait on the injected clock, so five attempts take no real second.
TEST_F(DownloaderTest, ResultCodesOverFiveAttempts) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  const int64_t forty = kSize * 40 / 100;
  const OutcomeCase cases[] = {
      {"plain", {}, kDownloadOk, 1, true},
      {"drop at 40% resumes", {Fault::DropAfter(forty)}, kDownloadOk, 2, true},
      {"range ignored after a drop", {Fault::DropAfter(forty), Fault::IgnoreRange()}, kDownloadOk, 2, true},
      {"two drops", {Fault::DropAfter(1000), Fault::DropAfter(400000)}, kDownloadOk, 3, true},
      {"404", {Fault::Status(404)}, kDownloadNotFound, 5, false},
      {"403", {Fault::Status(403)}, kDownloadForbidden, 5, false},
      {"500", {Fault::Status(500)}, kDownloadOtherStatus, 5, false},
      {"401 is no success", {Fault::Status(401)}, kDownloadOtherStatus, 5, false},
      // The rest asked for after the body is refused (416) with the size on
      // disk as the file's: the answer's length (false, or none) was what
      // failed, and the file is not fetched over and over.
      {"wrong length", {Fault::WrongLength(10)}, kDownloadLengthMismatch, 2, false, 1000},
      {"no length", {Fault::NoLength()}, kDownloadLengthMismatch, 2, false, 1000},
      // A length that is no length fails the attempt, whatever arrives (the
      // HTTP layer refuses a negative one itself).
      {"negative length", {Fault::BadLength("-1")}, kDownloadSendFailed, 5, false},
      {"length not a number", {Fault::BadLength("12ab")}, kDownloadLengthMismatch, 5, false},
      // A sign is no digit: "+999000" is not taken as a short whole file.
      {"length with a sign", {Fault::BadLength("+999000")}, kDownloadLengthMismatch, 5, false},
      {"bad length once", {Fault::BadLength("x", 1)}, kDownloadOk, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.ClearFaults();
    service.ClearJournal();
    for (const auto& f : c.faults) service.InjectFault("/PKG/MAP.BIN", f);
    req.url = service.Url("/pkg/map.bin");
    uint64_t slept = clock.SleptMs();
    EXPECT_EQ(Run(), c.result);
    EXPECT_EQ(service.JournalFor("/pkg/map.bin").size(), c.requests);
    if (c.identical) {
      EXPECT_EQ(Downloaded(), Source());
    } else {
      EXPECT_EQ(clock.SleptMs() - slept, c.waits_ms);
      // A failed call leaves no empty file (a later attempt makes it before
      // its request goes out).
      std::error_code ec;
      EXPECT_FALSE(std::filesystem::exists(target / "map.bin", ec) && std::filesystem::file_size(target / "map.bin", ec) == 0);
    }
  }
}

TEST_F(DownloaderTest, ResumeSendsRangeFromTheSizeOnDisk) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  service.InjectFault("/pkg/map.bin", Fault::DropAfter(400000));
  ASSERT_EQ(Run(), kDownloadOk);
  auto hits = service.JournalFor("/pkg/map.bin");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_FALSE(hits[0].Header("Range"));
  EXPECT_EQ(hits[1].Header("Range"), "bytes=400000-");
  EXPECT_EQ(hits[1].status, 206);
}

// A host that answers a resumed request with 206 from another offset: the
// piece is not appended, the file starts over and still ends identical.
TEST_F(DownloaderTest, PartialAnswerFromAnotherOffsetStartsTheFileOver) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  std::string body = Source();
  std::atomic<int> calls{0};  // changed on the service's thread
  service.Route("GET", "/odd.bin", [&](const testing::JournalEntry&) {
    testing::Answer a;
    a.content_type = "application/octet-stream";
    a.body = body;
    if (++calls == 2) {
      a.status = 206;
      a.headers = {{"Content-Range", "bytes 0-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize)}};
    }
    return a;
  });
  service.InjectFault("/odd.bin", Fault::DropAfter(300000));
  auto owner = std::make_shared<RecordingTarget>();
  req.owner = owner;
  req.byte_report = 1;
  req.url = service.Url("/odd.bin");
  EXPECT_EQ(Run(), kDownloadOk);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Downloaded("odd.bin"), body);
  int64_t sum = 0;
  for (const auto& m : owner->Messages()) sum += m.lParam;
  EXPECT_EQ(sum, static_cast<int64_t>(kSize));
}

// A resumed attempt takes a 206 only when it is the rest of the very file on
// disk: from its size to the end of the same total, no other validator. Only
// a 200 answers a request without Range. Anything else starts the file over.
TEST_F(DownloaderTest, OnlyTheRestOfTheSameFileIsAppended) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  const std::string first = Source();
  std::string second = first;  // the host's file replaced: same size, other bytes
  for (size_t i = 0; i < second.size(); i += 7) second[i] = static_cast<char>(second[i] ^ 0x5a);
  std::atomic<int> calls{0};
  using Headers = std::vector<std::pair<std::string, std::string>>;
  auto replaced = [&](Headers v1, Headers v2, const std::string* later_body) {
    calls = 0;
    service.Route("GET", "/swap.bin", [&, v1, v2, later_body](const testing::JournalEntry&) {
      testing::Answer a;
      a.content_type = "application/octet-stream";
      const bool later = ++calls > 1;
      a.body = later ? *later_body : first;
      a.headers = later ? v2 : v1;
      return a;
    });
  };
  struct Case {
    const char* name;
    const char* path;
    std::vector<Fault> faults;
    std::function<void()> host;
    int32_t result;
    size_t requests;
    const std::string* expect;  // the file on disk, when complete
    std::optional<std::string> if_range;  // of the second request
  };
  const Case cases[] = {
      {"206 ending before the end", "/pkg/map.bin", {Fault::DropAfter(400000), Fault::Partial(1000)}, {},
       kDownloadOk, 3, &first, std::nullopt},
      {"206 of another total", "/pkg/map.bin", {Fault::DropAfter(400000), Fault::WrongTotal(5000)}, {},
       kDownloadOk, 3, &first, std::nullopt},
      {"206 to a first request", "/pkg/map.bin", {Fault::Partial(1000)}, {}, kDownloadOk, 2, &first,
       std::nullopt},
      {"always 206 without Range", "/pkg/map.bin", {Fault::Partial(1000, -1)}, {}, kDownloadOtherStatus, 5,
       nullptr, std::nullopt},
      {"replaced, host honours If-Range", "/swap.bin", {Fault::DropAfter(400000)},
       [&] { replaced({{"ETag", "\"v1\""}}, {{"ETag", "\"v2\""}}, &second); }, kDownloadOk, 2, &second,
       "\"v1\""},
      {"replaced, host ignores If-Range", "/swap.bin", {Fault::DropAfter(400000), Fault::IgnoreIfRange()},
       [&] { replaced({{"ETag", "\"v1\""}}, {{"ETag", "\"v2\""}}, &second); }, kDownloadOk, 3, &second,
       "\"v1\""},
      {"replaced, dates only", "/swap.bin", {Fault::DropAfter(400000), Fault::IgnoreIfRange()},
       [&] {
         replaced({{"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}},
                  {{"Last-Modified", "Tue, 02 Jan 2024 00:00:00 GMT"}}, &second);
       },
       kDownloadOk, 3, &second, "Mon, 01 Jan 2024 00:00:00 GMT"},
      {"same file resumes", "/swap.bin", {Fault::DropAfter(400000)},
       [&] { replaced({{"ETag", "\"v1\""}}, {{"ETag", "\"v1\""}}, &first); }, kDownloadOk, 2, &first,
       "\"v1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.ClearFaults();
    service.ClearJournal();
    for (const auto& f : c.faults) service.InjectFault(c.path, f);
    if (c.host) c.host();
    req.url = service.Url(c.path);
    EXPECT_EQ(Run(), c.result);
    auto hits = service.JournalFor(c.path);
    EXPECT_EQ(hits.size(), c.requests);
    if (c.expect) {
      EXPECT_TRUE(Downloaded(std::filesystem::path(c.path).filename().c_str()) == *c.expect);
    }
    if (c.if_range && hits.size() > 1) {
      EXPECT_EQ(hits[1].Header("Range"), "bytes=400000-");
      EXPECT_EQ(hits[1].Header("If-Range"), *c.if_range);
    }
  }
}

// Without a length, an answer is whole only when its chunks say so.
TEST_F(DownloaderTest, AnswersWithoutALength) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  ASSERT_TRUE(testing::WritePatternFile(catalogue / "empty.bin", 0));
  struct Case {
    const char* name;
    const char* path;
    Fault fault;
    int32_t result;
  };
  const Case cases[] = {
      {"empty, ended by the close", "/empty.bin", Fault::NoLength(), kDownloadLengthMismatch},
      {"full, ended by the close", "/pkg/map.bin", Fault::NoLength(), kDownloadLengthMismatch},
      {"empty, chunked", "/empty.bin", Fault::Chunked(), kDownloadOk},
      {"full, chunked", "/pkg/map.bin", Fault::Chunked(), kDownloadOk},
      {"chunks cut, then whole", "/pkg/map.bin", Fault::Chunked(300000, 1), kDownloadOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.ClearFaults();
    service.InjectFault(c.path, c.fault);
    req.url = service.Url(c.path);
    EXPECT_EQ(Run(), c.result);
    if (c.result == kDownloadOk) {
      EXPECT_TRUE(Downloaded(std::filesystem::path(c.path).filename().c_str()) == (std::string(c.path) == "/empty.bin" ? "" : Source()));
    }
  }
}

// A signed address: the query reaches the host as a query, the file is named
// by the decoded path alone, and no log line carries the query.
TEST_F(DownloaderTest, QueryStaysAQueryAndOutOfNamesAndLogs) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  const std::string name = "지도_전국 #1+2,3.zip";
  const std::string body = Source();
  service.Route("GET", text::Utf8ToCp949("/pkg/" + name), [&](const testing::JournalEntry&) {
    testing::Answer a;
    a.content_type = "application/zip";
    a.body = body;
    return a;
  });
  service.InjectFault(text::Utf8ToCp949("/pkg/" + name), Fault::DropAfter(1000));
  LogManager log;
  log.SetOutput(1);
  std::vector<std::string> lines;
  log.SetSinkForTesting([&](const std::string& l) { lines.push_back(l); });
  SetAppLog(&log);
  req.url = service.Url("/pkg/" + name + "?sig=Zk3%2Bq%2F9&exp=1700000000");
  const int32_t rc = Run();
  SetAppLog(nullptr);
  EXPECT_EQ(rc, kDownloadOk);
  auto hits = service.Journal();
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& hit : hits) {
    EXPECT_EQ(hit.path, text::Utf8ToCp949("/pkg/" + name));
    EXPECT_EQ(hit.query, "sig=Zk3%2Bq%2F9&exp=1700000000");
  }
  EXPECT_TRUE(Downloaded(name.c_str()) == body);
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(target), {}), 1);
  EXPECT_EQ(dl.target_path(), (target / name).string());
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) EXPECT_EQ(l.find("sig="), std::string::npos) << l;
  // The failed attempt names the address it was made to.
  const std::string attempt = "download attempt 1 of " + service.Url("/pkg/");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(attempt) != std::string::npos; }))
      << "no line \"" << attempt << "…\"";
}

// A host that sends a byte now and then, never long enough apart for the
// receive time-out, is given up and the next attempt continues the file.
TEST_F(DownloaderTest, TrickleIsGivenUp) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  service.InjectFault("/pkg/map.bin", Fault::Trickle(300));
  auto result = std::async(std::launch::async, [&] { return Run(); });
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    stop = 1;
    service.ReleaseStalls();
    FAIL() << "the trickle was not given up";
  }
  EXPECT_EQ(result.get(), kDownloadOk);
  auto hits = service.JournalFor("/pkg/map.bin");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_TRUE(hits[1].Header("Range"));
  EXPECT_TRUE(Downloaded() == Source());
}

TEST_F(DownloaderTest, OldFileOfTheSameNameIsReplaced) {
  std::ofstream(target / "map.bin") << std::string(kSize + 5000, 'x');
  EXPECT_EQ(Run(), kDownloadOk);
  EXPECT_EQ(Downloaded(), Source());
}

TEST_F(DownloaderTest, PartialFileOfAnEarlierCallIsNotContinued) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  std::ofstream(target / "map.bin") << std::string(1000, 'x');  // another version's piece
  service.InjectFault("/pkg/map.bin", Fault::Status(500, 1));   // attempt 1 never reaches the file
  EXPECT_EQ(Run(), kDownloadOk);
  EXPECT_EQ(Downloaded(), Source());
  EXPECT_FALSE(service.JournalFor("/pkg/map.bin").back().Header("Range"));
}

// A call that broke off leaves its partial file and the record of the answer
// that started it; the next call, by a new downloader (the program started
// again), asks only for the rest, with Range and If-Range, and its byte
// reports add up to the whole file.
TEST_F(DownloaderTest, PartialFileOfABrokenCallIsContinuedByTheNextStart) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  req.keep_part = 1;
  service.InjectFault("/pkg/map.bin", Fault::DropAfter(400000));
  service.InjectFault("/pkg/map.bin", Fault::Status(500, CFileDownloader::kAttempts - 1));
  ASSERT_EQ(Run(), kDownloadOtherStatus);
  ASSERT_EQ(std::filesystem::file_size(target / "map.bin"), 400000u);
  service.ClearJournal();

  CFileDownloader next;
  next.open_folder = 0;
  next.timeout_ms = 2000;
  DownloadRequest again;
  again.url = service.Url("/pkg/map.bin");
  again.target_folder = target.string();
  again.keep_part = 1;
  auto owner = std::make_shared<RecordingTarget>();
  again.owner = owner;
  again.byte_report = 1;
  next.SetRequest(&again);
  ASSERT_EQ(next.Download(&stop, &pause, 1), kDownloadOk);
  const auto hits = service.JournalFor("/pkg/map.bin");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].Header("Range"), "bytes=400000-");
  EXPECT_TRUE(hits[0].Header("If-Range"));
  EXPECT_TRUE(Downloaded() == Source());
  EXPECT_FALSE(std::filesystem::exists(target / "map.bin.part"));
  int64_t sum = 0;
  for (const auto& m : owner->Messages()) sum += m.lParam;
  EXPECT_EQ(sum, static_cast<int64_t>(kSize));
}

TEST_F(DownloaderTest, StallTimesOut) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  dl.timeout_ms = 200;
  service.InjectFault("/pkg/map.bin", Fault::Stall(-1, -1));
  EXPECT_EQ(Run(), kDownloadSendFailed);
  service.ReleaseStalls();
}

// Refused connections: the first send counts, later ones continue the
// (empty) file, and the fifth error asks whether to try again.
TEST_F(DownloaderTest, ClosedPortEndsWithTheRetryQuestion) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  service.Stop();
  const std::pair<int, int32_t> answers[] = {{kMbResultNo, kDownloadConnectionBroken},
                                             {kMbResultRetry, kDownloadHostUnreachable}};
  for (const auto& [answer, result] : answers) {
    ScriptedMessageBox script(answer);
    CFileDownloader fresh;  // the error count lives as long as the downloader
    fresh.SetRequest(&req);
    EXPECT_EQ(fresh.Download(&stop, &pause, 1), result);
    auto questions = script.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].kind, kMbRetryNo);
    EXPECT_EQ(questions[0].text, "인터넷 접속이 안되거나 잠시 연결이 끊겼습니다.\r\n\r\n다시 시도하시겠습니까?.");
  }
}

TEST_F(DownloaderTest, MissingTargetFolderIsReported) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  req.target_folder = (dir / "no/such/folder").string();
  EXPECT_EQ(Run(), kDownloadFolderMissing);
  ASSERT_FALSE(boxes.Questions().empty());
  EXPECT_NE(boxes.Questions()[0].text.find("지정된 경로를 찾을 수 없습니다."), std::string::npos);
}

TEST_F(DownloaderTest, NamesFromTheUrlThatAreNoFileAreRefused) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  for (const char* path : {"/", "/pkg/..", "/pkg/."}) {
    SCOPED_TRACE(path);
    req.url = service.Url(path);
    EXPECT_EQ(Run(), kDownloadFileOpenFailed);
  }
  EXPECT_TRUE(std::filesystem::is_empty(target));
}

TEST_F(DownloaderTest, ByteReportsAddUpToTheFileSize) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  // A chunked answer (no length) reports its reads too, also when its first
  // answer was cut.
  const std::vector<std::vector<Fault>> cases = {{},
                                                 {Fault::DropAfter(400000)},
                                                 {Fault::DropAfter(400000), Fault::IgnoreRange()},
                                                 {Fault::Chunked()},
                                                 {Fault::Chunked(300000, 1)}};
  for (const auto& faults : cases) {
    service.ClearFaults();
    for (const auto& f : faults) service.InjectFault("/pkg/map.bin", f);
    auto owner = std::make_shared<RecordingTarget>();
    req.owner = owner;
    req.byte_report = 1;
    req.url = service.Url("/pkg/map.bin");
    ASSERT_EQ(Run(), kDownloadOk);
    EXPECT_EQ(Downloaded(), Source());
    int64_t sum = 0;
    for (const auto& m : owner->Messages()) {
      ASSERT_EQ(m.msg, WM_DOWNLOAD_TOTAL_PROGRESS);  // nothing else in byte-report mode
      sum += m.lParam;
    }
    EXPECT_EQ(sum, static_cast<int64_t>(kSize));
  }
}

// The window's loop may be busy (a box, a repaint) while a package comes in:
// the download does not wait for it, and the reads the window did not take
// in the meantime reach it as one report.
TEST_F(DownloaderTest, ByteReportsNeverWaitForTheOwner) {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int64_t> sum{0};
  std::atomic<int> reports{0};
  auto owner = std::make_shared<platform::LoopTarget>([&](const platform::Message& m) -> platform::LRESULT {
    if (m.msg != WM_DOWNLOAD_TOTAL_PROGRESS) return 0;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    sum += m.lParam;
    ++reports;
    return 0;
  });
  req.owner = owner;
  req.byte_report = 1;
  dl.read_size = 4096;
  std::promise<int32_t> ended;
  std::future<int32_t> result = ended.get_future();
  std::thread download([&] { ended.set_value(Run()); });
  const bool finished = result.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  download.join();
  ASSERT_TRUE(finished) << "the download waited for its owner's loop";
  EXPECT_EQ(result.get(), kDownloadOk);
  owner->Send(platform::WM_USER);  // handled after every report before it
  EXPECT_EQ(sum.load(), static_cast<int64_t>(kSize));
  EXPECT_EQ(reports.load(), 2);  // the first read's, then the rest merged into one
  EXPECT_EQ(Downloaded(), Source());
}

TEST_F(DownloaderTest, SingleFileModeReportsPercentsAndSavesUnderAFreeName) {
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  ASSERT_TRUE(testing::WritePatternFile(catalogue / "fw_0102.bin", kSize));
  std::ofstream(target / "fw.bin") << "old";
  std::ofstream(target / "fw(1).bin") << "old";
  service.InjectFault("/fw_0102.bin", Fault::DropAfter(400000));
  auto owner = std::make_shared<RecordingTarget>();
  req.owner = owner;
  req.url = service.Url("/fw_0102.bin");
  req.save_name = "fw.bin";
  std::string opened;
  dl.open_folder = 1;
  dl.open_folder_handler = [&](const std::string& folder) { opened = folder; };
  ASSERT_EQ(Run(2), kDownloadOk);
  EXPECT_EQ(Downloaded("fw(2).bin"), Source());
  EXPECT_EQ(Downloaded("fw.bin"), "old");
  EXPECT_FALSE(Downloaded("fw_0102.bin"));
  EXPECT_EQ(opened, req.target_folder);

  auto totals = owner->MessagesOf(WM_DOWNLOAD_TOTAL_PROGRESS);
  auto files = owner->MessagesOf(WM_DOWNLOAD_PROGRESS);
  ASSERT_FALSE(totals.empty());
  ASSERT_FALSE(files.empty());
  int32_t last = -1;
  for (const auto& m : totals) {
    const auto* copy = m.Payload<DownloadRequest>();
    ASSERT_NE(copy, nullptr);
    EXPECT_LE(copy->total_percent, 100);
    EXPECT_EQ(copy->total_percent_text, std::to_string(copy->total_percent) + "%");
    EXPECT_NE(copy->total_percent, last);  // posted only on change
    last = copy->total_percent;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(files.back().Payload<DownloadRequest>()->file_percent, 100);
}

TEST_F(DownloaderTest, StopIsSeenOnlyAfterThePause) {
  pause = 1;
  auto result = std::async(std::launch::async, [&] { return Run(); });
  // The file exists once the answer is in; the read loop then waits.
  for (int i = 0; i < velor::testing::WaitTries(500) && !std::filesystem::exists(target / "map.bin"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = 1;
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  pause = 0;
  EXPECT_EQ(result.get(), kDownloadStopped);
}

TEST_F(DownloaderTest, StopEndsAReadBlockedOnAStalledHost) {
  dl.timeout_ms = 20000;
  service.InjectFault("/pkg/map.bin", Fault::Stall(300000));
  auto result = std::async(std::launch::async, [&] { return Run(); });
  ASSERT_TRUE(service.WaitForRequests("/pkg/map.bin", 1, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = 1;
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), kDownloadStopped);
  service.ReleaseStalls();
}

TEST(UrlEncode, EncodesAsTheSuiteDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"a b~", "a%20b%7e"},
      {"x?y=1", "x%3fy=1"},
      {"http://h:80/a/b.zip", "http://h:80/a/b.zip"},
      {"\"#$%&+,;<>@[\\]^`{|}", "%22%23%24%25%26%2b%2c%3b%3c%3e%40%5b%5c%5d%5e%60%7b%7c%7d"},
      {"!'()*-._", "!'()*-._"},
      {"t\tn\nr\r", "t%20n%20r%20"},
      {"한", "%C7%D1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UrlEncode(in), out) << in;
}

TEST(UrlEncode, LongTextIsNotCut) {
  std::string text(5000, '#');
  EXPECT_EQ(UrlEncode(text).size(), 15000u);
}

TEST(UrlEncode, EmptyTextShowsTheConverterBox) {
  ScriptedMessageBox boxes;
  EXPECT_EQ(UrlEncode(""), "");
  ASSERT_EQ(boxes.Questions().size(), 1u);
  EXPECT_EQ(boxes.Questions()[0].text, "Error!");
}

TEST(GetPathKind, TellsNothingFolderAndFile) {
  TempDir dir;
  dir.Write("f.txt", "x");
  EXPECT_EQ(GetPathKind(""), 0);
  EXPECT_EQ(GetPathKind((dir / "none").string()), 0);
  EXPECT_EQ(GetPathKind(dir.path().string()), 5);
  EXPECT_EQ(GetPathKind(dir.path().string() + "\\"), 5);
  EXPECT_EQ(GetPathKind(dir.path().string() + "/"), 5);
  EXPECT_EQ(GetPathKind((dir / "f.txt").string()), 6);
}

}  // namespace
}  // namespace velor
