/*
 * Runs HTTP and HTTPS requests through libcurl and reports failures as Windows Internet error
 * codes. A Session makes Connections, a Connection opens Requests, and each Request owns one easy
 * and one multi handle that move only while a caller is inside Pump. Send comes first, once per
 * request, and pumps until the headers are in; QueryDataAvailable and Read pump until body bytes
 * are there, while curl's callbacks fill in the answer. A transfer is stopped by a flag and a
 * wake-up from another thread, or by the ScopedAbort guards of the thread that opened the request.
 */
#include "common/platform/http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "common/platform/text.h"

namespace velor::platform::http {

namespace {

void GlobalInit() {
  static const bool done = [] {
    // OpenSSL frees its locks from an atexit handler by default. A request
    // worker that ends detached may still be in OpenSSL's thread-exit handler,
    // taking those locks, while the program exits; so it keeps them to the end
    // and the system takes them back with the process. Its first
    // initialisation decides this, so it comes before curl's.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// Body bytes kept for the reader at most; beyond it the transfer waits, so
// memory does not grow with the file however fast the host sends.
constexpr size_t kMaxBuffered = 1 << 20;

// The most that curl hands over in one body callback (its receive buffer).
constexpr size_t kCurlBufferBytes = 256 * 1024;

// Body buffers of ended requests, kept for the next ones. A new buffer is
// fresh memory that costs a page fault per 4 KiB as the answer fills it (the
// whole of a file up to kMaxBuffered arrives before the reader first reads);
// for files of a megabyte or so fetched one after another those faults took
// longer than the transfer itself. Two spares serve a download that follows
// another and two at once; more are freed.
class SpareBodies {
 public:
  static SpareBodies& Get() {
    static auto* pool = new SpareBodies;  // never destroyed: requests may end during exit
    return *pool;
  }
  std::string Take() {
    std::lock_guard lock(mu_);
    if (spare_.empty()) return {};
    std::string b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  // Keeps the string only by moving it out; one that is not kept stays with the caller, whose
  // destructor frees it. The capacity must lie between 262144 and 1310720 bytes (kMaxBuffered +
  // kCurlBufferBytes), so buffers that never held a body, or grew past the usual size, do not take
  // a place.
  void Give(std::string&& b) {
    b.clear();
    if (b.capacity() < kCurlBufferBytes || b.capacity() > kMaxBuffered + kCurlBufferBytes) return;
    std::lock_guard lock(mu_);
    if (spare_.size() < 2) spare_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> spare_;
};

// Steady clock, so that changes of the system time neither end nor stretch a deadline.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint32_t MapCurlError(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    // A partial file gets here only if the headers never came; Pump turns a body cut short into
    // truncated instead.
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_RECV_ERROR:
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_ABORTED_BY_CALLBACK:
      return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

std::string HeaderName(std::string_view line) {
  size_t colon = line.find(':');
  return text::Trim(line.substr(0, colon == std::string_view::npos ? line.size() : colon));
}

}  // namespace

// ---------------------------------------------------------------- URLs

std::optional<UrlParts> CrackUrl(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = text::ToLowerAscii(url.substr(0, sep));
  if (parts.scheme == "http") {
    parts.port = INTERNET_DEFAULT_HTTP_PORT;
  } else if (parts.scheme == "https") {
    parts.port = INTERNET_DEFAULT_HTTPS_PORT;
    parts.secure = true;
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(sep + 3);
  size_t path_at = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_at);
  parts.object_path = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  if (!parts.object_path.empty() && parts.object_path[0] == '?') parts.object_path.insert(0, "/");
  // The last '@' ends the user part, so one inside a password does not cut the host.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  if (!authority.empty() && authority[0] == '[') {  // IPv6 literal
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay on the host: "[::1]:8080" gives host "[::1]" and leaves ":8080" for the
    // port step. Text after the bracket that is no port is refused.
    host = authority.substr(0, close + 1);
    authority = authority.substr(close + 1);
    if (!authority.empty() && authority[0] != ':') return std::nullopt;
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    authority = authority.substr(colon);
  } else {
    authority = {};
  }
  if (!authority.empty()) {  // ":port"
    auto port = text::ParseUInt64(authority.substr(1));
    // The range check comes before the cast, which would turn 65616 into 80.
    if (!port || *port == 0 || *port > 65535) return std::nullopt;
    parts.port = static_cast<uint16_t>(*port);
  }
  if (host.empty()) return std::nullopt;
  parts.host = std::string(host);
  return parts;
}

// ---------------------------------------------------------------- cancelling

void Canceller::Cancel() {
  // The flag is set before the wake-up, so a Pump that wakes sees it. The lock keeps the handles
  // alive meanwhile: ~Impl has to get through Unregister before it may clean one up.
  std::lock_guard lock(mu_);
  cancelled_.store(true);
  for (void* multi : active_) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

void Canceller::Register(void* multi) {
  std::lock_guard lock(mu_);
  active_.insert(multi);
}

void Canceller::Unregister(void* multi) {
  std::lock_guard lock(mu_);
  active_.erase(multi);
}

// ---------------------------------------------------------------- session

namespace {
thread_local ScopedAbort* current_abort = nullptr;
}  // namespace

// A limit of 0 means no deadline. Guards form a stack per thread through outer_, so they have to
// end in the reverse order of their making.
ScopedAbort::ScopedAbort(std::shared_ptr<const std::atomic<bool>> stop, uint32_t limit_ms)
    : stop_(std::move(stop)), deadline_ms_(limit_ms ? NowMs() + limit_ms : 0), outer_(current_abort) {
  current_abort = this;
}

ScopedAbort::~ScopedAbort() { current_abort = outer_; }

bool ScopedAbort::Ended() const {
  return (stop_ && stop_->load()) || (deadline_ms_ && NowMs() >= deadline_ms_);
}

bool ScopedAbort::Stopped() {
  for (const ScopedAbort* g = current_abort; g; g = g->outer_)
    if (g->Ended()) return true;
  return false;
}

// Copies the flags and deadlines instead of pointing at the guards, so a request may outlive the
// scope it was opened in and still obey its limits. Without guards the function is empty, which
// tells OpenRequest that there is nothing to ask.
std::function<bool()> ScopedAbort::Current() {
  if (!current_abort) return nullptr;
  std::vector<std::pair<std::shared_ptr<const std::atomic<bool>>, uint64_t>> guards;
  for (const ScopedAbort* g = current_abort; g; g = g->outer_) guards.emplace_back(g->stop_, g->deadline_ms_);
  return [guards = std::move(guards)] {
    for (const auto& [stop, deadline] : guards)
      if ((stop && stop->load()) || (deadline && NowMs() >= deadline)) return true;
    return false;
  };
}

Session::Session(std::string user_agent)
    : user_agent_(std::move(user_agent)), canceller_(std::make_shared<Canceller>()) {
  GlobalInit();
}

Session::~Session() = default;

std::unique_ptr<Connection> Session::Connect(std::string_view host, uint16_t port, bool secure,
                                             uint32_t* error) {
  if (error) *error = 0;
  if (host.empty()) {
    if (error) *error = ERROR_INTERNET_INVALID_URL;
    return nullptr;
  }
  return std::unique_ptr<Connection>(new Connection(*this, std::string(host), port, secure));
}

Connection::Connection(Session& session, std::string host, uint16_t port, bool secure)
    : session_(session), host_(std::move(host)), port_(port), secure_(secure) {}

Connection::~Connection() = default;

// ---------------------------------------------------------------- request

struct Request::Impl {
  // One transfer, one multi handle: the caller's thread drives it inside Pump, so no thread of its
  // own is needed.
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  std::shared_ptr<Canceller> session_cancel;
  SessionOptions options;
  std::string user_agent;
  std::string verb;
  std::string url;

  std::vector<std::string> headers;  // request header lines, in order
  // curl does not copy POST data, so the body stays here until the transfer is over.
  std::string body;
  bool sent = false;

  // The answer.
  long status = 0;
  bool in_headers = false;  // between a status line and its blank line
  bool headers_done = false;
  std::vector<std::pair<std::string, std::string>> response_headers;
  std::string sent_head;
  std::string buffer;  // body bytes not read yet, from buffer_pos
  size_t buffer_pos = 0;
  bool finished = false;
  CURLcode result = CURLE_OK;
  bool truncated = false;
  uint32_t error = 0;  // sticky failure of the transfer

  std::atomic<bool> cancelled{false};
  uint64_t last_activity = 0;
  bool request_out = false;
  bool in_multi = false;
  bool paused = false;  // the body callback asked curl to hold back

  // The low-speed check: bytes from the host against the time callers spent
  // waiting for them, in windows of receive_timeout_ms.
  uint64_t host_bytes = 0;
  uint64_t waited_ms = 0;
  uint64_t window_wait = 0;
  uint64_t window_bytes = 0;

  ~Impl() {
    SpareBodies::Get().Give(std::move(buffer));
    if (multi && easy && in_multi) curl_multi_remove_handle(multi, easy);
    // Off the canceller before the multi handle goes, or Cancel could wake a freed one.
    if (session_cancel && multi) session_cancel->Unregister(multi);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(header_list);
  }

  // Asked on each turn of Pump and by curl's progress callback in between, so a slow should_abort
  // holds up the transfer itself.
  bool Cancelled() const {
    return cancelled.load() || session_cancel->Cancelled() || (options.should_abort && options.should_abort());
  }
  size_t Buffered() const { return buffer.size() - buffer_pos; }

  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    auto* impl = static_cast<Impl*>(self);
    size_t len = size * n;
    impl->last_activity = NowMs();
    impl->host_bytes += len;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      // A new status line begins a new answer: after a 100 or a followed redirect, only the last
      // answer's headers remain.
      impl->response_headers.clear();
      impl->in_headers = true;
      size_t sp = line.find(' ');
      impl->status = sp == std::string_view::npos ? 0 : text::WToI(line.substr(sp + 1));
    } else if (line.empty()) {
      impl->in_headers = false;
      bool informational = impl->status >= 100 && impl->status < 200;
      // curl goes on to the next address by itself in this case, so Send has to keep waiting.
      // Without a Location there is nothing to follow and the redirect is the answer.
      bool redirect = impl->options.follow_redirects &&
                      (impl->status == 301 || impl->status == 302 || impl->status == 303 ||
                       impl->status == 307 || impl->status == 308) &&
                      impl->FindHeader("Location");
      if (!informational && !redirect) impl->headers_done = true;
    } else if (impl->in_headers) {
      size_t colon = line.find(':');
      if (colon != std::string_view::npos)
        impl->response_headers.emplace_back(text::Trim(line.substr(0, colon)),
                                            text::Trim(line.substr(colon + 1)));
    }
    return len;
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* self) {
    auto* impl = static_cast<Impl*>(self);
    size_t len = size * n;
    impl->last_activity = NowMs();
    impl->headers_done = true;
    // The limit is checked before adding, so the buffer holds at most 1048575 + 262144 bytes,
    // which the reservation below covers.
    if (impl->Buffered() >= kMaxBuffered) {
      impl->paused = true;  // curl keeps this piece until the reader catches up
      return CURL_WRITEFUNC_PAUSE;
    }
    // All read: start at the front again, or bytes already read would pile up before buffer_pos.
    if (impl->buffer_pos == impl->buffer.size()) {
      impl->buffer.clear();
      impl->buffer_pos = 0;
    }
    // Room for the most the buffer holds, once: growing by doubling would
    // copy the answer over and over.
    if (impl->buffer.capacity() < kMaxBuffered + kCurlBufferBytes)
      impl->buffer.reserve(kMaxBuffered + kCurlBufferBytes);
    impl->buffer.append(data, len);
    impl->host_bytes += len;
    return len;
  }

  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* impl = static_cast<Impl*>(self);
    return impl->Cancelled() ? 1 : 0;
  }

  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (type == CURLINFO_HEADER_OUT) {
      impl->sent_head.assign(data, size);
      impl->request_out = true;  // from here on the receive time-out counts
      impl->last_activity = NowMs();
    }
    return 0;
  }

  const std::string* FindHeader(std::string_view name) const {
    // The first of several headers with the same name is returned; the pointer lasts only until
    // the list changes, as it does at the next status line.
    for (const auto& [key, value] : response_headers)
      if (text::EqualsNoCase(key, name)) return &value;
    return nullptr;
  }

  // Whether the host stayed below the low-speed limit for a whole window of
  // waiting; moves the window on otherwise.
  bool TooSlow() {
    // Example: 100 bytes per second and a receive time-out of 30000 ms. Once callers have waited
    // 30000 ms since the window began, 100 * 30000 / 1000 = 3000 bytes are wanted; 2999 is too
    // slow, 3000 opens the next window. Windows are at least 1000 ms long, so a tiny time-out does
    // not judge the host on a moment.
    const uint64_t window = std::max<uint64_t>(1000, options.receive_timeout_ms);
    if (!options.low_speed_bytes_per_s || waited_ms < window_wait + window) return false;
    const uint64_t wanted = uint64_t{options.low_speed_bytes_per_s} * (waited_ms - window_wait) / 1000;
    if (host_bytes - window_bytes < wanted) return true;
    window_wait = waited_ms;
    window_bytes = host_bytes;
    return false;
  }

  // Drives the transfer until done() holds, the transfer ends or fails.
  uint32_t Pump(const std::function<bool()>& done) {
    if (error) return error;
    // The receive time-out counts from the moment the reader asks, as it does
    // for each read of the Windows functions; a slow reader is no slow host.
    if (request_out) last_activity = NowMs();
    uint64_t since = NowMs();
    while (!done()) {
      const uint64_t now = NowMs();
      // Only time spent in here counts as waiting, so a caller that pauses between reads does not
      // make the host look slow.
      if (request_out) waited_ms += now - since;
      since = now;
      if (request_out && TooSlow()) return Fail(ERROR_INTERNET_TIMEOUT);
      if (Cancelled()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
      if (finished) return 0;
      // Resumed only when the reader has emptied the buffer, so that OnBody takes the held piece
      // instead of pausing again.
      if (paused && Buffered() == 0) {
        paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);  // may deliver the held piece at once
        if (done()) break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          finished = true;
          result = msg->data.result;
        }
      }
      if (finished) {
        if (result == CURLE_ABORTED_BY_CALLBACK && Cancelled())
          return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
        // Only with the headers in: a connection lost before them has nothing to show and goes out
        // as an error.
        if (result == CURLE_PARTIAL_FILE && headers_done) {
          truncated = true;  // the body ends here; the caller sees the short count
          result = CURLE_OK;
        }
        if (result != CURLE_OK) return Fail(MapCurlError(result));
        headers_done = true;
        continue;
      }
      if (done()) break;
      if (Cancelled()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
      if (request_out && NowMs() > last_activity + options.receive_timeout_ms)
        return Fail(ERROR_INTERNET_TIMEOUT);
      // Wakes at once for network traffic or curl_multi_wakeup. The 100 ms limit is for what wakes
      // nobody: should_abort, the guards' deadlines and the time-outs checked in this loop.
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    return 0;
  }

  // Called only from Send and Pump, outside curl's callbacks, since a handle must not be removed
  // from within one. The first code is kept and returned; later failures do not replace it.
  uint32_t Fail(uint32_t code) {
    if (!error) error = code;
    if (in_multi) {
      curl_multi_remove_handle(multi, easy);  // closes the connection
      in_multi = false;
    }
    finished = true;
    return error;
  }
};

std::unique_ptr<Request> Connection::OpenRequest(std::string_view verb, std::string_view object_path,
                                                 uint32_t* error) {
  if (error) *error = 0;
  auto impl = std::make_unique<Request::Impl>();
  impl->buffer = SpareBodies::Get().Take();
  impl->easy = curl_easy_init();
  impl->multi = curl_multi_init();
  if (!impl->easy || !impl->multi) {
    if (error) *error = ERROR_INTERNET_INTERNAL_ERROR;
    return nullptr;
  }
  // The canceller is shared and the options are copied, so the request no longer needs the session
  // for either, and later option changes do not reach it.
  impl->session_cancel = session_.canceller();
  impl->options = session_.options();
  if (auto stop = ScopedAbort::Current()) {
    // The guards of the opening thread, asked on the transfer's thread (the same one).
    impl->options.should_abort = [outer = std::move(impl->options.should_abort), stop = std::move(stop)] {
      return stop() || (outer && outer());
    };
  }
  impl->user_agent = session_.user_agent();
  impl->verb = text::ToUpperAscii(verb);
  std::string path(object_path);
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  // A bare IPv6 host such as "::1" needs brackets, or its colons would run into the port; with
  // them it becomes "[::1]:80". One from CrackUrl has them already.
  bool bracket = host_.find(':') != std::string::npos && host_[0] != '[';
  impl->url = std::string(secure_ ? "https://" : "http://") + (bracket ? "[" + host_ + "]" : host_) +
              ":" + std::to_string(port_) + path;
  return std::unique_ptr<Request>(new Request(std::move(impl)));
}

Request::Request(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Request::~Request() = default;

// Here the header already present wins, within the same call too; Send's extra headers replace
// instead. Lines without a colon are skipped and not counted.
int Request::AddHeaders(std::string_view lines) {
  int added = 0;
  for (const std::string& raw : text::Split(lines, '\n')) {
    std::string line = text::Trim(raw);
    if (line.empty() || line.find(':') == std::string::npos) continue;
    if (HasHeader(HeaderName(line))) continue;
    impl_->headers.push_back(line);
    ++added;
  }
  return added;
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& line : impl_->headers)
    if (text::EqualsNoCase(HeaderName(line), name)) return true;
  return false;
}

uint32_t Request::Send(std::string_view extra_headers, std::string_view body) {
  Impl& d = *impl_;
  if (d.sent) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  d.sent = true;
  if (d.Cancelled()) return d.Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  for (const std::string& raw : text::Split(extra_headers, '\n')) {
    std::string line = text::Trim(raw);
    if (line.empty() || line.find(':') == std::string::npos) continue;
    std::string name = HeaderName(line);
    std::erase_if(d.headers, [&](const std::string& h) { return text::EqualsNoCase(HeaderName(h), name); });
    d.headers.push_back(line);
  }
  if (!HasHeader("Expect")) d.headers.push_back("Expect:");  // no 100-continue round trip
  for (const auto& line : d.headers) d.header_list = curl_slist_append(d.header_list, line.c_str());
  d.body.assign(body);

  CURL* e = d.easy;
  curl_easy_setopt(e, CURLOPT_URL, d.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, d.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, d.header_list);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(d.options.connect_timeout_ms));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, d.options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kCurlBufferBytes));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &d);
  // The progress callback, and with it cancelling during a transfer, only works with this at 0.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &d);
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Impl::OnDebug);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, &d);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);  // feeds OnDebug only
  if (d.verb == "HEAD") {
    // Tells curl that no body follows the headers; with the verb alone it would wait for one.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (d.verb == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, d.body.data());
    // The size is given because the body may hold zero bytes, at which curl would otherwise stop.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(d.body.size()));
  } else if (d.verb != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, d.verb.c_str());
  }
  if (curl_multi_add_handle(d.multi, e) != CURLM_OK) return d.Fail(ERROR_INTERNET_INTERNAL_ERROR);
  d.in_multi = true;
  d.session_cancel->Register(d.multi);
  // Returns once the final headers are in. A status such as 404 or 500 is no failure here; callers
  // get it from QueryStatusCode.
  return d.Pump([&d] { return d.headers_done; });
}

uint32_t Request::QueryStatusCode(uint32_t* status) const {
  if (!impl_->headers_done || impl_->status <= 0) return ERROR_HTTP_HEADER_NOT_FOUND;
  *status = static_cast<uint32_t>(impl_->status);
  return 0;
}

std::optional<std::string> Request::QueryHeader(std::string_view name) const {
  if (const std::string* value = impl_->FindHeader(name)) return *value;
  return std::nullopt;
}

std::optional<int64_t> Request::ContentLength() const {
  auto value = QueryHeader("Content-Length");
  if (!value) return std::nullopt;
  auto n = text::ParseInt64(*value);
  if (!n || *n < 0) return std::nullopt;
  return n;
}

const std::vector<std::pair<std::string, std::string>>& Request::ResponseHeaders() const {
  return impl_->response_headers;
}

std::string Request::RequestHeadersSent() const { return impl_->sent_head; }

uint32_t Request::QueryDataAvailable(uint64_t* available) {
  Impl& d = *impl_;
  *available = 0;
  if (!d.sent) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  // Buffered bytes are handed out before a failure is reported, as Pump is asked only when there
  // are none. Success with 0 available is the end of the body.
  if (d.Buffered() == 0) {
    if (uint32_t err = d.Pump([&d] { return d.Buffered() > 0; })) return err;
  }
  *available = d.Buffered();
  return 0;
}

uint32_t Request::Read(void* buffer, size_t size, size_t* read) {
  Impl& d = *impl_;
  *read = 0;
  uint64_t available = 0;
  if (uint32_t err = QueryDataAvailable(&available)) return err;
  // One call gives no more than is buffered, e.g. 4096 of 65536 asked for. A short count is not
  // the end; a count of 0 for a non-zero size is.
  size_t n = static_cast<size_t>(std::min<uint64_t>(available, size));
  std::memcpy(buffer, d.buffer.data() + d.buffer_pos, n);
  d.buffer_pos += n;
  *read = n;
  return 0;
}

bool Request::Truncated() const { return impl_->truncated; }

bool Request::BodyComplete() const {
  const Impl& d = *impl_;
  // The end is only noticed inside Pump, so after the last bytes one more read, returning 0, may
  // be needed before this gives true.
  if (!d.finished || d.error || d.truncated || d.Buffered() > 0) return false;
  if (ContentLength()) return true;  // curl ends such a body short as truncated
  // With neither a length nor chunks the body may simply end when the connection closes, which
  // cannot be told from a lost connection, so the answer is false.
  auto coding = QueryHeader("Transfer-Encoding");
  return coding && text::ToLowerAscii(*coding).find("chunked") != std::string::npos;
}

void Request::Cancel() {
  // May come from another thread: it only sets the atomic flag and wakes the poll, and the thread
  // in Pump does the stopping itself, with the handles it is using.
  impl_->cancelled.store(true);
  curl_multi_wakeup(impl_->multi);
}

}  // namespace velor::platform::http
