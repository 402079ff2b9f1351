// The readers of the service's answers against the local service: each answer
// straight from the host and through the temporary-file route (status 500
// with the answer as body, a read-only file of the same name in the way), in
// UTF-8 and in an EUC-KR body.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "common/platform/text.h"
#include "common/service/ServerTable.h"
#include "common/service/VelorParser.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"

namespace velor {
namespace {

namespace fs = std::filesystem;
using velor::testing::Answer;
using velor::testing::JournalEntry;
using velor::testing::LocalService;
using velor::testing::TempDir;

// kDirect answers with status 200. kThroughFile answers with 500 and the same bytes, which makes
// the direct load fail and sends a reader with a file route on its detour.
enum class Delivery { kDirect, kThroughFile };
enum class Encoding { kUtf8, kEucKr };

// Serves answers and points the parser's web host at the local service.
class AnswerHost {
 public:
  AnswerHost() {
    // The parser gets its host from the server table, so the table is given a file of its own
    // through the environment. The variable must be set before the reload, since the reload is
    // what picks it up.
    dir_.Write("servers.ini", "[Servers]\r\nWebHost=" + service_.BaseUrl() + "/\r\n");
    setenv("VELOR_SERVERS", (dir_ / "servers.ini").c_str(), 1);
    ServerTable::ReloadForTesting();
  }
  ~AnswerHost() {
    // The same order in reverse: with the variable gone, the reload returns the table to its
    // normal source, so no later test talks to a stopped service.
    unsetenv("VELOR_SERVERS");
    ServerTable::ReloadForTesting();
  }

  // The body in the wanted encoding: "<?xml ...?>" is put in front.
  static std::string Body(std::string_view xml, Encoding enc) {
    if (enc == Encoding::kUtf8) return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + std::string(xml);
    // Declaration and body are converted together. The declaration is plain ASCII and comes out
    // unchanged, while the Korean text becomes two-byte characters that fit the declared euc-kr.
    return text::Utf8ToCp949("<?xml version=\"1.0\" encoding=\"euc-kr\"?>\r\n" + std::string(xml));
  }

  // Answers GET of path with the bytes: 200, or 500 with the same bytes.
  void Serve(std::string_view path, std::string bytes, Delivery how) {
    const int status = how == Delivery::kDirect ? 200 : 500;
    // The route owns its copy of the bytes, as the caller's string may be gone when the request
    // comes. Every request gets the same answer, so a second fetch sees what the first one saw.
    service_.Route("GET", path, [bytes = std::move(bytes), status](const JournalEntry&) {
      Answer a;
      a.status = status;
      a.content_type = "text/xml";
      a.body = bytes;
      return a;
    });
  }

  // A read-only file with other content where the temporary file goes.
  fs::path TempFileInTheWay(std::string_view name) {
    // The content is well-formed and holds a device, so a reader that loaded this old file instead
    // of replacing it would show a device named stale.
    const fs::path p = dir_.Write(name, "<Stale><Navi Name=\"stale\"/></Stale>");
    fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    return p;
  }

  std::string Url(std::string_view path) const { return service_.Url(path); }
  size_t Requests(std::string_view path) const { return service_.JournalFor(path).size(); }
  LocalService& service() { return service_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  LocalService service_;
};

// Each TEST_P below runs four times: both deliveries with both encodings. The expected values are
// the same in all four, except for readers without a file route, which must fail on status 500.
class AnswerTest : public ::testing::TestWithParam<std::tuple<Delivery, Encoding>> {
 protected:
  Delivery how() const { return std::get<0>(GetParam()); }
  Encoding enc() const { return std::get<1>(GetParam()); }

  // Serves xml at path the way the parameters say and returns the URL and
  // the temporary path to hand to a reader.
  std::pair<std::string, fs::path> Publish(std::string_view path, std::string_view xml,
                                           std::string_view temp_name) {
    host.Serve(path, AnswerHost::Body(xml, enc()), how());
    // With direct delivery the path is only a name and no file is there, so the later check that
    // it is missing also shows that none was written.
    const fs::path temp = how() == Delivery::kThroughFile ? host.TempFileInTheWay(temp_name)
                                                          : host.dir() / std::string(temp_name);
    return {host.Url(path), temp};
  }

  // After a reader: the temporary file is gone and the host was asked once
  // directly, and once more for the body when the direct load failed.
  void ExpectCleanDelivery(std::string_view path, const fs::path& temp) {
    EXPECT_FALSE(fs::exists(temp));
    // The direct load is the first request, and the fetch of the body for the file is the second.
    EXPECT_EQ(host.Requests(path), how() == Delivery::kDirect ? 1u : 2u);
  }

  AnswerHost host;
  CVelorParser p;
};

INSTANTIATE_TEST_SUITE_P(
    Deliveries, AnswerTest,
    ::testing::Combine(::testing::Values(Delivery::kDirect, Delivery::kThroughFile),
                       ::testing::Values(Encoding::kUtf8, Encoding::kEucKr)),
    [](const auto& param_info) {
      // Gives readable test names such as DirectUtf8 or ThroughFileEucKr.
      return std::string(std::get<0>(param_info.param) == Delivery::kDirect ? "Direct" : "ThroughFile") +
             (std::get<1>(param_info.param) == Encoding::kUtf8 ? "Utf8" : "EucKr");
    });

// Mixes cases a reader can get wrong: attribute names that differ only in case, an unknown
// attribute, a device to be skipped, a bare device nested in another element, and two user types.
constexpr std::string_view kNaviAnswer = R"(<NaviList>
  <UserType Type="NORMAL"/>
  <Navi Name="우리 차 내비" Code="C-01" MemoryType="S" FirmwareType="F" FormatType="T" ServerType="2"
        PhotoType="P" RallyType="R" ManualType="M" OilType="O" TPUType="U" AppType="A" LostType="L"
        ProductCode="abc-12" RegDate="2024-01-02" RecentDownload="2024-03-04" DefaultPath="Velor3D"
        VolumeLabel="VELOR" TSType="2" AEROType="1" EndService="N" TerminalName="%B1%E8+A"
        Unknown="x" name="lower-case names are other attributes"/>
  <Navi Name="AUTOPC" Code="skip"/>
  <Group><Navi/></Group>
  <UserType Type="AGENT" Other="x"/>
  <InfoMsg Name="NORMAL" Msg="일반 회원 안내"/>
  <InfoMsg Name="AGENT" Msg="대리점 안내" Extra="y"/>
</NaviList>)";

TEST_P(AnswerTest, MemberDeviceListKeepsDevicesButAutoPcAndTheLastUserType) {
  const auto [url, temp] = Publish("/Member/GetUserNaviList.asp", kNaviAnswer, "NaviInfoTemp.xml");
  // Entries from before the read tell the two lists apart: devices are appended, messages are
  // replaced.
  p.NaviList.emplace_back().Name = "listed before";
  p.InfoMsgList.emplace_back().Name = "old message";
  ASSERT_TRUE(p.ParseUserNaviList(url + "?ID=a&PW=b", 0, temp));
  ExpectCleanDelivery("/Member/GetUserNaviList.asp", temp);

  ASSERT_EQ(p.NaviList.size(), 3u);  // appended to the earlier one; AUTOPC left out
  const _NAVILIST& d = *std::next(p.NaviList.begin());
  EXPECT_EQ(d.Name, "우리 차 내비");
  EXPECT_EQ(d.Code, "C-01");
  // Joining the eleven one-letter fields checks them at once; as every letter differs, two swapped
  // fields would change the text.
  EXPECT_EQ(d.MemoryType + d.FirmwareType + d.FormatType + d.ServerType + d.PhotoType +
                d.RallyType + d.ManualType + d.OilType + d.TPUType + d.AppType + d.LostType,
            "SFT2PRMOUAL");
  // The answer has abc-12; the product code is stored in upper case.
  EXPECT_EQ(d.ProductCode, "ABC-12");
  EXPECT_EQ(d.RegDate, "2024-01-02");
  EXPECT_EQ(d.RecentDownload, "2024-03-04");
  EXPECT_EQ(d.DefaultPath, "Velor3D");
  EXPECT_EQ(d.VolumeLabel, "VELOR");
  EXPECT_EQ(d.TSType, 2);
  EXPECT_EQ(d.AEROType, 1);
  EXPECT_EQ(d.EndService, "N");
  EXPECT_EQ(d.TerminalName, "김 A");  // CP949 bytes B1 E8, a blank, A

  const _NAVILIST& bare = p.NaviList.back();  // element without attributes
  EXPECT_EQ(bare.Name, "");
  // A missing TSType reads -1, so it differs from a real 0, while a missing AEROType reads 0.
  EXPECT_EQ(bare.TSType, -1);
  EXPECT_EQ(bare.AEROType, 0);

  // The answer names NORMAL first and AGENT later, and the later one wins.
  EXPECT_EQ(p.UserType, "AGENT");
  ASSERT_EQ(p.InfoMsgList.size(), 2u);
  std::string msg = "unchanged";
  // The message is looked up by the current UserType, so the AGENT text comes back. With a type
  // that has no message the result is 0 and the caller's string stays as it was.
  EXPECT_NE(p.GetInfoMessage(msg), 0);
  EXPECT_EQ(msg, "대리점 안내");
  p.UserType = "NOBODY";
  msg = "unchanged";
  EXPECT_EQ(p.GetInfoMessage(msg), 0);
  EXPECT_EQ(msg, "unchanged");
}

// The second entry has RecentData 2 and is the current one. The third has RecentData 1 and comes
// later, to show that it cannot take the place of the current entry.
constexpr std::string_view kVersionAnswer = R"(<VerList>
  <Version RecentData="1" ServiceVersion="S1" MapVer="1.0" DataSet="기본 세트" AppSet="A1"
           GPSet="G1" UserPoiSet="U1" Memory="4096" AppVer="2.0" AppBuild="B100"
           InstallPath="Velor3D" ServiceDate="2024-05-01" ChargeSet="N" RMsg="새 지도" Foo="x"/>
  <Version RecentData="2" ServiceVersion="S2" MapVer="2.0" AppVer="3.0" AppBuild="B200"
           InstallPath="V3DS" Memory="8192"/>
  <Version RecentData="1" MapVer="9.9" InstallPath="late fallback"/>
  <RecentInfo RecentCode="7" RecentTitle="도로 개통"/>
  <RecentInfo RecentCode=" 7x" RecentTitle="second title of 7"/>
  <RecentInfo RecentCode="8"/>
</VerList>)";

TEST_P(AnswerTest, VersionListTakesTheCurrentEntryAndRecentTitles) {
  const auto [url, temp] = Publish("/Ver/GetVerList.asp", kVersionAnswer, "GetVerListTemp.xml");
  p.VersionList.emplace_back();
  ASSERT_TRUE(p.ParseVersionList(url, temp));
  ExpectCleanDelivery("/Ver/GetVerList.asp", temp);

  // The entry put in beforehand is gone; the three are those of the answer, in its order.
  ASSERT_EQ(p.VersionList.size(), 3u);
  const _VERSIONINFO& v = p.VersionList.front();
  EXPECT_EQ(v.RecentData, 1);
  EXPECT_EQ(v.ServiceVersion, "S1");
  EXPECT_EQ(v.MapVer, "1.0");
  EXPECT_EQ(v.DataSet, "기본 세트");
  EXPECT_EQ(v.AppSet, "A1");
  EXPECT_EQ(v.GPSet, "G1");
  EXPECT_EQ(v.UserPoiSet, "U1");
  EXPECT_EQ(v.Memory, "4096");
  EXPECT_EQ(v.AppVer, "2.0");
  EXPECT_EQ(v.AppBuild, "B100");
  EXPECT_EQ(v.InstallPath, "Velor3D");
  EXPECT_EQ(v.ServiceDate, "2024-05-01");
  EXPECT_EQ(v.ChargeSet, "N");
  EXPECT_EQ(v.RMsg, "새 지도");
  // An attribute that the answer does not have leaves its field empty.
  EXPECT_EQ(v.AeroSetName, "");

  // The four texts come from the entry with RecentData 2, not from the first or the last in the
  // list.
  EXPECT_EQ(p.RecentInstallPath, "V3DS");
  EXPECT_EQ(p.RecentMapVer, "2.0");
  EXPECT_EQ(p.RecentAppVer, "3.0");
  EXPECT_EQ(p.RecentAppBuild, "B200");

  // The code written as blank, 7, x also reads as 7, so two titles share that code and the first
  // one is returned. Code 9 is unknown and leaves the string alone; code 8 is known but has no
  // title, so the string becomes empty.
  ASSERT_EQ(p.RecentList.size(), 3u);
  std::string title = "none";
  p.GetRecentTitle(7, title);
  EXPECT_EQ(title, "도로 개통");
  p.GetRecentTitle(9, title);
  EXPECT_EQ(title, "도로 개통");
  p.GetRecentTitle(8, title);
  EXPECT_EQ(title, "");
}

// Memory sizes are checked numbers of MB: one that no card can have (that
// the old reading saturated into a "2097151 하드형" card) makes the answer
// unreadable, not an entry to offer.
TEST_P(AnswerTest, VersionListWithAnImpossibleMemorySizeIsUnreadable) {
  // The greatest size accepted is 134217728, and one more is refused. 18446744073709551616 is 2 to
  // the power of 64, which would wrap round to 0 in a 64-bit number. A leading blank, a unit after
  // the digits and an empty text are all still readable.
  const struct {
    const char* memory;
    bool readable;
  } cases[] = {{"99999999999", false}, {"134217729", false}, {"18446744073709551616", false},
               {" 4096MB", true}, {"134217728", true}, {"", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory);
    const std::string temp_name = "GetVerListTemp" + std::to_string(++n) + ".xml";
    // A good entry stands before the doubtful one, so an empty list after a refusal shows that the
    // whole answer is dropped and not just the bad entry.
    const std::string answer = std::string(R"(<VerList><Version RecentData="2" MapVer="2.0" Memory="4096"/>)") +
                               "<Version RecentData=\"1\" MapVer=\"1.0\" Memory=\"" + c.memory + "\"/></VerList>";
    const auto [url, temp] = Publish("/Ver/GetVerList.asp", answer, temp_name);
    EXPECT_EQ(p.ParseVersionList(url, temp), c.readable);
    EXPECT_EQ(p.VersionList.size(), c.readable ? 2u : 0u);
  }
}

// The speed occurs twice, the second time nested and with a blank and a unit around its digits,
// and the news address holds an escaped ampersand.
constexpr std::string_view kIntegrationAnswer = R"(<Integration>
  <SNews Flag="N" Name="공지">  새 지도가 나왔습니다  </SNews>
  <SNews>text only</SNews>
  <Navi PDAType="V700" OEMType="OEM1" HaveImage="1">v7</Navi>
  <Navi PDAType="V800" HaveImage="Y"/>
  <News Num="1" URL="http://news.example/a?b=c&amp;d=e" InfoStr="헤드라인" Date="2024-06-01" X="y"/>
  <CheckSpeed>10</CheckSpeed>
  <Deep><CheckSpeed> 20 kbps</CheckSpeed></Deep>
</Integration>)";

TEST_P(AnswerTest, IntegrationListHasNoFileRouteAndReadsTextsAndTheLastCheckSpeed) {
  const std::string path = "/_Menu/Datadeck/Info/Intergration_XmlList.xml";
  host.Serve(path, AnswerHost::Body(kIntegrationAnswer, enc()), how());
  // Old entries and an old speed are put in first, because this reader has to reset them even when
  // the load fails.
  p.ScrollNewsList.emplace_back();
  p.TopNewsList.emplace_back();
  p.PdaImageList.emplace_back();
  p.CheckSpeed = 5;
  const bool ok = p.LoadIntegrationList();
  EXPECT_EQ(host.Requests(path), 1u);  // never fetched a second time
  // Status 500 is final here: without a file route there is no second try, and the lists end up
  // empty with the speed at -1.
  if (how() == Delivery::kThroughFile) {
    EXPECT_FALSE(ok);
    EXPECT_TRUE(p.ScrollNewsList.empty());
    EXPECT_TRUE(p.PdaImageList.empty());
    EXPECT_TRUE(p.TopNewsList.empty());
    EXPECT_EQ(p.CheckSpeed, -1);
    return;
  }
  ASSERT_TRUE(ok);
  ASSERT_EQ(p.ScrollNewsList.size(), 2u);
  EXPECT_EQ(p.ScrollNewsList.front().Flag, "N");
  EXPECT_EQ(p.ScrollNewsList.front().Name, "공지");
  // Blanks around the element's text are trimmed.
  EXPECT_EQ(p.ScrollNewsList.front().Text, "새 지도가 나왔습니다");
  EXPECT_EQ(p.ScrollNewsList.back().Flag, "");
  EXPECT_EQ(p.ScrollNewsList.back().Name, "");
  EXPECT_EQ(p.ScrollNewsList.back().Text, "text only");
  ASSERT_EQ(p.PdaImageList.size(), 2u);
  EXPECT_EQ(p.PdaImageList.front().Text, "v7");
  EXPECT_EQ(p.PdaImageList.front().PDAType, "V700");
  EXPECT_EQ(p.PdaImageList.front().OEMType, "OEM1");
  // HaveImage is read as a number: 1 gives 1, and Y, which has no digits, gives 0.
  EXPECT_EQ(p.PdaImageList.front().HaveImage, 1);
  EXPECT_EQ(p.PdaImageList.back().HaveImage, 0);
  ASSERT_EQ(p.TopNewsList.size(), 1u);
  EXPECT_EQ(p.TopNewsList.front().Num, "1");
  EXPECT_EQ(p.TopNewsList.front().URL, "http://news.example/a?b=c&d=e");
  EXPECT_EQ(p.TopNewsList.front().InfoStr, "헤드라인");
  EXPECT_EQ(p.TopNewsList.front().Date, "2024-06-01");
  // The elements read 10 and then 20 kbps; the last one counts, at whatever depth it stands.
  EXPECT_EQ(p.CheckSpeed, 20);
}

TEST_P(AnswerTest, DataSetMergesItsVersionElementsIntoTheCallersRecord) {
  const std::string path = "/_Menu/Datadeck/Note/GetDataSet.asp";
  host.Serve(path,
             AnswerHost::Body(R"(<R><Version DataSet="A" MapVer="1" ServiceVersion="폴더"
                                   InstallPath="I" UserPoiSet="U" GPSet="G" AppBuild="B"
                                   AppVer="V" AppSet="S" Memory="4096"/>
                                 <Version DataSet="B" Junk="j"/></R>)",
                              enc()),
             how());
  _DATASETINFO info;
  info.DataSet = "caller's";
  // The second value holds an ampersand and an equals sign. Left unescaped, it would split the
  // query into an extra Type field.
  const bool ok = p.GetDataSet(&info, "T 1", "5.0&Type=evil", "모델");
  EXPECT_EQ(host.Requests(path), 1u);
  if (how() == Delivery::kThroughFile) {
    EXPECT_FALSE(ok);
    // A failed load must not touch the caller's record, neither the field that was set nor the
    // empty ones.
    EXPECT_EQ(info.DataSet, "caller's");
    EXPECT_EQ(info.MapVer, "");
    return;
  }
  ASSERT_TRUE(ok);
  // Both Version elements are written into one record. The second has only DataSet, so that field
  // changes from A to B while the others keep what the first element gave.
  EXPECT_EQ(info.DataSet, "B");
  EXPECT_EQ(info.MapVer, "1");
  EXPECT_EQ(info.ServiceVersion, "폴더");
  EXPECT_EQ(info.InstallPath + info.UserPoiSet + info.GPSet + info.AppBuild + info.AppVer + info.AppSet,
            "IUGBVS");
  EXPECT_EQ(info.Memory, "4096");
  // The values arrive as they were given, each in its own field.
  const JournalEntry hit = host.service().JournalFor(path).front();
  EXPECT_EQ(hit.Field("Type"), "T 1");
  EXPECT_EQ(hit.Field("MapVer"), "5.0&Type=evil");
  // Korean text goes out as CP949 bytes, so it is compared in that encoding and not in UTF-8.
  EXPECT_EQ(hit.Field("ModelCode"), text::Utf8ToCp949("모델"));
  // Exactly the three values passed in, so none of them has opened a field of its own.
  EXPECT_EQ(hit.fields.size(), 3u);
}

// Covers the spellings of yn and the flags, and an upper-case PDATYPE that must not replace
// pdatype.
constexpr std::string_view kFirmwareAnswer = R"(<Firmware>
  <Version pdatype="V700" path="/fw/v700.bin" subject="펌웨어 1.2" OSSwitch="3" yn="0"
           Version="1.2" fileNameChangeTarget="Y" Compress="Y" PDATYPE="other"/>
  <Version yn="N" Compress="y" fileNameChangeTarget="N"/>
  <Version yn="1"/>
  <Version yn=""/>
  <Version/>
</Firmware>)";

TEST_P(AnswerTest, FirmwareAnswerReadsYnAndTheYFlags) {
  const auto [url, temp] = Publish("/CheckFirmware.asp", kFirmwareAnswer, "GetFirmwareDataTemp.xml");
  p.FirmwareList.emplace_back();
  ASSERT_TRUE(p.ParseFirmwareInfo(url, temp));
  ExpectCleanDelivery("/CheckFirmware.asp", temp);
  ASSERT_EQ(p.FirmwareList.size(), 5u);
  const _FIRMWARESET& f = p.FirmwareList.front();
  EXPECT_EQ(f.pdatype, "V700");
  EXPECT_EQ(f.path, "/fw/v700.bin");
  EXPECT_EQ(f.subject, "펌웨어 1.2");
  EXPECT_EQ(f.OSSwitch, 3);
  EXPECT_EQ(f.Version, "1.2");
  // The flags are 1 for a capital Y only. The second element has a small y for Compress and an N
  // here, and both give 0.
  EXPECT_EQ(f.fileNameChangeTarget, 1);
  EXPECT_EQ(f.Compress, 1);
  // yn: "0" -> 0; "N", "1", "" -> 1; missing -> 0.
  std::vector<int32_t> yn, compress;
  // The elements are gathered in the answer's order, so a failure prints the whole row and shows
  // which one differs.
  for (const _FIRMWARESET& r : p.FirmwareList) {
    yn.push_back(r.yn);
    compress.push_back(r.Compress);
  }
  EXPECT_EQ(yn, (std::vector<int32_t>{0, 1, 1, 1, 0}));
  EXPECT_EQ(compress, (std::vector<int32_t>{1, 0, 0, 0, 0}));
}

// ---- one reader at a time ----

TEST(VersionListCurrentEntry, RecentTextsFollowTheRecentDataRule) {
  // The last entry with RecentData 2 gives the texts; if there is none, the last with 1 does. So
  // 1, 2, 1 gives e1 and 2, 1 gives e0. Other values never count, and with nothing to choose from
  // the earlier texts stay.
  struct Case {
    std::vector<int> recent;
    std::string expect;  // InstallPath of the entry the texts come from
  } cases[] = {
      {{1, 2, 1}, "e1"}, {{1, 1}, "e1"},  {{2, 2}, "e1"},   {{2, 1}, "e0"},
      {{0, 3}, "previous"}, {{}, "previous"}, {{1, 0}, "e0"},
  };
  AnswerHost host;
  for (const auto& c : cases) {
    std::string xml = "<V>";
    for (size_t i = 0; i < c.recent.size(); ++i) {
      xml += text::Format("<Version RecentData=\"%d\" InstallPath=\"e%zu\" MapVer=\"m%zu\"/>",
                          c.recent[i], i, i);
    }
    xml += "</V>";
    host.Serve("/v.asp", AnswerHost::Body(xml, Encoding::kUtf8), Delivery::kDirect);
    CVelorParser p;
    p.RecentInstallPath = "previous";
    // The empty path is enough because the direct load succeeds and no file is needed.
    ASSERT_TRUE(p.ParseVersionList(host.Url("/v.asp"), {}));
    EXPECT_EQ(p.RecentInstallPath, c.expect) << ::testing::PrintToString(c.recent);
    EXPECT_EQ(p.VersionList.size(), c.recent.size());
  }
}

TEST(MemberDeviceList, EachCallAppendsItsDevicesAgain) {
  AnswerHost host;
  host.Serve("/n.asp", AnswerHost::Body(kNaviAnswer, Encoding::kUtf8), Delivery::kDirect);
  CVelorParser p;
  ASSERT_TRUE(p.ParseUserNaviList(host.Url("/n.asp"), 1, {}));
  ASSERT_TRUE(p.ParseUserNaviList(host.Url("/n.asp"), 1, {}));
  // The answer adds two devices to the list, the named one and the bare one, so two reads give
  // four.
  EXPECT_EQ(p.NaviList.size(), 4u);
  EXPECT_EQ(p.InfoMsgList.size(), 2u);  // emptied before each read
}

TEST(IntegrationList, WithoutCheckSpeedItStaysMinusOne) {
  AnswerHost host;
  host.Serve("/_Menu/Datadeck/Info/Intergration_XmlList.xml",
             AnswerHost::Body("<I><SNews>x</SNews></I>", Encoding::kUtf8), Delivery::kDirect);
  CVelorParser p;
  ASSERT_TRUE(p.LoadIntegrationList());
  // The value -1 says that the answer had no speed, which keeps it apart from a speed of 0.
  EXPECT_EQ(p.CheckSpeed, -1);
  EXPECT_EQ(p.ScrollNewsList.size(), 1u);
}

TEST(DataSet, AnAnswerWithoutVersionOrAnUnreachableHostLeavesTheRecord) {
  AnswerHost host;
  host.Serve("/_Menu/Datadeck/Note/GetDataSet.asp", AnswerHost::Body("<R><Other/></R>", Encoding::kUtf8),
             Delivery::kDirect);
  CVelorParser p;
  _DATASETINFO info;
  info.MapVer = "kept";
  // The answer is well-formed and was received, but without a Version element the call still
  // reports failure.
  EXPECT_FALSE(p.GetDataSet(&info, "a", "b", "c"));
  EXPECT_EQ(info.MapVer, "kept");
  // A null record is refused with false.
  EXPECT_FALSE(p.GetDataSet(nullptr, "a", "b", "c"));

  // From here on nothing answers at all, and the record must survive that as well.
  host.service().Stop();
  EXPECT_FALSE(p.GetDataSet(&info, "a", "b", "c"));
  EXPECT_EQ(info.MapVer, "kept");
}

TEST(Fallback, TheFileGetsTheAnswersBytesUnchanged) {
  // CR LF, bytes that are not CP949 and a UTF-8 body survive the detour: the
  // file is loaded as the host sent it.
  AnswerHost host;
  // The check mark and the emoji have no CP949 form, so a conversion on the way to the file would
  // lose them.
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<F>\r\n<Version subject=\"펌웨어 ✓ 😀\"/>\r\n</F>";
  host.Serve("/fw.asp", body, Delivery::kThroughFile);
  CVelorParser p;
  ASSERT_TRUE(p.ParseFirmwareInfo(host.Url("/fw.asp"), host.dir() / "GetFirmwareDataTemp.xml"));
  ASSERT_EQ(p.FirmwareList.size(), 1u);
  EXPECT_EQ(p.FirmwareList.front().subject, "펌웨어 ✓ 😀");

  const fs::path file = host.dir() / "saved.xml";
  ASSERT_TRUE(CVelorParser::SaveTextFile(file, body));
  // The bytes are compared as a whole, so a changed line end would show too.
  EXPECT_EQ(host.dir().Read("saved.xml"), body);
}

// The fallback on a fresh install, where the download folder does not exist
// yet, and where its file cannot be written at all.
TEST(Fallback, AMissingFolderIsMadeAndAFileThatCannotBeWrittenFailsTheRead) {
  AnswerHost host;
  host.Serve("/fw.asp", AnswerHost::Body("<F><Version/></F>", Encoding::kUtf8), Delivery::kThroughFile);
  // An ordinary file with the name of a folder: no directory can be made there, so the temporary
  // file below it cannot be written.
  host.dir().Write("blocker", "a file where a folder should be");
  const std::pair<fs::path, bool> cases[] = {
      {host.dir() / "Download" / "t.xml", true},
      {host.dir() / "no" / "such" / "t.xml", true},
      {host.dir() / "blocker" / "t.xml", false},
  };
  for (const auto& [temp, ok] : cases) {
    SCOPED_TRACE(temp.string());
    CVelorParser p;
    // Shows that the list is emptied even when the read fails for want of a file; on success it
    // holds just the one element of the answer.
    p.FirmwareList.emplace_back();
    EXPECT_EQ(p.ParseFirmwareInfo(host.Url("/fw.asp"), temp), ok);
    EXPECT_EQ(p.FirmwareList.size(), ok ? 1u : 0u);
    // Holds for both outcomes: a written file is deleted after loading, and a failed write leaves
    // none.
    EXPECT_FALSE(fs::exists(temp));
  }
}

// ---- answers that are not what they should be ----

struct Reader {
  const char* name;
  const char* path;
  // True for readers that take a temporary path and try again through it. It decides the expected
  // number of requests and whether a file in the way is deleted.
  bool has_file_route;
  std::function<bool(CVelorParser&, const std::string& url, const fs::path& temp)> run;
  // The state the failed read must leave (the parser was filled beforehand).
  std::function<void(const CVelorParser&)> expect_after_failure;
};

// Gives every list and text a value that no answer here contains, so a field that was left alone
// can be told from one that was emptied.
void FillEverything(CVelorParser& p) {
  p.NaviList.emplace_back().Name = "kept";
  p.InfoMsgList.emplace_back();
  p.UserType = "kept";
  p.VersionList.emplace_back();
  p.RecentList.emplace_back();
  p.RecentMapVer = "kept";
  p.FirmwareList.emplace_back();
  p.ScrollNewsList.emplace_back();
  p.TopNewsList.emplace_back();
  p.PdaImageList.emplace_back();
  p.CheckSpeed = 5;
}

// One row for each reader, so the tests below run the same bad input through all of them. A new
// reader needs its path, its call and the state it leaves after a failure.
const Reader kReaders[] = {
    {"member devices", "/n.asp", true,
     [](CVelorParser& p, const std::string& url, const fs::path& temp) {
       return p.ParseUserNaviList(url, 0, temp);
     },
     [](const CVelorParser& p) {
       EXPECT_TRUE(p.InfoMsgList.empty());
       // Devices are appended and never cleared, so the earlier entry survives a failed read while
       // the messages are gone.
       ASSERT_EQ(p.NaviList.size(), 1u);
       EXPECT_EQ(p.NaviList.front().Name, "kept");
       EXPECT_EQ(p.UserType, "kept");
     }},
    {"versions", "/v.asp", true,
     [](CVelorParser& p, const std::string& url, const fs::path& temp) {
       return p.ParseVersionList(url, temp);
     },
     [](const CVelorParser& p) {
       EXPECT_TRUE(p.VersionList.empty());
       EXPECT_TRUE(p.RecentList.empty());
       // The lists are emptied at once, but the texts of the current entry change only when an
       // answer provides one.
       EXPECT_EQ(p.RecentMapVer, "kept");
     }},
    {"firmware", "/f.asp", true,
     [](CVelorParser& p, const std::string& url, const fs::path& temp) {
       return p.ParseFirmwareInfo(url, temp);
     },
     [](const CVelorParser& p) { EXPECT_TRUE(p.FirmwareList.empty()); }},
    {"integration", "/_Menu/Datadeck/Info/Intergration_XmlList.xml", false,
     [](CVelorParser& p, const std::string&, const fs::path&) { return p.LoadIntegrationList(); },
     [](const CVelorParser& p) {
       EXPECT_TRUE(p.ScrollNewsList.empty());
       EXPECT_TRUE(p.TopNewsList.empty());
       EXPECT_TRUE(p.PdaImageList.empty());
       EXPECT_EQ(p.CheckSpeed, -1);
     }},
    {"data set", "/_Menu/Datadeck/Note/GetDataSet.asp", false,
     [](CVelorParser& p, const std::string&, const fs::path&) {
       _DATASETINFO info;
       info.DataSet = "kept";
       const bool ok = p.GetDataSet(&info, "t", "m", "c");
       // This reader fills a record of its own and not the parser, so its state is checked here
       // and the later check has nothing to do.
       EXPECT_EQ(info.DataSet, "kept");
       return ok;
     },
     [](const CVelorParser&) {}},
};

TEST(MalformedAnswers, EveryReaderFailsCleanlyAndLeavesItsListsAsItSays) {
  std::string garbage;
  // A fixed formula in place of random numbers, so a failure can be repeated. It starts with 7,
  // 138, 13 and, as 131 is odd, runs through all 256 byte values.
  for (int i = 0; i < 3000; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  const std::string full = std::string(kVersionAnswer);
  // The last body states its length of 8 because it contains NULs. It is the byte-order mark and
  // one opening tag that is never closed.
  const std::pair<const char*, std::string> bodies[] = {
      {"empty", ""},
      {"truncated", full.substr(0, full.size() / 2)},
      {"not XML", "Internal Server Error"},
      {"binary garbage", garbage},
      {"cp949 without declaration", text::Utf8ToCp949("<V><Version MapVer=\"지도\"/></V>")},
      {"half a UTF-16 body", std::string("\xFF\xFE<\0V\0>\0<", 8)},
  };
  for (const Delivery how : {Delivery::kDirect, Delivery::kThroughFile}) {
    for (const auto& [body_name, body] : bodies) {
      for (const Reader& r : kReaders) {
        SCOPED_TRACE(std::string(r.name) + " / " + body_name +
                     (how == Delivery::kDirect ? " / direct" : " / through file"));
        AnswerHost host;
        host.Serve(r.path, body, how);
        // The file is put there for every reader, also for those that take no path, to show that
        // they leave it alone.
        const fs::path temp = host.TempFileInTheWay("Temp.xml");
        CVelorParser p;
        FillEverything(p);
        EXPECT_FALSE(r.run(p, host.Url(r.path), temp));
        r.expect_after_failure(p);
        // A reader with the file route deletes the file in its way; the
        // others never touch it.
        EXPECT_EQ(fs::exists(temp), !r.has_file_route);
        // A body that arrives with status 200 but cannot be parsed counts as a failed load too, so
        // readers with a file route ask twice with either delivery.
        EXPECT_EQ(host.Requests(r.path), r.has_file_route ? 2u : 1u);
      }
    }
  }
}

// A host that gives no answer at all (the connection cut before a byte of
// the body) leaves nothing to read through a file: it is asked once, so that
// its failure shows after one wait and not two.
TEST(MalformedAnswers, AHostThatGivesNoAnswerIsAskedOnce) {
  for (const Reader& r : kReaders) {
    if (!r.has_file_route) continue;
    SCOPED_TRACE(r.name);
    AnswerHost host;
    // The body itself is sound, so only the dropped connection can make the read fail.
    host.Serve(r.path, AnswerHost::Body(kVersionAnswer, Encoding::kUtf8), Delivery::kDirect);
    host.service().InjectFault(r.path, velor::testing::Fault::DropAfter(0, -1));
    CVelorParser p;
    FillEverything(p);
    EXPECT_FALSE(r.run(p, host.Url(r.path), host.dir() / "Temp.xml"));
    r.expect_after_failure(p);
    EXPECT_EQ(host.Requests(r.path), 1u);
  }
}

TEST(MalformedAnswers, AWellFormedAnswerOfAnotherKindAddsNothing) {
  // The readers do not look at the root: an error document is read, finds
  // nothing of its kind and leaves the lists as a failed read does; only the
  // data-set answer needs an element to succeed.
  for (const Reader& r : kReaders) {
    SCOPED_TRACE(r.name);
    AnswerHost host;
    host.Serve(r.path, "<Error code=\"500\"><Message>no data</Message></Error>", Delivery::kDirect);
    CVelorParser p;
    FillEverything(p);
    // Succeeds for every reader but the data set. The state afterwards is that of a failed read,
    // because the lists are emptied and nothing is added.
    EXPECT_EQ(r.run(p, host.Url(r.path), {}), std::string(r.name) != "data set");
    r.expect_after_failure(p);
  }
}

TEST(MalformedAnswers, WrongRootsHostileDeclarationsAndHugeValuesAreReadSafely) {
  AnswerHost host;
  // One mebibyte in a single attribute.
  const std::string huge(1 << 20, 'Z');
  // Entity b consists of repeated references to a, and x refers to a local file. The root is html,
  // which does not keep the device inside it from being found.
  host.Serve("/n.asp",
             "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaaaaaaaa\">"
             "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
             "<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
             "<html><Navi Name=\"&b;\" Code=\"&x;\" ProductCode=\"" +
                 huge + "\"/></html>",
             Delivery::kDirect);
  CVelorParser p;
  ASSERT_TRUE(p.ParseUserNaviList(host.Url("/n.asp"), 0, {}));
  ASSERT_EQ(p.NaviList.size(), 1u);
  // Even one expanded reference to a would be longer than this limit.
  EXPECT_LT(p.NaviList.front().Name.size(), 8u);  // not expanded
  // The password file of a Unix system names the root user, so that word would show that the
  // external entity had been loaded.
  EXPECT_EQ(p.NaviList.front().Code.find("root"), std::string::npos);
  EXPECT_EQ(p.NaviList.front().ProductCode.size(), huge.size());  // kept whole, never cut short
}

}  // namespace
}  // namespace velor
