/*
 * Checks how the table of server addresses is put together: built-in defaults first, then whatever
 * an ini file overrides. LoadFrom gives a table for a named file, while Current holds one for the
 * whole process, whose file is chosen by an environment variable or else the program folder.
 * Changes to that choice show after a reload.
 */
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
  // An unknown code gives an empty string, not a default server.
  EXPECT_EQ(table.DownloadServer("42"), "");
}

// Every download code of the table has an address; the update and content
// delivery servers serve below "/_ZARO_Data", the servers 4, 5 and 8 at their
// root. The installed servers.ini says the same.
TEST(ServerTable, DownloadServersByCode) {
  // Both tables go through the same checks, so a built-in address and the installed file cannot
  // drift apart in path.
  const ServerTable built_in;
  const ServerTable installed = ServerTable::LoadFrom(VELOR_SOURCE_DIR "/dist/servers.ini");
  for (const ServerTable* table : {&built_in, &installed}) {
    for (int code = 1; code <= 9; ++code) {
      SCOPED_TRACE(code);
      const std::string url = table->DownloadServer(std::to_string(code));
      const auto parts = platform::http::CrackUrl(url);
      ASSERT_TRUE(parts) << url;
      const bool root = code == 4 || code == 5 || code == 8;
      EXPECT_EQ(parts->object_path, root ? "/" : "/_ZARO_Data") << url;
    }
    EXPECT_EQ(table->DownloadServer("8"), table->DataServer());
    EXPECT_EQ(table->DownloadServer("0"), "");
  }
}

// Code 8 takes the data server's value as the file sets it, not the built-in one, unless the file
// has its own entry 8.
TEST(ServerTable, TheContentServerFollowsTheDataServerUnlessNamed) {
  testing::TempDir dir;
  EXPECT_EQ(ServerTable::LoadFrom(dir.Write("a.ini", "[Servers]\r\nDataServer=http://d:7000\r\n")).DownloadServer("8"),
            "http://d:7000");
  EXPECT_EQ(ServerTable::LoadFrom(dir.Write("b.ini", "[Servers]\r\nDataServer=http://d:7000\r\n[Download]\r\n8=http://c\r\n"))
                .DownloadServer("8"),
            "http://c");
}

// Section and key are written in lower case here. The blanks around the value and its closing
// slash are removed, while a path such as /_ZARO_Data stays.
TEST(ServerTable, FileOverridesDefaultsWithoutRegardToCase) {
  testing::TempDir dir;
  auto file = dir.Write("servers.ini", "[servers]\r\nwebhost = http://127.0.0.1:8080/ \r\n[Download]\r\n3=https://h:444/_ZARO_Data/\r\n");
  ServerTable table = ServerTable::LoadFrom(file);
  EXPECT_EQ(table.WebHost(), "http://127.0.0.1:8080");
  EXPECT_EQ(table.DownloadServer("3"), "https://h:444/_ZARO_Data");
  // A key that the file does not name keeps its built-in value.
  EXPECT_EQ(table.DataServer(), ServerTable().DataServer());
}

TEST(ServerTable, EnvironmentNamesTheFileElseTheProgramFolder) {
  testing::TempDir dir;
  dir.Write("prog/servers.ini", "[Servers]\r\nWebHost=http://prog\r\n");
  auto other = dir.Write("other.ini", "[Servers]\r\nWebHost=http://other\r\n");
  platform::SetProgramFolderForTesting(dir / "prog");
  // A variable inherited from the shell would otherwise win over the program folder.
  unsetenv(ServerTable::kEnvironment);
  ServerTable::ReloadForTesting();
  EXPECT_EQ(ServerTable::Current().WebHost(), "http://prog");
  // The program folder still has its own file, so this shows that the variable comes first.
  setenv(ServerTable::kEnvironment, other.c_str(), 1);
  ServerTable::ReloadForTesting();
  EXPECT_EQ(ServerTable::Current().WebHost(), "http://other");
  unsetenv(ServerTable::kEnvironment);
  ServerTable::ReloadForTesting();
  platform::SetProgramFolderForTesting(std::nullopt);
}

}  // namespace
}  // namespace velor
