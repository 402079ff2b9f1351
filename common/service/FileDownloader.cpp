#include "common/service/FileDownloader.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "common/platform/clock.h"
#include "common/platform/confined.h"
#include "common/platform/files.h"
#include "common/platform/http.h"
#include "common/platform/paths.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/platform/write_out.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/StringConverter.h"
#include "common/service/VelorParser.h"


namespace velor {

namespace http = platform::http;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBlockedText =
    "인터넷 접속이 차단되고 있습니다.\r\n방화벽 소프트웨어등을 닫거나 접속허용을 하고 다시 시도해 주세요.";
constexpr const char* kRetryText = "인터넷 접속이 안되거나 잠시 연결이 끊겼습니다.\r\n\r\n다시 시도하시겠습니까?.";

// The file name of a URL or object path as the host sees it: the last segment
// of the path (never of the query), percent-decoded from the ANSI code page
// that UrlEncode wrote it in.
std::string FileNameOf(std::string_view url) {
  std::string_view path = url.substr(0, url.find('?'));
  size_t slash = path.rfind('/');
  std::string segment(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
  std::string name = text::Cp949ToUtf8(CVelorParser::UrlDecode(segment));
  // A decoded separator does not make a folder.
  size_t sep = name.find_last_of("/\\");
  return sep == std::string::npos ? name : name.substr(sep + 1);
}

// The URL as it goes on the wire: the address and path through UrlEncode; a
// query (a signed address) stays a query, only bytes that cannot stand in a
// request line escaped.
std::string EncodeDownloadUrl(std::string_view url) {
  size_t q = url.find('?');
  std::string out = UrlEncode(url.substr(0, q));
  if (q == std::string_view::npos) return out;
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('?');
  for (unsigned char c : CStringConverter::ToAnsi(url.substr(q + 1))) {
    if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}#").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// "bytes a-b/t" with all three numbers.
struct ContentRange {
  int64_t first = 0, last = 0, total = 0;
};
std::optional<ContentRange> ParseContentRange(const std::string& value) {
  std::string v = text::Trim(value);
  if (!text::StartsWithNoCase(v, "bytes ")) return std::nullopt;
  v = text::Trim(v.substr(6));
  size_t dash = v.find('-');
  size_t slash = v.find('/');
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return std::nullopt;
  auto first = text::ParseInt64(v.substr(0, dash));
  auto last = text::ParseInt64(v.substr(dash + 1, slash - dash - 1));
  auto total = text::ParseInt64(v.substr(slash + 1));
  if (!first || !last || !total || *first < 0 || *last < *first || *total <= *last) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// The total of "bytes */t", the answer to a range the file does not have.
std::optional<int64_t> ParseUnsatisfiedRange(const std::string& value) {
  std::string v = text::Trim(value);
  if (!text::StartsWithNoCase(v, "bytes ")) return std::nullopt;
  v = text::Trim(v.substr(6));
  if (!v.starts_with("*/")) return std::nullopt;
  auto total = text::ParseInt64(v.substr(2));
  if (!total || *total < 0) return std::nullopt;
  return *total;
}

// folder/name for a name that comes from outside; nullopt when the name is
// empty, "." or "..", or would leave the folder.
std::optional<std::string> TargetIn(const std::string& folder, const std::string& name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto path = paths::Confine(folder, name);
  if (!path) return std::nullopt;
  return path->string();
}

// The record beside a file being fetched: the total and the validators of
// the answer that started it, so that a later call (after a restart) can ask
// for the rest with If-Range. Three lines: total, ETag, Last-Modified.
std::string PartRecordPath(const std::string& target) { return target + ".part"; }

struct PartRecord {
  int64_t total = -1;
  std::string etag, last_modified;
};

std::optional<PartRecord> ReadPartRecord(const std::string& target) {
  auto bytes = platform::ReadFileBounded(PartRecordPath(target), 4096);
  if (!bytes) return std::nullopt;
  std::vector<std::string> lines = text::Split(*bytes, '\n');
  if (lines.size() < 3) return std::nullopt;
  PartRecord r;
  const auto total = text::ParseInt64(lines[0]);
  if (!total || *total <= 0) return std::nullopt;
  r.total = *total;
  r.etag = lines[1];
  r.last_modified = lines[2];
  return r;
}

void RemovePartRecord(const std::string& target) {
  if (target.empty()) return;
  ::unlink(PartRecordPath(target).c_str());
}

// The desktop's file manager on the download folder (an existing absolute
// path only).
void OpenFolderWithDesktop(const std::string& folder) { platform::OpenWithDesktop(folder); }

}  // namespace

struct CFileDownloader::Transfer {
  std::unique_ptr<http::Session> session;
  std::unique_ptr<http::Connection> connection;
  std::unique_ptr<http::Request> request;
};

CFileDownloader::CFileDownloader() : open_folder_handler(OpenFolderWithDesktop) {}

CFileDownloader::~CFileDownloader() {
  CloseHandles();
  CloseFile();
}

void CFileDownloader::CloseHandles() { transfer_.reset(); }

void CFileDownloader::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int32_t CFileDownloader::Download(const std::atomic<int32_t>* stop, const std::atomic<int32_t>* pause,
                                  int32_t mode) {
  stop_ = stop;
  pause_ = pause;
  mode_ = mode;
  int32_t result = Run();
  if (mode == 2 && result == kDownloadOk) SaveAndOpen();
  return result;
}

int32_t CFileDownloader::Run() {
  if (!request_) return kDownloadFileOpenFailed;
  request_->url = EncodeDownloadUrl(request_->url);
  file_from_this_call_ = false;
  file_total_ = -1;
  record_due_ = false;
  length_was_false_ = false;
  etag_.clear();
  last_modified_.clear();
  file_bytes_ = 0;
  reported_ = 0;
  unposted_ = 0;
  list_percent_posted_ = -1;  // each call shows where the list stands at its first read
  list_share_ = request_->list_share;
  int32_t result = kDownloadNoConnection;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    result = Attempt(attempt == 1 && TakeEarlierPart() ? 2 : attempt);
    if (result == kDownloadOk) break;
    if (result == kDownloadStopped) break;
    if (result == kDownloadNotFound && !retry_not_found) break;
    if (length_was_false_) break;
    // The address, not the file: an attempt can fail before the file has a
    // name. Without its query, which may carry a signature or a ticket.
    VELOR_LOG(text::Format("download attempt %d of %s ended with %d", attempt,
                           request_->url.substr(0, request_->url.find('?')).c_str(), result));
    PostByteReport();  // the window's sum is what is on disk while the next attempt waits
    platform::Sleep(retry_wait_ms);
  }
  CloseHandles();
  CloseFile();
  // A whole file needs no record of how to continue it.
  if (result == kDownloadOk && request_->keep_part) RemovePartRecord(target_path_);
  // A list's percent counts only files that arrived: the caller removes a
  // failed one.
  if (result != kDownloadOk && request_->list_percent) ForgetFileBytes();
  if (result != kDownloadOk) RemoveEmptyTarget();
  // The bytes merged since the last report: queued behind it, so the
  // window's sum is what is on disk before the caller's next message.
  PostByteReport();
  return result;
}

// A later attempt creates the file before its request goes out, so a host
// that answers 404 or 403, or none at all, left an empty file: it holds
// nothing to continue. A partial file with bytes stays for the next start.
void CFileDownloader::RemoveEmptyTarget() {
  if (!file_from_this_call_ || target_path_.empty()) return;
  struct stat st {};
  if (::lstat(target_path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return;
  if (::unlink(target_path_.c_str()) != 0) return;
  if (request_->keep_part) RemovePartRecord(target_path_);
}

// A partial file that an earlier call left, with the record of the answer
// that started it: continued with Range and If-Range, so that the host sends
// the rest only while its file is still that one (else it sends the whole
// file and the file starts over). A file without a record, without a
// validator that vouches for its bytes, or not shorter than the recorded
// total is not continued: one of the recorded size has all its bytes, and
// only its owner can tell whether they are sound (the upgrade's download job
// checks a whole package before it asks for it at all), so here it is
// fetched again.
bool CFileDownloader::TakeEarlierPart() {
  if (!request_->keep_part) return false;
  const auto target =
      TargetIn(request_->target_folder, request_->file_name.empty() ? FileNameOf(request_->url) : request_->file_name);
  if (!target) return false;
  const auto record = ReadPartRecord(*target);
  if (!record) return false;
  if ((record->etag.empty() || record->etag.starts_with("W/")) && record->last_modified.empty()) return false;
  struct stat st {};
  if (::lstat(target->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size >= record->total)
    return false;
  target_path_ = *target;
  file_total_ = record->total;
  etag_ = record->etag;
  last_modified_ = record->last_modified;
  file_from_this_call_ = true;
  VELOR_LOG(text::Format("%s: continuing %lld of %lld bytes of an earlier call", target_path_.c_str(),
                         static_cast<long long>(st.st_size), static_cast<long long>(record->total)));
  // The bytes on disk count as received by this call: a start over takes
  // them out of the totals and the byte reports again.
  file_bytes_ = st.st_size;
  total_received_ += st.st_size;
  ReportBytes(st.st_size);
  return true;
}

// The record of the answer that started the file, written whole before its
// first byte is; a file whose answer has no validator gets none.
//
// A new record is not flushed on its own: nothing waits for it to be on the
// disk. Lost with a power cut, it leaves a partial file without a record,
// which the next start fetches anew, as it does the partial file's bytes,
// which are not flushed until the file is whole either. Its flush (the file
// and its folder, before the download's first byte) stood the download still
// for up to a second beside another program's writes. A record that replaces
// an older one (a file started over) is flushed before its rename as before,
// so that the older one never comes back over the new file's bytes.
void CFileDownloader::WritePartRecord() {
  record_due_ = false;
  if (!request_->keep_part || target_path_.empty()) return;
  const bool vouches = (!etag_.empty() && !etag_.starts_with("W/")) || !last_modified_.empty();
  if (file_total_ <= 0 || !vouches || etag_.find('\n') != std::string::npos ||
      last_modified_.find('\n') != std::string::npos) {
    RemovePartRecord(target_path_);
    return;
  }
  const std::string body = std::to_string(file_total_) + "\n" + etag_ + "\n" + last_modified_ + "\n";
  if (!platform::WriteFileAtomic(PartRecordPath(target_path_), body, 0644, nullptr, /*sync_new=*/false))
    VELOR_LOG("cannot write the record of " + target_path_);
}

int32_t CFileDownloader::Attempt(int attempt) {
  length_known_ = 0;
  announced_ = 0;
  received_ = 0;
  speed_base_ = 0;
  speed_samples_ = 0;
  speed_sum_ = 0;
  resume_offset_ = 0;

  auto parts = http::CrackUrl(request_->url);
  if (!parts) return kDownloadNoConnection;
  request_->port = parts->port;
  request_->service_type = http::INTERNET_SERVICE_HTTP;
  request_->host = parts->host;
  request_->object_path = parts->object_path;

  CloseHandles();
  if (Stopped()) return kDownloadStopped;

  transfer_ = std::make_unique<Transfer>();
  transfer_->session = std::make_unique<http::Session>(user_agent);
  http::SessionOptions& options = transfer_->session->options();
  options.connect_timeout_ms = timeout_ms;
  options.receive_timeout_ms = timeout_ms;
  options.send_timeout_ms = timeout_ms;
  options.connect_backoff_ms = timeout_ms;
  options.should_abort = [this] { return Stopped(); };

  uint32_t err = 0;
  transfer_->connection = transfer_->session->Connect(parts->host, parts->port, parts->secure, &err);
  if (!transfer_->connection) return kDownloadNoConnection;
  transfer_->request = transfer_->connection->OpenRequest("GET", parts->object_path, &err);
  if (!transfer_->request) return kDownloadOpenRequestFailed;
  if (!referrer.empty()) transfer_->request->AddHeaders("Referer: " + referrer + "\r\n");

  int32_t rc = kDownloadOk;
  if (attempt == 1) {
    err = transfer_->request->Send();
    if (err) return Stopped() ? kDownloadStopped : SendFailed(err, SendKind::kFirst);
    rc = CheckStatus(false);
    if (rc == kDownloadOk) rc = PrepareTarget(attempt);
  } else {
    rc = PrepareTarget(attempt);
    if (rc == kDownloadOk) rc = CheckStatus(resume_offset_ > 0);
  }
  if (rc != kDownloadOk) {
    CloseFile();
    return rc;
  }
  if (record_due_) WritePartRecord();
  if (request_->list_percent) FollowFileLength();
  return ReadAnswer();
}

// The answer now read is the rest of the file from resume_offset_ (the whole
// file from 0, a start over included), so its length tells the file's.
void CFileDownloader::FollowFileLength() {
  if (!length_known_ || list_share_ < 0) return;
  const int64_t file_length = resume_offset_ + announced_;
  total_size_ += file_length - list_share_;
  list_share_ = file_length;
}

int32_t CFileDownloader::CheckStatus(bool resumed) {
  uint32_t status = 0;
  if (transfer_->request->QueryStatusCode(&status)) {
    ++error_count_;
    return kDownloadStatusUnreadable;
  }
  last_status_ = status;
  if (status == 206 && resumed && ResumeFits()) return kDownloadOk;
  if (status == 206 && !resumed) {
    // Only a 200 answers a request for the whole file.
    VELOR_LOG(text::Format("host answered 206 to a request without Range for %s", target_path_.c_str()));
    ++error_count_;
    return kDownloadOtherStatus;
  }
  if (resumed && status == 416 && RangeRefusedAtTheEnd()) {
    // The host's file ends where the one on disk ends, and the answer that
    // brought it announced another length (or none): fetching it again would
    // only bring the same bytes under the same length.
    VELOR_LOG(text::Format("%s: the host's file is the %lld bytes on disk, not the length its answer announced",
                           target_path_.c_str(), static_cast<long long>(resume_offset_)));
    length_was_false_ = true;
    ++error_count_;
    return kDownloadLengthMismatch;
  }
  if (resumed && (status == 206 || status == 200 || status == 416)) {
    // Not the rest of this very file: the file starts over.
    if (fd_ >= 0 && (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)) return kDownloadWriteFailed;
    resume_offset_ = 0;
    ForgetFileBytes();
    VELOR_LOG(text::Format("host answered %u to a resumed request; %s starts over", status,
                           target_path_.c_str()));
    if (status != 200) {
      ++error_count_;
      return kDownloadOtherStatus;
    }
    if (mode_ == 2) total_size_ = announced_;
  }
  if (status == 200) NoteFileIdentity();
  switch (status) {
    case 0:
    case 200:
    case 201:
    case 204:
    case 206:
      return kDownloadOk;
    case 401:
    case 407: {
      // No credentials dialog here: the answer is read away and the attempt fails.
      char piece[50];
      size_t got = 0;
      while (transfer_->request->Read(piece, sizeof piece, &got) == 0 && got > 0) {
      }
      ++error_count_;
      return kDownloadOtherStatus;
    }
    case 404:
      return kDownloadNotFound;
    case 403:
      return kDownloadForbidden;
    default:
      ++error_count_;
      return kDownloadOtherStatus;
  }
}

void CFileDownloader::NoteFileIdentity() {
  const http::Request& req = *transfer_->request;
  file_total_ = req.ContentLength().value_or(-1);
  etag_ = req.QueryHeader("ETag").value_or("");
  last_modified_ = req.QueryHeader("Last-Modified").value_or("");
  record_due_ = true;
}

std::string CFileDownloader::IfRangeValue() const {
  // A weak entity tag cannot vouch for the bytes; the date can.
  if (!etag_.empty() && !etag_.starts_with("W/")) return etag_;
  return last_modified_;
}

bool CFileDownloader::ResumeFits() {
  const http::Request& req = *transfer_->request;
  auto header = req.QueryHeader("Content-Range");
  auto range = header ? ParseContentRange(*header) : std::nullopt;
  // The rest of the file from its size on disk to the end of the same total.
  if (!range || range->first != resume_offset_ || file_total_ < 0 || range->total != file_total_ ||
      range->last != file_total_ - 1)
    return false;
  const int64_t length = range->last - range->first + 1;
  if (auto announced = req.ContentLength(); announced && *announced != length) return false;
  // The same file: a validator the host sends again must not have changed.
  auto etag = req.QueryHeader("ETag");
  if (etag && !etag_.empty() && *etag != etag_) return false;
  auto modified = req.QueryHeader("Last-Modified");
  if (modified && !last_modified_.empty() && *modified != last_modified_) return false;
  length_known_ = 1;
  announced_ = length;
  if (mode_ == 2) total_size_ = range->total;
  return true;
}

bool CFileDownloader::RangeRefusedAtTheEnd() const {
  auto header = transfer_->request->QueryHeader("Content-Range");
  auto total = header ? ParseUnsatisfiedRange(*header) : std::nullopt;
  return total && *total == resume_offset_;
}

void CFileDownloader::ReadAnnouncedLength() {
  auto length = transfer_->request->ContentLength();
  if (!length) return;
  length_known_ = 1;
  announced_ = *length;
  if (mode_ == 2) total_size_ = resume_offset_ + announced_;
}

int32_t CFileDownloader::PrepareTarget(int attempt) {
  auto target = TargetIn(request_->target_folder,
                         request_->file_name.empty() ? FileNameOf(request_->object_path) : request_->file_name);
  if (!target) {
    VELOR_LOG("download refused: the URL names no usable file");
    return kDownloadFileOpenFailed;
  }
  target_path_ = *target;
  std::error_code ec;
  bool present = fs::symlink_status(target_path_, ec).type() != fs::file_type::not_found;

  if (present && (attempt == 1 || !file_from_this_call_)) {
    // A file of an earlier call is never continued: it may be of another version.
    for (int tries = 0; tries < 11; ++tries) {
      ::chmod(target_path_.c_str(), 0644);
      if (::unlink(target_path_.c_str()) == 0 || errno == ENOENT) break;
      platform::Sleep(200);
    }
    present = fs::symlink_status(target_path_, ec).type() != fs::file_type::not_found;
  }

  if (attempt == 1) {
    ReadAnnouncedLength();
    fd_ = ::open(target_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) return OpenTargetFailed(errno);
    file_from_this_call_ = true;
    return kDownloadOk;
  }

  if (present) {
    fd_ = ::open(target_path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) return OpenTargetFailed(errno);
    off_t size = ::lseek(fd_, 0, SEEK_END);
    if (size < 0) {
      CloseFile();
      return kDownloadFileOpenFailed;
    }
    resume_offset_ = size;
    std::string headers;
    if (size > 0) {
      headers = text::Format("Range: bytes=%lld-\r\n", static_cast<long long>(size));
      // The host sends the rest only while its file is still the one on disk.
      if (std::string validator = IfRangeValue(); !validator.empty()) headers += "If-Range: " + validator + "\r\n";
    }
    uint32_t err = transfer_->request->Send(headers);
    if (err) return Stopped() ? kDownloadStopped : SendFailed(err, SendKind::kRange);
    ReadAnnouncedLength();
    return kDownloadOk;
  }

  ForgetFileBytes();
  fd_ = ::open(target_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) return OpenTargetFailed(errno);
  file_from_this_call_ = true;
  uint32_t err = transfer_->request->Send();
  if (err) return Stopped() ? kDownloadStopped : SendFailed(err, SendKind::kAfterCreate);
  ReadAnnouncedLength();
  return kDownloadOk;
}

int32_t CFileDownloader::OpenTargetFailed(int err) {
  CloseFile();
  if (err == EACCES || err == EPERM || err == ETXTBSY) {
    ShowMessageBox(kMbOk, text::Format("%s 파일이 열려있습니다. \r\n 닫으신 후 다시 시도해 주세요.", target_path_.c_str()));
    return kDownloadFileInUse;
  }
  if (err == ENOENT || err == ENOTDIR) {
    if (resuming)
      ShowMessageBox(kMbOk, text::Format("이어받기의 경우 다운로드 했던 경로와 이어받는 경로가 동일할 경우만 "
                                         "지원합니다.\r\n\r\n%s 지정된 경로를 찾을 수 없습니다.",
                                         target_path_.c_str()));
    else
      ShowMessageBox(kMbOk, text::Format("%s 지정된 경로를 찾을 수 없습니다.", target_path_.c_str()));
    return kDownloadFolderMissing;
  }
  return kDownloadFileOpenFailed;
}

int32_t CFileDownloader::SendFailed(uint32_t error, SendKind kind) {
  ++error_count_;
  if (kind != SendKind::kFirst) CloseFile();
  if (error == http::ERROR_INTERNET_TIMEOUT) return kDownloadSendFailed;
  if (error_count_ < 5) {
    if (kind == SendKind::kFirst) return kDownloadOpenRequestFailed;
    if (error == http::ERROR_INTERNET_CANNOT_CONNECT) return kDownloadConnectionBroken;
  }
  if (error == http::ERROR_INTERNET_NAME_NOT_RESOLVED) return kDownloadSendFailed;
  if (error == http::ERROR_INTERNET_CANNOT_CONNECT) {
    if (!ask_on_refusal) return kind == SendKind::kRange ? kDownloadConnectionBroken : kDownloadHostUnreachable;
    if (kind == SendKind::kRange) {
      if (ShowMessageBox(kMbRetryNo, kRetryText) == kMbResultRetry) {
        error_count_ = 0;
        return kDownloadHostUnreachable;
      }
      return kDownloadConnectionBroken;
    }
    ShowMessageBox(kMbOk, kBlockedText);
    return kDownloadHostUnreachable;
  }
  return kind == SendKind::kAfterCreate ? kDownloadHostUnreachable : kDownloadSendFailed;
}

namespace {

// A Content-Length value as HTTP writes it: decimal digits only (blanks
// around them are the header's own).
bool IsDecimalLength(std::string_view value) {
  const std::string v = text::Trim(value);
  return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

int32_t CFileDownloader::ReadAnswer() {
  last_sample_tick_ = platform::GetTickCount();
  if (!buffer_) buffer_ = std::make_unique<char[]>(kReadSize);
  const size_t piece = std::clamp<size_t>(read_size, 1, kReadSize);
  char* buffer = buffer_.get();
  http::Request& req = *transfer_->request;
  // A length that is not plain digits (a sign, letters, nothing) says nothing
  // about the body: the attempt fails rather than take whatever arrives, or
  // the first bytes of it, as the whole file.
  if (const auto length = req.QueryHeader("Content-Length"); length && !IsDecimalLength(*length)) {
    VELOR_LOG(text::Format("%s: unusable Content-Length \"%s\"", target_path_.c_str(), length->c_str()));
    ++error_count_;
    CloseFile();
    return kDownloadLengthMismatch;
  }
  for (;;) {
    while (Paused()) platform::Sleep(100);
    if (Stopped()) {
      CloseFile();
      return kDownloadStopped;
    }
    uint64_t available = 0;
    uint32_t err = req.QueryDataAvailable(&available);
    size_t got = 0;
    if (!err) err = req.Read(buffer, static_cast<size_t>(std::min<uint64_t>(available, piece)), &got);
    if (err) {
      if (err == http::ERROR_INTERNET_OPERATION_CANCELLED && Stopped()) {
        CloseFile();
        return kDownloadStopped;
      }
      if (err == http::ERROR_INTERNET_CONNECTION_ABORTED || err == http::ERROR_INTERNET_CONNECTION_RESET)
        ++error_count_;
      if (err == http::ERROR_INTERNET_TIMEOUT || err == http::ERROR_INTERNET_CONNECTION_ABORTED ||
          err == http::ERROR_INTERNET_CONNECTION_RESET) {
        CloseFile();
        return kDownloadConnectionBroken;
      }
      if (length_known_ && received_ == announced_) break;
      CloseFile();
      return kDownloadReadFailed;
    }
    if (got == 0) break;
    if (platform::WriteAllToFd(fd_, buffer, got) != 0) {
      CloseFile();
      return kDownloadWriteFailed;
    }
    received_ += static_cast<int64_t>(got);
    total_received_ += static_cast<int64_t>(got);
    file_bytes_ += static_cast<int64_t>(got);
    StartWriteOutOfWritten(got);
    if (request_->byte_report) {
      // Every read, also of an answer without a length (chunked).
      ReportBytes(static_cast<int64_t>(got));
    } else if (request_->list_percent) {
      ReportListPercent();
    } else {
      ReportProgress();
    }
  }
  error_count_ = 0;
  // A file a later start takes up (keep_part) is on the disk before it can
  // be recorded whole: after a power loss the record and the file's size
  // would otherwise vouch for bytes that never reached the disk, and the
  // package would be fetched whole again.
  const bool synced = !request_->keep_part || fd_ < 0 || FlushOrWriteOut();
  CloseFile();
  if (!synced) {
    VELOR_LOG(text::Format("%s: cannot write out (errno %d)", target_path_.c_str(), errno));
    return kDownloadWriteFailed;
  }
  // Without a length only a chunked answer that ended with its last chunk is
  // known to be whole; an answer that the closed connection ended is not.
  if (length_known_ ? received_ == announced_ : req.BodyComplete()) return kDownloadOk;
  VELOR_LOG(text::Format("%s: %lld bytes received, %lld announced", target_path_.c_str(),
                         static_cast<long long>(received_), static_cast<long long>(announced_)));
  return kDownloadLengthMismatch;
}

// The flush at the end waited for every byte of the file at once, and on a
// disk another program writes to, behind that program's data queued before
// it: the end of a 200 MiB download stood for seconds. Started as the bytes
// come, the write-out goes on beside the download, and the flush finds
// little left. Starting it waits for room in the device's queue, so it is
// started on a thread of its own, never on the downloading one; a start the
// thread drops is the end's flush's work as before. Nothing is recorded on
// the strength of a start: the end's flush still makes the file durable
// before the download counts as whole.
void CFileDownloader::StartWriteOutOfWritten(size_t written) {
  if (!request_->keep_part || fd_ < 0) return;
  unstarted_ += written;
  if (unstarted_ < kWriteOutStep) return;
  unstarted_ = 0;
  if (!write_out_) write_out_ = std::make_unique<platform::WriteOutStarter>(4);
  write_out_->Start(fd_);
}

bool CFileDownloader::FlushOrWriteOut() const {
  if (!request_->record_folder.empty()) {
    const platform::UniqueFd folder(::open(request_->record_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat own {}, record {};
    if (folder.get() >= 0 && ::fstat(fd_, &own) == 0 && ::fstat(folder.get(), &record) == 0 &&
        own.st_dev == record.st_dev && platform::OneFlushCarriesAll(folder.get()))
      return platform::WriteOutData(fd_) == 0;
  }
  return ::fdatasync(fd_) == 0;
}

// A report is posted, never sent: a sent one made every read wait for the
// window's loop, which halved the download's speed. Reads that come while
// the last report still waits in the window's queue, or within
// kByteReportGapMs of it, are merged into the next one, so the queue holds
// about one report and the window wakes at most a hundred times a second
// whatever the speed; the report's payload is a ticket with no record in it
// (Payload() reads null) whose release, once the window is done with the
// message (or drops it), lets the next report go.
void CFileDownloader::ReportBytes(int64_t bytes) {
  if (!request_->byte_report || !request_->owner || bytes == 0) return;
  reported_ += bytes;
  unposted_ += bytes;
  if (!report_queued_->load() && platform::GetClock().NowMs() - last_report_ms_ >= kByteReportGapMs)
    PostByteReport();
}

void CFileDownloader::PostByteReport() {
  if (unposted_ == 0 || !request_ || !request_->owner) return;
  last_report_ms_ = platform::GetClock().NowMs();
  report_queued_->store(true);
  std::shared_ptr<void> ticket(nullptr, [queued = report_queued_](void*) { queued->store(false); });
  request_->owner->Post(platform::Message{WM_DOWNLOAD_TOTAL_PROGRESS, 0, unposted_, std::move(ticket)});
  unposted_ = 0;
}

// What the window shows of a post is the percent and its text: a read that
// leaves them as they were posts nothing, so that the posts stay about a
// hundred per list (plus one per download call) whatever the sizes, where
// one per 8 KiB read came to hundreds of thousands.
void CFileDownloader::ReportListPercent() {
  const int32_t percent =
      total_size_ > 0 ? static_cast<int32_t>(std::clamp<int64_t>(total_received_ * 100 / total_size_, 0, 100)) : 0;
  request_->total_percent = percent;
  request_->total_percent_text = text::Format("%d%%", percent);
  if (!request_->owner) return;
  if (list_percent_posted_ == percent) return;
  list_percent_posted_ = percent;
  auto copy = std::make_shared<DownloadRequest>(*request_);
  copy->owner.reset();  // the copy does not keep the window alive
  request_->owner->Post(platform::Message{WM_DOWNLOAD_PROGRESS, 0, percent, std::move(copy)});
}

void CFileDownloader::ForgetFileBytes() {
  total_received_ -= file_bytes_;
  file_bytes_ = 0;
  ReportBytes(-reported_);
}

void CFileDownloader::ReportProgress() {
  auto post = [this](uint32_t msg) {
    if (!request_->owner) return;
    auto copy = std::make_shared<DownloadRequest>(*request_);
    copy->owner.reset();  // the copy does not keep the window alive
    request_->owner->Post(platform::Message{msg, 0, 0, std::move(copy)});
  };
  if (length_known_) {
    int64_t file_total = resume_offset_ + announced_;
    int64_t file_done = resume_offset_ + received_;
    int32_t file_percent = file_total > 0 ? static_cast<int32_t>(std::min<int64_t>(100, file_done * 100 / file_total)) : 0;
    int32_t total_percent =
        total_size_ > 0 ? static_cast<int32_t>(std::clamp<int64_t>(total_received_ * 100 / total_size_, 0, 100)) : 0;
    request_->file_percent = file_percent;
    request_->total_percent = total_percent;
    if (file_percent != last_file_percent_ || first_report_) {
      last_file_percent_ = file_percent;
      if (mode_ == 2) post(WM_DOWNLOAD_PROGRESS);
    }
    if (total_percent != last_total_percent_ || first_report_) {
      last_total_percent_ = total_percent;
      first_report_ = 0;
      request_->total_percent_text = text::Format("%d%%", total_percent);
      post(WM_DOWNLOAD_TOTAL_PROGRESS);
    }
  }
  uint32_t now = platform::GetTickCount();
  uint32_t elapsed = now - last_sample_tick_;
  if (elapsed > 1000) {
    double sample = static_cast<double>(received_ - speed_base_) / elapsed;
    speed_base_ = received_;
    last_sample_tick_ = now;
    if (speed_samples_ < 5) {
      speed_sum_ += sample;
      ++speed_samples_;
    } else {
      double mean = speed_sum_ / 5;
      request_->speed_text = mean < 1024 ? text::Format("%0.2fKB/sec", mean) : text::Format("%0.2fMB/sec", mean / 1024);
      post(WM_DOWNLOAD_SPEED);
      speed_samples_ = 0;
      speed_sum_ = 0;
    }
  }
}

std::string CFileDownloader::SaveAndOpen() {
  auto downloaded = TargetIn(request_->target_folder, FileNameOf(request_->url));
  if (!downloaded) return target_path_;
  std::string result = *downloaded;
  auto wanted = TargetIn(request_->target_folder, paths::ToSlashes(request_->save_name));
  if (wanted && fs::path(*wanted).parent_path() == fs::path(*downloaded).parent_path()) {
    std::string name = fs::path(*wanted).filename().string();
    size_t dot = name.rfind('.');
    std::string dir = fs::path(*wanted).parent_path().string();
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (int n = 0; n < 999; ++n) {
      std::string candidate =
          n == 0 ? *wanted
                 : paths::Join(dir, dot == std::string::npos ? text::Format("%s(%d)", stem.c_str(), n)
                                                            : text::Format("%s(%d).%s", stem.c_str(), n, ext.c_str()));
      if (candidate == *downloaded) break;  // already has the name
      if (GetPathKind(candidate) != 0) continue;
      if (::renameat2(AT_FDCWD, downloaded->c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
        result = candidate;
      else
        VELOR_LOG(text::Format("cannot rename %s to %s (errno %d)", downloaded->c_str(), candidate.c_str(), errno));
      break;
    }
  }
  if (open_folder && open_folder_handler) open_folder_handler(request_->target_folder);
  return result;
}

std::string UrlEncode(std::string_view input) {
  std::string ansi = CStringConverter::ToAnsiChecked(input);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(ansi.size() * 3);
  for (unsigned char c : ansi) {
    if (std::isalnum(c) && c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      out += "%20";
    } else if (c >= 0x80) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else if (std::string_view("\"#$%&+,;<>?@[\\]^`{|}~").find(static_cast<char>(c)) != std::string_view::npos) {
      out += text::Format("%%%02x", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string QueryValue(const std::string& value) { return value.empty() ? value : UrlEncode(value); }

int GetPathKind(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  if (p.empty()) return 0;
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 5 : 6;
}

}  // namespace velor
