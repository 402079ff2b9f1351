// The map lists, data-server lists, dashcam answers and application list,
// read from the local service. The service's journal shows what was fetched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/service/MapItems.h"
#include "common/service/ServerTable.h"
#include "common/service/VelorParser.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"

namespace velor {
namespace {

using velor::testing::LocalService;
using velor::testing::TempDir;

// Map, monthly and application lists are requested below this folder. Guide-point lists and the
// fuel price list lie outside it, at the host's root and under /oil.
constexpr const char* kVomel = "/_Menu/Datadeck/_Vomel";

// The local service as web host and data server.
class ListHost : public ::testing::Test {
 protected:
  // Points both server addresses at the local service. The table is reloaded after the variable is
  // set, since it may already hold addresses read earlier in the process.
  ListHost() {
    dir_.Write("servers.ini", "[Servers]\r\nWebHost=" + svc_.BaseUrl() + "\r\nDataServer=" + svc_.BaseUrl() + "\r\n");
    setenv("VELOR_SERVERS", (dir_ / "servers.ini").c_str(), 1);
    ServerTable::ReloadForTesting();
  }
  // Runs before the members are destroyed. The variable goes first, so that the reload drops the
  // address of a service that is about to stop, and later tests don't inherit it.
  ~ListHost() override {
    unsetenv("VELOR_SERVERS");
    ServerTable::ReloadForTesting();
  }

  void Serve(const std::string& path, const std::string& xml) {
    svc_.Page(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml, "text/xml");
  }
  void ServeMap(const std::string& folder, const std::string& name, const std::string& xml) {
    Serve(std::string(kVomel) + "/" + folder + "/MAP/" + name + ".xml", xml);
  }
  // Counts the requests that reached the host for a path. Tests use it to tell a real fetch from
  // an answer found among the entries already held.
  size_t Hits(const std::string& path) const { return svc_.JournalFor(path).size(); }
  std::string Url(const std::string& path) const { return svc_.Url(path); }

  // The pointers refer to the records inside the list, so they must not be used after the list is
  // parsed again or cleared.
  std::vector<const _MAPDOWNLOADINFO*> Items(const RecordList<_MAPDOWNLOADINFO>& list) {
    std::vector<const _MAPDOWNLOADINFO*> v;
    for (const auto& i : list) v.push_back(&i);
    return v;
  }

  TempDir dir_;
  LocalService svc_;
  CVelorParser p_;
};

// ---- file lists and links ----

TEST_F(ListHost, FileListMapsAttributesExactly) {
  // The first entry carries extra attributes, to show which are read and which are ignored. The
  // second sits inside a group element, to show that nested files are found too.
  ServeMap("V1", "Aero", R"(<List>
    <file Size="12abc" DisplayName="항공사진" ID="A-7" DisplaySubName="ignored" Version="1.0" VersionPath="\1401"
          FileName="a.zip" FilePath="\aero\32GB" FileSize="5000000000" ExtractPath="\aero" InstallSize="6000000000"
          UserCheck="N" Default="Y" SingleSel="Y" MakeVer="m1" Other="x"/>
    <group><file DisplayName="b" Default="y" UserCheck="Y" SingleSel="yes" userCheck="Y"/></group>
  </List>)");
  // Neither number could come from this list, so an overwrite or an addition by the parser would
  // show at the end.
  p_.SelectedCount = 4;
  p_.DownloadTotal = 9;
  ASSERT_TRUE(p_.ParseMapFileList(Url(std::string(kVomel) + "/V1/MAP/Aero.xml"), 0, 0));
  const auto items = Items(p_.FileItemList);
  ASSERT_EQ(items.size(), 2u);
  const _MAPDOWNLOADINFO& a = *items[0];
  // Leading digits are taken and the rest is dropped, so "12abc" gives 12. An absent attribute
  // gives 0, as the second item shows.
  EXPECT_EQ(a.Size, 12);
  EXPECT_EQ(a.DisplayName, "항공사진");
  // The sub-name is filled from ID. The DisplaySubName attribute of the same element is passed
  // over, and without an ID the field stays empty.
  EXPECT_EQ(a.DisplaySubName, "A-7");
  EXPECT_EQ(a.VersionPath, "\\1401");
  EXPECT_EQ(a.FileSize, "5000000000");
  EXPECT_EQ(a.InstallSize, "6000000000");
  EXPECT_EQ(a.UserCheck, 0);
  EXPECT_EQ(a.Default, 1);
  EXPECT_EQ(a.SingleSel, 1);
  EXPECT_EQ(a.MakeVer, "m1");
  EXPECT_EQ(a.ServerType, "");
  EXPECT_EQ(a.dwMapType, 1u);
  EXPECT_EQ(a.eDownloadStatus, 1);
  EXPECT_EQ(a.Download, 0);
  const _MAPDOWNLOADINFO& b = *items[1];
  EXPECT_EQ(b.Size, 0);
  EXPECT_EQ(b.Default, 0);  // "y" is not "Y"
  EXPECT_EQ(b.UserCheck, 1);
  EXPECT_EQ(b.SingleSel, 0);
  EXPECT_EQ(b.DisplaySubName, "");
  // A file list leaves the totals and the count alone.
  EXPECT_EQ(p_.SelectedCount, 4);
  EXPECT_EQ(p_.DownloadTotal, 9);
}

TEST_F(ListHost, FileListTargetsKeepAndFailures) {
  ServeMap("V1", "One", R"(<L><file DisplayName="one"/></L>)");
  ServeMap("V1", "None", R"(<L><Link LinkSetType="AeroDataSet"/></L>)");
  const std::string one = Url(std::string(kVomel) + "/V1/MAP/One.xml");
  // The second argument picks the list to fill, 0 for FileItemList and 1 for AltFileItemList. The
  // third says whether earlier entries stay, so the next call, with 1, brings the count to 2.
  ASSERT_TRUE(p_.ParseMapFileList(one, 1, 0));
  ASSERT_TRUE(p_.ParseMapFileList(one, 1, 1));
  EXPECT_EQ(p_.AltFileItemList.size(), 2u);
  EXPECT_TRUE(p_.FileItemList.empty());
  // A list that cannot be loaded: keep 1 keeps, keep 0 empties.
  EXPECT_FALSE(p_.ParseMapFileList(Url("/missing.xml"), 1, 1));
  EXPECT_EQ(p_.AltFileItemList.size(), 2u);
  // This document loads but holds a link and no file, which counts as a failure just like a
  // missing one. With keep 0 the two earlier entries are gone.
  EXPECT_FALSE(p_.ParseMapFileList(Url(std::string(kVomel) + "/V1/MAP/None.xml"), 1, 0));
  EXPECT_TRUE(p_.AltFileItemList.empty());
}

TEST_F(ListHost, FileListValuesAreCutToTheirFields) {
  const std::string long_name(100, 'n');
  const std::string long_path(700, 'p');
  ServeMap("V1", "Long", "<L><file DisplayName=\"" + long_name + "\" FilePath=\"" + long_path +
                             "\" ServerTypeX=\"1\" FileSize=\"" + std::string(300, '9') + "\"/></L>");
  ASSERT_TRUE(p_.ParseMapFileList(Url(std::string(kVomel) + "/V1/MAP/Long.xml"), 0, 0));
  const _MAPDOWNLOADINFO& item = p_.FileItemList.front();
  // Each value is cut to one unit less than its field and the parse still succeeds: 100 letters
  // become 31, and 300 digits become 127. The size is kept as text, so its length is what counts
  // here.
  EXPECT_EQ(item.DisplayName, std::string(31, 'n'));
  EXPECT_EQ(item.FilePath, std::string(units::kItemFilePath - 1, 'p'));
  EXPECT_EQ(item.FileSize.size(), 127u);
}

TEST_F(ListHost, LinkedSetsGiveTheLastLinkOfEachKind) {
  ServeMap("F", "Set", R"(<L>
    <Link LinkSetType="AeroDataSet" SetName="aero1" VersionPath="p1"/>
    <Link LinkSetType="CheckDataSet" SetName="check" VersionPath="pc"/>
    <Link LinkSetType="aerodataset" SetName="lower" VersionPath="pl"/>
    <Link LinkSetType="AeroDataSet" SetName="aero2" VersionPath="p2"/>
  </L>)");
  ServeMap("F", "NoLinks", R"(<L><file/></L>)");
  // Preset so that an untouched output can be told from an emptied one. An output changes when a
  // link of its kind is found, and otherwise keeps what the caller put in.
  std::string cn = "c0", cp = "c1", an = "a0", ap = "a1";
  ASSERT_TRUE(p_.ParseLinkedSets(cn, cp, an, ap, "Set", "F"));
  EXPECT_EQ(cn, "check");
  EXPECT_EQ(cp, "pc");
  // Two links match "AeroDataSet" and the later one wins. The "aerodataset" link between them is
  // ignored because the kind is compared with case.
  EXPECT_EQ(an, "aero2");
  EXPECT_EQ(ap, "p2");
  EXPECT_TRUE(p_.LinkedSetList.empty());  // nothing is kept

  cn = "c0", an = "a0";
  ASSERT_TRUE(p_.ParseLinkedSets(cn, cp, an, ap, "NoLinks", "F"));
  EXPECT_EQ(cn, "c0");
  EXPECT_EQ(an, "a0");
  EXPECT_FALSE(p_.ParseLinkedSets(cn, cp, an, ap, "Missing", "F"));
  EXPECT_EQ(Hits(std::string(kVomel) + "/F/MAP/Set.xml"), 1u);
}

// ---- map data list ----

const char* kThreeItems = R"(<MapList>
  <file DisplayName="base" Default="Y" UserCheck="N" FileSize="1000" InstallSize="3000"/>
  <file DisplayName="optional" Default="Y" UserCheck="Y" FileSize="7" InstallSize="9"/>
  <file DisplayName="off" ID="5" FileSize="11" InstallSize="13"/>
</MapList>)";

// The preselected optional item counts with every upgrade type: the run's
// item table is sized by the count and takes every selected item.
TEST_F(ListHost, MapDataListTotalsAndSelectedCountByUpgradeType) {
  ServeMap("SV", "DS", kThreeItems);
  for (const auto& [type, count] : {std::pair{1, 2}, std::pair{0, 2}, std::pair{7, 2}}) {
    // The same parser is used for the three upgrade types. Three items and unchanged totals after
    // each call show that a parse starts afresh instead of adding to the one before.
    ASSERT_TRUE(p_.ParseMapDataList("09.03", "DS", "", "", "SV", 0, type));
    const auto items = Items(p_.DownloadList);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->DisplayName, "base");
    EXPECT_EQ(items[2]->DisplayName, "off");
    EXPECT_EQ(items[2]->DisplaySubName, "");  // ID is not read here
    EXPECT_EQ(items[0]->dwMapType, 0u);
    // "base" alone enters the totals, being preselected and not left to the user. "optional" is
    // preselected too and raises the count to 2, but its 7 and 9 stay out of the sums. "off" has
    // no Default and adds to neither.
    EXPECT_EQ(p_.DownloadTotal, 1000);
    EXPECT_EQ(p_.InstallTotal, 3000);
    EXPECT_EQ(p_.SelectedCount, count) << "upgrade type " << type;
  }
}

TEST_F(ListHost, MapDataListTotalsAre64Bit) {
  ServeMap("SV", "Big", R"(<L>
    <file Default="Y" FileSize="1500000000" InstallSize="5000000000"/>
    <file Default="Y" FileSize="1500000000" InstallSize="5000000000"/>
  </L>)");
  ASSERT_TRUE(p_.ParseMapDataList("09.03", "Big", "", "", "SV", 0, 1));
  // Two downloads of 1,500,000,000 pass the signed 32-bit limit of 2,147,483,647 when summed, and
  // one install size of 5,000,000,000 is already beyond even an unsigned 32-bit value.
  EXPECT_EQ(p_.DownloadTotal, 3'000'000'000);
  EXPECT_EQ(p_.InstallTotal, 10'000'000'000);
}

// A failed parse resets the items, the count and the totals, yet leaves the guide-point text and
// the linked sets alone. The document does hold a link, but without a file its links are not taken
// over either.
TEST_F(ListHost, MapDataListWithoutFilesFailsAndLeavesTheDataTexts) {
  ServeMap("SV", "Empty", R"(<L><Link LinkSetType="AeroDataSet" SetName="x"/></L>)");
  p_.DownloadList.emplace_back();
  p_.SelectedCount = 3;
  p_.InstallTotal = 5;
  p_.GuidePointName = "kept";
  p_.LinkedSetList.emplace_back().SetName = "earlier";
  // The sixth argument, 1, asks for the data-server lists as well. The map list is judged first,
  // so when it fails no request for them goes out.
  EXPECT_FALSE(p_.ParseMapDataList("09.03", "Empty", "GP", "MO", "SV", 1, 1));
  EXPECT_TRUE(p_.DownloadList.empty());
  EXPECT_EQ(p_.SelectedCount, 0);
  EXPECT_EQ(p_.InstallTotal, 0);
  EXPECT_EQ(p_.GuidePointName, "kept");
  EXPECT_EQ(p_.LinkedSetList.front().SetName, "earlier");
  EXPECT_FALSE(p_.ParseMapDataList("09.03", "Missing", "GP", "MO", "SV", 1, 1));
  EXPECT_EQ(Hits("/GP.xml"), 0u);  // no data-server list is consulted
}

TEST_F(ListHost, MapDataListKeepsLinksOnlyWhenTheDocumentHasSome) {
  ServeMap("SV", "WithLinks", R"(<L><file/><Link LinkSetType="AeroDataSet" SetName="s1" VersionPath="v1"
    ParentSet="p"/><Link LinkSetType="AeromodelSet" SetName="s2"/></L>)");
  ServeMap("SV", "NoLinks", R"(<L><file/></L>)");
  p_.LinkedSetList.emplace_back().SetName = "earlier";
  ASSERT_TRUE(p_.ParseMapDataList("1", "NoLinks", "", "", "SV", 0, 1));
  ASSERT_EQ(p_.LinkedSetList.size(), 1u);
  ASSERT_TRUE(p_.ParseMapDataList("1", "WithLinks", "", "", "SV", 0, 1));
  // The two new links replace the earlier one. Had they been appended, the list would hold three.
  ASSERT_EQ(p_.LinkedSetList.size(), 2u);
  EXPECT_EQ(p_.LinkedSetList.front().LinkSetType, "AeroDataSet");
  EXPECT_EQ(p_.LinkedSetList.front().VersionPath, "v1");
  EXPECT_EQ(p_.LinkedSetList.front().ParentSet, "p");
  EXPECT_EQ(p_.LinkedSetList.back().SetName, "s2");
}

TEST_F(ListHost, EmptySetsClearTheNineTexts) {
  ServeMap("SV", "DS", kThreeItems);
  for (std::string* t : {&p_.GuidePointName, &p_.GuidePointSubName, &p_.GuidePointVersion, &p_.MonthlyName,
                         &p_.MonthlySubName, &p_.MonthlyVersion, &p_.FuelPriceName, &p_.FuelPriceSubName,
                         &p_.FuelPriceVersion})
    *t = "old";
  // With empty set names and the data-server lists switched off, texts left from an earlier choice
  // would describe data that isn't part of this run, so they are emptied while the map items load
  // as usual.
  ASSERT_TRUE(p_.ParseMapDataList("09.03", "DS", "", "", "SV", 0, 1));
  for (const std::string* t : {&p_.GuidePointName, &p_.GuidePointSubName, &p_.GuidePointVersion, &p_.MonthlyName,
                               &p_.MonthlySubName, &p_.MonthlyVersion, &p_.FuelPriceName, &p_.FuelPriceSubName,
                               &p_.FuelPriceVersion})
    EXPECT_EQ(*t, "");
  EXPECT_EQ(p_.DownloadList.size(), 3u);
}

// ---- data-server lists: fetched once, the item added on the second call ----

TEST_F(ListHost, DataListsAreFetchedOnceAndAddedOnTheSecondCall) {
  ServeMap("SV", "DS", R"(<L><file DisplayName="base" Default="Y" FileSize="10" InstallSize="20"/></L>)");
  Serve("/GP7.xml", R"(<L><file DisplayName="가이드" DisplaySubName="gp" Version="3" FileName="gp.zip"
    ExtractPath="\guide" FileSize="100" InstallSize="200" Default="N"/></L>)");
  Serve(std::string(kVomel) + "/MONTH/MO1.xml",
        R"(<L><file DisplayName="월간" Version="09.05" ExtractPath="\month" FileSize="1" InstallSize="2"/></L>)");
  Serve("/oil/oil.xml", R"(<L><file DisplayName="유가1" Version="a" FileSize="3" InstallSize="4"/>
    <file DisplayName="유가2" Version="b" FileSize="5" InstallSize="6"/></L>)");
  // Target 2 makes the added items extract below "\velor3d", which the guide-point path checks
  // further down.
  p_.InstallTarget = 2;

  ASSERT_TRUE(p_.ParseMapDataList("09.03", "DS", "GP7", "MO1", "SV", 1, 1));
  EXPECT_EQ(p_.DownloadList.size(), 1u);  // the lists were fetched, no item yet
  EXPECT_EQ(p_.GuidePointName, "가이드");
  EXPECT_EQ(p_.MonthlyName, "월간");
  // While a fetched list is read, each entry overwrites the name, so the last one stays. On the
  // second call the entry is looked up instead, the first match is taken, and the name changes to
  // it.
  EXPECT_EQ(p_.FuelPriceName, "유가2");  // the last entry read
  EXPECT_EQ(p_.SelectedCount, 1);

  ASSERT_TRUE(p_.ParseMapDataList("09.03", "DS", "GP7", "MO1", "SV", 1, 1));
  EXPECT_EQ(Hits("/GP7.xml"), 1u);
  EXPECT_EQ(Hits(std::string(kVomel) + "/MONTH/MO1.xml"), 1u);
  EXPECT_EQ(Hits("/oil/oil.xml"), 1u);
  // The map list itself is not reused: it is requested on both calls, while the three data-server
  // lists are requested once.
  EXPECT_EQ(Hits(std::string(kVomel) + "/SV/MAP/DS.xml"), 2u);
  const auto items = Items(p_.DownloadList);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1]->DisplayName, "가이드");
  EXPECT_EQ(items[1]->ServerType, "8");
  EXPECT_EQ(items[1]->ExtractPath, "\\velor3d\\guide");
  // The guide-point list says Default="N", but an added data item is always marked as selected
  // here, which is why it counts below.
  EXPECT_EQ(items[1]->Default, 1);  // the list's flags are not taken
  EXPECT_EQ(items[2]->DisplayName, "월간");
  EXPECT_EQ(items[2]->ServerType, "");
  EXPECT_EQ(items[3]->DisplayName, "유가1");  // a find takes the first entry
  EXPECT_EQ(p_.FuelPriceName, "유가1");
  // One preselected map item plus guide point, monthly data and fuel price. The totals take in the
  // same four.
  EXPECT_EQ(p_.SelectedCount, 4);
  EXPECT_EQ(p_.DownloadTotal, 10 + 100 + 1 + 3);
  EXPECT_EQ(p_.InstallTotal, 20 + 200 + 2 + 4);

  // Another service version is another guide-point entry: fetched anew.
  ASSERT_TRUE(p_.LoadGuidePointList("SV2", "GP7", 1, 1));
  EXPECT_EQ(Hits("/GP7.xml"), 2u);
}

// Set names from the version list reach the host whole, whatever they hold,
// and a name longer than its field is fetched once: the entries are looked
// up with the name as they keep it.
TEST_F(ListHost, DataListSetNamesInThePathAndLongNames) {
  // 48 letters, more than the entry's name field holds. A lookup with the uncut name would never
  // match the cut one, and the list would be fetched again on each call.
  const std::string long_name = "Monthly_" + std::string(40, 'L');
  const std::string vomel = kVomel;
  struct Case {
    std::string set;
    std::string path;  // as the host sees it, decoded
    bool guide_point;
  } cases[] = {
      {"A B", vomel + "/MONTH/A B.xml", false},
      {"A#B", vomel + "/MONTH/A#B.xml", false},
      {"50%+1?x", vomel + "/MONTH/50%+1?x.xml", false},
      {long_name, vomel + "/MONTH/" + long_name + ".xml", false},
      {"G P#1", "/G P#1.xml", true},
      {long_name, "/" + long_name + ".xml", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // Version 09.03 equals the map version passed to the monthly load, so the version check
    // doesn't hold the item back. The same entry then serves both kinds of list.
    Serve(c.path, R"(<L><file DisplayName="m" Version="09.03" FileName="m.zip" FileSize="3"/></L>)");
    auto load = [&](int32_t add) {
      return c.guide_point ? p_.LoadGuidePointList("SV", c.set, 1, add)
                           : p_.LoadMonthlyList("09.03", "SV", c.set, 1, add);
    };
    // The parser and its items carry over from case to case, so growth is measured against the
    // count before this case.
    const size_t items = p_.DownloadList.size();
    ASSERT_TRUE(load(0));
    EXPECT_EQ(Hits(c.path), 1u);
    ASSERT_TRUE(load(1));
    EXPECT_EQ(Hits(c.path), 1u);  // found among the entries, not fetched again
    EXPECT_EQ(p_.DownloadList.size(), items + 1);
  }
}

// A folder from a server names its sub-folders with "\": the request path
// carries "/" and the names whole.
TEST_F(ListHost, MapListFoldersFromTheServerUseSlashes) {
  // A leading "\" becomes the separator, a folder without one gets it, and a trailing "\" must not
  // leave a double slash before MAP.
  const std::pair<std::string, std::string> cases[] = {
      {"\\AERO", "/AERO/MAP/Set 1.xml"},
      {"\\AERO\\2014\\", "/AERO/2014/MAP/Set 1.xml"},
      {"SV", "/SV/MAP/Set 1.xml"},
  };
  for (const auto& [folder, path] : cases) {
    SCOPED_TRACE(folder);
    Serve(std::string(kVomel) + path, R"(<L><file DisplayName="a"/></L>)");
    ASSERT_TRUE(p_.ParseMapFileList(mapitems::MapListUrl(folder, "Set 1"), 1, 0));
    EXPECT_EQ(Hits(std::string(kVomel) + path), 1u);
  }
}

TEST_F(ListHost, AMonthlyEntryIsAddedOnlyForItsMapVersion) {
  Serve(std::string(kVomel) + "/MONTH/M.xml", R"(<L><file DisplayName="m" Version="09.05"/></L>)");
  ASSERT_TRUE(p_.LoadMonthlyList("09.03", "SV", "M", 1, 0));
  // The entry is for 09.05. Map 09.07 is newer in the second part. Map 10.01 has a smaller second
  // part, 1 against 5, but its first part is newer and decides. Map 09.03 is older, so the data
  // fits.
  for (const auto& [map, added] : {std::pair{"09.07", false}, std::pair{"10.01", false}, std::pair{"09.03", true}}) {
    p_.ClearDownloadList();
    // Leaving out an item that doesn't fit still counts as success. Failure is for a list that
    // cannot be loaded, as with "Missing" below.
    ASSERT_TRUE(p_.LoadMonthlyList(map, "SV", "M", 1, 1));
    EXPECT_EQ(p_.DownloadList.size(), added ? 1u : 0u) << map;
  }
  EXPECT_EQ(Hits(std::string(kVomel) + "/MONTH/M.xml"), 1u);
  EXPECT_FALSE(p_.LoadMonthlyList("09.03", "SV", "Missing", 1, 1));
}

// Monthly data fits when its version is the map's or later, with the first part deciding before
// the second: 09.07 fits 10.01. Letters are skipped and the digits around them joined, so "3d3"
// counts as 33, which fits 45 but not 4. Equal versions fit, two empty ones included.
TEST(MonthlyDataFitsMap, ComparesTheVersionParts) {
  struct Case {
    const char* map;
    const char* data;
    bool fits;
  } cases[] = {
      {"09.03", "09.05", true},   {"09.07", "09.05", false}, {"10.01", "09.05", false},
      {"09.07", "10.01", true},   {"09.03SE", "09.04A", true}, {"09.05SE", "09.04A", false},
      {"SE09.03", "SE09.03", true}, {"09%2003", "10.00", true}, {"09.03", "09.03", true},
      {"09.3d3", "09.45", true}, {"09.3d3", "09.4", false},   {"09", "09", true},         {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(CVelorParser::MonthlyDataFitsMap(c.map, c.data), c.fits) << c.map << " " << c.data;
}

// Target 2 puts "\velor3d" before the path, and targets 0 and 1 put "\v3ds", even when a default
// folder is set. With -1 the default folder is used if there is one, and otherwise the path stays
// as it came.
TEST(ExtractPaths, TheApplicationFolderFollowsTheInstallTarget) {
  struct Case {
    int32_t target;
    const char* default_path;
    const char* want;
  } cases[] = {
      {2, "", "\\velor3d\\mapdata"},     {1, "", "\\v3ds\\mapdata"},   {0, "x", "\\v3ds\\mapdata"},
      {-1, "", "\\mapdata"},             {-1, "MyNavi", "\\MyNavi\\mapdata"},
  };
  for (const Case& c : cases) {
    CVelorParser p;
    p.InstallTarget = c.target;
    p.DefaultPath = c.default_path;
    _GPINFO r;
    r.ExtractPath = "\\mapdata";
    p.AddDataItem(r, 1);
    EXPECT_EQ(p.DownloadList.back().ExtractPath, c.want) << c.target << c.default_path;
    // Contents items never take the device's default folder.
    _VBOXCONTENTSLIST contents;
    contents.ExtractPath = "\\mapdata";
    p.AddContentsItem(contents);
    // The contents item is added to the same parser after the data item, so the last entry is now
    // the contents one.
    EXPECT_EQ(p.DownloadList.back().ExtractPath, c.target == -1 ? std::string("\\mapdata") : std::string(c.want));
  }
}

// ---- dashcam answers ----

TEST_F(ListHost, ContentsAnswerQuerySummaryAndItems) {
  // The three files narrow down step by step. All three enter the summary, two enter VboxList, and
  // one is added for download: A, whose Service carries the PdaCode P1 asked for.
  Serve("/_Menu/Datadeck/Note/GetContentsDownInfo.asp", R"(<R>
    <Service ServiceName="A" Version="1" PdaCode="P1"/><Service ServiceName="C" PdaCode="P2"/>
    <file DisplayName="A" DisplaySubName="a" Version="1" FileSize="10" InstallSize="20" ExtractPath="\Data"
          ServerType="3"/>
    <file DisplayName="B" DisplaySubName="b" Version="2"/>
    <file DisplayName="C" DisplaySubName="c" Version="3"/>
  </R>)");
  p_.InstallTarget = 2;
  // The "&", the "=" and the space would break up the query if sent as they are. The host must see
  // each value whole and exactly four fields.
  ASSERT_TRUE(p_.GetContentsDownInfo("P1", 1, "회원 1", "V&B", "PC=9", "CL", dir_ / "VboxXMLDataTemp.xml"));
  const auto hits = svc_.JournalFor("/_Menu/Datadeck/Note/GetContentsDownInfo.asp");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].Field("Type"), "V&B");
  EXPECT_EQ(hits[0].Field("ProductCode"), "PC=9");
  EXPECT_EQ(hits[0].Field("ClientCD"), "CL");
  EXPECT_EQ(hits[0].fields.size(), 4u);  // no value added a field
  EXPECT_EQ(p_.ContentsSummary, "A+a+1|B+b+2|C+c+3");
  EXPECT_EQ(p_.VboxList.size(), 2u);
  ASSERT_EQ(p_.DownloadList.size(), 1u);
  const _MAPDOWNLOADINFO& item = p_.DownloadList.front();
  EXPECT_EQ(item.ExtractPath, "\\velor3d\\Data");
  EXPECT_EQ(item.ServerType, "3");
  EXPECT_EQ(item.Size, 1);
  EXPECT_EQ(p_.SelectedCount, 1);
  EXPECT_EQ(p_.DownloadTotal, 10);
  EXPECT_EQ(p_.InstallTotal, 20);
}

// A name holding "CARDLIFT" is refused at memory class 6 and accepted at 7, and the lower-case
// name isn't held to that rule. Otherwise AppType must equal the card class: "5" passes with 5 and
// not with 4. An empty AppType makes no demand, but "-1" is no wildcard and fails with class 3.
TEST(ContentsItems, CardLiftAndCardClassDecide) {
  struct Case {
    const char* name;
    const char* app_type;
    int32_t memory_class, card_class;
    bool added;
  } cases[] = {
      {"NEW CARDLIFT 2", "", 6, 9, false}, {"NEW CARDLIFT 2", "", 7, 9, true}, {"cardlift", "", 1, 1, true},
      {"X", "5", 9, 5, true},              {"X", "5", 9, 4, false},            {"X", "0", 0, 0, true},
      {"X", "", 0, 0, true},               {"X", "-1", 0, 3, false},
  };
  for (const Case& c : cases) {
    CVelorParser p;
    p.MemoryClass = c.memory_class;
    p.CardClass = c.card_class;
    _VBOXCONTENTSLIST r;
    r.DisplayName = c.name;
    r.AppType = c.app_type;
    p.AddContentsItem(r);
    EXPECT_EQ(p.DownloadList.size(), c.added ? 1u : 0u) << c.name << " " << c.app_type;
  }
}

TEST_F(ListHost, DashcamApplicationsOnePerModelAndTheWholeAddress) {
  // 328 characters long. The item must keep them all, because a shortened address could not be
  // downloaded from.
  const std::string address = "https://cdn.example/" + std::string(300, 'd') + "/app.zip";
  Serve("/app.asp", R"(<R><VBOXAPP BlackBoxName="캠1" BlackBoxModelCode="M1" DownloadURL=")" + address +
                        R"(" FileName="app.zip" FileSize="5000000000" Version="2" ExtractPath="\Cam"/>
    <VBOXAPP BlackBoxName="dup" BlackBoxModelCode="M1"/><VBOXAPP BlackBoxName="캠2" BlackBoxModelCode="m1"/></R>)");
  Serve("/none.asp", "<R/>");
  ASSERT_TRUE(p_.ParseDashcamAppList(Url("/app.asp"), dir_ / "BlackBoxAppTemp.xml"));
  // The second "M1" is dropped and the first one kept, as its address shows below. "m1" counts as
  // another model because codes are compared with case.
  ASSERT_EQ(p_.BlackBoxAppList.size(), 2u);
  EXPECT_EQ(p_.BlackBoxAppList.back().BlackBoxName, "캠2");
  p_.AddDashcamAppItem(p_.BlackBoxAppList.front());
  const _MAPDOWNLOADINFO& item = p_.DownloadList.front();
  EXPECT_EQ(item.FilePath, address);
  EXPECT_EQ(item.DisplaySubName, "BlackBoxApp");
  EXPECT_EQ(item.ServerType, "4");
  // The answer gives no install size, so the file size stands for it and enters both totals.
  EXPECT_EQ(item.InstallSize, "5000000000");
  EXPECT_EQ(p_.DownloadTotal, 5'000'000'000);
  EXPECT_EQ(p_.InstallTotal, 5'000'000'000);
  EXPECT_EQ(p_.SelectedCount, 1);

  // An answer without applications succeeds and empties the list, unlike the map lists, where a
  // document without files is a failure.
  ASSERT_TRUE(p_.ParseDashcamAppList(Url("/none.asp"), dir_ / "BlackBoxAppTemp.xml"));
  EXPECT_TRUE(p_.BlackBoxAppList.empty());
}

TEST_F(ListHost, DashcamAnswersComeThroughTheTemporaryFileWhenTheHostFails) {
  svc_.Route("GET", "/bb.asp", [](const velor::testing::JournalEntry&) {
    velor::testing::Answer a;
    a.status = 500;
    // The status reports an error while the body still holds a usable answer, so a plain load
    // fails and the list can come only through the temporary file.
    a.content_type = "text/xml";
    a.body = R"(<R><VBOXAPP BlackBoxName="캠" BlackBoxModelCode="M9"/></R>)";
    return a;
  });
  // An old, read-only file is already in the way. The call must replace its content, or the stale
  // document would be parsed and give no application, and must remove the file afterwards.
  const auto temp = dir_.Write("BlackBoxAppTemp.xml", "<Stale/>");
  std::filesystem::permissions(temp, std::filesystem::perms::owner_read);
  ASSERT_TRUE(p_.ParseDashcamAppList(Url("/bb.asp"), temp));
  ASSERT_EQ(p_.BlackBoxAppList.size(), 1u);
  EXPECT_EQ(p_.BlackBoxAppList.front().BlackBoxModelCode, "M9");
  EXPECT_FALSE(std::filesystem::exists(temp));
  // The map lists have no such route: the same failure is final there.
  EXPECT_FALSE(p_.ParseAppList(Url("/bb.asp")));
}

TEST_F(ListHost, CheckFilesAndTheirMapVersion) {
  Serve("/check.xml", R"(<L><file FileName="a" ExtractPath="\x" DisplayName="d" InstallSize="-1" Mapversion="09.01"/>
    <file FileName="b" InstallSize="5000000000" Mapversion="09.02"/></L>)");
  std::string map_version = "old";
  ASSERT_TRUE(p_.ParseCheckFileList(Url("/check.xml"), map_version));
  // Each file carries its own map version and the last one read is handed back.
  EXPECT_EQ(map_version, "09.02");
  ASSERT_EQ(p_.CheckFileList.size(), 2u);
  // The size is a signed number here, not text: -1 comes through unchanged, and 5,000,000,000 on
  // the next entry needs 64 bits.
  EXPECT_EQ(p_.CheckFileList.front().InstallSize, -1);
  EXPECT_EQ(p_.CheckFileList.front().ExtractPath, "\\x");
  EXPECT_EQ(p_.CheckFileList.back().InstallSize, 5'000'000'000);
  // A failed load empties the list, so entries of an earlier check can't be taken for the current
  // ones.
  EXPECT_FALSE(p_.ParseCheckFileList(Url("/missing.xml"), map_version));
  EXPECT_TRUE(p_.CheckFileList.empty());
}

// ---- application list ----

TEST_F(ListHost, ApplicationListFlagsAndTotals) {
  Serve(std::string(kVomel) + "/SV/APP/App.xml", R"(<L>
    <file DisplayName="app" Build="77" FileSize="100" InstallSize="300" UserCheck="Y" Default="Y" ServerType="5"/>
    <file FileSize="200" InstallSize="400" UserCheck="y"/><file UserCheck="N"/><file/>
  </L>)");
  Serve(std::string(kVomel) + "/SV/APP/Empty.xml", "<L/>");
  // Stays 2 to the end: application entries don't enter the count of selected map items, although
  // the first is marked "Y".
  p_.SelectedCount = 2;
  ASSERT_TRUE(p_.ParseAppList(Url(std::string(kVomel) + "/SV/APP/App.xml")));
  ASSERT_EQ(p_.AppDownloadList.size(), 4u);
  std::vector<int32_t> checks;
  for (const auto& r : p_.AppDownloadList) {
    checks.push_back(r.UserCheck);
    // The first entry says Default="Y" and ServerType="5", and neither is taken over. UserCheck is
    // read, and just the exact "Y" sets it.
    EXPECT_EQ(r.Default, 0);
    EXPECT_EQ(r.eDownloadStatus, 1);
    EXPECT_EQ(r.ServerType, "");
  }
  EXPECT_EQ(checks, (std::vector<int32_t>{1, 0, 0, 0}));
  EXPECT_EQ(p_.AppDownloadList.front().Build, "77");
  // Every entry's size counts, whatever its UserCheck: 100 + 200 here and 300 + 400 for the
  // install total. The two entries without sizes add 0.
  EXPECT_EQ(p_.DownloadTotal, 300);
  EXPECT_EQ(p_.InstallTotal, 700);
  EXPECT_EQ(p_.SelectedCount, 2);

  EXPECT_FALSE(p_.ParseAppList(Url(std::string(kVomel) + "/SV/APP/Empty.xml")));
  EXPECT_TRUE(p_.AppDownloadList.empty());
  // The failed load emptied the list but left the total of the earlier one, so after a failure the
  // total no longer describes the list.
  EXPECT_EQ(p_.DownloadTotal, 300);
}

}  // namespace
}  // namespace velor
