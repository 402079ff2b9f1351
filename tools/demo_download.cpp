/*
 * Drives the downloader and the form-post worker against a local HTTP service and prints what both
 * sides saw. A patterned package goes into a scratch catalogue, and DownloadOnce fetches it twice
 * under injected faults, checking result code, contents and reported bytes. A form post then runs
 * through a worker whose answer comes back as a message. Each fault or route has to be set before
 * the request it serves. Once setup has succeeded, the exit code depends on the downloads alone.
 */
#include "tools/demo_download.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/platform/message_target.h"
#include "common/platform/text.h"
#include "common/service/FileDownloader.h"
#include "common/service/QUSProcess.h"
#include "tests/support/local_service.h"

namespace velor::demo {

namespace fs = std::filesystem;
using testing::Fault;
using testing::LocalService;

namespace {

std::string ReadAll(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so a missing download differs from the
  // package.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void ShowJournal(const LocalService& service, size_t from) {
  auto journal = service.Journal();
  // The journal spans the service's whole run; `from` skips what earlier requests left in it.
  for (size_t i = from; i < journal.size(); ++i) {
    const auto& e = journal[i];
    std::printf("   host saw: %s %s%s -> %d\n", e.method.c_str(), e.path.c_str(),
                e.Header("Range") ? (" (Range: " + *e.Header("Range") + ")").c_str() : "", e.status);
  }
}

// One package download in byte-report mode; the owner counts the reports.
bool DownloadOnce(LocalService& service, const fs::path& temp, const fs::path& source, const char* what) {
  std::atomic<int64_t> reported{0};
  auto page = std::make_shared<platform::LoopTarget>([&](const platform::Message& m) -> platform::LRESULT {
    // Each report carries an increment, not a running total, so the sum is what gets compared with
    // the file size.
    if (m.msg == WM_DOWNLOAD_TOTAL_PROGRESS) reported += m.lParam;
    return 0;
  });
  size_t journal_from = service.Journal().size();
  DownloadRequest req;
  req.url = service.Url("/_ZARO_Data/MAP/Demo_Map.zip");
  req.target_folder = temp.string();
  req.owner = page;
  req.byte_report = 1;
  CFileDownloader downloader;
  downloader.retry_wait_ms = 200;
  downloader.SetRequest(&req);
  std::atomic<int32_t> stop{0}, pause{0};
  std::printf("== download (%s): %s\n", what, req.url.c_str());
  int32_t rc = downloader.Download(&stop, &pause, 1);
  page->Close();
  ShowJournal(service, journal_from);
  bool same = ReadAll(downloader.target_path()) == ReadAll(source);
  std::printf("   result %d, %lld bytes reported to the page, file %s the package\n", rc,
              static_cast<long long>(reported.load()), same ? "identical to" : "DIFFERS from");
  // The sum must match exactly: when the host makes the file start over after 1 MiB, that first
  // part may not count twice in the total.
  return rc == kDownloadOk && same && reported.load() == static_cast<int64_t>(fs::file_size(source));
}

}  // namespace

int RunDownloadDemo() {
  char pattern[] = "/tmp/velor-demo-XXXXXX";
  // mkdtemp replaces the X's in place, which is why the pattern is a writable array.
  if (!mkdtemp(pattern)) return 1;
  fs::path root = pattern;
  fs::path catalogue = root / "catalogue";
  fs::path temp = root / "Temp";
  fs::create_directories(temp);
  const uint64_t size = 6 * 1024 * 1024 + 12345;
  // The requests spell this path MAP/Demo_Map.zip, so the downloads also depend on the service
  // matching names regardless of case.
  fs::path source = catalogue / "_ZARO_Data/map/demo_map.zip";
  testing::WritePatternFile(source, size);

  LocalService service(catalogue);
  if (!service.running()) {
    std::printf("== local service could not start\n");
    return 1;
  }
  std::printf("== local service at %s serving %s (package of %llu bytes)\n", service.BaseUrl().c_str(),
              catalogue.c_str(), static_cast<unsigned long long>(size));

  bool ok = true;
  // The package has 6303801 bytes, so integer division puts the cut at 2521520.
  service.InjectFault("/_ZARO_Data/MAP/Demo_Map.zip", Fault::DropAfter(static_cast<int64_t>(size * 2 / 5)));
  ok &= DownloadOnce(service, temp, source, "connection dropped at 40 %, then resumed with Range");

  service.InjectFault("/_ZARO_Data/MAP/Demo_Map.zip", Fault::DropAfter(1 << 20));
  service.InjectFault("/_ZARO_Data/MAP/Demo_Map.zip", Fault::IgnoreRange(1));
  // `&=` does not short-circuit: this download runs even when the first one failed.
  ok &= DownloadOnce(service, temp, source, "dropped at 1 MiB, host then ignores Range: the file starts over");

  // A statistics form post through the request worker.
  service.Route("POST", "/_menu/Datadeck/note/SetStati.asp", [](const testing::JournalEntry& e) {
    testing::Answer a;
    a.content_type = "text/html; charset=euc-kr";
    a.body = text::Format("received %zu bytes", e.body.size());
    return a;
  });
  std::atomic<int> done{0};
  std::string answer;
  auto window = std::make_shared<platform::LoopTarget>([&](const platform::Message& m) -> platform::LRESULT {
    if (m.msg == WM_QUS_REQUEST_DONE) {
      // The answer is stored before the flag is raised, so whoever sees `done` set can read it.
      answer = m.Payload<CQUSRequest>()->answer;
      done = 1;
      done.notify_all();
    }
    return 0;
  });
  auto req = std::make_shared<CQUSRequest>();
  req->url = service.Url("/_menu/Datadeck/note/SetStati.asp");
  req->form_body = "UserID=" + UrlEncode("데모") + "&RCode=0";
  req->owner = window;
  std::printf("== form post to %s: %s\n", req->url.c_str(), req->form_body.c_str());
  auto worker = CQUSProcess::Start(req);
  if (worker) {
    // Returns at once if the message has already arrived. Without a worker nothing would raise the
    // flag, hence the check above.
    done.wait(0);
    auto hits = service.JournalFor("/_menu/Datadeck/note/SetStati.asp");
    std::printf("   host saw %zu body bytes (CP949), answered \"%s\"\n",
                hits.empty() ? size_t{0} : hits[0].body.size(), answer.c_str());
  }
  window->Close();
  worker.reset();

  service.Stop();
  std::error_code ec;
  // With the error code a failed removal neither throws nor changes the result.
  fs::remove_all(root, ec);
  std::printf("== downloads %s\n", ok ? "complete and identical" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace velor::demo
