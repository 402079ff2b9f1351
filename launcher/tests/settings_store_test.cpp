// The launcher's settings store on StartdeckConfig.ini.
#include <gtest/gtest.h>

#include <ctime>

#include "common/platform/profile.h"
#include "common/platform/text.h"
#include "common/service/SuiteSettings.h"
#include "launcher/LauncherContext.h"
#include "launcher/tests/launcher_fixture.h"

namespace velor::launcher {
namespace {

namespace fs = std::filesystem;
namespace profile = platform::profile;

class SettingsStore : public LauncherTest {
 protected:
  CSuiteSettings& settings() { return LauncherSettings(); }
  std::string Get(const char* section, const char* key) { return profile::GetString(SettingsFile(), section, key, "<none>"); }
  void Put(const char* section, const char* key, const std::string& value) {
    profile::WriteString(SettingsFile(), section, key, value);
  }
};

// Builds a moment in the machine's own time zone, as the reservation dates are meant. std::tm
// counts years from 1900 and months from 0, so May 2030 is stored as 130 and 4.
std::time_t LocalTime(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  // A negative value lets mktime find out whether summer time applies; 0 would shift the result by
  // an hour where it does.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST_F(SettingsStore, ANewFileHasTenHeadersThenTheDefaultFolders) {
  // The ten headers, then the default folders written back into theirs.
  const std::string headers =
      "[AUTO START]\r\n[FILE DOWNLOAD]\r\n[ALARM]\r\n[NORMAL]\r\n[APPOINTMENT]\r\n[DEVICE]\r\n[LOCAL]\r\n"
      "[HISTORY]\r\n[Product]\r\n[INIINFO]\r\n";
  // FF FE is the mark of UTF-16 with the low byte first. FreshFileBytes gives the headers alone,
  // while the file checked below already has the two folder lines under FILE DOWNLOAD.
  EXPECT_EQ(CSuiteSettings::FreshFileBytes(true), "\xFF\xFE" + text::Utf8ToUtf16LeBytes(headers));
  const std::string expected = "[AUTO START]\r\n[FILE DOWNLOAD]\r\nDefaultBackupFolder=" + (program_ / "Backup").string() +
                               "\r\nDefaultDownloadFolder=" + (program_ / "Download").string() +
                               "\r\n[ALARM]\r\n[NORMAL]\r\n[APPOINTMENT]\r\n[DEVICE]\r\n[LOCAL]\r\n[HISTORY]\r\n"
                               "[Product]\r\n[INIINFO]\r\n";
  EXPECT_EQ(dir_.Read("program/StartdeckConfig.ini"), "\xFF\xFE" + text::Utf8ToUtf16LeBytes(expected));
  // Read and write for the owner and nothing for others, since the file holds the saved login. The
  // mask leaves the nine permission bits for the comparison.
  EXPECT_EQ(fs::status(SettingsFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Open again: the product list written since is gone, nothing else.
  Put("Product", "ProductCount", "1");
  Put("Product", "MyProdcut_0", "A|1|A|d|0");
  Put("AUTO START", "ID", "hong");
  settings().Open();
  EXPECT_TRUE(profile::GetKeys(SettingsFile(), "Product").empty());
  EXPECT_EQ(Get("AUTO START", "ID"), "hong");
}

// The flag decides first: unless it is exactly "1", the call returns 0 and touches neither the
// caller's text nor the file. With "1" the version is checked, and anything but "1.0" empties the
// text and wipes flag and value while still returning 1.
TEST_F(SettingsStore, SavedLoginIsHonouredOnlyUnderVersionOnePointZero) {
  struct Case {
    const char* flag;     // SaveID / SavePW, nullptr = missing
    const char* version;  // nullptr = missing
    // A result of 1 says that the flag was set, not that there is a text: two rows return 1 with
    // an empty one.
    int result;
    const char* out;      // what the caller gets ("keep" when untouched)
    const char* flag_after;
    const char* value_after;
  };
  const Case cases[] = {
      {"1", nullptr, 1, "", "0", ""},
      {"1", "1.0", 1, "abc", "1", "abc"},
      {"1", "2.0", 1, "", "0", ""},
      {"0", "1.0", 0, "keep", "0", "abc"},
      {nullptr, "1.0", 0, "keep", "<none>", "abc"},
      {"true", "1.0", 0, "keep", "true", "abc"},
  };
  // Id and password follow the same rules, so the whole table runs once for each pair of keys.
  for (bool password : {false, true}) {
    const char* flag_key = password ? "SavePW" : "SaveID";
    const char* value_key = password ? "PW" : "ID";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(flag_key) + "=" + (c.flag ? c.flag : "-") + " VERSION=" + (c.version ? c.version : "-"));
      // An empty optional removes the key. Flag, value and version are all written again for each
      // row, because the row before may have wiped them.
      profile::WriteString(SettingsFile(), "AUTO START", flag_key,
                           c.flag ? std::optional<std::string_view>(c.flag) : std::nullopt);
      Put("AUTO START", value_key, "abc");
      profile::WriteString(SettingsFile(), "INIINFO", "VERSION",
                           c.version ? std::optional<std::string_view>(c.version) : std::nullopt);
      // A marker the calls would not produce themselves, so "untouched" and "set to empty" can be
      // told apart.
      std::string out = "keep";
      const int r = password ? settings().GetSavedPassword(out) : settings().GetSavedLoginId(out);
      EXPECT_EQ(r, c.result);
      EXPECT_EQ(out, c.out);
      EXPECT_EQ(Get("AUTO START", flag_key), c.flag_after);
      EXPECT_EQ(Get("AUTO START", value_key), c.value_after);
    }
  }
}

TEST_F(SettingsStore, FlagsAndTextsReadAsTheLauncherExpects) {
  EXPECT_EQ(settings().GetOpenHomePage(), 1);  // missing reads as on
  // An empty value counts like a missing one and reads as on. Once something is set, "1" means on;
  // "yes" reads as off.
  for (const auto& [value, on] : std::vector<std::pair<std::string, int>>{{"", 1}, {"1", 1}, {"0", 0}, {"yes", 0}}) {
    Put("HomePage", "Openhome", value);
    EXPECT_EQ(settings().GetOpenHomePage(), on) << value;
  }
  // The bytes before the read, to compare with the file after a default has been handed out.
  const std::string before = dir_.Read("program/StartdeckConfig.ini");
  EXPECT_EQ(settings().GetDeviceType(), "NOT SELECT");
  EXPECT_EQ(dir_.Read("program/StartdeckConfig.ini"), before);  // not written back

  // A mount root is read whole, however long.
  const std::string root = "/media/사용자/VELOR CARD 2030/";
  Put("AUTO UPGRADE", "AutoUpgradePath", root);
  Put("AUTO UPGRADE", "AutoUpgrade", "1");
  EXPECT_EQ(settings().GetAutoUpgradePath(), root);
  EXPECT_EQ(settings().IsAutoUpgradeRequested(), 1);
  settings().ClearAutoUpgradeRequest();
  // Clearing sets the flag to "0" and leaves the key in place.
  EXPECT_EQ(Get("AUTO UPGRADE", "AutoUpgrade"), "0");

  // Reads are cut where the programs' buffers end (19 characters for flags).
  Put("LOCAL", "Address", "서울특별시 종로구 세종대로 175 정부서울청사");
  // The address has 25 characters. A buffer of 20 keeps one place for the terminator, so 19 remain
  // and the text ends with the blank after "175".
  EXPECT_EQ(settings().GetAddress(), text::CutUtf16("서울특별시 종로구 세종대로 175 정부서울청사", 20));
  EXPECT_EQ(text::Utf16Length(settings().GetAddress()), 19u);

  // The debug switch follows Logview at each Open.
  for (const auto& [value, on] : std::vector<std::pair<std::string, int>>{{"1", 1}, {"true", 0}, {"0", 0}}) {
    Put("DEBUGLOG", "Logview", value);
    // Writing the key alone changes nothing; the switch is set when the file is opened. The last
    // row leaves it off for the tests that follow.
    settings().Open();
    EXPECT_EQ(DebugTraceSwitch().load(), on) << value;
  }
}

// A row is split at "|" into name, code, second name, date and type; the code is stored twice, and
// parts after the fifth are ignored. The picture is not part of the row but looked up by name.
TEST_F(SettingsStore, ProductRowsSplitIntoTheirFields) {
  fs::create_directories(program_ / "ProductImages");
  dir_.Write("program/ProductImages/QN-700.bmp", "BM");
  dir_.Write("program/secret.bmp", "BM");  // outside the picture folder
  // Both this file and secret.bmp exist, so the rows "../secret" and "sub/x" get the fallback
  // because of their names and not for lack of a picture.
  dir_.Write("program/ProductImages/sub/x.bmp", "BM");
  // Expected as a path; the test does not create this file.
  const std::string noimage = (program_ / "ProductImages" / "NOIMAGE_S.bmp").string();
  struct Row {
    const char* value;
    PRODUCT_ITEM expected;
  };
  // The last part needs no separator, and its number ends at the first other character. That is
  // why "7x", which has no separator at all, gives empty texts and type 7.
  const Row rows[] = {
      {"A|12|A|2010-01-02|3", {"A", 12, "A", "2010-01-02", noimage, 12, 3}},
      {"QN-700|77|QN-700|2011-11-11|0",
       {"QN-700", 77, "QN-700", "2011-11-11", (program_ / "ProductImages" / "QN-700.bmp").string(), 77, 0}},
      {"7x", {"", 0, "", "", noimage, 0, 7}},
      {"../secret|1|n|d|2", {"../secret", 1, "n", "d", noimage, 1, 2}},
      {"sub/x|1|n|d|2", {"sub/x", 1, "n", "d", noimage, 1, 2}},
      {"..|5|n|d|1|extra", {"..", 5, "n", "d", noimage, 5, 1}},
  };
  Put("Product", "ProductCount", std::to_string(std::size(rows) + 1));  // one more than there are
  // Rows are numbered from 0, so six rows use the numbers 0 to 5 and the announced seventh, number
  // 6, is missing.
  for (size_t i = 0; i < std::size(rows); ++i) Put("Product", ("MyProdcut_" + std::to_string(i)).c_str(), rows[i].value);
  EXPECT_EQ(settings().LoadProducts(), 1);
  const auto& items = settings().products();
  // The count decides how many items there are, so the missing row still takes a place in the
  // list.
  ASSERT_EQ(items.size(), std::size(rows) + 1);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].value);
    const PRODUCT_ITEM& got = items[i];
    const PRODUCT_ITEM& want = rows[i].expected;
    EXPECT_EQ(got.Name, want.Name);
    EXPECT_EQ(got.Code, want.Code);
    EXPECT_EQ(got.Name2, want.Name2);
    EXPECT_EQ(got.RegDate, want.RegDate);
    EXPECT_EQ(got.ImagePath, want.ImagePath);
    EXPECT_EQ(got.Code2, want.Code2);
    EXPECT_EQ(got.TSType, want.TSType);
  }
  EXPECT_EQ(items.back().Name, "");  // the missing row: empty texts, zero numbers
  EXPECT_EQ(items.back().TSType, 0);
  // Without a logout in between a second read appends.
  settings().LoadProducts();
  // Seven items are read twice, which makes 14. Code that wants a fresh list has to empty it
  // before loading.
  EXPECT_EQ(settings().products().size(), 2 * (std::size(rows) + 1));
  // Stockroom's pictures carry "_S".
  EXPECT_EQ(ProductImagePath(program_, "QN-700", "_S"), noimage);
  dir_.Write("program/ProductImages/QN-700_S.bmp", "BM");
  // The same call gave the fallback a moment ago: the folder is looked at on each call, and the
  // answer isn't remembered.
  EXPECT_EQ(ProductImagePath(program_, "QN-700", "_S"), (program_ / "ProductImages" / "QN-700_S.bmp").string());
}

// Hour 12 is the special case: AM-12 is hour 0 and PM-12 is hour 12, while other PM hours get 12
// added, so PM-3-30 is 15:30. At 00:30 this makes AM-12-00 due and AM-12-45 still to come. A date
// that can't be read counts as due, so it does not wait for ever.
TEST_F(SettingsStore, ReservationDatesUseTheTwelveHourClock) {
  struct Case {
    const char* date;
    int due;
  };
  // Now: 1 May 2030, 00:30 local time.
  settings().now = [] { return LocalTime(2030, 5, 1, 0, 30); };
  const Case at_night[] = {
      {"2030-05-01-AM-12-00", 1},  // midnight
      {"2030-05-01-AM-12-45", 0},
      {"2030-05-01-PM-12-00", 0},  // noon
      {"2030-04-30-PM-11-59", 1},
      {"2030-05-01-PM-3-30", 0},
      {"2000-01-01-AM-9-00", 1},
      {"2030-05-01-0-31", 1},      // too few parts: unreadable
      {"2030-13-01-AM-1-00", 1},   // unreadable dates can never run
      {"2030-05-01-PM-13-00", 1},
      {"2030-05-01-AM-1-60", 1},
      {"1899-05-01-AM-1-00", 1},
      {"garbage", 1},
  };
  for (const Case& c : at_night) EXPECT_EQ(settings().IsReservationDue(c.date), c.due) << c.date;
  // Now: 12:10 the same day.
  settings().now = [] { return LocalTime(2030, 5, 1, 12, 10); };
  // At 12:10, PM-12-00 has passed and PM-12-30 has not. Reading PM-12 as hour 24 would make the
  // first of them wait until midnight.
  EXPECT_EQ(settings().IsReservationDue("2030-05-01-PM-12-00"), 1);
  EXPECT_EQ(settings().IsReservationDue("2030-05-01-PM-12-30"), 0);
  EXPECT_EQ(settings().IsReservationDue("2030-05-01-AM-11-59"), 1);
  // The clock was replaced on the object that LauncherSettings() hands out, so the real one is put
  // back before the test ends.
  settings().now = [] { return std::time(nullptr); };
}

// An entry is pending when reservations are switched on, its state is the reserved one, its user
// equals the coded id and its date is not yet due. Each row after the first breaks one of these
// conditions.
TEST_F(SettingsStore, PendingReservationsOfTheMember) {
  settings().now = [] { return LocalTime(2030, 5, 1, 0, 30); };
  const std::string me = Coded("hong");
  // Writes the four keys of entry n, for example Date_0, Device_0, State_0 and User_0, over
  // whatever the row before left there.
  auto entry = [&](int n, const char* date, const char* device, const char* state, const std::string& user) {
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"Date", date}, {"Device", device}, {"State", state}, {"User", user}})
      Put("HISTORY", (key + "_" + std::to_string(n)).c_str(), value);
  };
  struct Case {
    const char* appointment;
    const char* date;
    const char* state;
    std::string user;
    int pending;
  };
  const Case cases[] = {
      {"1", "2030-05-01-PM-3-30", "예약", me, 1},
      {"1", "2000-01-01-AM-9-00", "예약", me, 0},            // due already
      {"1", "2030-05-01-PM-3-30", "완료", me, 0},            // not a reservation
      {"1", "2030-05-01-PM-3-30", "예약", Coded("kim"), 0},  // another member
      {"0", "2030-05-01-PM-3-30", "예약", me, 0},            // reservations not in use
      {"1", "2030-05-01-PM-13-00", "예약", me, 0},           // unreadable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.state + " " + c.appointment);
    Put("APPOINTMENT", "bAppointment", c.appointment);
    entry(0, c.date, "QN-700", c.state, c.user);
    // The call takes the plain id and codes it for the comparison, since the file holds coded
    // users.
    EXPECT_EQ(settings().HasPendingReservation("hong"), c.pending);
  }
  // Entry 1 lacks its device: entry 2 behind it is never looked at.
  Put("APPOINTMENT", "bAppointment", "1");
  // Complete but long due: the search passes over it and goes on, so a hit can come from the later
  // entries alone.
  entry(0, "2000-01-01-AM-9-00", "QN-700", "예약", me);
  entry(1, "2030-05-01-PM-3-30", "", "예약", me);
  entry(2, "2030-05-01-PM-3-30", "QN-700", "예약", me);
  EXPECT_EQ(settings().HasPendingReservation("hong"), 0);
  entry(1, "2030-05-01-PM-3-30", "QN-700", "예약", me);
  // With its device filled in, entry 1 no longer ends the search and is itself the pending one.
  EXPECT_EQ(settings().HasPendingReservation("hong"), 1);
  std::string date, device, state, user;
  EXPECT_EQ(settings().ReadHistoryEntry(1, date, device, state, user), 1);
  // The user comes back as stored, in coded form.
  EXPECT_EQ(user, me);
  // Without the encoder no entry is the member's.
  RemoveEncoder();
  EXPECT_EQ(settings().HasPendingReservation("hong"), 0);
  settings().now = [] { return std::time(nullptr); };
}

TEST_F(SettingsStore, ResetToDefaultsKeepsTheLoginAndTheRequests) {
  const std::pair<const char*, const char*> cleared[] = {
      {"AUTO START", "AutoStart"},        {"AUTO START", "AutoLogin"},          {"FILE DOWNLOAD", "DefaultDownloadFolder"},
      {"FILE DOWNLOAD", "DefaultBackupFolder"}, {"ALARM", "Upgrade"},          {"ALARM", "UpgradeUseSound"},
      {"NORMAL", "AutoCheckVersion"},     {"APPOINTMENT", "DownloadDateYear"}, {"APPOINTMENT", "DownloadDateMonth"},
      {"APPOINTMENT", "DownloadDateDay"}, {"APPOINTMENT", "DownloadDateHour"}, {"APPOINTMENT", "DownloadDateMinute"},
      {"DEVICE", "DeviceType"},           {"LOCAL", "OnlyMyLocalDownload"},    {"LOCAL", "Address"},
      {"LOCAL", "Phonenumber"},
  };
  const std::pair<const char*, const char*> kept[] = {
      {"AUTO START", "SaveID"}, {"AUTO START", "ID"},        {"AUTO START", "SavePW"},
      {"AUTO START", "PW"},     {"HomePage", "Openhome"},    {"AUTO UPGRADE", "AutoUpgradePath"},
      {"INIINFO", "VERSION"},   {"POSITION", "UPGRADE_1_X"}, {"APPOINTMENT", "bAppointment"},
  };
  for (const auto& [s, k] : cleared) Put(s, k, "x");
  for (const auto& [s, k] : kept) Put(s, k, "kept");
  // Three full entries, so the check below can show what becomes of the first and of those behind
  // it.
  for (int n = 0; n < 3; ++n)
    for (const char* k : {"Date", "Device", "State", "User"}) Put("HISTORY", (std::string(k) + "_" + std::to_string(n)).c_str(), "v");
  settings().ResetToDefaults();
  for (const auto& [s, k] : cleared) EXPECT_EQ(Get(s, k), "") << s << "/" << k;
  for (const auto& [s, k] : kept) EXPECT_EQ(Get(s, k), "kept") << s << "/" << k;
  // Entry 0 is left as three empty keys without its User_0, and entries 1 and 2 are gone
  // altogether. The comparison also fixes the order of the keys.
  EXPECT_EQ(profile::GetKeys(SettingsFile(), "HISTORY"), (std::vector<std::string>{"Date_0", "Device_0", "State_0"}));
  EXPECT_EQ(Get("HISTORY", "Date_0"), "");
}

}  // namespace
}  // namespace velor::launcher
