// The launcher's requests on the parser, the member pages and the web
// session, against the local service.
#include <gtest/gtest.h>

#include "common/platform/message_target.h"
#include "common/platform/profile.h"
#include "common/platform/text.h"
#include "common/service/SuiteSettings.h"
#include "common/service/VelorParser.h"
#include "launcher/LauncherContext.h"
#include "launcher/MemberDevices.h"
#include "launcher/MemberLogin.h"
#include "launcher/MemberPages.h"
#include "launcher/tests/launcher_fixture.h"

namespace velor::launcher {
namespace {

using velor::testing::Answer;
using velor::testing::Fault;
using velor::testing::JournalEntry;

// Gives each test a member session and the launcher context the requests work on.
// RequestUserNaviList takes just a product text; the user and password in its query come from what
// is prepared here, the member code from the settings.
class MemberRequests : public LauncherTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, because the lines below use the session and the encoder it
    // provides.
    LauncherTest::SetUp();
    window_ = std::make_shared<platform::RecordingTarget>();
    session_.user_id = "hong";
    session_.coded_user_id = Coded("hong");
    session_.coded_password = Coded("pw");
    context_ = CLauncherContext::GetInstance(window_, &session_);
    // A fatal failure in SetUp makes googletest skip the test body, so the tests may use context_
    // without checking it.
    ASSERT_NE(context_, nullptr);
  }
  std::shared_ptr<platform::RecordingTarget> window_;
  // Borrowed from GetInstance; the fixture does not delete it.
  CLauncherContext* context_ = nullptr;
};

// Four Navi entries of which two count: both named AUTOPC are left out. The "&amp;" in a product
// code must come back as a plain "&", and there are two InfoMsg texts to choose from.
constexpr const char* kNaviAnswer =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><UserType Type=\"2\"/>"
    "<Navi Name=\"AUTOPC\" ProductCode=\"pc\"/><Navi Name=\"QN-700\" ProductCode=\"ab&amp;c=1\"/>"
    "<Navi Name=\"AUTOPC\" ProductCode=\"pc2\"/><Navi Name=\"QN-800\" ProductCode=\"x\"/>"
    "<InfoMsg Name=\"1\" Msg=\"one\"/><InfoMsg Name=\"2\" Msg=\"둘\"/></Root>";

TEST_F(MemberRequests, DeviceListQueryCarriesEveryValueEncoded) {
  service_->Page(kUserNaviListPage, kNaviAnswer, "text/xml");
  LauncherSettings().SetMemberCode("M&42");
  ASSERT_EQ(RequestUserNaviList("ab&c=1"), 1);
  EXPECT_EQ(context_->member_device_count.load(), 2);
  // The first entry kept is QN-700, and its code "ab&amp;c=1" is unescaped and put into upper
  // case.
  EXPECT_EQ(context_->parser->NaviList.front().ProductCode, "AB&C=1");
  std::string msg;
  context_->parser->GetInfoMessage(msg);
  // Of the two InfoMsg elements, the text of the second is handed out.
  EXPECT_EQ(msg, "둘");

  auto hits = service_->JournalFor(kUserNaviListPage);
  ASSERT_EQ(hits.size(), 1u);
  const JournalEntry& q = hits[0];
  EXPECT_EQ(q.fields.size(), 6u) << q.query;  // no value added a field
  EXPECT_EQ(q.decoded.at("Type"), "V_SUITE");
  EXPECT_EQ(q.decoded.at("userid"), "hong");
  EXPECT_EQ(q.decoded.at("Pwd"), "pw");
  EXPECT_EQ(q.Field("AgentFlag"), "0");
  EXPECT_EQ(q.decoded.at("MemberCode"), "M&42");
  // The query carries the product text in the case it was passed in; upper case applies to the
  // codes read from the answer.
  EXPECT_EQ(q.decoded.at("ProductCode"), "ab&c=1");

  // A second answer replaces the list; an unreadable one keeps the count.
  ASSERT_EQ(RequestUserNaviList("ab&c=1"), 1);
  // Still 2 and not 4, so the entries of the second answer were not added to those of the first.
  EXPECT_EQ(context_->member_device_count.load(), 2);
  service_->InjectFault(kUserNaviListPage, Fault::Status(500));
  service_->Page(kUserNaviListPage, "not xml", "text/html");
  EXPECT_EQ(RequestUserNaviList("ab"), 0);
  // The call reports 0, yet the count from the last readable answer stays. A caller has to look at
  // the return value to know that the count is old.
  EXPECT_EQ(context_->member_device_count.load(), 2);
}

TEST_F(MemberRequests, NoRequestWithoutAWindowOrAnEncoder) {
  service_->Page(kUserNaviListPage, kNaviAnswer, "text/xml");
  context_->main_window = nullptr;
  EXPECT_EQ(RequestUserNaviList("ab"), 0);
  // The window is put back before the encoder goes, so that each refusal has one cause.
  context_->main_window = window_;
  RemoveEncoder();
  EXPECT_EQ(RequestUserNaviList("ab"), 0);
  // The page is set up and would have answered. An empty journal therefore means that both calls
  // gave up before sending.
  EXPECT_TRUE(service_->JournalFor(kUserNaviListPage).empty());
}

// Three elements give two devices. The third-party details that must not matter are the default
// namespace, the lower-case element name devicename and the empty ModelName marked nil.
TEST_F(MemberRequests, DashcamDevicesFromTheDeviceInformation) {
  // A data-contract answer: default namespace, one device twice (other case).
  const std::string answer =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<ArrayOfBlackBoxUpgradeDataContract xmlns=\"http://schemas.example.org/Velor.Services\" "
      "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<BlackBoxUpgradeDataContract><DeviceName>VD-100</DeviceName><ExistPage>Y</ExistPage>"
      "<FunctionDescriptionURL>http://x/f</FunctionDescriptionURL><ModelName>벨로르 X 100 PRO</ModelName>"
      "<Terminal_Id>T1</Terminal_Id><UpgradeDescriptionURL>http://x/u</UpgradeDescriptionURL><Other>o</Other>"
      "</BlackBoxUpgradeDataContract>"
      "<BlackBoxUpgradeDataContract><devicename>vd-100</devicename><ModelName>second</ModelName>"
      "</BlackBoxUpgradeDataContract>"
      "<BlackBoxUpgradeDataContract><DeviceName>VD-200</DeviceName><ModelName i:nil=\"true\"/>"
      "</BlackBoxUpgradeDataContract></ArrayOfBlackBoxUpgradeDataContract>";
  service_->Page(kDashcamDeviceInfoPage, answer, "application/xml; charset=utf-8");
  ASSERT_EQ(LoadMemberDashcams("홍 길동&x=1"), 1);
  // LoadMemberDashcams returns success or failure; the devices themselves land in the parser's
  // shared instance.
  CVelorParser* parser = CVelorParser::GetInstance();
  ASSERT_EQ(parser->DashcamDeviceList.size(), 2u);
  // A reference into the list. The next load replaces the entries, so it has to be read before
  // LoadMemberDashcams is called again further down.
  const _BLACKBOXLIST& first = parser->DashcamDeviceList.front();
  EXPECT_EQ(first.DeviceName, "VD-100");
  EXPECT_EQ(first.Terminal_Id, "T1");
  EXPECT_EQ(first.FunctionDescriptionURL, "http://x/f");
  EXPECT_EQ(first.UpgradeDescriptionURL, "http://x/u");
  EXPECT_EQ(first.ExistPage, "Y");
  // The leading word is dropped and the blanks become underscores: "벨로르 X 100 PRO" gives
  // "X_100_PRO". It also shows that the first of the two VD-100 entries wins, since the other
  // one's model is "second".
  EXPECT_EQ(first.ModelName, "X_100_PRO");
  EXPECT_EQ(parser->DashcamDeviceList.back().DeviceName, "VD-200");
  // The lookup ignores case, in the same way as the removal of duplicates.
  EXPECT_EQ(parser->HasDashcamDevice("vd-200"), 1);
  EXPECT_EQ(parser->HasDashcamDevice("VD-300"), 0);
  auto hits = service_->JournalFor(kDashcamDeviceInfoPage);
  ASSERT_EQ(hits.size(), 1u);
  // The id contains "&x=1" and still arrives as one field, so it was escaped on its way into the
  // query.
  EXPECT_EQ(hits[0].fields.size(), 1u);
  EXPECT_EQ(hits[0].Field("UserID"), text::Utf8ToCp949("홍 길동&x=1"));  // bytes as sent

  // An unreadable answer leaves the list empty.
  service_->InjectFault(kDashcamDeviceInfoPage, Fault::Status(500));
  EXPECT_EQ(LoadMemberDashcams("hong"), 0);
  // A failed load drops the two devices of the load before, unlike the device list request, which
  // keeps its count.
  EXPECT_TRUE(parser->DashcamDeviceList.empty());
}

// BuildMemberPageUrl wraps a page of the service in the sign-on address when the web session is
// exactly "True"; "true", "false" and an empty value return the target as it came. The edit page
// is the exception: it goes to its own login address with the user id and without a ticket.
TEST_F(MemberRequests, SignOnAddresses) {
  const std::string base = service_->BaseUrl();
  const std::string port = std::to_string(service_->port());
  struct Case {
    const char* web_session;
    std::string target;
    bool secure;
    std::string expected;
  };
  // The ticket "T&K=?" becomes "T%26K=%3f": "&" and "?" are escaped with lower-case digits, "="
  // stays. The moveTo value follows the same rule, after the service's base address has been cut
  // off it.
  const std::string sso = base + kSignOnPath + "?ticket=T%26K=%3f&moveTo=";
  const Case cases[] = {
      {"True", MemberHomeUrl(), false, sso + "/Members&isSecure=false"},
      {"True", HomePageUrl(), false, sso + "/&isSecure=false"},
      {"True", base + "/shop/list.asp?a=1&b=2", true, sso + "/shop/list.asp%3fa=1%26b=2&isSecure=true"},
      {"True", EditMemberUrl(), true,
       "http://127.0.0.1:" + port + "/Account/ShowEditLogin?ismanager=y&id=hong%26moveTo=x"},
      {"true", MemberHomeUrl(), false, MemberHomeUrl()},
      {"false", MemberHomeUrl(), false, MemberHomeUrl()},
      {"", EditMemberUrl(), true, EditMemberUrl()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.web_session) + " " + c.target);
    CMemberSession s;
    s.web_session = c.web_session;
    s.ticket = "T&K=?";
    // An id that contains a parameter. In the edit address its "&" has to appear as "%26", or the
    // id would add a moveTo of its own.
    s.user_id = "hong&moveTo=x";
    // The secure flag ends up in the isSecure parameter of the sign-on address. It does not turn
    // the address into https, as the edit page row shows.
    EXPECT_EQ(BuildMemberPageUrl(c.target, c.secure, s), c.expected);
  }
  EXPECT_EQ(JoinMemberUrl(), base + "/?f=W0010");
}

// Stands in for the browser. Addresses are kept in the order they were opened, Open reports
// success for each, and the browser member decides what HasDefaultBrowser says.
class RecordingOpener : public IPageOpener {
 public:
  bool browser = true;
  std::vector<std::string> opened;
  bool HasDefaultBrowser() override { return browser; }
  bool Open(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
};

TEST_F(MemberRequests, PagesOpenThroughTheSignOnOnlyWhereTheyShould) {
  RecordingOpener opener;
  session_.web_session = "True";
  session_.ticket = "TK";
  OpenMemberHome(session_, opener);
  OpenEditMember(session_, opener);
  OpenJoinMember(opener);
  ASSERT_EQ(opener.opened.size(), 3u);
  EXPECT_NE(opener.opened[0].find("/Members/Gate/LoginWithTicket?ticket=TK&moveTo=/Members&isSecure=false"),
            std::string::npos);
  EXPECT_NE(opener.opened[1].find("/Account/ShowEditLogin?ismanager=y&id=hong"), std::string::npos);
  // Joining is for people without a membership, so the address must not carry the ticket, although
  // the session holds one at this point.
  EXPECT_EQ(opener.opened[2].find("ticket"), std::string::npos);
  // The home page opens only with a default browser.
  opener.browser = false;
  EXPECT_FALSE(OpenHomePage(session_, opener));
  // Still three: without a default browser the call returns false and Open is not reached.
  EXPECT_EQ(opener.opened.size(), 3u);
  opener.browser = true;
  EXPECT_TRUE(OpenHomePage(session_, opener));
  ASSERT_EQ(opener.opened.size(), 4u);
  // "?code=manager" belongs to the target page. Inside moveTo its "?" is escaped, so that the
  // sign-on page does not take code for one of its own parameters.
  EXPECT_EQ(opener.opened[3], service_->BaseUrl() + kSignOnPath + "?ticket=TK&moveTo=/%3fcode=manager&isSecure=false");
  // Without a web session the root itself.
  session_.web_session = "false";
  EXPECT_TRUE(OpenHomePage(session_, opener));
  EXPECT_EQ(opener.opened.back(), HomePageUrl() + "?code=manager");
}

// Any readable status ends the web session and empties session_field10, even "False". The ticket
// is dropped on exactly "True"; with "true" it stays. Without an answer the call returns 0 and the
// session keeps all three values.
TEST_F(MemberRequests, EndingTheWebSession) {
  struct Case {
    const char* name;
    std::optional<std::string> status;  // nullopt: no answer
    int result;
    std::string web, field10, ticket;
  };
  const Case cases[] = {
      {"True", "True", 1, "false", "", ""},
      {"true", "true", 1, "false", "", "T&K"},
      {"False", "False", 1, "false", "", "T&K"},
      {"no answer", std::nullopt, 0, "True", "F10", "T&K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last row injects a fault and each row counts its requests, so faults and journal are
    // cleared before a row begins.
    service_->ClearFaults();
    service_->ClearJournal();
    if (c.status)
      service_->Page(kSessionEndPath, "<?xml version=\"1.0\"?><result><status>" + *c.status + "</status></result>",
                     "text/xml");
    else
      service_->InjectFault(kSessionEndPath, Fault::Status(404));
    CMemberSession s;
    s.web_session = "True";
    s.session_field10 = "F10";
    s.ticket = "T&K";
    EXPECT_EQ(EndWebSession(s), c.result);
    EXPECT_EQ(s.web_session, c.web);
    EXPECT_EQ(s.session_field10, c.field10);
    EXPECT_EQ(s.ticket, c.ticket);
    auto hits = service_->JournalFor(kSessionEndPath);
    // One request per call, also in the row that gets a 404: a failure is not tried again.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Field("ticket"), "T&K");
    // The ticket's "&" is escaped and doesn't split off a second field.
    EXPECT_EQ(hits[0].fields.size(), 1u);
  }
}

TEST_F(MemberRequests, LogoutResetsTheMemberData) {
  service_->Page(kSessionEndPath, "<status>True</status>", "text/xml");
  CSuiteSettings& settings = LauncherSettings();
  settings.SaveLoginId("saved-id", 1);
  settings.SavePassword(Coded("saved"), 1);
  // A mark other than "1.0" makes the order inside the reset visible. The settings tests show that
  // a saved login read under "2.0" comes back empty and is wiped, so a reset that read before
  // restoring the mark would leave user_id empty.
  settings.SetIniVersion("0.9");
  platform::profile::WriteString(SettingsFile(), "Product", "ProductCount", "1");
  platform::profile::WriteString(SettingsFile(), "Product", "MyProdcut_0", "A|1|A|d|0");
  settings.LoadProducts();
  context_->member_device_count = 3;
  // Blank entries are enough here, because the checks below ask whether the lists are empty.
  context_->parser->NaviList.emplace_back();
  context_->parser->DashcamDeviceList.emplace_back();
  session_.logged_in = 1;
  session_.agent = 1;
  session_.chosen_device = 2;
  session_.web_session = "True";
  session_.ticket = "TK";
  ResetLoginData(settings, session_, *context_->parser, true, true);
  EXPECT_EQ(session_.logged_in, 0);
  // "No device chosen" is -1, not 0.
  EXPECT_EQ(session_.chosen_device, -1);
  EXPECT_EQ(session_.agent, 0);
  EXPECT_EQ(session_.user_id, "saved-id");  // VERSION is "1.0" again first
  EXPECT_EQ(session_.password, Coded("saved"));
  EXPECT_EQ(settings.GetIniVersion(), "1.0");
  EXPECT_TRUE(settings.products().empty());
  // Find tells a missing key from an empty one: the product count is removed from the file, not
  // just emptied.
  EXPECT_FALSE(platform::profile::Find(SettingsFile(), "Product", "ProductCount"));
  EXPECT_TRUE(context_->parser->NaviList.empty());
  EXPECT_TRUE(context_->parser->DashcamDeviceList.empty());
  EXPECT_EQ(context_->member_device_count.load(), 0);
  EXPECT_EQ(session_.web_session, "false");
  // The same end state as the "True" row of the test above, so the reset also ends the web session
  // at the service.
  EXPECT_EQ(session_.ticket, "");
}

TEST_F(MemberRequests, AReservationAsksBeforeLogout) {
  CSuiteSettings& settings = LauncherSettings();
  // Reservations must be switched on here, or the entry written below would not count as pending.
  platform::profile::WriteString(SettingsFile(), "APPOINTMENT", "bAppointment", "1");
  // A pending entry needs a date still to come, a device, this state and the member's coded id.
  // The year 2999 keeps the date from falling due.
  for (const auto& [k, v] : std::vector<std::pair<const char*, std::string>>{
           {"Date_0", "2999-01-01-PM-1-00"}, {"Device_0", "QN"}, {"State_0", "예약"}, {"User_0", Coded("hong")}})
    platform::profile::WriteString(SettingsFile(), "HISTORY", k, v);
  // The reply has to be set before the call that shows the box.
  boxes_->Answer(kMbResultNo);
  EXPECT_EQ(ConfirmReservedDownload(settings, session_), 2);
  boxes_->Answer(kMbResultOk);
  // A result of 2 holds the logout back, 0 lets it go on. The same 0 comes back when there was
  // nothing to ask.
  EXPECT_EQ(ConfirmReservedDownload(settings, session_), 0);
  ASSERT_EQ(boxes_->Questions().size(), 2u);
  EXPECT_EQ(boxes_->Questions()[0].kind, kMbYesNo);
  EXPECT_EQ(boxes_->Questions()[0].text, kReservationText);
  session_.user_id = "kim";
  EXPECT_EQ(ConfirmReservedDownload(settings, session_), 0);
  // The count has not moved: the entry belongs to "hong", so "kim" isn't asked about it.
  EXPECT_EQ(boxes_->Questions().size(), 2u);
}

}  // namespace
}  // namespace velor::launcher
