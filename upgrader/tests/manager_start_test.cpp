// The start of the main dialog's work against the local service on a fake
// card: the member's device list reaches the settings only when the card
// search and the list request have both ended well; the singletons come and
// go in their order, once.
#include <gtest/gtest.h>

#include "common/device/ServerIFManger.h"
#include "common/device/tests/device_fixture.h"
#include "common/platform/profile.h"
#include "common/platform/text.h"
#include "common/service/ServerTable.h"
#include "common/service/VelorParser.h"
#include "tests/support/local_service.h"
#include "upgrader/DlgManger.h"
#include "upgrader/ManagerStart.h"
#include "upgrader/Startup.h"

namespace velor::testing {
namespace {

using upgrader::CardAndMemberSearch;
using upgrader::WriteMemberDevices;

constexpr const char* kTwoDevices = R"(<?xml version="1.0" encoding="UTF-8"?>
<NaviList><Navi Name="QN 700" Code="C-01" ProductCode="QN-700" RegDate="2024-01-02" TSType="1"/>
<Navi Name="QN 800" Code="C-02" ProductCode="QN-800" RegDate="2025-03-04" TSType="2"/></NaviList>)";

class ManagerStart : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    dir_.Write("program/servers.ini", "[Servers]\r\nWebHost=" + service_.BaseUrl() + "\r\n");
    ServerTable::ReloadForTesting();
    // The launcher's settings with its device list.
    settings_before_ = "\xFF\xFE" + text::Utf8ToUtf16LeBytes(
                                        "[LOGIN]\r\nID=kim\r\n[Product]\r\nProductCount=1\r\nMyProdcut_0=OLD|X|OLD|"
                                        "2020|1\r\n[POSITION]\r\nUPGRADE_1_X=200\r\nUPGRADE_1_Y=150\r\n");
    dir_.Write("program/StartdeckConfig.ini", settings_before_);
    CUserInfo* user = CUserInfo::GetInstance();
    user->user_id = "kim";
    user->member_code = "M01";
    card_ = AddVolume({.name = "card", .label = "VELOR", .total_mb = 7600});
    WriteDevInfo(card_, "v3ds", 256, 1, "P8RR", "QN-700");
  }
  void TearDown() override {
    DeviceTest::TearDown();
    ServerTable::ReloadForTesting();
  }
  std::string Settings() { return dir_.Read("program/StartdeckConfig.ini"); }

  LocalService service_;
  std::string settings_before_;
  std::string card_;
};

TEST_F(ManagerStart, AFailedMemberListLeavesTheSettingsByteIdentical) {
  for (int status : {500, 404}) {
    SCOPED_TRACE(status);
    service_.InjectFault(kUserNaviListPage, Fault::Status(status, 1));
    EXPECT_EQ(CardAndMemberSearch(nullptr), 0);
    WriteMemberDevices();  // nothing to write: the parser holds no list
    EXPECT_EQ(Settings(), settings_before_);
  }
  // The server-trouble question was asked, the log line written.
  const auto questions = box_->Questions();
  ASSERT_FALSE(questions.empty());
  EXPECT_EQ(questions.back().kind, kMbYesNo);
  EXPECT_EQ(questions.back().text, upgrader::kServerTrouble);
  EXPECT_NE(std::find(log_lines_.begin(), log_lines_.end(), std::string(upgrader::kMemberListFailedLog) + "\r\n"),
            log_lines_.end());
  // An answer without devices keeps the saved list as well.
  service_.Page(kUserNaviListPage, R"(<?xml version="1.0"?><NaviList/>)", "text/xml");
  EXPECT_EQ(CardAndMemberSearch(nullptr), 1);
  WriteMemberDevices();
  EXPECT_EQ(Settings(), settings_before_);
}

// A member id the encoder cannot take (far longer than its output): no
// request leaves, and the start fails without blaming the network.
TEST_F(ManagerStart, AMemberIdTheEncoderCannotTakeSendsNothingAndAsksNoServerQuestion) {
  CUserInfo::GetInstance()->user_id = std::string(9 * 1024, 'k');
  service_.Page(kUserNaviListPage, kTwoDevices, "text/xml");
  EXPECT_EQ(GetUserNaviList(""), kNotEncoded);
  EXPECT_EQ(CardAndMemberSearch(nullptr), 0);
  EXPECT_TRUE(service_.JournalFor(kUserNaviListPage).empty());
  for (const auto& q : box_->Questions()) EXPECT_NE(q.text, upgrader::kServerTrouble);
  EXPECT_NE(std::find(log_lines_.begin(), log_lines_.end(), std::string(upgrader::kMemberListFailedLog) + "\r\n"),
            log_lines_.end());
  EXPECT_EQ(Settings(), settings_before_);
}

TEST_F(ManagerStart, TheMemberListReplacesTheSavedOneAfterASuccessfulStart) {
  service_.Page(kUserNaviListPage, kTwoDevices, "text/xml");
  ASSERT_EQ(CardAndMemberSearch(nullptr), 1);
  // The card was published as the selected device.
  ASSERT_EQ(CAppState::GetInstance()->connected_devices.size(), 1u);
  EXPECT_EQ(CAppState::GetInstance()->connected_devices[0].nSource, 10);
  WriteMemberDevices();
  const auto f = dir_ / "program/StartdeckConfig.ini";
  EXPECT_EQ(platform::profile::GetString(f, "Product", "ProductCount", ""), "2");
  EXPECT_EQ(platform::profile::GetString(f, "Product", "MyProdcut_0", ""), "QN 700|C-01|QN 700|2024-01-02|1");
  EXPECT_EQ(platform::profile::GetString(f, "Product", "MyProdcut_1", ""), "QN 800|C-02|QN 800|2025-03-04|2");
  EXPECT_EQ(platform::profile::GetString(f, "LOGIN", "ID", ""), "kim");
  EXPECT_EQ(platform::profile::GetString(f, "POSITION", "UPGRADE_1_X", ""), "200");
}

// A member list no member has (200,000 devices from a hostile host): the
// settings keep the first devices up to their bound, so that the shared file
// stays a settings file that every program reads, with what it held before.
TEST_F(ManagerStart, AHostileMemberListIsBoundedInTheSettings) {
  std::string answer = R"(<?xml version="1.0" encoding="UTF-8"?><NaviList>)";
  for (int i = 0; i < 200000; ++i)
    answer += text::Format(R"(<Navi Name="QN %d" Code="C" RegDate="2024" TSType="1"/>)", i);
  answer += "</NaviList>";
  service_.Page(kUserNaviListPage, answer, "text/xml");
  ASSERT_EQ(CardAndMemberSearch(nullptr), 1);
  ASSERT_EQ(CVelorParser::GetInstance()->NaviList.size(), 200000u);
  WriteMemberDevices();
  const auto f = dir_ / "program/StartdeckConfig.ini";
  const size_t bound = CSuiteSettings::kMaxProducts;
  EXPECT_LT(std::filesystem::file_size(f), 512u * 1024);
  EXPECT_EQ(platform::profile::GetString(f, "Product", "ProductCount", ""), std::to_string(bound));
  EXPECT_EQ(platform::profile::GetKeys(f, "Product").size(), bound + 1);
  EXPECT_EQ(platform::profile::GetString(f, "Product", "MyProdcut_0", ""), "QN 0|C|QN 0|2024|1");
  EXPECT_EQ(platform::profile::GetString(f, "Product", text::Format("MyProdcut_%zu", bound - 1), ""),
            text::Format("QN %zu|C|QN %zu|2024|1", bound - 1, bound - 1));
  EXPECT_EQ(platform::profile::GetString(f, "LOGIN", "ID", ""), "kim");
  EXPECT_EQ(platform::profile::GetString(f, "POSITION", "UPGRADE_1_X", ""), "200");
  EXPECT_NE(std::find_if(log_lines_.begin(), log_lines_.end(),
                         [](const std::string& l) { return l.find("단말 목록이 너무 깁니다") != std::string::npos; }),
            log_lines_.end());
}

TEST_F(ManagerStart, NoCardMeansNoRequestAndNoWrite) {
  volumes_.clear();
  WriteManifest();
  box_->Answer(kMbResultNo);  // the not-connected guide: give up
  EXPECT_EQ(CardAndMemberSearch(nullptr), 0);
  EXPECT_TRUE(service_.JournalFor(kUserNaviListPage).empty());
  EXPECT_EQ(Settings(), settings_before_);
}

TEST(Singletons, CreatedInTheirOrderAndDeletedOnceWhateverEndsTheProgram) {
  upgrader::AppLifetime app;
  app.CreateSingletons();
  EXPECT_NE(CUserInfo::GetInstance(), nullptr);
  EXPECT_NE(upgrader::CDlgManger::Instance(), nullptr);
  EXPECT_NE(AppLog(), nullptr);
  std::vector<std::string> lines;
  AppLog()->SetOutput(1);
  AppLog()->SetSinkForTesting([&](const std::string& l) { lines.push_back(l); });
  app.Exit();
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(upgrader::kEndMutexLine) + "\r\n",
                                             std::string(upgrader::kEndAppLine) + "\r\n"}));
  EXPECT_EQ(upgrader::CDlgManger::Instance(), nullptr);
  EXPECT_EQ(AppLog(), nullptr);
  app.Exit();  // a second end does nothing
  upgrader::DeleteSingletons();
  EXPECT_EQ(AppLog(), nullptr);
}

TEST(Singletons, ARefusedStartWritesNoLineAndDeletesNothing) {
  testing::TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  upgrader::AppLifetime first, second;
  ASSERT_TRUE(first.TakeLock());
  EXPECT_FALSE(second.TakeLock());
  second.Exit();
  EXPECT_FALSE(second.started());
  first.Exit();
  EXPECT_TRUE(second.TakeLock());  // the first one's end released the lock
  second.Exit();
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace velor::testing
