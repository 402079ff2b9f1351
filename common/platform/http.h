// HTTP client with the shape of the Windows internet functions, over libcurl.
//
//   Session session("agent");                       // InternetOpen
//   session.options().connect_timeout_ms = 20000;   // InternetSetOption
//   auto conn = session.Connect(parts.host, parts.port, parts.secure);  // InternetConnect
//   auto req = conn->OpenRequest("GET", parts.object_path);             // HttpOpenRequest
//   uint32_t err = req->Send("Range: bytes=100-\r\n");                 // HttpSendRequest
//   req->QueryStatusCode(&status);                                      // HttpQueryInfo
//   while (!(err = req->QueryDataAvailable(&n)) && n) req->Read(buf, min(n, sizeof buf), &got);
//
// Every call returns 0 on success or one of the WinINet error numbers below,
// so callers keep the tables they have for those numbers. Send returns when
// the final answer's status line and headers are in (redirects are followed);
// the body is then pulled in pieces. A read that sees no byte for the receive
// time-out fails with ERROR_INTERNET_TIMEOUT, and so does a transfer below the
// low-speed limit, so no call hangs for ever.
// Proxies come from the environment (http_proxy, https_proxy, no_proxy);
// https checks certificates. Each URL's scheme and port are used as given.
//
// Cancelling: Session::canceller()->Cancel() and Request::Cancel() may be called from
// any thread. They abort the transfer from inside (the blocked call returns
// ERROR_INTERNET_OPERATION_CANCELLED); no handle is freed under a thread
// that still uses it. A session, its connections and requests belong to one
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velor::platform::http {

// WinINet error numbers.
constexpr uint32_t ERROR_INTERNET_TIMEOUT = 12002;
constexpr uint32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr uint32_t ERROR_INTERNET_INVALID_URL = 12005;
constexpr uint32_t ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr uint32_t ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr uint32_t ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr uint32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr uint32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr uint32_t ERROR_INTERNET_INVALID_CA = 12045;
constexpr uint32_t ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr uint32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr uint32_t ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;

constexpr uint32_t INTERNET_SERVICE_HTTP = 3;
constexpr uint16_t INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr uint16_t INTERNET_DEFAULT_HTTPS_PORT = 443;

// InternetCrackUrl for http and https URLs.
struct UrlParts {
  std::string scheme;       // "http" or "https", lower case
  bool secure = false;      // https
  std::string host;
  uint16_t port = 0;        // the URL's port, else the scheme's default
  std::string object_path;  // path with query, "/" when the URL has none
};
std::optional<UrlParts> CrackUrl(std::string_view url);

struct SessionOptions {
  uint32_t connect_timeout_ms = 60000;  // INTERNET_OPTION_CONNECT_TIMEOUT
  uint32_t send_timeout_ms = 60000;     // INTERNET_OPTION_SEND_TIMEOUT (accepted; the receive
                                        // time-out below bounds the wait for the answer)
  // INTERNET_OPTION_RECEIVE_TIMEOUT: the longest wait for the answer's
  // headers or for the next byte of the body.
  uint32_t receive_timeout_ms = 60000;
  uint32_t connect_retries = 1;         // accepted as the callers set it; curl connects once
  uint32_t connect_backoff_ms = 0;
  // Below this many bytes per second, averaged over each span of
  // receive_timeout_ms that the transfer spends waiting for the host, the
  // transfer ends as timed out (0 = off). A host that trickles a byte now and
  // then, never long enough apart for the receive time-out, thus cannot keep
  // a transfer going for ever. Only the time a caller waits in Send, Read or
  // QueryDataAvailable counts: a reader that pauses is no slow host.
  uint32_t low_speed_bytes_per_s = 1024;
  bool follow_redirects = true;
  // Polled on the transfer's thread while it waits; true aborts the transfer
  // with ERROR_INTERNET_OPERATION_CANCELLED (a stop flag, for example).
  std::function<bool()> should_abort;
};

// Aborts the transfers of one session from any thread; stays valid after the
// session is gone (then it does nothing).
class Canceller {
 public:
  void Cancel();
  bool Cancelled() const { return cancelled_.load(); }

 private:
  friend class Request;
  friend class Session;
  void Register(void* multi);
  void Unregister(void* multi);

  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  std::set<void*> active_;  // curl multi handles of running transfers (not owned)
};

// While a guard lives, every request opened on its thread also ends with
// ERROR_INTERNET_OPERATION_CANCELLED once `stop` holds, whatever session it
// belongs to: work that a window runs on a worker (a list fetched through
// the XML layer, whose session the caller never sees) stops waiting on the
// host as soon as the window goes. With a limit the requests also end once
// that much time has passed since the guard was made (a report that must not
// keep a program alive). Guards nest; every one of them is asked.
class ScopedAbort {
 public:
  explicit ScopedAbort(std::shared_ptr<const std::atomic<bool>> stop, uint32_t limit_ms = 0);
  ~ScopedAbort();
  ScopedAbort(const ScopedAbort&) = delete;
  ScopedAbort& operator=(const ScopedAbort&) = delete;

  // Whether a guard of the calling thread has been told to stop.
  static bool Stopped();
  // The guards of the calling thread as one test (null without a guard); it
  // holds their flags, so it may outlive them.
  static std::function<bool()> Current();

 private:
  bool Ended() const;
  std::shared_ptr<const std::atomic<bool>> stop_;
  uint64_t deadline_ms_ = 0;  // on the steady clock; 0 = none
  ScopedAbort* outer_;
};

class Connection;
class Request;

class Session {
 public:
  explicit Session(std::string user_agent);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SessionOptions& options() { return options_; }
  const std::string& user_agent() const { return user_agent_; }
  // For cancelling from another thread.
  std::shared_ptr<Canceller> canceller() const { return canceller_; }

  // InternetConnect: nothing goes on the wire yet (a connection is made by
  // the first Send). Error only for an empty host.
  std::unique_ptr<Connection> Connect(std::string_view host, uint16_t port, bool secure,
                                      uint32_t* error = nullptr);

 private:
  std::string user_agent_;
  SessionOptions options_;
  std::shared_ptr<Canceller> canceller_;
};

class Connection {
 public:
  ~Connection();
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  bool secure() const { return secure_; }

  // HttpOpenRequest: verb "GET", "POST" or "HEAD"; object path with query.
  std::unique_ptr<Request> OpenRequest(std::string_view verb, std::string_view object_path,
                                       uint32_t* error = nullptr);

 private:
  friend class Session;
  Connection(Session& session, std::string host, uint16_t port, bool secure);
  Session& session_;
  std::string host_;
  uint16_t port_;
  bool secure_;
};

class Request {
 public:
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // HttpAddRequestHeaders with ADD_IF_NEW: each "Name: value" line of
  // `lines` (separated by CR LF) is added unless a header of that name is
  // there already. Returns the number added.
  int AddHeaders(std::string_view lines);
  bool HasHeader(std::string_view name) const;

  // HttpSendRequest: extra header lines (added, replacing a same-named one)
  // and the body, sent as exactly these bytes. Returns when the answer's
  // headers are in; 0 or a WinINet error. A request is sent once.
  uint32_t Send(std::string_view extra_headers = {}, std::string_view body = {});

  // HTTP_QUERY_STATUS_CODE of the final answer.
  uint32_t QueryStatusCode(uint32_t* status) const;
  // The value of a header of the answer (the first of that name, any case);
  // nullopt when it has none.
  std::optional<std::string> QueryHeader(std::string_view name) const;
  // Content-Length when present and well formed (checked 64-bit parse).
  std::optional<int64_t> ContentLength() const;
  // Headers of the answer in arrival order.
  const std::vector<std::pair<std::string, std::string>>& ResponseHeaders() const;
  // HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS: the
  // request head as it went on the wire (of the last request of a redirect
  // chain).
  std::string RequestHeadersSent() const;

  // InternetQueryDataAvailable: waits until at least one byte is there or the
  // body is over; *available 0 means the end.
  uint32_t QueryDataAvailable(uint64_t* available);
  // InternetReadFile: up to size bytes; *read 0 at the end of the body.
  uint32_t Read(void* buffer, size_t size, size_t* read);
  // Whether the body ended before its announced length, or a chunked body
  // before its last chunk (the host closed the connection early). Reading
  // then ends as at the end of the body, as WinINet does.
  bool Truncated() const;
  // Whether the body, read to its end, is known to be whole: it ran to its
  // Content-Length, or it was chunked and ended with its last chunk. A body
  // that only the closed connection ended cannot show that it is whole.
  bool BodyComplete() const;

  // Any thread: aborts this transfer.
  void Cancel();

 private:
  friend class Connection;
  struct Impl;
  explicit Request(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velor::platform::http
