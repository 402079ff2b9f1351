// Camwarden's downloads against the local service: what misbehaving hosts
// end with, resume, time-outs, pause and stop, the referrer, the list-wide
// percent, each item's own download time and the usage log.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/platform/clock.h"
#include "common/platform/message_target.h"
#include "common/service/ServerTable.h"
#include "dashcam/BlackBoxManager.h"
#include "dashcam/CamwardenTransfer.h"
#include "dashcam/DashcamUserInfo.h"
#include "dashcam/InstallManager.h"
#include "dashcam/tests/camwarden_fixture.h"

namespace velor::camwarden {
namespace {

namespace fs = std::filesystem;
using velor::testing::Answer;
using velor::testing::Fault;
using velor::testing::JournalEntry;
using velor::testing::LocalService;

// Whether the bytes are exactly those of a pattern file of that size.
bool HoldsPattern(const std::string& bytes, uint64_t size) {
  if (bytes.size() != size) return false;
  for (uint64_t i = 0; i < size; ++i)
    if (bytes[i] != velor::testing::PatternByte(i)) return false;
  return true;
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class Transfer : public CamwardenTest {
 protected:
  void SetUp() override {
    CamwardenTest::SetUp();
    www_ = dir_ / "www";
    fs::create_directories(www_);
    service_->SetCatalogue(www_);
    down_ = dir_ / "down";
    fs::create_directories(down_);
    // The local service is the maker's download server 1 and its web host.
    dir_.Write("servers.ini", "[Servers]\r\nDashcamApi=" + service_->BaseUrl() +
                                  "\r\nWebHost=http://www.maker.example\r\n[Download]\r\n1=" + service_->BaseUrl() +
                                  "/_ZARO_Data\r\n");
    ServerTable::ReloadForTesting();
  }

  // One download of a catalogue file into down_ as Camwarden makes it.
  int32_t Fetch(CCamwardenDownloader& dl, const std::string& path, const std::string& name,
                const std::atomic<int32_t>* stop = nullptr, const std::atomic<int32_t>* pause = nullptr,
                platform::TargetHandle owner = nullptr) {
    request_ = DownloadRequest{};
    request_.url = service_->Url(path);
    request_.target_folder = down_.string();
    request_.file_name = name;
    request_.owner = std::move(owner);
    dl.SetRequest(&request_);
    return dl.Download(stop, pause);
  }

  fs::path www_;
  fs::path down_;
  DownloadRequest request_;
};

TEST_F(Transfer, MisbehavingHostsEndWithTheirCodes) {
  struct Case {
    const char* name;
    Fault fault;
    int32_t code;
    size_t requests;  // how many the downloader made
    bool file_kept;
  };
  const Case cases[] = {
      {"404 five times", Fault::Status(404), kCwNotFound, 5, false},
      {"403", Fault::Status(403), kCwForbidden, 5, false},
      {"401 is no success", Fault::Status(401), kCwStatusUnreadable, 5, false},
      {"407 is no success", Fault::Status(407), kCwStatusUnreadable, 5, false},
      {"500", Fault::Status(500), kCwOtherStatus, 5, false},
      // The second attempt asks for the rest and the host answers 416 naming
      // the size already on the PC: more attempts would bring the same bytes.
      {"body shorter than announced", Fault::WrongLength(5000), kCwLengthMismatch, 2, false},
      {"no length, closed early cannot vouch", Fault::NoLength(), kCwLengthMismatch, 2, false},
      {"chunked, cut before the last chunk", Fault::Chunked(3000), kCwLengthMismatch, 5, false},
      {"one drop, then the rest", Fault::DropAfter(20000), kCwOk, 2, true},
  };
  ASSERT_TRUE(velor::testing::WritePatternFile(www_ / "fw.bin", 100000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->ClearFaults();
    service_->ClearJournal();
    service_->InjectFault("/fw.bin", c.fault);
    CCamwardenDownloader dl;
    dl.SetRetryWaitForTesting(0);
    EXPECT_EQ(Fetch(dl, "/fw.bin", "fw.bin"), c.code);
    EXPECT_EQ(service_->JournalFor("/fw.bin").size(), c.requests);
    if (c.file_kept) { EXPECT_TRUE(HoldsPattern(dir_.Read((down_ / "fw.bin").string()), 100000)); }
    fs::remove(down_ / "fw.bin");
  }
}

TEST_F(Transfer, ResumeContinuesOnlyTheSameFile) {
  ASSERT_TRUE(velor::testing::WritePatternFile(www_ / "sd.bin", 300000));
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    const char* second_range;  // Range of the second request
  };
  const Case cases[] = {
      {"206 from the file's size", {Fault::DropAfter(65536)}, "bytes=65536-"},
      {"host ignores Range: the file starts over", {Fault::DropAfter(65536), Fault::IgnoreRange(1)}, "bytes=65536-"},
      {"206 of fewer bytes than asked", {Fault::DropAfter(65536), Fault::Partial(1000)}, "bytes=65536-"},
      {"206 naming another total", {Fault::DropAfter(65536), Fault::WrongTotal(10)}, "bytes=65536-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->ClearFaults();
    service_->ClearJournal();
    for (const Fault& f : c.faults) service_->InjectFault("/sd.bin", f);
    auto owner = std::make_shared<platform::RecordingTarget>();
    CCamwardenDownloader dl;
    dl.SetRetryWaitForTesting(0);
    dl.AddExpectedTotal(300000);
    EXPECT_EQ(Fetch(dl, "/sd.bin", "sd.bin", nullptr, nullptr, owner), kCwOk);
    EXPECT_TRUE(HoldsPattern(dir_.Read((down_ / "sd.bin").string()), 300000));
    const auto hits = service_->JournalFor("/sd.bin");
    ASSERT_GE(hits.size(), 2u);
    EXPECT_EQ(hits[0].Header("Range"), std::nullopt);
    EXPECT_EQ(hits[1].Header("Range").value_or(""), c.second_range);
    // The percent counts what is on disk: never past 100, 100 at the end.
    int32_t highest = 0, last = -1;
    for (const platform::Message& m : owner->MessagesOf(WM_DOWNLOAD_PROGRESS)) {
      highest = std::max(highest, m.Payload<DownloadRequest>()->total_percent);
      last = m.Payload<DownloadRequest>()->total_percent;
    }
    EXPECT_EQ(highest, 100);
    EXPECT_EQ(last, 100);
    EXPECT_EQ(dl.received(), 300000u);
    fs::remove(down_ / "sd.bin");
  }
}

// A file of a hundred reads of 8 KiB, expected as the whole list: each read
// moves the percent by one, so every percent shows once and in order (reads
// larger than 8 KiB would skip some; a post per read would repeat none here
// but did repeat the percent for every read of a larger list).
TEST_F(Transfer, EachReadOfAtMost8KiBShowsItsPercentOnce) {
  constexpr uint64_t kSize = 100 * CCamwardenDownloader::kChunk;
  ASSERT_TRUE(velor::testing::WritePatternFile(www_ / "steps.bin", kSize));
  auto owner = std::make_shared<platform::RecordingTarget>();
  CCamwardenDownloader dl;
  dl.AddExpectedTotal(kSize);
  EXPECT_EQ(Fetch(dl, "/steps.bin", "steps.bin", nullptr, nullptr, owner), kCwOk);
  std::vector<int32_t> shown;
  for (const platform::Message& m : owner->MessagesOf(WM_DOWNLOAD_PROGRESS))
    shown.push_back(m.Payload<DownloadRequest>()->total_percent);
  std::vector<int32_t> want;
  for (int32_t p = 1; p <= 100; ++p) want.push_back(p);
  EXPECT_EQ(shown, want);
}

TEST_F(Transfer, StalledHostEndsWithinTheTimeOut) {
  ASSERT_TRUE(velor::testing::WritePatternFile(www_ / "big.bin", 200000));
  // Stalls after 10000 bytes once: that attempt ends after the 5 s receive
  // time-out and the next one fetches the rest.
  service_->InjectFault("/big.bin", Fault::Stall(10000, 1));
  CCamwardenDownloader dl;
  dl.SetRetryWaitForTesting(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(dl, "/big.bin", "big.bin"), kCwOk);
  const double took = SecondsSince(start);
  EXPECT_GE(took, 4.0);
  EXPECT_LT(took, 12.0);
  EXPECT_TRUE(HoldsPattern(dir_.Read((down_ / "big.bin").string()), 200000));
  service_->ReleaseStalls();
}

// The service goes away mid-file: the cut attempt and the refused ones
// that follow end the item with its code, so does the list's next item, and
// no box waits for the member (the completion dialog tells the failure).
TEST_F(Transfer, AServiceLostMidFileEndsWithItsCodeAndAsksNobody) {
  ASSERT_TRUE(velor::testing::WritePatternFile(www_ / "lost.bin", 400000));
  const struct {
    const char* what;
    Fault fault;
  } cases[] = {
      {"the host stops sending mid-body, then is gone", Fault::Stall(65536, 1)},
      {"the host cuts the connection mid-body, then is gone", Fault::DropAfter(65536, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The host is gone from the moment the first request arrives, so that no
    // retry can reach it, however fast it comes.
    LocalService service(www_);
    service.InjectFault("/lost.bin", c.fault);
    service.GoneAfter("/lost.bin", 1);
    const size_t asked = boxes_->Questions().size();
    CCamwardenDownloader dl;
    dl.SetRetryWaitForTesting(0);
    DownloadRequest request;
    request.url = service.Url("/lost.bin");
    request.target_folder = down_.string();
    request.file_name = "lost.bin";
    dl.SetRequest(&request);
    const int32_t code = dl.Download(nullptr, nullptr);
    // The list's next item, with the same downloader, finds the host gone.
    request.file_name = "next.bin";
    dl.SetRequest(&request);
    const int32_t next_code = dl.Download(nullptr, nullptr);
    for (const int32_t rc : {code, next_code})
      EXPECT_TRUE(rc == kCwSendFailed || rc == kCwConnectionBroken || rc == kCwNoConnection ||
                  rc == kCwOpenRequestFailed)
          << rc;
    const auto questions = boxes_->Questions();
    EXPECT_EQ(questions.size(), asked) << "the downloader asked: " << questions.back().text;
    fs::remove(down_ / "lost.bin");
    fs::remove(down_ / "next.bin");
  }
}

TEST_F(Transfer, PauseHoldsAndStopEnds) {
  ASSERT_TRUE(velor::testing::WritePatternFile(www_ / "p.bin", 400000));
  std::atomic<int32_t> stop{0}, pause{1};
  auto owner = std::make_shared<platform::RecordingTarget>();
  CCamwardenDownloader dl;
  dl.AddExpectedTotal(400000);
  int32_t rc = 0;
  std::thread worker([&] { rc = Fetch(dl, "/p.bin", "p.bin", &stop, &pause, owner); });
  ASSERT_TRUE(service_->WaitForRequests("/p.bin", 1, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(owner->Count(WM_DOWNLOAD_PROGRESS), 0u);  // nothing read while paused
  // The stop button: the member confirms while paused, then the pause ends.
  stop = 1;
  pause = 0;
  const auto start = std::chrono::steady_clock::now();
  worker.join();
  EXPECT_LT(SecondsSince(start), 1.0);
  EXPECT_EQ(rc, kCwStopped);
  EXPECT_EQ(service_->JournalFor("/p.bin").size(), 1u);  // a stop is not retried

  // Paused for a while, then let go: the file arrives whole.
  stop = 0;
  pause = 1;
  std::thread worker2([&] { rc = Fetch(dl, "/p.bin", "p.bin", &stop, &pause); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pause = 0;
  worker2.join();
  EXPECT_EQ(rc, kCwOk);
  EXPECT_TRUE(HoldsPattern(dir_.Read((down_ / "p.bin").string()), 400000));
}

TEST_F(Transfer, ReferrerOnlyTowardsDownloadHosts) {
  const ServerTable servers = ServerTable::Current();
  struct Case {
    std::string url;
    std::string referrer;
  };
  const std::string base = service_->BaseUrl();
  const Case cases[] = {
      {base + "/_ZARO_Data/fw.zip", "http://www.maker.example/"},
      {base + "/other/path.zip", "http://www.maker.example/"},  // same host and port
      {"http://127.0.0.2:" + std::to_string(service_->port()) + "/fw.zip", ""},
      {"http://127.0.0.1:1/fw.zip", ""},
      {"http://evil.example/?to=" + base, ""},  // the name in a query is no host
      {"not a url", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CCamwardenDownloader::ReferrerFor(c.url, servers), c.referrer) << c.url;

  // On the wire: the agent text always, the referrer only to the download host.
  ASSERT_TRUE(velor::testing::WritePatternFile(www_ / "r.bin", 1000));
  LocalService other(www_);
  CCamwardenDownloader dl;
  EXPECT_EQ(Fetch(dl, "/r.bin", "r.bin"), kCwOk);
  request_ = DownloadRequest{};
  request_.url = other.Url("/r.bin");
  request_.target_folder = down_.string();
  request_.file_name = "r2.bin";
  dl.SetRequest(&request_);
  EXPECT_EQ(dl.Download(nullptr, nullptr), kCwOk);
  const auto to_download_host = service_->JournalFor("/r.bin");
  const auto to_other = other.JournalFor("/r.bin");
  ASSERT_EQ(to_download_host.size(), 1u);
  ASSERT_EQ(to_other.size(), 1u);
  EXPECT_EQ(to_download_host[0].Header("Referer").value_or(""), "http://www.maker.example/");
  EXPECT_EQ(to_other[0].Header("Referer"), std::nullopt);
  EXPECT_EQ(to_download_host[0].Header("User-Agent").value_or(""), CCamwardenDownloader::kAgent);
  EXPECT_EQ(to_other[0].Header("User-Agent").value_or(""), CCamwardenDownloader::kAgent);
  EXPECT_TRUE(HoldsPattern(dir_.Read((down_ / "r2.bin").string()), 1000));
}

TEST_F(Transfer, StopwatchSlots) {
  platform::ManualClock clock(0xFFFFF000u);  // the tick wraps during the second span
  platform::SetClockForTesting(&clock);
  CTransferTimer t;
  t.Reset();
  EXPECT_EQ(t.GetSecondsText(0), "");
  t.Start(0);
  clock.Advance(999);
  t.Stop(0);
  EXPECT_EQ(t.GetSecondsText(0), "0");
  t.Start(0);
  clock.Advance(8001);
  t.Stop(0);
  EXPECT_EQ(t.GetTotal(0), 9000u);
  EXPECT_EQ(t.GetSecondsText(0), "9");
  t.Stop(0);  // not running: nothing added
  EXPECT_EQ(t.GetTotal(0), 9000u);
  for (int bad : {1, 5, -1}) {
    t.Start(bad);
    t.Stop(bad);
    EXPECT_EQ(t.GetSecondsText(bad), "");
    EXPECT_EQ(t.GetTotal(bad), 0u);
  }
  t.Start(3);
  clock.Advance(2500);
  t.Stop(3);
  EXPECT_EQ(t.GetSecondsText(3), "2");
  EXPECT_EQ(t.GetTotal(0), 9000u);
  t.Clear(0);
  EXPECT_EQ(t.GetTotal(0), 0u);
  EXPECT_EQ(t.GetTotal(3), 2500u);
  platform::SetClockForTesting(nullptr);
}

// Items downloaded through the install manager, one file each.
class ListTransfer : public Transfer {
 protected:
  void SetUp() override {
    Transfer::SetUp();
    CBlackBoxManager::GetInstance()->CreateParts();
    CUserInfo::GetInstance()->settings.SetDownloadFolder(down_.string());
    CInstallManager::GetInstance()->SetWaitsForTesting(0, 0);
  }

  // A record with firmware and safety data as plain files of the catalogue.
  _BLACKBOXDOWNLOADINFO Info(const std::string& fw_size, const std::string& sd_size) {
    _BLACKBOXDOWNLOADINFO info;
    info.Terminal_Id = "T-77";
    info.FirmwareSelected = 1;
    info.FirmwareDownloadURL = service_->Url("/fw.bin");
    info.FirmwareFileName = "fw.bin";
    info.FirmwareVersion = "1.02.03";
    info.FirmwareFileSize = fw_size;
    info.SafeRoadSelected = 1;
    info.SafeRoadFileURL = service_->Url("/sd.bin");
    info.SafeRoadFileName = "sd.bin";
    info.SafeRoadVersion = "13.05.02";
    info.SafeRoadFileSize = sd_size;
    return info;
  }
};

TEST_F(ListTransfer, PercentRunsOnceOverTheWholeList) {
  constexpr uint64_t kMB = 1 << 20;
  ASSERT_TRUE(velor::testing::WritePatternFile(www_ / "fw.bin", 30 * kMB));
  ASSERT_TRUE(velor::testing::WritePatternFile(www_ / "sd.bin", 10 * kMB));
  struct Case {
    const char* name;
    std::string fw_size, sd_size;
    std::string after_first, after_both;
    bool fw_drops;  // every answer for the firmware breaks off after 1 MiB
  };
  const Case cases[] = {
      {"30 MB and 10 MB", std::to_string(30 * kMB), std::to_string(10 * kMB), "75%", "100%", false},
      // Each answer's length takes the place of its item's size text: the
      // list is not done while the safety data still comes, nor short of
      // 100 % at its end.
      {"size texts shorter than the files", "1000", "16", "99%", "100%", false},
      {"size texts longer than the files", std::to_string(60 * kMB), std::to_string(20 * kMB), "60%", "100%", false},
      {"sizes unknown: the lengths the answers tell", "", "size?", "100%", "100%", false},
      // Five attempts bring 5 MiB of the firmware, which then fails: only
      // what arrived counts, 10 of 40.
      {"first item fails part-way", std::to_string(30 * kMB), std::to_string(10 * kMB), "12%", "25%", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->ClearFaults();
    if (c.fw_drops) service_->InjectFault("/fw.bin", Fault::DropAfter(kMB, -1));
    CBlackBoxManager::ReleaseAll();
    CBlackBoxManager::GetInstance()->CreateParts();
    CUserInfo::GetInstance()->settings.SetDownloadFolder(down_.string());
    CInstallManager* im = CInstallManager::GetInstance();
    im->SetWaitsForTesting(0, 0);
    im->BuildDownloadList(Info(c.fw_size, c.sd_size));
    service_->ClearJournal();
    auto owner = std::make_shared<platform::RecordingTarget>();
    EXPECT_EQ(im->DownloadAll(owner), kCwOk);
    const auto messages = owner->MessagesOf(WM_DOWNLOAD_PROGRESS);
    ASSERT_FALSE(messages.empty());
    std::string after_first;
    const DownloadRequest* previous = nullptr;
    for (const platform::Message& m : messages) {
      const DownloadRequest* r = m.Payload<DownloadRequest>();
      EXPECT_EQ(m.lParam, r->total_percent);
      EXPECT_EQ(r->total_percent_text, std::to_string(r->total_percent) + "%");
      if (r->file_name == "fw.bin") after_first = r->total_percent_text;
      // A post only where the shown percent changes (and at each item's
      // first read), not one per 8 KiB read.
      if (previous && previous->file_name == r->file_name)
        EXPECT_NE(previous->total_percent, r->total_percent) << r->file_name;
      previous = r;
    }
    EXPECT_EQ(after_first, c.after_first);
    EXPECT_EQ(messages.back().Payload<DownloadRequest>()->total_percent_text, c.after_both);
    EXPECT_LE(messages.size(), 2u * (101u + 1u));
    if (c.fw_drops) {
      EXPECT_EQ(im->items()[0].Result, kCwLengthMismatch);
      EXPECT_FALSE(fs::exists(down_ / "Camwarden" / "fw.bin" / "fw.bin"));
    } else {
      EXPECT_TRUE(HoldsPattern(dir_.Read((down_ / "Camwarden" / "fw.bin" / "fw.bin").string()), 30 * kMB));
    }
  }
}

TEST_F(ListTransfer, EachItemKeepsItsOwnDownloadTime) {
  // The host's answer takes as long as the case says on the test clock.
  platform::ManualClock clock;
  platform::SetClockForTesting(&clock);
  struct Item {
    const char* path;
    uint64_t took_ms;
    int status;
    const char* down_time;
  };
  const Item items[] = {
      {"/fw.bin", 4200, 200, "4"},
      {"/sd.bin", 10900, 200, "10"},
      {"/pc.bin", 2000, 404, ""},  // failed: no time
      {"/etc.bin", 300, 200, "0"},
  };
  for (const Item& it : items) {
    service_->Route("GET", it.path, [&clock, it](const JournalEntry&) {
      clock.Advance(it.took_ms);
      Answer a;
      a.status = it.status;
      a.content_type = "application/octet-stream";
      a.body = std::string(5000, 'x');
      return a;
    });
  }
  _BLACKBOXDOWNLOADINFO info = Info("5000", "5000");
  info.PCViewerSelected = 1;
  info.PCViewerDownloadURL = service_->Url("/pc.bin");
  info.PCViewerFileName = "pc.bin";
  info.PCViewerFileSize = "5000";
  info.EtcSelected = 1;
  info.EtcDownLoadURL = service_->Url("/etc.bin");
  info.EtcFileName = "etc.bin";
  info.EtcFileSize = "5000";
  CInstallManager* im = CInstallManager::GetInstance();
  im->BuildDownloadList(info);
  EXPECT_EQ(im->DownloadAll(nullptr), kCwOk);
  ASSERT_EQ(im->items().size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(items[i].path);
    EXPECT_EQ(im->items()[i].DownTime, items[i].down_time);
    EXPECT_EQ(im->items()[i].Result, items[i].status == 200 ? kCwOk : kCwNotFound);
  }
  platform::SetClockForTesting(nullptr);
}

TEST_F(ListTransfer, UsageLogReportsEveryItem) {
  service_->Route("GET", "/Services/Log/BLackBox", [](const JournalEntry&) {
    Answer a;
    a.content_type = "text/xml";
    a.body = "<?xml version=\"1.0\"?><r><status>Fail</status></r>";
    return a;
  });
  CUserInfo::GetInstance()->user_id = "kim&lee";
  CInstallManager* im = CInstallManager::GetInstance();

  // An empty list sends nothing.
  im->BuildDownloadList(_BLACKBOXDOWNLOADINFO{});
  CUserInfo::GetInstance()->PostUsageLog(7000);
  EXPECT_TRUE(service_->JournalFor("/Services/Log/BLackBox").empty());

  // The first item's download fails; the log still names both, with the
  // run's code; sizes go as the low 32 bits read as signed numbers.
  ASSERT_TRUE(velor::testing::WritePatternFile(www_ / "sd.bin", 4000));
  service_->InjectFault("/fw.bin", Fault::Status(404));
  im->BuildDownloadList(Info("3000000000", "4000"));
  EXPECT_EQ(im->DownloadAll(nullptr), kCwOk);
  EXPECT_EQ(im->items()[0].DownTime, "");
  CUserInfo::GetInstance()->PostUsageLog(7010);
  const auto hits = service_->JournalFor("/Services/Log/BLackBox");
  ASSERT_EQ(hits.size(), 2u);
  struct Want {
    const char* type;
    const char* size;
    const char* version;
  };
  const Want want[] = {{"602", "-1294967296", "1.02.03"}, {"105", "4000", "13.05.02"}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(want[i].type);
    const JournalEntry& e = hits[i];
    EXPECT_EQ(e.Field("UserID").value_or(""), "kim&lee");  // one field, not two
    EXPECT_EQ(e.Field("Terminal_Id").value_or(""), "T-77");
    EXPECT_EQ(e.Field("Version").value_or(""), want[i].version);
    EXPECT_EQ(e.Field("DownSize").value_or(""), want[i].size);
    EXPECT_EQ(e.Field("ContentsType").value_or(""), want[i].type);
    EXPECT_EQ(e.Field("InstallSize").value_or(""), "0");
    EXPECT_EQ(e.Field("SelectType").value_or(""), "BFM");
    EXPECT_EQ(e.Field("DownTime").value_or("x"), im->items()[i].DownTime);
    EXPECT_EQ(e.Field("Rcode").value_or(""), "7010");
    EXPECT_EQ(e.Field("RMsg").value_or("x"), "");
  }
}

}  // namespace
}  // namespace velor::camwarden
