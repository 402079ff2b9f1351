// The member device list, the firmware check and the usage statistics
// against the local service: the exact queries and forms on the wire.
#include "common/device/ServerIFManger.h"

#include <gtest/gtest.h>

#include "common/device/scrambit/ScrambitCodec.h"
#include "common/device/tests/device_fixture.h"
#include "common/platform/text.h"
#include "common/service/QUSProcess.h"
#include "common/service/ServerTable.h"
#include "common/service/VelorParser.h"
#include "tests/support/local_service.h"
#include "tests/support/wait_scale.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;

// Holds a single record, so a test can take the front of NaviList and expect QN-700.
constexpr std::string_view kNaviAnswer = R"(<?xml version="1.0" encoding="UTF-8"?>
<NaviList><Navi Name="QN 700" Code="C-01" ProductCode="QN-700" ServerType="2" TSType="1"/></NaviList>)";
constexpr std::string_view kFirmwareAnswer = R"(<?xml version="1.0" encoding="UTF-8"?>
<Firmware><Version pdatype="QN700" path="/fw/qn700.bin" Version="1.2" yn="0"/></Firmware>)";

// The value of our encoder for a text, as it appears in a query.
std::string Coded(const std::string& utf8) { return *scrambit::Encode(text::Utf8ToCp949(utf8)); }

// Puts three pages on a local service and names it as the web host, so the calls under test go
// over HTTP and can be read back from the journal. The password holds '@', '&' and '=' to show how
// special characters travel.
class ServiceCallsTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The file has to be written before the reload, because the service's address is known only at
    // run time.
    dir_.Write("program/servers.ini", "[Servers]\r\nWebHost=" + service_.BaseUrl() + "\r\n");
    ServerTable::ReloadForTesting();
    CUserInfo* user = CUserInfo::GetInstance();
    user->user_id = "kim";
    user->password = "p@ss&x=1";
    user->member_code = "M01";
    user->agent_flag = 1;
    service_.Page(kUserNaviListPage, std::string(kNaviAnswer), "text/xml");
    service_.Page(kCheckFirmwarePage, std::string(kFirmwareAnswer), "text/xml");
    service_.Page(kStatisticsPage, "OK", "text/html");
  }
  void TearDown() override {
    DeviceTest::TearDown();
    ServerTable::ReloadForTesting();
  }
  CAppState& State() { return *CAppState::GetInstance(); }

  // Runs the statistics post and waits until every started post was reported.
  StatisticsPosts Post(const StatisticsSetup& setup, const StatisticsRun& run) {
    StatisticsPosts posts = PostUsageStatistics(setup, run);
    // The number of messages to wait for follows from the posts that were started: 1 for the run
    // alone, 2 with the dashcam form. If none was started, n is 0 and the condition holds at once.
    const size_t n = (posts.run ? 1 : 0) + (posts.dashcam_app ? 1 : 0);
    // An EXPECT is used because the fatal ASSERT form cannot stand in a function that returns a
    // value.
    EXPECT_TRUE(owner_->WaitFor([n](const auto& ms) { return ms.size() >= n; }, velor::testing::WaitCeilingMs(20000)));
    return posts;
  }

  LocalService service_;
  std::shared_ptr<platform::RecordingTarget> owner_ = std::make_shared<platform::RecordingTarget>();
};

TEST_F(ServiceCallsTest, UserNaviListQueryOnTheWire) {
  ASSERT_EQ(GetUserNaviList(""), 1);
  const auto hits = service_.JournalFor(kUserNaviListPage);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].method, "GET");
  // Type, userid, MemberCode and ProductCode go through the encoder, the last even when it is
  // empty. Pwd is only percent-escaped and AgentFlag is sent plain. In the password '@' becomes
  // %40 and '&' becomes %26, while '=' stays as it is.
  EXPECT_EQ(hits[0].query, "Type=" + Coded("V_SUITE") + "&userid=" + Coded("kim") +
                               "&Pwd=p%40ss%26x=1&AgentFlag=1&MemberCode=" + Coded("M01") +
                               "&ProductCode=" + Coded(""));
  // The password cannot add a field; the service reads the coded values back.
  EXPECT_EQ(hits[0].Field("Pwd"), "p@ss&x=1");
  EXPECT_FALSE(hits[0].Field("x"));
  EXPECT_EQ(hits[0].decoded.at("Type"), "V_SUITE");
  EXPECT_EQ(hits[0].decoded.at("userid"), "kim");
  EXPECT_EQ(hits[0].decoded.at("MemberCode"), "M01");
  EXPECT_EQ(hits[0].decoded.at("ProductCode"), "");
  // The answer was read.
  ASSERT_EQ(State().parser->NaviList.size(), 1u);
  EXPECT_EQ(State().parser->NaviList.front().ProductCode, "QN-700");
  // No log line carries the password.
  for (const std::string& line : log_lines_) {
    // The first search finds a logged query by its field name, the second finds the escaped value
    // standing alone.
    EXPECT_EQ(line.find("Pwd"), std::string::npos) << line;
    EXPECT_EQ(line.find("p%40ss"), std::string::npos) << line;
  }
}

TEST_F(ServiceCallsTest, KoreanMemberValuesAreCodedFromCp949) {
  CUserInfo::GetInstance()->user_id = "홍길동";
  ASSERT_EQ(GetUserNaviList("QN-700"), 1);
  const auto hits = service_.JournalFor(kUserNaviListPage);
  ASSERT_EQ(hits.size(), 1u);
  // This compares the value as it was sent; the next line compares what the service reads after
  // decoding it.
  EXPECT_EQ(hits[0].Field("userid"), Coded("홍길동"));
  EXPECT_EQ(hits[0].decoded.at("userid"), "홍길동");
  EXPECT_EQ(hits[0].decoded.at("ProductCode"), "QN-700");
}

TEST_F(ServiceCallsTest, MissingEncoderSendsNothing) {
  RemoveLibrary("libScrambit.so");
  EXPECT_EQ(GetUserNaviList(""), kNotEncoded);  // not a failed request: none was made
  // The answer here is a plain 0 and not kNotEncoded, so it is the empty journal below that shows
  // no request was made.
  EXPECT_EQ(CheckFirmware(), 0);
  EXPECT_TRUE(service_.Journal().empty());
}

TEST_F(ServiceCallsTest, FirmwareQueryOnTheWire) {
  State().chosen_product.ProductCode = "QN-700";
  ASSERT_EQ(CheckFirmware(), 1);
  const auto hits = service_.JournalFor(kCheckFirmwarePage);
  ASSERT_EQ(hits.size(), 1u);
  // Unlike the device list query, this one carries no password and no member code, and its product
  // code comes from the chosen product instead of an argument.
  EXPECT_EQ(hits[0].query, "Type=" + Coded("V_SUITE") + "&userid=" + Coded("kim") + "&ProductCode=" +
                               Coded("QN-700") + "&AgentFlag=1");
  EXPECT_EQ(State().parser->FirmwareList.size(), 1u);
}

TEST_F(ServiceCallsTest, AnswerMissingGivesZeroAfterTheRequest) {
  service_.InjectFault(kUserNaviListPage, Fault::Status(404));
  EXPECT_EQ(GetUserNaviList(""), 0);
  // The journal tells a failed request from one that was never made. The number of attempts is
  // left open.
  EXPECT_FALSE(service_.JournalFor(kUserNaviListPage).empty());
}

// Fills the sources of the statistics form: the connected device, the chosen product, the user's
// run times, the setup record and the version pairs in the log. Several values hold a space, '&',
// ',' or '|' so that their escapes can be seen in the body.
class StatisticsTest : public ServiceCallsTest {
 protected:
  void SetUp() override {
    ServiceCallsTest::SetUp();
    _CONNECTED_DEVICE_INFO dev;
    dev.nSource = 10;
    dev.strIdentity[0] = "UU ID";
    dev.strIdentity[2] = "OEM&1";
    dev.szDriveRoot = "/";
    State().connected_devices.push_back(dev);
    State().chosen_product.ProductCode = "QN-700";
    State().chosen_product.Name = "QN 700";
    State().chosen_product.ServerType = "2";
    State().memory_size_text = "4000";
    State().version_display_text = "(v.1,0,0)";
    // From 1000 to 1754 the form has to report a DownloadTime of 754.
    CUserInfo::GetInstance()->run_start_time = 1000;
    CUserInfo::GetInstance()->run_end_time = 1754;
    setup_.PDAName = "QN700";
    setup_.InstallType = 3;
    setup_.VelorVer = "7.1";
    setup_.MapVer = "2026.12";
    setup_.AppBuild = "B9";
    // One byte short of 3 MiB, so DownLoadSize must be 2. The install size is 5 MiB and 3 bytes
    // and must come out as 5, since both are cut to whole MiB.
    setup_.DnTotalSize = 3145727;
    setup_.InstallSize = 5 * 1048576 + 3;
    log_.stat.SetCardVersions("c1", "c2");
    log_.stat.SetPcVersions("p1", "p2");
    log_.stat.SetServerVersions("s1", "s|2");
    run_.owner = owner_;
    run_.result_code = 0;
    run_.firmware_version = "FW 1.0";
  }
  StatisticsSetup setup_;
  StatisticsRun run_;
};

TEST_F(StatisticsTest, RunFormOnTheWire) {
  const StatisticsPosts posts = Post(setup_, run_);
  ASSERT_TRUE(posts.run);
  EXPECT_FALSE(posts.dashcam_app);  // no dashcam application chosen
  const auto hits = service_.JournalFor(kStatisticsPage);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].method, "POST");
  // Separators the form adds itself stay plain and those inside a value are escaped, so "s1" and
  // "s|2" give s1|s%7c2. MemorySize is a code, 7 for the memory text 4000, and install type 3
  // appears as Patch. With no error history set, RMsg carries the version display text.
  EXPECT_EQ(hits[0].body,
            "UserID=kim&ProductCode=QN-700&PdaType=QN700&MemorySize=7&MapVersion=2026.12&AppVersion=7.1"
            "&AppBuild=B9&FirmVersion=FW%201.0&DownLoadSize=2&InstallType=Card&ContentsType=100&InstallSize=5"
            "&SelectType=Patch&RCode=0&RMsg=(v.1%2c0%2c0)&DownloadTime=754&UUID=UU%20ID&OEMNAME=OEM%261"
            "&ServerType=2&UP_DownFilesTime=&UP_ExtractFilesTime=&UP_InstallFilesTime=&UP_SDVer=c1|c2"
            "&UP_HDDVer=p1|p2&UP_ServerVer=s1|s%7c2");
  EXPECT_EQ(hits[0].Field("OEMNAME"), "OEM&1");
  EXPECT_EQ(hits[0].Field("UP_ServerVer"), "s1|s|2");
  // The answer comes back to the owner.
  ASSERT_EQ(owner_->Count(WM_QUS_REQUEST_DONE), 1u);
  // The pointers are compared, so the message has to carry the very request that Post returned.
  EXPECT_EQ(owner_->MessagesOf(WM_QUS_REQUEST_DONE)[0].Payload<CQUSRequest>(), posts.run.get());
}

TEST_F(StatisticsTest, ErrorHistoryInCp949AndTheBounds) {
  log_.SetErrorHistory("폴더 에러");
  State().connected_devices[0].strIdentity[0] = std::string(40, '&');  // 120 characters encoded
  // This type has no word for SelectType; the field is still sent, but empty.
  setup_.InstallType = 9;
  Post(setup_, run_);
  const auto hits = service_.JournalFor(kStatisticsPage);
  ASSERT_EQ(hits.size(), 1u);
  const std::string cp949 = text::Utf8ToCp949("폴더");
  std::string expected;
  // Each CP949 byte gets its own escape, four for the two syllables. The search is by exact text,
  // and these bytes are expected with upper-case hex digits although the comma in the run form
  // comes as %2c.
  for (unsigned char c : cp949) expected += text::Format("%%%02X", c);
  EXPECT_NE(hits[0].body.find("&RMsg=" + expected + "%20"), std::string::npos) << hits[0].body;
  EXPECT_NE(hits[0].body.find("&SelectType=&"), std::string::npos);
  // UUID is cut at 31 characters, never inside an escape.
  EXPECT_NE(hits[0].body.find("&UUID=" + std::string("%26%26%26%26%26%26%26%26%26%26") + "&OEMNAME="),
            std::string::npos)
      << hits[0].body;
}

TEST_F(StatisticsTest, DashcamApplicationFormFollowsASuccessfulRun) {
  State().dashcam_chosen = 1;
  State().dashcam_app.BlackBoxModelCode = "BB7";
  State().dashcam_app.Version = "3.0";
  State().dashcam_app.FileName = "bb app.zip";
  State().chosen_version.Memory = "8000MB";
  const StatisticsPosts posts = Post(setup_, run_);
  ASSERT_TRUE(posts.dashcam_app);
  ASSERT_TRUE(service_.WaitForRequests(kStatisticsPage, 2, 20000));
  const auto hits = service_.JournalFor(kStatisticsPage);
  ASSERT_EQ(hits.size(), 2u);
  // The two posts can arrive in either order, so the dashcam form is picked out by its
  // ContentsType.
  const auto& app = hits[0].Field("ContentsType") == "601" ? hits[0] : hits[1];
  // ProductCode joins model code, product name and version with '^', sent as %5e. The memory code
  // is 8, from the chosen version's 8000MB and not from the memory text 4000 that the run form
  // uses. FirmVersion carries the dashcam application's version.
  EXPECT_EQ(app.body,
            "UserID=kim&ProductCode=BB7%5eQN%20700%5e3.0&PdaType=bb%20app.zip&MemorySize=8&MapVersion=2026.12"
            "&AppVersion=7.1&DownLoadSize=0&InstallType=Card&ContentsType=601&InstallSize=0&SelectType=Patch"
            "&RCode=0&RMsg=&DownloadTime=0&FirmVersion=3.0");
  EXPECT_EQ(owner_->Count(WM_QUS_REQUEST_DONE), 2u);

  // A failed run reports only itself.
  service_.ClearJournal();
  // Without this the messages of the first post would satisfy the wait inside Post at once.
  owner_->Clear();
  run_.result_code = 3005;
  const StatisticsPosts failed = Post(setup_, run_);
  EXPECT_FALSE(failed.dashcam_app);
  ASSERT_EQ(service_.JournalFor(kStatisticsPage).size(), 1u);
  EXPECT_EQ(service_.JournalFor(kStatisticsPage)[0].Field("RCode"), "3005");
}

}  // namespace
}  // namespace velor::testing
