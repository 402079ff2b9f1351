#include "tests/support/local_service.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "tests/support/wait_scale.h"

#if defined(__SANITIZE_THREAD__)
// The packaged cpp-httplib is not built with ThreadSanitizer: its hand-offs
// between its own threads (atomics, shared pointers) are invisible, and the
// copies it makes through intercepted calls read as races. Our code is checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

namespace velor::testing {

namespace fs = std::filesystem;

namespace {

// The most that one step of an answer reads and writes, and the size of the buffer each streamed
// answer holds.
constexpr size_t kPiece = 256 * 1024;
constexpr size_t kHeadBytes = 4096;  // read to tell a file's content type

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must be there: "%41" becomes "A", while "%4" at the end or "%zz" is copied as it
    // stands.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void ParseFields(std::string_view s, std::vector<std::pair<std::string, std::string>>* out) {
  for (const std::string& pair : text::Split(s, '&')) {
    // The empty piece in "a=1&&b=2" makes no field.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view p(pair);
    // The first '=' splits, so "a=b=c" gives the value "b=c"; a piece without one becomes a field
    // with an empty value.
    if (eq == std::string::npos)
      out->emplace_back(PercentDecode(p), "");
    else
      out->emplace_back(PercentDecode(p.substr(0, eq)), PercentDecode(p.substr(eq + 1)));
  }
}

// "bytes=a-" or "bytes=a-b" (one range); false for anything else.
bool ParseRange(std::string_view value, uint64_t size, uint64_t* first, uint64_t* last) {
  std::string v = text::Trim(value);
  if (!text::StartsWithNoCase(v, "bytes=")) return false;
  v = v.substr(6);
  if (v.find(',') != std::string::npos) return false;
  size_t dash = v.find('-');
  // A dash in front is the suffix form ("bytes=-500"), which is not supported here; Serve answers
  // it with 416.
  if (dash == std::string::npos || dash == 0) return false;
  auto a = text::ParseUInt64(std::string_view(v).substr(0, dash));
  if (!a) return false;
  // Guards against size - 1 wrapping round for an empty source; the test of the start below then
  // refuses any range of it.
  uint64_t b = size ? size - 1 : 0;
  if (dash + 1 < v.size()) {
    auto parsed = text::ParseUInt64(std::string_view(v).substr(dash + 1));
    if (!parsed) return false;
    // An end past the last byte is cut back: with size 100, "90-200" gives 90 to 99.
    b = std::min(*parsed, b);
  }
  if (*a >= size || b < *a) return false;
  *first = *a;
  *last = b;
  return true;
}

// The content type of a catalogue file, as the maker's host sends it: pages
// as HTML (an .asp page that answers XML as XML), UTF-8 named where the bytes
// are UTF-8 (other pages say their code page themselves).
std::string ContentTypeOf(const fs::path& path, std::string_view head) {
  const std::string ext = text::ToLowerAscii(path.extension().string());
  // A byte order mark would hide the XML declaration from the test below.
  const std::string_view start = head.substr(head.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  const size_t first = start.find_first_not_of(" \t\r\n");
  const bool xml = first != std::string_view::npos && start.substr(first).starts_with("<?xml");
  std::string type;
  if (ext == ".xml" || ((ext == ".asp" || ext == ".aspx") && xml))
    type = "text/xml";
  else if (ext == ".asp" || ext == ".aspx" || ext == ".htm" || ext == ".html")
    type = "text/html";
  else if (ext == ".txt" || ext == ".ini")
    type = "text/plain";
  else if (ext == ".css")
    return "text/css";
  else if (ext == ".js")
    return "application/javascript";
  else if (ext == ".png")
    return "image/png";
  else if (ext == ".gif")
    return "image/gif";
  else if (ext == ".jpg" || ext == ".jpeg")
    return "image/jpeg";
  else
    return "application/octet-stream";
  // An XML declaration names its own encoding. The head may end inside a
  // character.
  bool utf8 = false;
  // A UTF-8 character has up to 4 bytes, so a cut leaves at most 3 bytes of an unfinished one. A
  // head shorter than kHeadBytes is the whole file and must be valid as it is.
  const size_t max_cut = head.size() >= kHeadBytes ? 3 : 0;
  for (size_t cut = 0; cut <= max_cut && !utf8; ++cut)
    utf8 = text::IsValidUtf8(head.substr(0, head.size() - cut));
  if (!xml && utf8) type += "; charset=utf-8";
  return type;
}

// Route and Handle must both build their keys here: the folded case is what makes a route match
// however the client writes the path.
std::string Key(std::string_view method, std::string_view path) {
  return text::ToUpperAscii(method) + " " + text::ToLowerAscii(path);
}

}  // namespace

// Header names match in either case, and the first of several wins.
std::optional<std::string> JournalEntry::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (text::EqualsNoCase(key, name)) return value;
  return std::nullopt;
}

// Unlike header names, field keys must match exactly. Query fields are recorded before those of a
// form body, so a key in both gives the query's value.
std::optional<std::string> JournalEntry::Field(std::string_view key) const {
  for (const auto& [k, value] : fields)
    if (k == key) return value;
  return std::nullopt;
}

struct LocalService::Impl {
  using Source = std::function<size_t(uint64_t offset, char* buf, size_t n)>;

  httplib::Server server;
  std::thread listener;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  fs::path catalogue;
  std::map<std::string, RouteHandler> routes;
  std::map<std::string, std::vector<Fault>> faults;  // lower-case path or "*"
  std::vector<JournalEntry> journal;
  ValueDecoder decoder;
  // A counter and not a flag: a release ends the waits that began before it, while a later stall
  // waits for the next release.
  uint64_t stall_generation = 0;
  bool stopping = false;
  std::string gone_path;  // lower-case; empty: the host stays
  // The number of journal entries for gone_path, the current request included, at which the
  // listener closes.
  size_t gone_at = 0;
  std::atomic<bool> listener_closed{false};
  std::atomic<uint64_t> body_bytes_sent{0};

  void CloseListener() {
    // Both a request thread and Stop can get here; the exchange lets just the first one stop the
    // server.
    if (!listener_closed.exchange(true)) server.stop();
  }

  // True when this request is the one at which the host goes away.
  bool GoesAwayAt(const std::string& path) {
    // Record has already entered this request, so with gone_at 2 the second request for the path
    // closes the listener. Handle still goes on to answer that request. Clearing the journal
    // starts the count again.
    std::lock_guard lock(mu);
    if (gone_path.empty() || text::ToLowerAscii(path) != gone_path) return false;
    size_t seen = 0;
    for (const JournalEntry& e : journal) seen += text::ToLowerAscii(e.path) == gone_path;
    return seen == gone_at;
  }

  // The fault that applies to this request, used up by one.
  std::optional<Fault> TakeFault(const std::string& path) {
    std::lock_guard lock(mu);
    // Faults set for the path itself go before those set for "*".
    for (const std::string& key : {text::ToLowerAscii(path), std::string("*")}) {
      auto it = faults.find(key);
      if (it == faults.end()) continue;
      for (Fault& f : it->second) {
        // Used-up faults stay in the list and are passed over. A negative count is never used up,
        // so such a fault hides those queued behind it.
        if (f.times == 0) continue;
        if (f.times > 0) --f.times;
        return f;
      }
    }
    return std::nullopt;
  }

  // Waits until the stalls are released or the service stops.
  void Stall() {
    std::unique_lock lock(mu);
    // Read under the lock that the wait gives up, so a release cannot slip in between unnoticed.
    uint64_t gen = stall_generation;
    cv.wait(lock, [&] { return stopping || stall_generation != gen; });
  }

  bool Stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }

  // Waits ms milliseconds; false when the service stops meanwhile.
  bool Pause(int64_t ms) {
    std::unique_lock lock(mu);
    // The predicate looks at stopping alone, so the wake-up that Record sends for another request
    // does not shorten the pause.
    return !cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
  }

  // Enters the request in the journal before anything is answered and returns its index, under
  // which SetStatus later files the outcome.
  size_t Record(const httplib::Request& req) {
    JournalEntry e;
    e.method = req.method;
    e.path = req.path;
    // Taken undecoded from the target, since ParseFields does the decoding; decoding twice would
    // spoil values that hold '%' or '+'.
    if (size_t q = req.target.find('?'); q != std::string::npos) e.query = req.target.substr(q + 1);
    for (const auto& [key, value] : req.headers) e.headers.emplace_back(key, value);
    e.body = req.body;
    ParseFields(e.query, &e.fields);
    auto ct = e.Header("Content-Type");
    if (ct && text::StartsWithNoCase(*ct, "application/x-www-form-urlencoded")) ParseFields(e.body, &e.fields);
    std::lock_guard lock(mu);
    // The decoder runs with the mutex held, so it must not call back into the service. Of a
    // repeated key the last decoded value stays, whereas Field gives the first raw one.
    if (decoder)
      for (const auto& [key, value] : e.fields)
        if (auto plain = decoder(key, value)) e.decoded[key] = *plain;
    journal.push_back(std::move(e));
    // Wakes WaitForRequests, which shares the condition variable with the held answers.
    cv.notify_all();
    return journal.size() - 1;
  }

  void SetStatus(size_t index, int status) {
    std::lock_guard lock(mu);
    // ClearJournal may have emptied the list while the answer was under way.
    if (index < journal.size()) journal[index].status = status;
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    size_t index = Record(req);
    if (GoesAwayAt(req.path)) CloseListener();
    std::optional<Fault> fault = TakeFault(req.path);
    // A stall with a negative byte count holds the request before any header goes out. The journal
    // keeps status 0, though a client that is still there after the release gets a 503.
    if (fault && fault->kind == Fault::kStall && fault->bytes < 0) {
      Stall();
      res.status = 503;
      res.set_content("stalled", "text/plain");
      SetStatus(index, 0);
      return;
    }
    if (fault && fault->kind == Fault::kHold) {
      Stall();
      // Unlike a stall, a held request is answered normally once released, so the fault must not
      // reach Serve.
      fault.reset();
      if (Stopping()) {
        res.status = 503;
        res.set_content("stopped", "text/plain");
        SetStatus(index, 0);
        return;
      }
    }
    if (fault && fault->kind == Fault::kStatus) {
      res.status = fault->status;
      res.set_content(text::Format("status %d", fault->status), "text/html");
      SetStatus(index, fault->status);
      return;
    }

    RouteHandler route;
    {
      std::lock_guard lock(mu);
      // A HEAD request finds the GET route; req.method itself stays HEAD, by which Serve leaves
      // the body out.
      std::string method = req.method == "HEAD" ? "GET" : req.method;
      auto it = routes.find(Key(method, req.path));
      if (it != routes.end()) route = it->second;
    }
    if (route) {
      JournalEntry copy;
      {
        std::lock_guard lock(mu);
        // The handler gets a copy, because another request may grow the journal and move its
        // entries while the handler runs.
        copy = journal[index];
      }
      // Called without the mutex, so a handler may take its time or use the service's own methods.
      Answer answer = route(copy);
      res.status = answer.status;
      // Set before Serve runs, so an ETag or Last-Modified from the route takes part in the
      // If-Range comparison.
      for (const auto& [key, value] : answer.headers) res.set_header(key, value);
      ServeBytes(std::make_shared<std::string>(std::move(answer.body)), answer.content_type, req, res, fault,
                 index, answer.status);
      return;
    }
    // A page of the catalogue answers its form posts as it answers a GET.
    if (req.method == "GET" || req.method == "HEAD" || req.method == "POST") {
      // False means that nothing was written to the response, for instance when the path names a
      // folder, and the 404 below follows.
      if (ServeFile(req, res, fault, index)) return;
    }
    res.status = 404;
    res.set_content("not found", "text/html");
    SetStatus(index, 404);
  }

  bool ServeFile(const httplib::Request& req, httplib::Response& res, const std::optional<Fault>& fault,
                 size_t index) {
    fs::path root;
    {
      std::lock_guard lock(mu);
      root = catalogue;
    }
    if (root.empty()) return false;
    std::string rel = req.path;
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    auto path = paths::ResolveNoCase(root, rel);
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) return false;
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The library reads the body after this method has returned, so the source shares ownership of
    // the descriptor, which is closed when the last copy goes.
    auto fd_holder = std::shared_ptr<int>(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    uint64_t size = fs::file_size(*path, ec);
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      // The validators have to be on the response before Serve, which compares If-Range with them.
      res.set_header("ETag", ServedETag(size, st));
      char date[64];
      struct tm tm {};
      gmtime_r(&st.st_mtim.tv_sec, &tm);
      strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
      res.set_header("Last-Modified", date);
    }
    Source source = [fd_holder](uint64_t offset, char* buf, size_t n) {
      // pread takes its own offset and leaves no file position to keep in step. A read error
      // counts as 0 bytes, which ends the answer early.
      ssize_t got = ::pread(*fd_holder, buf, n, static_cast<off_t>(offset));
      return got < 0 ? 0 : static_cast<size_t>(got);
    };
    std::string head(kHeadBytes, '\0');
    // Cut to the bytes really read, so that the padding zeros of a short file do not count as
    // content.
    head.resize(source(0, head.data(), std::min<uint64_t>(head.size(), size)));
    Serve(std::move(source), size, ContentTypeOf(*path, head), req, res, fault, index, 200);
    return true;
  }

  void ServeBytes(std::shared_ptr<std::string> body, const std::string& content_type, const httplib::Request& req,
                  httplib::Response& res, const std::optional<Fault>& fault, size_t index, int status) {
    uint64_t size = body->size();
    // The lambda holds the shared body, which must outlive this call. The offset must not exceed
    // the body's size or the subtraction would wrap; write_from checks it against the count first.
    Source source = [body](uint64_t offset, char* buf, size_t n) {
      size_t k = std::min<size_t>(n, body->size() - static_cast<size_t>(offset));
      std::memcpy(buf, body->data() + offset, k);
      return k;
    };
    Serve(std::move(source), size, content_type, req, res, fault, index, status);
  }

  // Answers the bytes of a source with Range, length and the body faults.
  void Serve(Source source, uint64_t size, const std::string& content_type, const httplib::Request& req,
             httplib::Response& res, const std::optional<Fault>& fault, size_t index, int status) {
    uint64_t first = 0;
    uint64_t count = size;
    // Without a fault kStatus is a harmless filler: a real kStatus fault was already answered in
    // Handle.
    const Fault::Kind kind = fault ? fault->kind : Fault::kStatus;
    bool ignore_range = fault && kind == Fault::kIgnoreRange;
    std::string range = req.get_header_value("Range");
    // If-Range with another validator than the answer's: the whole body.
    std::string if_range = req.get_header_value("If-Range");
    if (!range.empty() && !if_range.empty() && !(fault && kind == Fault::kIgnoreIfRange) &&
        if_range != res.get_header_value("ETag") && if_range != res.get_header_value("Last-Modified"))
      range.clear();
    // Only a 200 is cut to a range; a route's error page goes out whole.
    if (!range.empty() && !ignore_range && status == 200) {
      uint64_t a = 0, b = 0;
      // A malformed range and one past the end are treated alike, with the size in Content-Range.
      if (!ParseRange(range, size, &a, &b)) {
        res.status = 416;
        res.set_header("Content-Range", text::Format("bytes */%llu", static_cast<unsigned long long>(size)));
        res.set_content("", "text/plain");
        SetStatus(index, 416);
        return;
      }
      first = a;
      // Both ends count: "bytes=10-19" gives 19 - 10 + 1 = 10 bytes.
      count = b - a + 1;
      status = 206;
    }
    // An empty body is left out, as Content-Range cannot name a range without bytes.
    if (fault && kind == Fault::kPartial && status == 200 && size > 0) status = 206;  // unasked
    if (status == 206 && fault && kind == Fault::kPartial)
      count = std::min<uint64_t>(count, static_cast<uint64_t>(std::max<int64_t>(1, fault->bytes)));
    if (status == 206) {
      uint64_t total = size;
      // Added as signed numbers so that the fault can also lower the total: size 100 with -10
      // announces 90.
      if (fault && kind == Fault::kWrongTotal) total = static_cast<uint64_t>(static_cast<int64_t>(size) + fault->bytes);
      res.set_header("Content-Range", text::Format("bytes %llu-%llu/%llu", static_cast<unsigned long long>(first),
                                                   static_cast<unsigned long long>(first + count - 1),
                                                   static_cast<unsigned long long>(total)));
    }
    res.status = status;
    SetStatus(index, status);
    // The headers, with any fault in them, are complete here; faults that act on the body's bytes
    // have no effect on a HEAD.
    if (req.method == "HEAD") {
      res.set_header("Content-Length", std::to_string(count));
      return;
    }

    // In these settings -1 means off. A chunked answer uses its byte count as the place to break
    // off, and a negative count sends it whole.
    int64_t drop_after = fault && (kind == Fault::kDropAfter || kind == Fault::kChunked) ? fault->bytes : -1;
    int64_t stall_after = fault && kind == Fault::kStall ? fault->bytes : -1;
    int64_t trickle_ms = fault && kind == Fault::kTrickle ? fault->bytes : -1;
    int64_t crawl_after = fault && kind == Fault::kCrawl ? fault->bytes : -1;
    int64_t crawl_ms = fault && kind == Fault::kCrawl ? fault->every_ms : -1;
    // At least 1, because a step of 0 would read nothing and so end the answer.
    uint64_t crawl_step = fault && kind == Fault::kCrawl ? static_cast<uint64_t>(std::max<int64_t>(1, fault->step_bytes)) : 1;
    // With a larger announced length write_from runs out of bytes and closes the connection; with
    // a smaller one the library stops asking early.
    uint64_t announced = count + (fault && kind == Fault::kWrongLength ? fault->bytes : 0);
    bool no_length = fault && (kind == Fault::kNoLength || kind == Fault::kBadLength);
    // The header text comes from the fault as it is, which is why this case uses the provider that
    // adds no length itself.
    if (fault && kind == Fault::kBadLength) res.set_header("Content-Length", fault->length_text);
    bool chunked = fault && kind == Fault::kChunked;
    // One buffer for each answer, shared by the copies of the lambda below and alive as long as
    // the library keeps one.
    auto piece = std::make_shared<std::vector<char>>(kPiece);

    // Writes from `offset` (of the answered part) on; false ends the answer
    // by closing the connection.
    auto write_from = [this, source, first, count, drop_after, stall_after, trickle_ms, crawl_after, crawl_ms, crawl_step, piece](
                          size_t offset, size_t length, httplib::DataSink& sink) -> bool {
      if (drop_after >= 0 && offset >= static_cast<uint64_t>(drop_after)) return false;
      if (stall_after >= 0 && offset >= static_cast<uint64_t>(stall_after)) {
        // Once released the answer is cut off, not continued.
        Stall();
        return false;
      }
      if (offset >= count) return false;  // announced more than there is
      size_t n = std::min<uint64_t>({length, kPiece, count - offset});
      // A trickle pauses before each single byte from the start; a crawl runs at full speed up to
      // crawl_after and then pauses before each step.
      if (trickle_ms >= 0 || (crawl_after >= 0 && offset >= static_cast<uint64_t>(crawl_after))) {
        if (!Pause(trickle_ms >= 0 ? trickle_ms : crawl_ms)) return false;
        n = trickle_ms >= 0 ? 1 : std::min<uint64_t>(n, crawl_step);
      }
      // Ends the fast part exactly at crawl_after; otherwise a full piece could run past the point
      // where the slow part begins.
      if (crawl_after >= 0 && offset < static_cast<uint64_t>(crawl_after))
        n = std::min<uint64_t>(n, static_cast<uint64_t>(crawl_after) - offset);
      // Places the break to the byte: with 300000, the first piece has 262144 bytes, the second
      // 300000 - 262144 = 37856, and the next call returns false at the top.
      if (drop_after >= 0) n = std::min<uint64_t>(n, static_cast<uint64_t>(drop_after) - offset);
      if (stall_after >= 0) n = std::min<uint64_t>(n, static_cast<uint64_t>(stall_after) - offset);
      // The offset counts within the answered part, while the source counts from the start of the
      // whole body.
      size_t got = source(first + offset, piece->data(), n);
      if (got == 0) return false;
      if (!sink.write(piece->data(), got)) return false;
      // Counted after the write succeeded, so a piece that the connection refused is not included.
      body_bytes_sent += got;
      return true;
    };

    if (chunked) {
      // At the full count done() sends the closing chunk; a false from write_from leaves that out,
      // so the client can tell a cut answer from a complete one.
      res.set_chunked_content_provider(content_type, [write_from, count](size_t offset, httplib::DataSink& sink) {
        if (offset >= count) {
          sink.done();
          return true;
        }
        return write_from(offset, kPiece, sink);
      });
    } else if (no_length) {
      // With no length and no chunks, a client knows the end of the body just by the connection
      // closing.
      res.set_content_provider(content_type, [write_from, count](size_t offset, httplib::DataSink& sink) {
        if (offset >= count) {
          sink.done();
          return true;
        }
        return write_from(offset, kPiece, sink);
      });
    } else {
      res.set_content_provider(static_cast<size_t>(announced), content_type,
                               [write_from](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return write_from(offset, length, sink);
                               });
    }
  }
};

// Binds, starts the listener thread and waits for a limited time until the server runs. When the
// port cannot be had no thread starts, and running() tells the caller so.
LocalService::LocalService(fs::path catalogue, uint16_t port, int write_timeout_s) : impl_(std::make_unique<Impl>()) {
  impl_->catalogue = std::move(catalogue);
  impl_->decoder = ScrambitValueDecoder();
  httplib::Server& s = impl_->server;
  // The port is ours alone: the library's default adds SO_REUSEPORT, with which
  // a second service on a port in use starts without error and the two split
  // the requests between them. SO_REUSEADDR only lets a restarted service take
  // its port back from connections still in TIME_WAIT.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // One request for each connection, so a client that asks again must connect anew and meets a
  // closed listener.
  s.set_keep_alive_max_count(1);
  s.set_write_timeout(write_timeout_s, 0);
  s.set_payload_max_length(64 * 1024 * 1024);
  // Ranges are answered here, not by the library (faults may ignore them).
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // Just the library's parsed list is emptied; the Range header itself stays for Serve to read.
    // The hook gets a const request, hence the cast.
    const_cast<httplib::Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Holds a bare pointer to this object, so the listener must be joined before the object goes,
  // which the destructor does through Stop.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->Handle(req, res); };
  // The library passes HEAD requests to the GET handlers as well. Methods other than these have no
  // handler and never reach the journal.
  s.Get(".*", handler);
  s.Post(".*", handler);
  int bound = 0;
  if (port == 0)
    bound = s.bind_to_any_port("127.0.0.1");
  else
    bound = s.bind_to_port("127.0.0.1", port) ? port : -1;
  if (bound <= 0) return;
  port_ = static_cast<uint16_t>(bound);
  impl_->listener = std::thread([this] { impl_->server.listen_after_bind(); });
  for (int i = 0; i < velor::testing::WaitTries(500) && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

LocalService::~LocalService() { Stop(); }

void LocalService::Stop() {
  // New connections are refused before held answers end: a client whose
  // answer a stop cuts finds the host gone when it tries again.
  impl_->CloseListener();
  {
    // Set under the mutex so that an answer about to wait cannot miss the wake-up below.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  // The listener ends after the server's worker threads have finished, so the held answers had to
  // be woken first. A repeated Stop finds nothing to join.
  if (impl_->listener.joinable()) impl_->listener.join();
}

bool LocalService::running() const { return port_ != 0 && impl_->server.is_running(); }

std::string LocalService::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LocalService::Url(std::string_view path) const {
  std::string p(path);
  if (p.empty() || p[0] != '/') p.insert(0, "/");
  return BaseUrl() + p;
}

// Takes effect from the next file lookup; an answer under way keeps reading the file it has open.
void LocalService::SetCatalogue(fs::path catalogue) {
  std::lock_guard lock(impl_->mu);
  impl_->catalogue = std::move(catalogue);
}

fs::path LocalService::catalogue() const {
  std::lock_guard lock(impl_->mu);
  return impl_->catalogue;
}

// A second handler for the same method and path replaces the first.
void LocalService::Route(std::string_view method, std::string_view path, RouteHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[Key(method, path)] = std::move(handler);
}

// Registers a fixed answer for GET and POST alike. As routes go before files, it hides a catalogue
// file of the same path.
void LocalService::Page(std::string_view path, std::string body, std::string content_type) {
  auto answer = [body = std::move(body), content_type = std::move(content_type)](const JournalEntry&) {
    Answer a;
    a.content_type = content_type;
    a.body = body;
    return a;
  };
  Route("GET", path, answer);
  Route("POST", path, answer);
}

void LocalService::InjectFault(std::string_view path, Fault fault) {
  std::lock_guard lock(impl_->mu);
  // Several faults for one path queue up and are used in the order in which they were added.
  impl_->faults[path == "*" ? std::string("*") : text::ToLowerAscii(path)].push_back(fault);
}

// Does not touch an answer that has already taken its fault, since it works on a copy; one that is
// held still needs ReleaseStalls.
void LocalService::ClearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

void LocalService::ReleaseStalls() {
  {
    std::lock_guard lock(impl_->mu);
    ++impl_->stall_generation;
  }
  impl_->cv.notify_all();
}

void LocalService::GoneAfter(std::string_view path, size_t n) {
  std::lock_guard lock(impl_->mu);
  impl_->gone_path = text::ToLowerAscii(std::string(path));
  impl_->gone_at = n;
}

void LocalService::SetValueDecoder(ValueDecoder decoder) {
  std::lock_guard lock(impl_->mu);
  impl_->decoder = std::move(decoder);
}

std::vector<JournalEntry> LocalService::Journal() const {
  std::lock_guard lock(impl_->mu);
  return impl_->journal;
}

// Returns copies in order of arrival, with the path compared regardless of case. An entry whose
// answer is still being prepared may not have its status yet.
std::vector<JournalEntry> LocalService::JournalFor(std::string_view path) const {
  std::vector<JournalEntry> out;
  std::lock_guard lock(impl_->mu);
  for (const auto& e : impl_->journal)
    if (text::EqualsNoCase(e.path, path)) out.push_back(e);
  return out;
}

uint64_t LocalService::BodyBytesSent() const { return impl_->body_bytes_sent.load(); }

void LocalService::ClearJournal() {
  std::lock_guard lock(impl_->mu);
  impl_->journal.clear();
}

// Counts what the journal already holds, so it returns at once when n requests came earlier; clear
// the journal first to wait for new ones. False means that the time ran out. A counted request has
// been recorded but perhaps not answered.
bool LocalService::WaitForRequests(std::string_view path, size_t n, int timeout_ms) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, velor::testing::WaitCeiling(std::chrono::milliseconds(timeout_ms)), [&] {
    size_t count = 0;
    for (const auto& e : impl_->journal)
      if (text::EqualsNoCase(e.path, path)) ++count;
    return count >= n;
  });
}

// Adds a plain answer for the report page where the catalogue has no file for it. Call it after
// the catalogue is set, because the check is made once, here.
void AcceptSuiteReports(LocalService& service) {
  constexpr std::string_view kReportPages[] = {"/_menu/Datadeck/note/SetStati.asp"};
  const fs::path catalogue = service.catalogue();
  for (std::string_view page : kReportPages) {
    std::error_code ec;
    // The leading slash is dropped, as ServeFile does, since the lookup takes a name relative to
    // the catalogue.
    auto file = catalogue.empty() ? std::nullopt : paths::ResolveNoCase(catalogue, page.substr(1));
    if (!file || !fs::is_regular_file(*file, ec)) service.Page(page, "OK", "text/html");
  }
}

// Joins size and modification time in nanoseconds, both in hex, inside the quotes that belong to
// the tag: 255 bytes changed at second 1 give "ff-3b9aca00". A rewrite of equal size thus still
// gets a new tag when its time differs.
std::string ServedETag(uint64_t size, const struct stat& st) {
  return text::Format("\"%llx-%llx\"", static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                          static_cast<unsigned long long>(st.st_mtim.tv_nsec));
}

// Fills a file with bytes worked out from their position alone, so a reader can check a part of it
// without the rest. Size 0 makes an empty file and succeeds.
bool WritePatternFile(const fs::path& path, uint64_t size) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> buf(1 << 20);
  bool ok = true;
  for (uint64_t at = 0; at < size && ok;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
    for (size_t i = 0; i < n; ++i) buf[i] = PatternByte(at + i);
    // A short write counts as a failure and ends the loop; what was written so far stays on disk.
    ok = ::write(fd, buf.data(), n) == static_cast<ssize_t>(n);
    at += n;
  }
  // close comes first in the test so that the descriptor is given back after a failed write too.
  return ::close(fd) == 0 && ok;
}

}  // namespace velor::testing
