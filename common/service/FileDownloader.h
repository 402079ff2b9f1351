// The file downloader: one file over HTTP into a folder on the PC, built for
// slow and unreliable connections.
//
//   DownloadRequest req;
//   req.url = "http://host/pkg/map.zip";
//   req.target_folder = temp_folder;
//   req.owner = page_target;      // or null: no messages
//   req.byte_report = 1;          // download jobs: bytes read, posted
//   CFileDownloader dl;
//   dl.SetRequest(&req);
//   int32_t rc = dl.Download(&stop_flag, &pause_flag, 1);   // 3001 = complete
//
// Every call makes up to five attempts one second apart; a later attempt
// (and, with keep_part, the first attempt of a call after an earlier one
// broke off) continues the partly written file with "Range" (and "If-Range" with the
// first answer's ETag, else its Last-Modified) and takes the answer only when
// it is 206 with a Content-Range from the file's size to the end of the same
// total and no other validator; any other answer starts the file over. Only a
// 200 answers a request without Range. The file is complete only when the
// bytes received equal the announced length, or, without a length, when the
// chunked answer ended with its last chunk. Failures are the result codes
// below.
//
// The URL's path goes through UrlEncode; its query stays a query. The file
// is named by the decoded last segment of the path (never the query), and no
// log line carries the query.
//
// Messages to the owner (wParam 0):
//  - WM_DOWNLOAD_PROGRESS (posted, single-file mode, file percent changed) and
//    WM_DOWNLOAD_TOTAL_PROGRESS (posted, total percent changed) and
//    WM_DOWNLOAD_SPEED (posted, new speed text): the payload is a copy of the
//    DownloadRequest with the figures filled (Message::Payload<DownloadRequest>()).
//  - List-percent mode: WM_DOWNLOAD_PROGRESS is posted after the first read
//    of each call and after every read that changes the percent, with the
//    copy's total_percent and total_percent_text the bytes received by this
//    downloader over its expected total (AddExpectedTotal), 0 while that
//    total is 0, never above 100; lParam carries the same percent. Once an
//    answer tells its file's length, the total counts that length in place
//    of the file's list_share (where the caller gave one), so that a size text shorter or longer than
//    the file never shows a list done (or stuck short) that is not.
//  - Byte-report mode: WM_DOWNLOAD_TOTAL_PROGRESS is posted with lParam the
//    byte count of the reads since the last report (no payload record), never
//    sent: the download does not wait for the window. While a report waits in
//    the owner's queue, and for 10 ms after one was posted, later reads are
//    merged into the next one, which goes with a read after that, and before
//    each retry and when the call returns; the reports of a call are queued before any
//    message its caller posts after it. When a host ignores Range and the
//    file starts over, the dropped bytes count negatively, so the owner's
//    sum equals what is on disk.
// Message boxes go through ShowMessageBox on the downloader's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/platform/message_target.h"

namespace velor {

namespace platform {
class WriteOutStarter;
}

constexpr uint32_t WM_DOWNLOAD_PROGRESS = platform::WM_USER + 7000;
constexpr uint32_t WM_DOWNLOAD_TOTAL_PROGRESS = platform::WM_USER + 7002;
constexpr uint32_t WM_DOWNLOAD_SPEED = platform::WM_USER + 7005;

// Transfer result codes.
enum DownloadResult : int32_t {
  kDownloadOk = 3001,
  kDownloadNotFound = 3004,           // 404
  kDownloadWriteFailed = 3010,
  kDownloadSendFailed = 3012,         // time-out, name not resolved, other send errors
  kDownloadStopped = 3014,
  kDownloadNoSession = 3024,
  kDownloadNoConnection = 3025,
  kDownloadOpenRequestFailed = 3026,
  kDownloadHostUnreachable = 3027,
  kDownloadStatusUnreadable = 3028,
  kDownloadOtherStatus = 3029,
  kDownloadFileInUse = 3032,
  kDownloadFolderMissing = 3033,
  kDownloadFileOpenFailed = 3034,
  kDownloadConnectionBroken = 3035,   // the next attempt continues the file
  kDownloadReadFailed = 3036,
  kDownloadForbidden = 3049,          // 403
  kDownloadLengthMismatch = 3050,
};

struct DownloadRequest {
  uint16_t port = 0;               // from the URL
  uint32_t service_type = 0;       // from the URL (INTERNET_SERVICE_HTTP)
  std::string host;                // from the URL
  std::string object_path;         // from the URL
  std::string url;                 // set by the caller; replaced by its UrlEncode form
  std::string target_folder;
  std::string extract_path;        // caller's text (the download job's extract path)
  std::string save_name;           // single-file mode: the final file name
  int32_t caller_number = 0;       // not used by the downloader
  platform::TargetHandle owner;    // null: no messages
  int32_t file_percent = 0;
  int32_t total_percent = 0;
  std::string total_percent_text;  // "%d%%"
  std::string speed_text;          // "%0.2fKB/sec" or "%0.2fMB/sec"
  int32_t byte_report = 0;         // non-zero: byte-report mode
  int32_t list_percent = 0;        // non-zero: list-percent mode
  // List-percent mode: the bytes the caller counted for this file in the
  // expected total (its size as a server's list gave it, 0 when the list
  // gave none). Once an answer tells the file's real length, the total
  // counts that length in its place. -1: the total stays as the caller set it.
  int64_t list_share = -1;
  // Non-empty: the local file's name (one bare name), in place of the last
  // segment of the URL's path.
  std::string file_name;
  // Non-zero: a file being fetched keeps a record of the answer that started
  // it beside it ("<file>.part", gone once the file is whole), and a later
  // call (after a restart) continues a partial file that has one with Range
  // and If-Range instead of starting it over.
  int32_t keep_part = 0;
  // With keep_part: the folder of the record that the caller saves once the
  // file is whole. Where one flush of that folder carries the file too (the
  // same file system, one journal: see OneFlushCarriesAll), the file's bytes
  // are only written out here, and the record's flush makes both durable;
  // elsewhere, and without a folder, the file is flushed itself.
  std::string record_folder;
};

class CFileDownloader {
 public:
  static constexpr int kAttempts = 5;
  // The most one read takes (what has arrived, up to this). Larger than the
  // 16 KiB of old so that a byte report per read costs little at LAN speed.
  static constexpr size_t kReadSize = 256 * 1024;

  CFileDownloader();
  ~CFileDownloader();
  CFileDownloader(const CFileDownloader&) = delete;
  CFileDownloader& operator=(const CFileDownloader&) = delete;

  // The request of the next Download (not owned; must outlive the call).
  void SetRequest(DownloadRequest* request) { request_ = request; }
  DownloadRequest* request() const { return request_; }

  // Runs the attempt loop with the caller's stop and pause flags (may be null)
  // in mode 1 (job) or 2 (single file); in mode 2 a complete file is renamed
  // to its save name (SaveAndOpen). Returns the result code.
  int32_t Download(const std::atomic<int32_t>* stop, const std::atomic<int32_t>* pause, int32_t mode);
  int32_t Run();
  // Mode 2 after 3001: moves the file to its save name ("%s(%d).%s" when the
  // name is taken) and opens the target folder when open_folder is set.
  // Returns the path the file has now.
  std::string SaveAndOpen();

  // The bytes all downloads of this object are expected to bring (total
  // percent = bytes received by this object over it); mode 2 sets its own.
  void SetExpectedTotal(int64_t bytes) { total_size_ = bytes; }

  // The full path of the file of the current transfer.
  const std::string& target_path() const { return target_path_; }

  // Settable by the caller.
  int32_t open_folder = 1;
  int32_t resuming = 0;               // selects the wording of the path-not-found box
  uint32_t timeout_ms = 20000;        // connect, send and receive time-outs
  uint32_t retry_wait_ms = 1000;      // pause between attempts
  bool retry_not_found = true;        // false: a 404 ends the download at its first answer
  // false: a host that refuses the connection is reported only by the code
  // (no retry question, no blocked-connection box): for a list whose failures
  // its own completion dialog tells, where a box would hold the list's worker.
  bool ask_on_refusal = true;
  std::string user_agent = "Mapwright";
  // Sent as the Referer of every request when not empty.
  std::string referrer;
  // The most one read takes; between 1 and kReadSize.
  size_t read_size = kReadSize;

  // The list-wide figures: the bytes the caller expects over all the files
  // this object will fetch, and the bytes received so far (a file that starts
  // over leaves them). Neither is reset between downloads.
  void AddExpectedTotal(int64_t bytes) { total_size_ += bytes; }
  int64_t expected_total() const { return total_size_; }
  int64_t total_received() const { return total_received_; }
  // The HTTP status of the last answer (0 before one arrived).
  uint32_t last_status() const { return last_status_; }
  // Opens a folder with the desktop's handler (xdg-open unless replaced).
  std::function<void(const std::string& folder)> open_folder_handler;

 private:
  enum class SendKind { kFirst, kRange, kAfterCreate };
  struct Transfer;

  int32_t Attempt(int attempt);
  int32_t CheckStatus(bool resumed);
  int32_t PrepareTarget(int attempt);
  int32_t SendFailed(uint32_t error, SendKind kind);
  int32_t ReadAnswer();
  int32_t OpenTargetFailed(int err);
  void ReadAnnouncedLength();
  // The answer that starts the file: its length and validators.
  void NoteFileIdentity();
  // A partial file of an earlier call that can be continued (keep_part).
  bool TakeEarlierPart();
  void WritePartRecord();
  std::string IfRangeValue() const;
  // Whether a 206 to a resumed request is the rest of the very file on disk.
  bool ResumeFits();
  // Whether a 416 to a resumed request names the size on disk as the file's.
  bool RangeRefusedAtTheEnd() const;
  // A failed call leaves no empty file (nor its record) behind.
  void RemoveEmptyTarget();
  void ReportProgress();
  void ReportBytes(int64_t bytes);
  // Posts the merged byte count, if any.
  void PostByteReport();
  void ReportListPercent();
  // List-percent mode: the total counts the file's real length, once known.
  void FollowFileLength();
  // The file starts over: its bytes leave the totals and the byte reports.
  void ForgetFileBytes();
  void CloseHandles();
  void CloseFile();
  // The whole file made durable, or written out for its record's flush
  // (record_folder): false when the disk refused.
  bool FlushOrWriteOut() const;
  // keep_part: the bytes written since the last start have their write-out
  // started on a thread of its own, every kWriteOutStep, so that the flush
  // at the file's end finds most of them on the disk.
  void StartWriteOutOfWritten(size_t written);
  bool Stopped() const { return stop_ && stop_->load() != 0; }
  bool Paused() const { return pause_ && pause_->load() != 0; }

  DownloadRequest* request_ = nullptr;
  std::string target_path_;
  std::unique_ptr<Transfer> transfer_;  // session, connection, request
  int fd_ = -1;                         // target file
  std::unique_ptr<char[]> buffer_;      // kReadSize bytes
  bool file_from_this_call_ = false;
  int64_t resume_offset_ = 0;           // bytes on disk when the Range was sent
  int64_t file_total_ = -1;             // length of the answer that started the file
  std::string etag_;                    // its validators
  std::string last_modified_;
  bool record_due_ = false;             // the record is written before the first byte
  bool length_was_false_ = false;       // the host's file is what is on disk: no attempt more
  int64_t file_bytes_ = 0;              // bytes of this call in the target file
  // keep_part: bytes written whose write-out was not started yet, and the
  // thread that starts it (made at the first start).
  static constexpr size_t kWriteOutStep = 4u << 20;
  size_t unstarted_ = 0;
  std::unique_ptr<platform::WriteOutStarter> write_out_;
  int64_t reported_ = 0;                // of those, counted in byte reports
  int64_t unposted_ = 0;                // byte reports merged, not posted yet
  uint64_t last_report_ms_ = 0;         // when the last byte report was posted
  static constexpr uint64_t kByteReportGapMs = 10;
  // Set while a posted byte report waits in the owner's queue; cleared by the
  // message's ticket when the owner is done with it (on the owner's thread).
  std::shared_ptr<std::atomic<bool>> report_queued_ = std::make_shared<std::atomic<bool>>(false);
  int32_t list_percent_posted_ = -1;    // list-percent mode: the percent posted last in this call
  int64_t list_share_ = -1;             // list-percent mode: what the total counts for this file now

  int32_t mode_ = 1;
  const std::atomic<int32_t>* stop_ = nullptr;
  const std::atomic<int32_t>* pause_ = nullptr;

  int64_t total_size_ = 0;
  int64_t total_received_ = 0;
  int64_t received_ = 0;
  int64_t speed_base_ = 0;
  uint32_t last_sample_tick_ = 0;
  int64_t announced_ = 0;
  int32_t length_known_ = 0;
  int32_t last_file_percent_ = 0;
  int32_t last_total_percent_ = 0;
  int32_t first_report_ = 1;
  int32_t speed_samples_ = 0;
  double speed_sum_ = 0;
  int32_t error_count_ = 0;
  uint32_t last_status_ = 0;
};

// The percent-encoding of the suite: text -> CP949, letters and digits kept,
// white space "%20", bytes >= 0x80 "%XX", the characters " # $ % & + , ; < > ?
// @ [ \ ] ^ ` { | } ~ as lower-case escapes, everything else unchanged. An
// empty text shows "Error!" (the converter's box) and gives "".
std::string UrlEncode(std::string_view text);
// A value for a query string or form body: percent-encoded, so that it cannot
// add or change a field; the empty value stays empty (UrlEncode would complain).
std::string QueryValue(const std::string& value);

// 0: nothing at the path, 5: a folder, 6: a file. A trailing '/' or '\' is
// ignored; "" gives 0.
int GetPathKind(std::string_view path);

// The firmware dialog's folder choice record.
struct DownloadPathEntry {
  std::string folder;
  int32_t value = 0;
  unsigned char bytes[260] = {};
  uint32_t flags = 0;
  char16_t path[260] = {};
};

}  // namespace velor
