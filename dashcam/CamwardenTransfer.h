// Camwarden's HTTP transfers: its result codes, the download stopwatch and
// its downloader, which is the suite's downloader engine (CFileDownloader)
// run with Camwarden's settings:
//  - the agent text of old dashcam tools, 5 s time-outs (plus the layer's
//    low-speed limit, so a trickling host cannot hold a download), reads of
//    at most 8 KiB;
//  - the maker's web host as Referer, only towards the download hosts of the
//    server table (host and port of a [Download] address);
//  - list-wide progress: WM_DOWNLOAD_PROGRESS is posted to the request's
//    owner with a copy of the request whose total_percent and
//    total_percent_text give the share of the whole list received so far
//    (lParam the same percent), 0 % while nothing is expected; after the
//    first read of each download and after each read that changes the
//    percent (the window shows nothing else of it), so that the posts stay
//    bounded whatever the sizes;
//  - the engine's rules unchanged: resume only from a 206 that continues the
//    file at its size, 401 and 407 are failures, a body shorter than its
//    announced length is never taken for the file;
//  - the engine's codes mapped to Camwarden's 7xxx numbers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "common/service/FileDownloader.h"
#include "common/service/ServerTable.h"

namespace velor::camwarden {

// Result codes of Camwarden's runs: the completion panel shows each with its
// own text.
enum CamwardenCode : int32_t {
  kCwInstallDone = 7000,     // everything installed (or the run-after item reached)
  kCwCopyFailed = 7002,      // a file could not be copied onto the card
  kCwOk = 7007,              // one item downloaded (and unpacked)
  kCwNoSpace = 7009,         // the space check failed
  kCwNotFound = 7010,        // HTTP 404
  kCwUnzipError = 7011,      // the archive is damaged (bad CRC, inflate error, not a ZIP)
  kCwWriteFailed = 7012,     // writing the downloaded file failed
  kCwSendTimeout = 7013,     // sending the request timed out
  kCwStopped = 7014,         // the member stopped the run
  kCwNoSession = 7015,
  kCwNoConnection = 7016,
  kCwOpenRequestFailed = 7017,
  kCwSendFailed = 7018,      // blocked or lost connection
  kCwStatusUnreadable = 7019,  // no status, or authentication asked (401, 407)
  kCwOtherStatus = 7020,     // any other unexpected status
  kCwFileInUse = 7023,
  kCwFolderMissing = 7024,
  kCwFileOpenFailed = 7025,  // the local file could not be opened (also a refused name)
  kCwConnectionBroken = 7026,  // no data: time-out or reset
  kCwReadFailed = 7027,
  kCwExtractNoTarget = 7035,   // extraction without target, or an entry name that is refused
  kCwEntryOpenFailed = 7036,
  kCwEntryCountFailed = 7037,  // the archive's entries cannot be read
  kCwExtractWriteFailed = 7038,
  kCwExtractCreateFailed = 7039,  // the extracted file cannot be created (twice, 5 s apart)
  kCwForbidden = 7040,       // HTTP 403
  kCwLengthMismatch = 7041,  // the body is not as long as announced
};

// Maps a result of the downloader engine to Camwarden's code; status is the
// HTTP status of the last answer (401 and 407 become 7019).
int32_t CamwardenCodeOf(int32_t engine_result, uint32_t status);

// The download stopwatch: slots 0, 2, 3 and 4 on the steady clock (the
// platform clock's tick); any other slot number is ignored.
class CTransferTimer {
 public:
  void Reset();
  // Clears one slot's total and stamp.
  void Clear(int slot);
  void Start(int slot);
  // total += now - start; the stamp goes back to 0. A slot that was not
  // started keeps its total.
  void Stop(int slot);
  // "%lu" of the whole seconds of the slot's total; "" when the total is 0.
  std::string GetSecondsText(int slot) const;
  uint32_t GetTotal(int slot) const;

 private:
  struct Slot {
    uint32_t total = 0;
    uint32_t start = 0;
    bool running = false;
  };
  Slot* At(int slot);
  const Slot* At(int slot) const;
  std::array<Slot, 4> slots_{};
};

// Camwarden's downloader: one object per install manager, reused for every
// item of the list.
class CCamwardenDownloader {
 public:
  static constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)";
  static constexpr uint32_t kTimeoutMs = 5000;
  static constexpr size_t kChunk = 8192;

  CCamwardenDownloader();

  // The request of the next download (not owned). The caller sets url,
  // target_folder (the file folder), extract_path (the unpack folder, not
  // read here), file_name (the local file's bare name) and owner.
  void SetRequest(DownloadRequest* request) { engine_.SetRequest(request); }
  // Raises the expected total of the list.
  void AddExpectedTotal(uint64_t bytes);
  uint64_t expected_total() const { return static_cast<uint64_t>(engine_.expected_total()); }
  uint64_t received() const { return static_cast<uint64_t>(engine_.total_received()); }

  // Downloads the request's URL with the stop and pause flags (polled between
  // reads: pause waits in 100 ms steps, stop ends with 7014). Returns 7007 or
  // a failure code of CamwardenCode.
  int32_t Download(const std::atomic<int32_t>* stop, const std::atomic<int32_t>* pause);

  // The Referer for a URL: the maker's web host when the URL's host and port
  // are those of a download server of the table; "" otherwise.
  static std::string ReferrerFor(const std::string& url, const ServerTable& servers);

  // For tests: the wait between attempts (1000 ms).
  void SetRetryWaitForTesting(uint32_t ms) { engine_.retry_wait_ms = ms; }

 private:
  CFileDownloader engine_;
};

}  // namespace velor::camwarden
