/*
 * Tests the HTTP client against a service running in the same process, which serves files from a
 * temporary folder, can be told to misbehave and keeps a journal of requests. Most tests go
 * through the fixture: Get cracks the address, connects, opens and sends, and ReadAll then drains
 * the body. Files are filled with a pattern that depends on the offset, so a body can be checked
 * for the right bytes at the right place. The client reports trouble in separate ways, as an error
 * from Send or Read, as a status code, or through Truncated and BodyComplete, and the tests keep
 * these apart.
 */
#include "common/platform/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"

namespace velor::platform::http {
namespace {

using velor::testing::Fault;
using velor::testing::LocalService;
using velor::testing::TempDir;

// When ok is false the address must be refused and the remaining fields are not looked at.
struct CrackCase {
  const char* url;
  bool ok;
  const char* host;
  uint16_t port;
  const char* path;
  bool secure;
};

TEST(CrackUrl, SplitsSchemeHostPortAndPath) {
  // A missing port becomes 80 or 443 by scheme, and a query without a path gets a slash in front,
  // so "?q" becomes "/?q". The scheme is matched in any case while the host keeps its spelling, a
  // user name is dropped and IPv6 brackets stay. Refused are other or missing schemes, an empty
  // host, port 0, ports above 65535 and ports with stray letters.
  const CrackCase cases[] = {
      {"http://host", true, "host", 80, "/", false},
      {"http://host/", true, "host", 80, "/", false},
      {"https://host/a/b.asp?x=1", true, "host", 443, "/a/b.asp?x=1", true},
      {"HTTP://Host:8080/x", true, "Host", 8080, "/x", false},
      {"http://host?q", true, "host", 80, "/?q", false},
      {"http://user@host:81/", true, "host", 81, "/", false},
      {"http://[::1]:90/p", true, "[::1]", 90, "/p", false},
      {"ftp://host/x", false, "", 0, "", false},
      {"host/x", false, "", 0, "", false},
      {"http://:80/x", false, "", 0, "", false},
      {"http://host:0/", false, "", 0, "", false},
      {"http://host:70000/", false, "", 0, "", false},
      {"http://host:8x/", false, "", 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parts = CrackUrl(c.url);
    ASSERT_EQ(parts.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->object_path, c.path);
    EXPECT_EQ(parts->secure, c.secure);
  }
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::WritePatternFile(dir / "Pkg/File.bin", kSize));
    ASSERT_TRUE(service.running());
  }

  // Opens and sends a request; the error of the send in *err.
  std::unique_ptr<Request> Get(const std::string& path, uint32_t* err, std::string_view headers = {},
                               std::string_view verb = "GET", std::string_view body = {}) {
    auto parts = CrackUrl(service.Url(path));
    // Held in the fixture so that the connection is still there while the caller reads the
    // returned request. Another Get replaces it and destroys the earlier connection.
    conn = session.Connect(parts->host, parts->port, parts->secure);
    auto req = conn->OpenRequest(verb, parts->object_path);
    *err = req->Send(headers, body);
    return req;
  }

  // No error and zero bytes mean the end of the body. After an error the bytes gathered so far are
  // still returned, which the time-out tests rely on.
  static std::string ReadAll(Request& req, uint32_t* err) {
    std::string out;
    char buf[16384];
    for (;;) {
      size_t got = 0;
      *err = req.Read(buf, sizeof buf, &got);
      if (*err || got == 0) return out;
      out.append(buf, got);
    }
  }

  // Builds the bytes the served file has from offset `from` on, so a range that starts at the
  // wrong place does not compare equal.
  static std::string Pattern(uint64_t from, uint64_t n) {
    std::string s;
    for (uint64_t i = 0; i < n; ++i) s.push_back(testing::PatternByte(from + i));
    return s;
  }

  // Far larger than the 16384-byte read buffer, so a whole body takes at least 19 reads.
  static constexpr uint64_t kSize = 300000;
  // The order matters: the service is built from the folder's path, and the connection, declared
  // last, is destroyed before its session and the service.
  TempDir dir;
  LocalService service{dir.path()};
  Session session{"test-agent"};
  std::unique_ptr<Connection> conn;
};

TEST_F(HttpTest, GetsAFileWhosePathDiffersInCase) {
  uint32_t err = 0;
  auto req = Get("/pkg/FILE.BIN", &err);
  ASSERT_EQ(err, 0u);
  uint32_t status = 0;
  ASSERT_EQ(req->QueryStatusCode(&status), 0u);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(req->ContentLength(), static_cast<int64_t>(kSize));
  std::string body = ReadAll(*req, &err);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(body, Pattern(0, kSize));
  EXPECT_FALSE(req->Truncated());
}

TEST_F(HttpTest, RangeGives206WithContentRange) {
  uint32_t err = 0;
  auto req = Get("/Pkg/File.bin", &err, "Range: bytes=100000-\r\n");
  ASSERT_EQ(err, 0u);
  uint32_t status = 0;
  req->QueryStatusCode(&status);
  EXPECT_EQ(status, 206u);
  // An open range runs to the last byte, 299999, which makes 200000 bytes. The header is asked for
  // in lower case to show that its name is matched without regard to case.
  EXPECT_EQ(req->QueryHeader("content-range"), "bytes 100000-299999/300000");
  EXPECT_EQ(ReadAll(*req, &err), Pattern(100000, kSize - 100000));
  EXPECT_EQ(service.JournalFor("/Pkg/File.bin").at(0).Header("Range"), "bytes=100000-");
}

TEST_F(HttpTest, BodyFaultsShowInWhatIsRead) {
  struct Case {
    const char* name;
    Fault fault;
    const char* headers;
    uint64_t expect_bytes;
    bool truncated;
    std::optional<int64_t> length;
    uint32_t status;
    bool complete;  // known to be whole
  };
  // A promised length shows a cut: 70000 of 300000 bytes, or 300000 of 300005. Without a length or
  // chunks the closing connection ends the body, so it is neither known to be cut nor known to be
  // whole. In chunked form the last chunk settles it. An ignored range comes back as 200 with the
  // file from byte 0, so a caller that resumes must look at the status.
  const Case cases[] = {
      {"drop", Fault::DropAfter(70000), "", 70000, true, kSize, 200, false},
      {"wrong length", Fault::WrongLength(5), "", kSize, true, kSize + 5, 200, false},
      {"no length", Fault::NoLength(), "", kSize, false, std::nullopt, 200, false},
      {"range ignored", Fault::IgnoreRange(), "Range: bytes=100-\r\n", kSize, false, kSize, 200, true},
      {"chunked", Fault::Chunked(), "", kSize, false, std::nullopt, 200, true},
      {"chunks cut", Fault::Chunked(70000), "", 70000, true, std::nullopt, 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults stay with the service, so the one from the previous case has to go first.
    service.ClearFaults();
    service.InjectFault("/pkg/file.bin", c.fault);
    uint32_t err = 0;
    auto req = Get("/Pkg/File.bin", &err, c.headers);
    ASSERT_EQ(err, 0u);
    uint32_t status = 0;
    req->QueryStatusCode(&status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(req->ContentLength(), c.length);
    std::string body = ReadAll(*req, &err);
    // A cut body is no read error. A caller that looks at the error alone would take 70000 bytes
    // for the whole file.
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(body, Pattern(0, c.expect_bytes));
    EXPECT_EQ(req->Truncated(), c.truncated);
    EXPECT_EQ(req->BodyComplete(), c.complete);
  }
}

// A byte now and then, each in time for the receive time-out: the low-speed
// limit, on by default, ends the transfer.
TEST_F(HttpTest, TrickleEndsAtTheLowSpeedLimit) {
  session.options().receive_timeout_ms = 1500;
  service.InjectFault("/pkg/file.bin", Fault::Trickle(250));
  uint32_t err = 0;
  auto req = Get("/pkg/file.bin", &err);
  ASSERT_EQ(err, 0u);
  const auto start = std::chrono::steady_clock::now();
  std::string body = ReadAll(*req, &err);
  EXPECT_EQ(err, ERROR_INTERNET_TIMEOUT);
  // The size and time limits together show that the transfer was given up early; at this pace the
  // 300000 bytes would take far longer than ten seconds.
  EXPECT_LT(body.size(), 100u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(HttpTest, StatusFaultsAndMissingFiles) {
  const std::pair<const char*, int> cases[] = {{"/pkg/file.bin", 401}, {"/pkg/file.bin", 403},
                                               {"/pkg/file.bin", 500}, {"/nothing.bin", 404}};
  for (const auto& [path, code] : cases) {
    service.ClearFaults();
    // The missing file needs no fault: its 404 comes from the service's own lookup.
    if (std::string(path) != "/nothing.bin") service.InjectFault(path, Fault::Status(code));
    uint32_t err = 0;
    auto req = Get(path, &err);
    // An HTTP error status is an answer like any other, so Send succeeds and the caller has to ask
    // for the status.
    ASSERT_EQ(err, 0u);
    uint32_t status = 0;
    req->QueryStatusCode(&status);
    EXPECT_EQ(status, static_cast<uint32_t>(code));
  }
}

// The catalogue's pages reach a browser as pages and take the form posts
// sent to them; the by-hand service takes the upgrade's usage report.
TEST_F(HttpTest, CataloguePagesAnswerWithTheirTypeAndTakePosts) {
  const std::string page = "<html><body>\xEA\xB4\x91\xEA\xB3\xA0</body></html>";  // Korean, UTF-8
  const std::string answer = "<?xml version=\"1.0\" encoding=\"euc-kr\"?><VerList/>";
  dir.Write("_Menu/Note/AutoPopUpManager.asp", page);
  // The byte order mark and the line break before the XML declaration must not hide that this is
  // XML.
  dir.Write("_Menu/Note/GetVerList.asp", "\xEF\xBB\xBF\r\n" + answer);
  dir.Write("_Menu/Note/cp949.asp", "<html>\xB1\xA4\xB0\xED</html>");  // declares nothing: no charset
  dir.Write("list.xml", answer);
  // The .asp pages share an extension yet get different types, so the type comes from the content.
  const struct {
    const char* path;
    const char* verb;
    const char* type;
  } cases[] = {{"/_menu/note/autopopupmanager.asp", "GET", "text/html; charset=utf-8"},
               {"/_Menu/Note/AutoPopUpManager.asp", "POST", "text/html; charset=utf-8"},
               {"/_Menu/Note/GetVerList.asp", "GET", "text/xml"},
               {"/_Menu/Note/GetVerList.asp", "POST", "text/xml"},
               {"/_Menu/Note/cp949.asp", "GET", "text/html"},
               {"/list.xml", "GET", "text/xml"},
               {"/pkg/file.bin", "GET", "application/octet-stream"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.path);
    uint32_t err = 0;
    auto req = Get(c.path, &err, "Content-Type: application/x-www-form-urlencoded\r\n", c.verb, "a=1");
    ASSERT_EQ(err, 0u);
    uint32_t status = 0;
    req->QueryStatusCode(&status);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(req->QueryHeader("content-type"), c.type);
  }
  // The last entry is the POST, since the table sends the GET for this page before it.
  EXPECT_EQ(service.JournalFor("/_Menu/Note/GetVerList.asp").back().Field("a"), "1");

  // The usage report: accepted by the by-hand service, unless the folder
  // holds a page of that name.
  const std::string report = "/_menu/Datadeck/note/SetStati.asp";
  uint32_t err = 0;
  uint32_t status = 0;
  Get(report, &err, "Content-Type: application/x-www-form-urlencoded\r\n", "POST", "RCode=0")
      ->QueryStatusCode(&status);
  // Before the by-hand service is set up, a report to a page that does not exist is an ordinary
  // missing file.
  EXPECT_EQ(status, 404u);
  testing::AcceptSuiteReports(service);
  auto req = Get(report, &err, "Content-Type: application/x-www-form-urlencoded\r\n", "POST", "RCode=0");
  req->QueryStatusCode(&status);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(ReadAll(*req, &err), "OK");
  dir.Write("_Menu/DATADECK/note/SetStati.asp", "THANKS");
  // A second service on the same folder, which now holds a page of that name: the page's text must
  // win over the built-in "OK". Get cannot be used here, as it addresses the fixture's service.
  LocalService own(dir.path());
  testing::AcceptSuiteReports(own);
  auto parts = CrackUrl(own.Url(report));
  conn = session.Connect(parts->host, parts->port, false);
  auto mine = conn->OpenRequest("POST", parts->object_path);
  ASSERT_EQ(mine->Send({}, "RCode=0"), 0u);
  EXPECT_EQ(ReadAll(*mine, &err), "THANKS");
}

// A service asked for a port that another one holds does not start: two
// services on one port would split the requests between them.
TEST_F(HttpTest, ALocalServiceTakesItsPortAlone) {
  LocalService second(service.catalogue(), service.port());
  EXPECT_FALSE(second.running());
  // A service that did not start reports port 0 and not the port it was asked for.
  EXPECT_EQ(second.port(), 0);
  // Every request still reaches the first one.
  for (int i = 0; i < 8; ++i) {
    uint32_t err = 0;
    uint32_t status = 0;
    Get("/pkg/file.bin", &err)->QueryStatusCode(&status);
    EXPECT_EQ(status, 200u);
  }
  // If a second listener shared the port, some of the eight requests could go to it and be missing
  // from this journal.
  EXPECT_EQ(service.JournalFor("/pkg/file.bin").size(), 8u);
}

TEST_F(HttpTest, StallBeforeTheAnswerTimesOut) {
  session.options().receive_timeout_ms = 300;
  service.InjectFault("/pkg/file.bin", Fault::Stall());
  uint32_t err = 0;
  auto req = Get("/pkg/file.bin", &err);
  // Nothing of the answer arrives, so the time-out shows in Send and there is no body to read.
  EXPECT_EQ(err, ERROR_INTERNET_TIMEOUT);
  service.ReleaseStalls();
}

TEST_F(HttpTest, StallInTheBodyTimesOutTheRead) {
  // Long enough for a loaded machine (sanitizer passes) to answer in time.
  session.options().receive_timeout_ms = 1500;
  service.InjectFault("/pkg/file.bin", Fault::Stall(50000));
  uint32_t err = 0;
  auto req = Get("/pkg/file.bin", &err);
  ASSERT_EQ(err, 0u);
  std::string body = ReadAll(*req, &err);
  EXPECT_EQ(err, ERROR_INTERNET_TIMEOUT);
  // What arrived before the stall is handed over in full; the time-out does not discard it.
  EXPECT_EQ(body, Pattern(0, 50000));
  service.ReleaseStalls();
}

TEST_F(HttpTest, CancelFromAnotherThreadEndsABlockedSend) {
  service.InjectFault("/pkg/file.bin", Fault::Stall());
  auto canceller = session.canceller();
  std::thread ui([&] {
    // Waits until the request has reached the service, so the cancel meets a Send that is already
    // blocked and not one that has yet to begin.
    service.WaitForRequests("/pkg/file.bin", 1, 5000);
    canceller->Cancel();
  });
  uint32_t err = 0;
  auto req = Get("/pkg/file.bin", &err);
  ui.join();
  EXPECT_EQ(err, ERROR_INTERNET_OPERATION_CANCELLED);
  uint32_t status = 0;
  // The cancelled request got no answer, so asking for its status has to fail as well.
  EXPECT_NE(req->QueryStatusCode(&status), 0u);
  service.ReleaseStalls();
}

TEST_F(HttpTest, ClosedPortCannotConnect) {
  // Read before Stop, since the connection below needs the number the service was listening on.
  uint16_t port = service.port();
  service.Stop();
  auto c = session.Connect("127.0.0.1", port, false);
  auto req = c->OpenRequest("GET", "/pkg/file.bin");
  // Connect and OpenRequest still hand out objects; the refused connection shows first in Send.
  EXPECT_EQ(req->Send(), ERROR_INTERNET_CANNOT_CONNECT);
}

TEST_F(HttpTest, PostSendsExactBodyAndHeadersInOrder) {
  // The same two bytes appear once escaped and once raw. The client must send the body as it is,
  // neither escaping nor decoding it: 13 bytes.
  std::string body = "a=%C7%D1&b=\xC7\xD1";
  uint32_t err = 0;
  auto parts = CrackUrl(service.Url("/form.asp"));
  conn = session.Connect(parts->host, parts->port, false);
  auto req = conn->OpenRequest("POST", parts->object_path);
  EXPECT_EQ(req->AddHeaders("Accept: text/*\r\nUser-Agent: Vomel\r\n"), 2);
  // AddHeaders returns how many headers it took. "accept" is already there in another spelling and
  // is skipped, so only Content-Length counts and the result is 1.
  EXPECT_EQ(req->AddHeaders("accept: other\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), 1);
  service.Page("/form.asp", "ok", "text/plain");
  err = req->Send({}, body);
  ASSERT_EQ(err, 0u);
  std::string head = req->RequestHeadersSent();
  size_t accept = head.find("Accept: text/*\r\n");
  size_t agent = head.find("User-Agent: Vomel\r\n");
  size_t length = head.find("Content-Length: " + std::to_string(body.size()) + "\r\n");
  ASSERT_NE(accept, std::string::npos) << head;
  ASSERT_NE(agent, std::string::npos) << head;
  ASSERT_NE(length, std::string::npos) << head;
  // The headers must go out in the order they were added, across both AddHeaders calls.
  EXPECT_LT(accept, agent);
  EXPECT_LT(agent, length);
  EXPECT_EQ(ReadAll(*req, &err), "ok");
  auto hits = service.JournalFor("/form.asp");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].method, "POST");
  EXPECT_EQ(hits[0].body, body);
  EXPECT_EQ(hits[0].Header("User-Agent"), "Vomel");
}

TEST_F(HttpTest, JournalDecodesFieldsWithTheInstalledDecoder) {
  // Returning nullopt means the decoder has nothing to say about a field, which then has no entry
  // in `decoded`.
  service.SetValueDecoder([](std::string_view key, std::string_view value) -> std::optional<std::string> {
    if (key != "PW") return std::nullopt;
    return "plain:" + std::string(value);
  });
  service.Page("/login.asp", "ok");
  uint32_t err = 0;
  // Fields come from the query as well as from the form body, so id and PW are both found in one
  // journal entry.
  auto req = Get("/login.asp?id=%C7%D1+a", &err, "Content-Type: application/x-www-form-urlencoded\r\n", "POST",
                 "PW=x%2by&n=1");
  ASSERT_EQ(err, 0u);
  auto hits = service.JournalFor("/login.asp");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].query, "id=%C7%D1+a");
  EXPECT_EQ(hits[0].Field("id"), "\xC7\xD1 a");  // bytes as sent: CP949 stays CP949
  // Field gives the value after URL decoding, where %2b becomes "+". The decoder was handed that
  // same text, hence "plain:x+y", and its result is kept beside the field without replacing it.
  EXPECT_EQ(hits[0].Field("PW"), "x+y");
  EXPECT_EQ(hits[0].decoded.size(), 1u);
  EXPECT_EQ(hits[0].decoded.at("PW"), "plain:x+y");
}

}  // namespace
}  // namespace velor::platform::http
