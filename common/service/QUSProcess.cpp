/*
 * Posts one form to a web server on a thread of its own and hands the outcome to a window. Start
 * creates the worker and launches ThreadMain, which runs RunRequest, sends the request record to
 * its owner, and only afterwards releases the connection and the session. RunRequest sets up the
 * session, has SendRequest post the form, then reads, decodes and stores the answer in the shared
 * record. The owner's thread reaches in through CloseConnection, and cancel_mu_ guards what both
 * sides touch there: the canceller, the closed flag, and the making and release of the session.
 */
#include "common/service/QUSProcess.h"

#include <algorithm>
#include <system_error>

#include "common/platform/clock.h"
#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"

namespace velor {

namespace http = platform::http;

std::optional<http::UrlParts> NormaliseRequestUrl(std::string url) {
  if (std::count(url.begin(), url.end(), '/') < 3) url += "/";
  auto parts = http::CrackUrl(url);
  if (!parts) return std::nullopt;
  const std::string& path = parts->object_path;
  // "/stat" becomes "/stat/", while "/stat.php" and "/v1.2/stat" stay as they are: a dot anywhere
  // in the path stops the slash.
  if (path.size() >= 2 && path.find('.') == std::string::npos && path.back() != '/') parts->object_path += "/";
  return parts;
}

std::shared_ptr<CQUSProcess> CQUSProcess::Create(std::shared_ptr<CQUSRequest> request,
                                                 const RequestWorkerPolicy& policy) {
  // The constructor writes through the request, so a null one has to stop here.
  if (!request) return nullptr;
  return std::shared_ptr<CQUSProcess>(new CQUSProcess(std::move(request), policy));
}

std::shared_ptr<CQUSProcess> CQUSProcess::Start(std::shared_ptr<CQUSRequest> request,
                                                const RequestWorkerPolicy& policy) {
  auto worker = Create(std::move(request), policy);
  if (!worker || !worker->CreateThread()) {
    ShowMessageBox(kMbOk, "Cannot Start New Thread");
    return nullptr;
  }
  return worker;
}

CQUSProcess::CQUSProcess(std::shared_ptr<CQUSRequest> request, const RequestWorkerPolicy& policy)
    : request_(std::move(request)), policy_(policy) {
  request_->worker = this;
}

CQUSProcess::~CQUSProcess() {
  if (!thread_.joinable()) return;
  // Destroying a joinable std::thread ends the program, and a thread cannot join itself, so the
  // two cases need different endings.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // the last reference went with the thread function
  else
    thread_.join();
}

bool CQUSProcess::CreateThread() {
  if (thread_.joinable()) return false;
  // Ids count up from 1 across all workers, which leaves 0 to mean "not started". A failed start
  // uses up its number.
  static std::atomic<uint32_t> next_id{1};
  thread_id_ = next_id.fetch_add(1);
  request_->thread_id = thread_id_.load();  // known before the thread can report
  try {
    // The lambda's own reference keeps the worker alive while ThreadMain runs, whatever the owner
    // drops. shared_from_this needs an existing shared_ptr, which Create provides.
    thread_ = std::thread([self = shared_from_this()] { self->ThreadMain(); });
  } catch (const std::system_error&) {
    thread_id_ = 0;
    request_->thread_id = 0;
    return false;
  }
  return true;
}

void CQUSProcess::ThreadMain() {
  RunRequest();
  // The report carries the record; the record must not keep the window alive,
  // or the window could end up destroyed by its own message loop.
  platform::TargetHandle owner = std::move(request_->owner);
  if (owner) {
    platform::Message done{WM_QUS_REQUEST_DONE, 0, static_cast<platform::LPARAM>(thread_id_.load()), request_};
    owner->Send(std::move(done));
  }
  owner.reset();
  CloseAll();
  // CloseConnection may be running on the owner's thread, so the session is released under the
  // lock that it takes around Cancel.
  std::lock_guard lock(cancel_mu_);
  session_.reset();
}

int CQUSProcess::CloseConnection() {
  std::lock_guard lock(cancel_mu_);
  // Remembered for a call that arrives before the session exists: canceller_ is still null then,
  // and RunRequest cancels the new session as soon as it has made it.
  closed_ = true;
  if (canceller_) canceller_->Cancel();
  return cancel.load() ? 0 : 1;
}

void CQUSProcess::RunRequest() {
  {
    std::lock_guard lock(cancel_mu_);
    session_ = std::make_unique<CQUSInternetSession>();
    http::SessionOptions& options = session_->options();
    options.connect_timeout_ms = connect_timeout_ms;
    options.connect_backoff_ms = 1000;
    options.connect_retries = 1;
    options.receive_timeout_ms = receive_timeout_ms;
    canceller_ = session_->canceller();
    if (closed_) canceller_->Cancel();
  }
  if (request_->url.empty() || cancel.load()) return;
  request_->http_status = 200;
  auto parts = NormaliseRequestUrl(request_->url);
  if (!parts) return;
  request_->host = parts->host;
  request_->object_path = parts->object_path;

  // Each early return below leaves the answer empty, so text from a broken or unsuitable reply
  // never reaches the owner.
  request_->answer.clear();
  if (SendRequest(*parts) != 200) return;
  auto type = file_->QueryHeader("Content-Type");
  if (!type || type->find("text") == std::string::npos) return;

  std::string raw;
  char piece[4096];
  for (;;) {
    // Tested before each read, so raw can pass the limit of 4,194,304 bytes by at most one piece
    // of 4,096 before the answer is given up.
    if (raw.size() > kMaxAnswerBytes) return;  // bounded: no answer is that long
    size_t got = 0;
    uint32_t err = file_->Read(piece, sizeof piece, &got);
    // A body cut off by an early close or a read error is no answer.
    if (!err && got == 0 && file_->Truncated()) err = http::ERROR_INTERNET_CONNECTION_ABORTED;
    if (err) {
      VELOR_LOG(text::Format("answer from %s broken off (%u)", request_->host.c_str(), err));
      request_->http_status = static_cast<int32_t>(err);
      return;
    }
    if (got == 0) break;
    raw.append(piece, got);
  }
  // Cut short of its announced length: not an answer. The answer is decoded
  // once it is whole, so that no character is split between two pieces.
  if (file_->Truncated()) return;
  bool utf8 = policy_.utf8_answer || text::ToLowerAscii(*type).find("utf-8") != std::string::npos;
  std::string answer = utf8 ? raw : text::Cp949ToUtf8(raw);
  if (!policy_.crlf_line_ends) {
    request_->answer = std::move(answer);
    return;
  }
  std::string out;
  out.reserve(answer.size() + answer.size() / 16);
  for (size_t i = 0; i < answer.size(); ++i) {
    // "a\nb" becomes "a\r\nb", while an existing "\r\n" keeps its single CR.
    if (answer[i] == '\n' && (i == 0 || answer[i - 1] != '\r')) out.push_back('\r');
    out.push_back(answer[i]);
  }
  request_->answer = std::move(out);
}

int32_t CQUSProcess::SendRequest(const http::UrlParts& parts) {
  file_.reset();
  if (cancel.load()) return 0;
  if (connection_ && connected_host_ != parts.host) connection_.reset();

  uint32_t err = 0;
  if (!connection_) {
    connection_ = session_->Connect(parts.host, parts.port, parts.secure, &err);
    if (!connection_) {
      CloseAll();
      return static_cast<int32_t>(err);
    }
    connected_host_ = parts.host;
  }
  file_ = connection_->OpenRequest("POST", parts.object_path, &err);
  if (file_ && !request_->form_body.empty()) {
    // Converted before the headers are written because Content-Length must count the bytes sent:
    // an unescaped Hangul syllable is 3 bytes in UTF-8 but 2 in CP949.
    std::string body = text::Utf8ToCp949(request_->form_body);
    file_->AddHeaders("Accept: text/*\r\n");
    file_->AddHeaders(text::Format("User-Agent: %s\r\n", policy_.user_agent_header));
    file_->AddHeaders(text::Format("Accept-Language: %s\r\n", policy_.accept_language));
    file_->AddHeaders("Content-type: application/x-www-form-urlencoded\r\n");
    file_->AddHeaders(text::Format("Content-Length: %zu\r\n", body.size()));
    err = file_->Send({}, body);
    sent_head_ = file_->RequestHeadersSent();
  }
  // Covers a failed open as well as a failed send. After a time-out the pause runs on the worker's
  // thread, so the owner's report waits for it too.
  if (err) {
    CloseAll();
    if (err == http::ERROR_INTERNET_TIMEOUT) {
      if (policy_.timeout_box) ShowMessageBox(kMbOk, "TimeOut");
      platform::Sleep(timeout_pause_ms);
    }
    request_->http_status = static_cast<int32_t>(err);
    return static_cast<int32_t>(err);
  }
  if (cancel.load()) return 0;
  uint32_t status = 0;
  if (file_->QueryStatusCode(&status)) return 0;  // not sent (empty form)
  request_->http_status = static_cast<int32_t>(status);
  return static_cast<int32_t>(status);
}

void CQUSProcess::CloseAll() {
  file_.reset();
  connection_.reset();
}

}  // namespace velor
