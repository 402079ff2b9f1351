/*
 * Tests how the text handed over by the launching program is split into the fields of CUserInfo,
 * first by calling ParseHandOff on separate objects and then through ParseCommandLine, which fills
 * the single shared instance. The fixture sends the program folder to a temporary directory, as
 * the command-line route also creates the settings file there.
 */
#include "common/service/UserInfo.h"

#include <gtest/gtest.h>

#include "common/platform/folders.h"
#include "tests/support/temp_dir.h"

namespace velor {
namespace {

// CUserInfo's constructor is protected: the program has one instance.
struct TestUserInfo : CUserInfo {};

class HandOff : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetProgramFolderForTesting(dir_.path()); }
  void TearDown() override { platform::SetProgramFolderForTesting(std::nullopt); }
  testing::TempDir dir_;
};

TEST_F(HandOff, FieldsAreStoredOnlyBehindTheExactSuiteToken) {
  // The token must match exactly: lower case or a trailing blank gives 0 and empty fields, while
  // the bare token gives 1. The second field may be any word. Numbers are read from their leading
  // digits, so 12z gives 12 and abc gives 0, and a code of 40 letters is cut to 31.
  struct Case {
    std::string text;
    int result;
    std::string id, pw;
    int32_t agent;
    std::string code;
    int32_t index;
  } cases[] = {
      {"V_SUITE|Begin|hong|ENC0de|1|AB123|2", 1, "hong", "ENC0de", 1, "AB123", 2},
      {"v_suite|Begin|hong|pw|1|AB123|2", 0, "", "", 0, "", 0},
      {"V_SUITE ", 0, "", "", 0, "", 0},
      {"", 0, "", "", 0, "", 0},
      {"V_SUITE", 1, "", "", 0, "", 0},
      {"V_SUITE|Cardlift|kim|p|abc|C|x", 1, "kim", "p", 0, "C", 0},
      {"V_SUITE|Begin|kim|p|12z|C|-3", 1, "kim", "p", 12, "C", -3},
      {"V_SUITE|Begin|lee|p|0|" + std::string(40, 'M') + "|1", 1, "lee", "p", 0, std::string(31, 'M'), 1},
      {"V_SUITE|Begin|이순신|p|1|회원코드|0", 1, "이순신", "p", 1, "회원코드", 0},
      {"V_SUITE|Begin|park|p|1|C|4|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24", 1, "park", "p", 1, "C", 4},
  };
  for (const auto& c : cases) {
    TestUserInfo info;
    EXPECT_EQ(info.ParseHandOff(c.text), c.result) << c.text;
    EXPECT_EQ(info.user_id, c.id) << c.text;
    EXPECT_EQ(info.password, c.pw) << c.text;
    EXPECT_EQ(info.agent_flag, c.agent) << c.text;
    EXPECT_EQ(info.member_code, c.code) << c.text;
    EXPECT_EQ(info.device_index, c.index) << c.text;
  }
}

TEST_F(HandOff, MoreThanTwentyFieldsAreCutBeforeTheyAreRead) {
  // With 21 fields, field 20 is not looked at; the first seven are read.
  std::string text = "V_SUITE|Begin|a|b|1|c|3";
  // Seven fields and f7 to f29 make 30, well past the limit.
  for (int i = 7; i < 30; ++i) text += "|f" + std::to_string(i);
  TestUserInfo info;
  EXPECT_EQ(info.ParseHandOff(text), 1);
  EXPECT_EQ(info.device_index, 3);
}

TEST_F(HandOff, CommandLineTurnsPercent20IntoBlanks) {
  // The instance is shared by the whole process, so it is dropped before the test and again after
  // it.
  CUserInfo::DeleteInstance();
  std::string arg = "V_SUITE|Begin|hong%20gil|pw|1|M%20C|0";
  char prog[] = "Mapwright";
  char* argv[] = {prog, arg.data(), nullptr};
  ParseCommandLine(2, argv);
  CUserInfo* info = CUserInfo::GetInstance();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->user_id, "hong gil");
  EXPECT_EQ(info->member_code, "M C");
  EXPECT_EQ(info->upgrade_step.load(), kStepSelection);
  EXPECT_EQ(info->use_backup.load(), 1);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "StartdeckConfig.ini"));
  CUserInfo::DeleteInstance();
}

}  // namespace
}  // namespace velor
