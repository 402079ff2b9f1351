// The local service: a web host on 127.0.0.1 for tests and the demo.
//
//   velor::testing::LocalService svc(catalogue_folder);   // starts on a free port
//   svc.Page("/Ver/GetVerList.asp", "<xml .../>", "text/xml; charset=euc-kr");
//   svc.InjectFault("/pkg/map.zip", Fault::DropAfter(4096));  // next GET only
//   ... download svc.Url("/pkg/map.zip") ...
//   auto hits = svc.JournalFor("/pkg/map.zip");            // what arrived
//
// GET, HEAD and POST serve the files of the catalogue folder, the path matched
// without regard to case as the maker's host does, with the content type of
// the file's kind (pages as HTML, an .asp page that holds XML as XML);
// "Range: bytes=a-[b]" gets 206 with Content-Range. Routes (GET or POST, exact path, any case) answer
// pages and XML from a function or a fixed text. Every request is recorded in
// the journal: method, path, raw query, headers, body bytes, and the fields of
// the query and the form body percent-decoded (bytes as sent, CP949 stays
// CP949). Values of our own encoder are decoded into JournalEntry::decoded
// (ScrambitValueDecoder, installed at start; SetValueDecoder replaces it).
//
// Files carry an ETag and a Last-Modified (from size and time of change);
// "If-Range" with another validator gets the whole file (200), as a host does.
//
// Faults are kept per path (any case; "*" for every path) and used in order,
// each for `times` requests (-1: for ever). A stalled answer waits until
// ReleaseStalls() or Stop(); so does a held one, which is then answered
// as usual (unless the service stops). Connections are not kept alive, so a dropped
// connection never affects the next request.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velor::testing {

struct Fault {
  enum Kind {
    kDropAfter,    // send `bytes` bytes of the body, then close the connection
    kStatus,       // answer `status` (401, 403, 404, 500...) with a short text body
    kStall,        // wait before answering (bytes < 0) or after `bytes` bytes of the body
    kWrongLength,  // announce `bytes` more than the body has, send the body, close
    kIgnoreRange,  // answer 200 with the whole file even when Range was asked
    kNoLength,     // answer without Content-Length (the end is the closed connection)
    kChunked,      // chunked answer; with bytes >= 0 the connection closes after that many
                   // bytes, before the last chunk
    kTrickle,      // one byte of the body every `bytes` milliseconds
    kPartial,      // 206 with only `bytes` bytes from the asked offset (0 without Range)
    kWrongTotal,   // a Range answer whose Content-Range names a total `bytes` off the size
    kIgnoreIfRange,  // answer Range with 206 even when If-Range names another validator
    kBadLength,      // announce `length_text` as Content-Length, send the body, close
    kHold,           // wait before answering, then answer as without a fault
    kCrawl,          // `bytes` bytes of the body, then `step_bytes` bytes every `every_ms`
                     // milliseconds: a host that stays connected but all but stops
  };
  Kind kind = kStatus;
  int64_t bytes = 0;
  int status = 0;
  int times = 1;
  std::string length_text;
  int64_t every_ms = 0;
  int64_t step_bytes = 1;

  static Fault DropAfter(int64_t bytes, int times = 1) { return {kDropAfter, bytes, 0, times}; }
  static Fault Status(int status, int times = -1) { return {kStatus, 0, status, times}; }
  static Fault Stall(int64_t after_bytes = -1, int times = 1) { return {kStall, after_bytes, 0, times}; }
  static Fault WrongLength(int64_t extra, int times = -1) { return {kWrongLength, extra, 0, times}; }
  static Fault IgnoreRange(int times = -1) { return {kIgnoreRange, 0, 0, times}; }
  static Fault NoLength(int times = -1) { return {kNoLength, 0, 0, times}; }
  static Fault Chunked(int64_t drop_after = -1, int times = -1) { return {kChunked, drop_after, 0, times}; }
  static Fault Trickle(int64_t every_ms, int times = 1) { return {kTrickle, every_ms, 0, times}; }
  static Fault Partial(int64_t bytes, int times = 1) { return {kPartial, bytes, 0, times}; }
  static Fault WrongTotal(int64_t off_by, int times = 1) { return {kWrongTotal, off_by, 0, times}; }
  static Fault IgnoreIfRange(int times = -1) { return {kIgnoreIfRange, 0, 0, times}; }
  static Fault BadLength(std::string text, int times = -1) { return {kBadLength, 0, 0, times, std::move(text)}; }
  static Fault Hold(int times = 1) { return {kHold, 0, 0, times}; }
  static Fault Crawl(int64_t after_bytes, int64_t every_ms, int times = 1, int64_t step_bytes = 1) {
    return {kCrawl, after_bytes, 0, times, {}, every_ms, step_bytes};
  }
};

struct JournalEntry {
  std::string method;
  std::string path;   // percent-decoded, as the host sees it
  std::string query;  // raw, without '?'
  std::vector<std::pair<std::string, std::string>> headers;  // as parsed by the server
  std::string body;   // bytes as received
  std::vector<std::pair<std::string, std::string>> fields;   // query then form body, decoded
  std::map<std::string, std::string> decoded;  // fields the value decoder understood
  int status = 0;     // what the service answered (0 for a dropped or stalled answer)

  std::optional<std::string> Header(std::string_view name) const;
  std::optional<std::string> Field(std::string_view key) const;
};

struct Answer {
  int status = 200;
  std::string content_type = "text/html";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

using RouteHandler = std::function<Answer(const JournalEntry& request)>;
// Decodes one field value; nullopt when the value is not of our encoder.
using ValueDecoder = std::function<std::optional<std::string>(std::string_view key, std::string_view value)>;

class LocalService {
 public:
  // Starts at once on 127.0.0.1 and a free port (port 0), or the given port.
  // A client that takes no bytes for write_timeout_s seconds is dropped (the
  // library's 5 s by default; a benchmark whose clients stall on a busy disk
  // for longer gives more, since curl does not resume).
  explicit LocalService(std::filesystem::path catalogue = {}, uint16_t port = 0, int write_timeout_s = 5);
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  bool running() const;
  uint16_t port() const { return port_; }
  std::string BaseUrl() const;                 // "http://127.0.0.1:PORT"
  std::string Url(std::string_view path) const;  // BaseUrl() + path

  void SetCatalogue(std::filesystem::path catalogue);
  std::filesystem::path catalogue() const;

  // Routes: method "GET" or "POST" (a GET route also answers HEAD).
  void Route(std::string_view method, std::string_view path, RouteHandler handler);
  // A fixed answer to GET and POST of the path.
  void Page(std::string_view path, std::string body, std::string content_type = "text/html");

  void InjectFault(std::string_view path, Fault fault);
  void ClearFaults();
  void ReleaseStalls();

  void SetValueDecoder(ValueDecoder decoder);

  std::vector<JournalEntry> Journal() const;
  std::vector<JournalEntry> JournalFor(std::string_view path) const;  // any case
  void ClearJournal();
  // The bytes of answer bodies written to clients since the start (what
  // clients fetched; headers not counted).
  uint64_t BodyBytesSent() const;
  // Waits until the journal holds at least n requests of the path (entries
  // are recorded when a request arrives).
  bool WaitForRequests(std::string_view path, size_t n, int timeout_ms) const;

  // The host goes away as the nth request of the path arrives: that request
  // is answered as its fault says, every later connection is refused.
  void GoneAfter(std::string_view path, size_t n);

  // Refuses new connections, ends held answers and waits for the rest.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

// For a service run by hand on a folder of pages: the report pages the
// programs post to (the upgrade's usage statistics) answer "OK" where the
// folder holds no page of that name, so that a finished run is reported as
// it is to the maker's host.
void AcceptSuiteReports(LocalService& service);

// The decoder of the suite's encoder (libScrambit.so): a value it wrote
// becomes the original text (UTF-8). Every LocalService starts with it
// installed; SetValueDecoder replaces it.
ValueDecoder ScrambitValueDecoder();

// Writes a file of `size` bytes whose content depends on the offset (so a
// misplaced piece shows), creating its folders. Large files are written
// quickly in big pieces.
bool WritePatternFile(const std::filesystem::path& path, uint64_t size);
// The byte WritePatternFile puts at offset.
inline char PatternByte(uint64_t offset) {
  return static_cast<char>((offset * 131u + (offset >> 12) * 7u) & 0xff);
}

// The ETag the service sends with a catalogue file of this size and status
// (its size and modification time): a test writes the record of a download
// the service would continue.
std::string ServedETag(uint64_t size, const struct stat& st);

}  // namespace velor::testing
