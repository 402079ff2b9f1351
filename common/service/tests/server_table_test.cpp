#include "common/service/ServerTable.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/platform/folders.h"
#include "common/platform/http.h"
#include "tests/support/temp_dir.h"

namespace velor {
namespace {

TEST(ServerTable, DefaultsAreCompleteUrls) {
  ServerTable table;
  for (const std::string& url : {table.WebHost(), table.DataServer(), table.DashcamApi(), table.ReportServer(),
                                 table.DownloadServer("1")}) {
    auto parts = platform::http::CrackUrl(url);
    ASSERT_TRUE(parts) << url;
    EXPECT_NE(url.back(), '/');
  }
  EXPECT_EQ(platform::http::CrackUrl(table.DownloadServer("8"))->port, 7901);
  EXPECT_EQ(table.DownloadServer("42"), "");
}

TEST(ServerTable, FileOverridesDefaultsWithoutRegardToCase) {
  testing::TempDir dir;
  auto file = dir.Write("servers.ini", "[servers]\r\nwebhost = http://127.0.0.1:8080/ \r\n[Download]\r\n3=https://h:444/_ZARO_Data/\r\n");
  ServerTable table = ServerTable::LoadFrom(file);
  EXPECT_EQ(table.WebHost(), "http://127.0.0.1:8080");
  EXPECT_EQ(table.DownloadServer("3"), "https://h:444/_ZARO_Data");
  EXPECT_EQ(table.DataServer(), ServerTable().DataServer());
}

TEST(ServerTable, EnvironmentNamesTheFileElseTheProgramFolder) {
  testing::TempDir dir;
  dir.Write("prog/servers.ini", "[Servers]\r\nWebHost=http://prog\r\n");
  auto other = dir.Write("other.ini", "[Servers]\r\nWebHost=http://other\r\n");
  platform::SetProgramFolderForTesting(dir / "prog");
  unsetenv(ServerTable::kEnvironment);
  ServerTable::ReloadForTesting();
  EXPECT_EQ(ServerTable::Current().WebHost(), "http://prog");
  setenv(ServerTable::kEnvironment, other.c_str(), 1);
  ServerTable::ReloadForTesting();
  EXPECT_EQ(ServerTable::Current().WebHost(), "http://other");
  unsetenv(ServerTable::kEnvironment);
  ServerTable::ReloadForTesting();
  platform::SetProgramFolderForTesting(std::nullopt);
}

}  // namespace
}  // namespace velor
