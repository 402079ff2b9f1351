// The request worker: fire-and-forget form posts (usage statistics) on a
// thread of their own, reported to the window that asked.
//
//   auto req = std::make_shared<CQUSRequest>();
//   req->url = page_url;  req->form_body = "a=" + UrlEncode(v) + "&b=...";
//   req->owner = my_target;  req->http_status = 200;
//   auto worker = CQUSProcess::Start(req);   // null: the box was shown, drop req
//   if (worker) { running_.push_back(worker); ++in_flight_; }
//
// When the post is done the worker sends WM_QUS_REQUEST_DONE (wParam 0, the
// payload is the request: Message::Payload<CQUSRequest>(), lParam its thread
// id) to the owner and waits until the owner has handled it. The owner may
// drop its references to the request and the worker in that handler: the
// thread keeps the worker alive until it returns. The answer is the page text
// (line feeds as CR LF), empty when the call failed; http_status is the
// answer's status or the WinINet error of the send.
//
// Cancel: the owner sets `cancel` and calls CloseConnection() from its thread; a worker blocked
// in the network then fails at once and still reports (once). Nothing the
// worker uses is freed by the cancelling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/platform/http.h"
#include "common/platform/message_target.h"

namespace velor {

constexpr uint32_t WM_QUS_REQUEST_DONE = platform::WM_USER + 1;

class CQUSProcess;

struct CQUSRequest {
  platform::TargetHandle owner;     // receives WM_QUS_REQUEST_DONE; taken out when reporting
  CQUSProcess* worker = nullptr;    // set by the worker's constructor (not owned)
  std::string url;
  std::string answer;
  std::string host;                 // from the URL
  std::string object_path;          // from the URL
  std::string form_body;            // key=value&... (values UrlEncode'd by the caller)
  std::atomic<uint32_t> thread_id{0};
  std::atomic<int32_t> http_status{200};
};

// What differs between the programs' builds of the worker. The defaults are
// the upgrade manager's; the launcher's build is CLiveUpdateProcess.
struct RequestWorkerPolicy {
  const char* user_agent_header = "Vomel";  // the User-Agent line of a form post
  const char* accept_language = "euc-kr";
  bool utf8_answer = false;     // the answer is UTF-8 whatever the charset says
  bool crlf_line_ends = true;   // line feeds of the answer become CR LF
  bool timeout_box = true;      // a time-out shows "TimeOut" before its pause
};

// The worker's internet session: user agent "A", the system's proxy settings.
class CQUSInternetSession : public platform::http::Session {
 public:
  CQUSInternetSession() : Session("A") {}
};

class CQUSProcess : public std::enable_shared_from_this<CQUSProcess> {
 public:
  // The largest answer the worker takes; a longer one fails the read.
  static constexpr size_t kMaxAnswerBytes = 4u << 20;

  static std::shared_ptr<CQUSProcess> Create(std::shared_ptr<CQUSRequest> request,
                                             const RequestWorkerPolicy& policy = {});
  // Steps 3 and 4 of the calling protocol: creates the worker and starts its
  // thread. When either fails it shows
  // "Cannot Start New Thread" and returns null (nothing will be reported).
  static std::shared_ptr<CQUSProcess> Start(std::shared_ptr<CQUSRequest> request,
                                            const RequestWorkerPolicy& policy = {});
  ~CQUSProcess();
  CQUSProcess(const CQUSProcess&) = delete;
  CQUSProcess& operator=(const CQUSProcess&) = delete;

  // Starts the thread and sets the request's thread id first, so that the
  // report can always be matched; false when the thread cannot be started.
  bool CreateThread();
  // The thread's identifier (non-zero once started).
  uint32_t ThreadId() const { return thread_id_.load(); }

  // From the owner's thread (after setting `cancel`): aborts what the worker
  // waits for and anything it would still send. 1 when the cancel flag is
  // clear, 0 when it is set.
  int CloseConnection();

  // The request head of the post as it went out; read it in the handler of
  // WM_QUS_REQUEST_DONE (the worker is waiting then).
  const std::string& RequestHeadersSent() const { return sent_head_; }

  std::atomic<int32_t> cancel{0};

  // Time-outs of the worker's session (connect 20,000 ms as the original;
  // receive as the system default). Set before CreateThread.
  uint32_t connect_timeout_ms = 20000;
  uint32_t receive_timeout_ms = 60000;
  uint32_t timeout_pause_ms = 1000;  // pause after the "TimeOut" box

 private:
  CQUSProcess(std::shared_ptr<CQUSRequest> request, const RequestWorkerPolicy& policy);
  void ThreadMain();
  void RunRequest();
  int32_t SendRequest(const platform::http::UrlParts& parts);
  void CloseAll();

  std::shared_ptr<CQUSRequest> request_;
  RequestWorkerPolicy policy_;
  std::thread thread_;
  std::atomic<uint32_t> thread_id_{0};

  // Owned by the worker thread.
  std::unique_ptr<CQUSInternetSession> session_;
  std::unique_ptr<platform::http::Connection> connection_;
  std::unique_ptr<platform::http::Request> file_;
  std::string connected_host_;
  std::string sent_head_;

  std::mutex cancel_mu_;
  std::shared_ptr<platform::http::Canceller> canceller_;  // of the live session
  bool closed_ = false;                                  // CloseConnection was called
};

// URL normalisation of the worker: fewer than three '/' -> append "/"; a path
// of two or more characters without '.' that does not end in '/' gets "/".
// Returns nullopt when the URL does not split.
std::optional<platform::http::UrlParts> NormaliseRequestUrl(std::string url);

}  // namespace velor
