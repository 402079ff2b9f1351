// The requests: the device-list address and its fetch against the local
// service, the login form of both modes, the watched pages.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/device/scrambit/ScrambitCodec.h"
#include "common/platform/text.h"
#include "common/service/VelorParser.h"
#include "contents/ContentsService.h"
#include "contents/tests/stockroom_fixture.h"

namespace velor::stockroom {
namespace {

using Service = StockroomTest;

// Turns the text from UTF-8 to CP949 before encoding it, so 김철수 goes in as six bytes, not nine.
// The result is dereferenced unchecked: build expected values before RemoveEncoder, as the tests
// here do.
std::string Coded(const std::string& utf8) { return *scrambit::Encode(text::Utf8ToCp949(utf8)); }

// Sets just these five fields. A test that depends on another one, such as device_count, has to
// set it on the returned record.
std::unique_ptr<ContentsMember> Member(int mode, const std::string& id, const std::string& password, int agent,
                                       int contents) {
  auto m = std::make_unique<ContentsMember>();
  m->mode = mode;
  m->user_id = id;
  m->password = password;
  m->agent_flag = agent;
  m->contents_type = contents;
  return m;
}

TEST_F(Service, TheDeviceListAddressIsExactAndEveryValueEncoded) {
  const auto plain = Member(1, "hong", "Pw0x", 1, 0);
  EXPECT_EQ(*NaviListUrl(*plain), service_->BaseUrl() + "/_menu/Datadeck/note/GetUserNaviList.asp?Type=" +
                                     Coded("V_SUITE") + "&userid=" + Coded("hong") + "&Pwd=Pw0x&AgentFlag=1");
  // A password (as the launcher hands it over) cannot add a field.
  const auto hostile = Member(1, "김철수", "a&AgentFlag=9 #", 0, 0);
  // In the password & becomes %26, the space %20 and # %23, while = stays as it is. The
  // AgentFlag=0 at the end is therefore the one real flag, taken from the member.
  EXPECT_EQ(*NaviListUrl(*hostile), service_->BaseUrl() + "/_menu/Datadeck/note/GetUserNaviList.asp?Type=" +
                                       Coded("V_SUITE") + "&userid=" + Coded("김철수") +
                                       "&Pwd=a%26AgentFlag=9%20%23&AgentFlag=0");
  // Type and userid both need the encoder, so without it there is no address at all rather than
  // one with plain values.
  RemoveEncoder();
  EXPECT_FALSE(NaviListUrl(*plain).has_value());
}

TEST_F(Service, TheDeviceListIsFetchedIntoTheParserAndCounted) {
  const std::string page = "/_menu/Datadeck/note/GetUserNaviList.asp";
  struct Case {
    const char* what;
    std::vector<NaviRow> rows;
    int status;
    int result;
    size_t devices;
  };
  // The middle row of the first case has a | in its name and an empty last value, which leaves
  // TSType out of the XML. The error case has a row too, but the handler sends HTML instead of it.
  const Case cases[] = {
      {"three devices", {{"QN-700", "12", "1", "p7", "2020-01-02", "1"}, {"내비|2", "3", "0", "x", "d", ""},
                         {"QN-500", "7", "1", "p5", "2019", "0"}}, 200, 1, 3},
      {"no device", {}, 200, 1, 0},
      {"host error", {{"QN-700", "12", "1", "p7", "d", "1"}}, 500, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service_->ClearJournal();
    // The handler refers to the case of this pass, so each pass sets its route again before it
    // fetches.
    service_->Route("GET", page, [&](const velor::testing::JournalEntry&) {
      velor::testing::Answer a;
      a.status = c.status;
      a.content_type = "text/xml; charset=euc-kr";
      a.body = c.status == 200 ? NaviListAnswer(c.rows) : "<html>error</html>";
      return a;
    });
    // Without this entry the two cases that expect no device would pass even if the old list were
    // kept. With it, a fetch that does not clear the list ends with one entry too many, also after
    // a host error.
    CVelorParser::GetInstance()->NaviList.push_back({});  // a list of an earlier fetch
    auto member = Member(1, "hong", "pw!", 1, 0);
    // 99 is a count no case yields: success must overwrite it, with 0 too, and a failed fetch must
    // leave it alone.
    member->device_count = 99;
    EXPECT_EQ(QueryNaviList(*member), c.result);
    EXPECT_EQ(member->device_count, c.result ? static_cast<int>(c.devices) : 99);
    const auto& list = CVelorParser::GetInstance()->NaviList;
    ASSERT_EQ(list.size(), c.devices);
    if (c.devices == 3) {
      EXPECT_EQ(list.front().Name, "QN-700");
      EXPECT_EQ(std::next(list.begin())->Name, "내비|2");
      // A missing TSType attribute reads as -1, which keeps it apart from a device that sends 0.
      EXPECT_EQ(std::next(list.begin())->TSType, -1);
      // The answer carries p5; the parser keeps product codes in upper case.
      EXPECT_EQ(list.back().ProductCode, "P5");
    }
    const auto hits = service_->JournalFor(page);
    // An assertion, because hits[0] is read next. It asks for at least one request, not exactly
    // one.
    ASSERT_GE(hits.size(), 1u);
    EXPECT_EQ(hits[0].decoded.at("Type"), "V_SUITE");
    EXPECT_EQ(hits[0].decoded.at("userid"), "hong");
    EXPECT_EQ(hits[0].Field("Pwd"), "pw!");
    EXPECT_EQ(hits[0].Field("AgentFlag"), "1");
  }
}

// The fetch reports 0, as for a host error, but before any request leaves: the journal of the
// service stays empty.
TEST_F(Service, WithoutTheEncoderNothingIsAsked) {
  RemoveEncoder();
  auto member = Member(1, "hong", "pw", 0, 0);
  EXPECT_EQ(QueryNaviList(*member), 0);
  EXPECT_TRUE(service_->Journal().empty());
}

TEST_F(Service, TheLoginFormOfEachMode) {
  struct Case {
    int mode;
    const char* password;
    const char* product;
    int type;
    const char* expected;  // with {U} for the coded id and {P} for the coded product code
  };
  // Mode 0 sends ContentsType and neither Type, ProductCode nor AgentFlag; modes 1 and 2 share one
  // form and differ in Flag. In the last row the & of the password becomes %26, so its Flag=0
  // stays inside the password and the form's own Flag is still 1.
  const Case cases[] = {
      {0, "Pw0x", "", 0, "UserID={U}&Password=Pw0x&Flag=0&ContentsType=1"},
      {1, "Pw0x", "QN700-01", 12, "UserID={U}&Password=Pw0x&Flag=1&Type=12&ProductCode={P}&AgentFlag=1"},
      {2, "Pw0x", "", 0, "UserID={U}&Password=Pw0x&Flag=2&Type=0&ProductCode={P}&AgentFlag=1"},
      {1, "a&Flag=0", "X", -4, "UserID={U}&Password=a%26Flag=0&Flag=1&Type=-4&ProductCode={P}&AgentFlag=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto member = Member(c.mode, "김철수", c.password, 1, 1);
    std::string expected = text::ReplaceAll(c.expected, "{U}", Coded("김철수"));
    expected = text::ReplaceAll(expected, "{P}", Coded(c.product));
    EXPECT_EQ(LoginBody(*member, c.product, c.type), expected);
  }
  RemoveEncoder();
  // Mode 0 has no product code to encode, yet the user id alone is enough to leave it without a
  // form.
  EXPECT_FALSE(LoginBody(*Member(0, "hong", "pw", 0, 1), "", 0).has_value());
}

TEST(WatchedPages, OnlyTheHostsOwnPagesAsWrittenAreWatched) {
  const std::string host = "http://127.0.0.1:8123";
  struct Case {
    std::string url;
    bool watched;
  };
  // Scheme, port and the case of the path all count: https, port 8124 or _menu in place of _Menu
  // each turn a match into a miss. A query after the page name does no harm.
  const Case cases[] = {
      {host + "/_Menu/Datadeck/Browser/contents/velormanager.html", true},
      {host + "/_Menu/Datadeck/Browser/contents/velormanager_new.asp?x=1", true},
      {host + "/_Menu/Datadeck/Browser/firmware/firmware_list.asp?Type=3", true},
      {host + "/_menu/Datadeck/note/VSLogin.asp", true},
      {host + "/_menu/Datadeck/Browser/contents/velormanager.html", false},  // case differs
      {host + "/_Menu/Datadeck/Browser/firmware/other.asp", false},
      {"http://127.0.0.1:8124/_menu/Datadeck/note/VSLogin.asp", false},
      {"https://127.0.0.1:8123/_menu/Datadeck/note/VSLogin.asp", false},
      {"about:blank", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsWatchedPage(c.url, host), c.watched) << c.url;
  // An empty host, as when none is configured, watches nothing, even where the path would match.
  EXPECT_FALSE(IsWatchedPage(host + "/_menu/Datadeck/note/VSLogin.asp", ""));
}

}  // namespace
}  // namespace velor::stockroom
