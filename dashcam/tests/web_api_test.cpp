// The dashcam web API against the local service: the member's dashcams,
// the download information with its other contents and safety-data file
// list, the usage log's address, and the version rule.
#include <gtest/gtest.h>

#include <string>

#include "common/platform/text.h"
#include "dashcam/BlackBoxInfo.h"
#include "dashcam/CamwardenParser.h"
#include "dashcam/DashcamUserInfo.h"
#include "dashcam/SDCardFinder.h"
#include "dashcam/tests/camwarden_fixture.h"

namespace velor::camwarden {
namespace {

using velor::testing::Answer;
using velor::testing::JournalEntry;

// Both paths serve twice: as the address a page is registered under, and as the key for reading
// the requests back from the service's journal.
constexpr const char* kDeviceInfo = "/Services/Member/BlackBox/deviceinfo";
constexpr const char* kDownloadInfo = "/Services/Upgrade/BlackBox/DownloadInfo";

// Values go into the XML unescaped, so a terminal such as T4&5 reaches the parser with a bare
// ampersand. Both URLs are built from the terminal, which lets a test tell which entry a URL came
// from. The Unknown element stands for a field the reader has to pass over without failing.
std::string Device(const std::string& name, const std::string& terminal, const std::string& model) {
  return "<BlackBoxUpgradeDataContract><DeviceName>" + name + "</DeviceName><Terminal_Id>" + terminal +
         "</Terminal_Id><FunctionDescriptionURL>http://f/" + terminal +
         "</FunctionDescriptionURL><UpgradeDescriptionURL>http://u/" + terminal +
         "</UpgradeDescriptionURL><ExistPage>Y</ExistPage><ModelName>" + model +
         "</ModelName><Unknown>x</Unknown></BlackBoxUpgradeDataContract>";
}

// An empty argument still gives a well-formed root with no entries, which counts as a successful
// answer with zero dashcams.
std::string DeviceAnswer(const std::string& devices) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><ArrayOfBlackBoxUpgradeDataContract>" + devices +
         "</ArrayOfBlackBoxUpgradeDataContract>";
}

// Some of the content is there to trip a careless reader. FirmwareVersion appears twice, so joined
// text would read 2.0.02.0.0 instead of 2.0.0. The second EtcList entry has only a file name, so
// the tests can see that the first entry supplies the Etc fields. A different root keeps the body
// intact and changes just the outer element, for the rejection test.
std::string DownloadAnswer(const std::string& apply_state, const std::string& file_list_url,
                           const std::string& firmware = "2.0.0", const std::string& root = "BlackBoxUpgradeDownloadDataContract") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + root +
         "><FirmwareDownloadDate>2014-01-02</FirmwareDownloadDate><FirmwareDownloadURL>http://d/fw.zip"
         "</FirmwareDownloadURL><FirmwareFileDate>2014-01-01</FirmwareFileDate><FirmwareFileName>fw.zip"
         "</FirmwareFileName><FirmwareFileSize>1000</FirmwareFileSize><FirmwareVersion>" + firmware +
         "</FirmwareVersion><FirmwareVersion>" + firmware +
         "</FirmwareVersion><PCViewerDownloadURL>http://d/viewer.zip</PCViewerDownloadURL><PCViewerVersion>1.1"
         "</PCViewerVersion><SafeRoadApplyState>" + apply_state + "</SafeRoadApplyState><SafeRoadFileURL>http://d/"
         "road.zip</SafeRoadFileURL><SafeRoadXMLFileURL>" + file_list_url +
         "</SafeRoadXMLFileURL><EtcList><BlackBoxEtcContentsDownLoadInfo><DownLoadURL>http://d/lift.zip"
         "</DownLoadURL><FileName>lift.zip</FileName><FileSize>77</FileSize><FileVersion>3.2</FileVersion>"
         "</BlackBoxEtcContentsDownLoadInfo><BlackBoxEtcContentsDownLoadInfo><FileName>second.zip</FileName>"
         "</BlackBoxEtcContentsDownLoadInfo></EtcList></" + root + ">";
}

class WebApi : public CamwardenTest {
 protected:
  void SetUp() override {
    CamwardenTest::SetUp();
    // Sent unescaped, this id would break into UserID=hong and a second field id=x, so every
    // request test also checks the escaping.
    CUserInfo::GetInstance()->user_id = "hong&id=x";
  }
  // Call this before QueryMemberDevices, which fetches the page at the moment it runs.
  void ServeDevices(const std::string& devices) {
    service_->Page(kDeviceInfo, DeviceAnswer(devices), "text/xml; charset=utf-8");
  }
};

TEST_F(WebApi, MemberDevicesFirstOfEachExactName) {
  // Four entries go in and three come out: the second repeats the name CAM-A and is dropped, while
  // cam-a differs in case and counts as another dashcam.
  ServeDevices(Device("CAM-A", "T1", "벨로르 블랙박스 X1") + Device("CAM-A", "T2", "other") +
               Device("cam-a", "T3", "벨로르 Z") + Device("CAM-B", "T4&5", "Q 7"));
  CUserInfo* info = CUserInfo::GetInstance();
  ASSERT_EQ(info->QueryMemberDevices(), 1);
  EXPECT_EQ(info->ServerErrorFlag, 1);
  const auto& list = CCamwardenParser::GetInstance()->DeviceList;
  ASSERT_EQ(list.size(), 3u);
  auto it = list.begin();
  // T1 rather than T2 shows that the earlier of two equal names is kept, not overwritten by the
  // later one.
  EXPECT_EQ(it->Terminal_Id, "T1");
  // The leading maker word and its space are removed and the remaining spaces become underscores.
  // A name without that word, like Q 7 below, only gets the underscore.
  EXPECT_EQ(it->ModelName, "블랙박스_X1");
  EXPECT_EQ(it->FunctionDescriptionURL, "http://f/T1");
  EXPECT_EQ(it->ExistPage, "Y");
  // The iterator moves on inside the expectation, so the checks from here to the end of the list
  // depend on their order; the line after each step reads the same entry.
  EXPECT_EQ((++it)->DeviceName, "cam-a");
  EXPECT_EQ(it->ModelName, "Z");
  EXPECT_EQ((++it)->Terminal_Id, "T4&5");
  EXPECT_EQ(it->ModelName, "Q_7");
  EXPECT_EQ(CCamwardenParser::GetInstance()->HasDevice("CAM-B"), 1);
  EXPECT_EQ(CCamwardenParser::GetInstance()->HasDevice("cam-b"), 0);

  // The user id travels whole as one value.
  const auto hits = service_->JournalFor(kDeviceInfo);
  ASSERT_EQ(hits.size(), 1u);
  // Comparing the complete field list also proves that no extra field was split off from the id.
  EXPECT_EQ(hits[0].fields, (std::vector<std::pair<std::string, std::string>>{{"UserID", "hong&id=x"}}));
}

TEST_F(WebApi, MemberDevicesFailures) {
  CUserInfo* info = CUserInfo::GetInstance();
  // No user id: nothing is sent.
  info->user_id.clear();
  // The return value alone separates success from failure. The flag is 1 after a good answer and
  // after a failed request alike, and stays 0 here because no request was attempted.
  EXPECT_EQ(info->QueryMemberDevices(), 0);
  EXPECT_EQ(info->ServerErrorFlag, 0);
  EXPECT_TRUE(service_->Journal().empty());

  // An answer without dashcams is an answer.
  info->user_id = "hong";
  ServeDevices("");
  EXPECT_EQ(info->QueryMemberDevices(), 1);
  EXPECT_TRUE(CCamwardenParser::GetInstance()->DeviceList.empty());

  // A host that answers nothing readable.
  service_->Page(kDeviceInfo, "<html><body>busy", "text/html");
  // The flag is put back to 0 first, since an earlier query may have left it at 1 and the check
  // below would then prove nothing.
  info->ServerErrorFlag = 0;
  EXPECT_EQ(info->QueryMemberDevices(), 0);
  EXPECT_EQ(info->ServerErrorFlag, 1);
  // This covers a service that cannot be reached at all, and comes last because no page can be
  // served afterwards.
  service_->Stop();
  info->ServerErrorFlag = 0;
  EXPECT_EQ(info->QueryMemberDevices(), 0);
  EXPECT_EQ(info->ServerErrorFlag, 1);
}

TEST_F(WebApi, SelectMemberDevice) {
  // CAM-C has an empty terminal id, so its name can match while it still cannot be selected.
  ServeDevices(Device("CAM-A", "T1", "m") + Device("CAM-B", "T2", "m") + Device("CAM-C", "", "m"));
  struct Case {
    const char* card_name;
    size_t remaining;
  };
  // Only CAM-B matches exactly and has a terminal, so the list shrinks to that one entry. A
  // different case, a match without a terminal, and an empty card name each leave all three
  // entries in place.
  const Case cases[] = {{"CAM-B", 1}, {"cam-b", 3}, {"CAM-C", 3}, {"", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card_name);
    // The selection shrinks the parser's shared list, so the list is fetched again for each case;
    // after CAM-B just one entry would be left for the next.
    ASSERT_EQ(CUserInfo::GetInstance()->QueryMemberDevices(), 1);
    // The store is dropped so that the card name merged for one case does not carry over into the
    // next.
    CBlackBoxInfo::ReleaseInstance();
    CBlackBoxInfo::GetInstance()->MergeSetupRecord({c.card_name, "", "", ""});
    CBlackBoxInfo::GetInstance()->SelectMemberDevice();
    const auto& list = CCamwardenParser::GetInstance()->DeviceList;
    ASSERT_EQ(list.size(), c.remaining);
    if (c.remaining == 1) {
      EXPECT_EQ(list.front().Terminal_Id, "T2");
    }
  }
}

TEST_F(WebApi, DownloadInformationOfTheChosenDashcam) {
  const std::string card_root = SetVolumes({{"card", "removable", "CAM", "8G", "1G"}});
  // The explicit length 7 is needed because the data starts with NUL bytes, where a plain C string
  // would end. The last three bytes give the date: 0x0e, 0x0c, 0x0a are 14, 12, 10, read as
  // 14.12.10.
  dir_.Write("card/gp2014.bin", std::string("\0\0\0\0\x0e\x0c\x0a", 7));
  ASSERT_EQ(CSDCardFinder::GetInstance()->FindCard(), 1);
  ServeDevices(Device("CAM-A", "T1", "m") + Device("CAM-B", "T&2", "m"));
  // Apply state 1 makes the query go on to a second request, for the file list at the address
  // given here, so that address has to point back to the local service.
  service_->Page(kDownloadInfo, DownloadAnswer("1", service_->Url("/files.xml")), "text/xml");
  service_->Page("/files.xml",
                 "<?xml version=\"1.0\"?><list><file DisplayName=\"road\" Version=\"2.1(T3)\" FileName=\"gp2014.bin\" "
                 "FilePath=\"\" FileSize=\"512\" InstallSize=\"600\"/><file FileName=\"second.bin\"/></list>",
                 "text/xml");
  ASSERT_EQ(CUserInfo::GetInstance()->QueryMemberDevices(), 1);

  CBlackBoxInfo* store = CBlackBoxInfo::GetInstance();
  store->MutableDownloadInfo().FirmwareSelected = 1;
  // Positions count from zero, so 1 is the second dashcam, CAM-B.
  ASSERT_EQ(store->QueryDownloadInfo(1), 1);
  // This is a reference into the store, not a copy. The checks after the second query below read
  // the new values through it, so the store must not be released while it is in use.
  const _BLACKBOXDOWNLOADINFO& d = store->GetDownloadInfo();
  EXPECT_EQ(d.DeviceName, "CAM-B");
  EXPECT_EQ(d.Terminal_Id, "T&2");
  EXPECT_EQ(d.UpgradeDescriptionURL, "http://u/T&2");
  EXPECT_EQ(d.FirmwareDownloadURL, "http://d/fw.zip");
  EXPECT_EQ(d.FirmwareVersion, "2.0.0");
  EXPECT_EQ(d.PCViewerVersion, "1.1");
  EXPECT_EQ(d.SafeRoadFileURL, "http://d/road.zip");
  // The list's 2.1(T3) is turned into dotted form, 2.1.3, which is the form NeedsUpdate compares.
  EXPECT_EQ(d.SafeRoadVersion, "2.1.3");
  EXPECT_EQ(d.SafeRoadFileName, "gp2014.bin");
  // FilePath is empty in the list, and the stored path is the file name without its extension.
  EXPECT_EQ(d.SafeRoadFilePath, "gp2014");
  EXPECT_EQ(d.SafeRoadFileSize, "512");
  EXPECT_EQ(d.EtcDownLoadURL, "http://d/lift.zip");
  EXPECT_EQ(d.EtcFileVersion, "3.2");
  EXPECT_EQ(d.EtcFileSize, "77");
  EXPECT_EQ(d.FirmwareSelected, 1);  // the queries leave the flags alone
  EXPECT_EQ(CCamwardenParser::GetInstance()->ContentList.size(), 2u);
  EXPECT_EQ(CCamwardenParser::GetInstance()->FileList.size(), 2u);
  // The date comes from the bytes of the file on the card, not from the server's answer.
  EXPECT_EQ(store->GetSetupInfo().SafeRoadDate, "14.12.10");

  // The request: the encoder's value of the suite token, every value whole.
  const auto hits = service_->JournalFor(kDownloadInfo);
  ASSERT_EQ(hits.size(), 1u);
  // Exactly three fields, although the terminal and the user id both contain an ampersand.
  ASSERT_EQ(hits[0].fields.size(), 3u);
  EXPECT_EQ(hits[0].fields[0].first, "ConnectionString");
  EXPECT_EQ(hits[0].decoded.at("ConnectionString"), "V_SUITE");
  EXPECT_EQ(hits[0].fields[1], (std::pair<std::string, std::string>{"Terminal_Id", "T&2"}));
  EXPECT_EQ(hits[0].fields[2], (std::pair<std::string, std::string>{"UserID", "hong&id=x"}));

  // Another dashcam without safety data: the safety-data fields stay.
  service_->Page(kDownloadInfo, DownloadAnswer("0", service_->Url("/never.xml"), "3.0.0"), "text/xml");
  // With apply state 0 the file list is not requested and the safety-data fields keep the values
  // of the earlier query, while the dashcam and firmware fields are replaced.
  ASSERT_EQ(store->QueryDownloadInfo(0), 1);
  EXPECT_EQ(d.DeviceName, "CAM-A");
  EXPECT_EQ(d.FirmwareVersion, "3.0.0");
  EXPECT_EQ(d.SafeRoadApplyState, "0");
  EXPECT_EQ(d.SafeRoadVersion, "2.1.3");
  EXPECT_EQ(d.SafeRoadFileURL, "http://d/road.zip");
  EXPECT_TRUE(service_->JournalFor("/never.xml").empty());
}

TEST_F(WebApi, DownloadInformationFailuresKeepTheStoredRecord) {
  ServeDevices(Device("CAM-A", "T1", "m"));
  ASSERT_EQ(CUserInfo::GetInstance()->QueryMemberDevices(), 1);
  CBlackBoxInfo* store = CBlackBoxInfo::GetInstance();
  service_->Page(kDownloadInfo, DownloadAnswer("0", "", "1.0.0"), "text/xml");
  // This stores 1.0.0. The refused answers carry 9.0.0 or no version, so anything taken over from
  // them would show in the final check.
  ASSERT_EQ(store->QueryDownloadInfo(0), 1);

  // Another root element; no such position; an unreadable answer.
  service_->Page(kDownloadInfo, DownloadAnswer("0", "", "9.0.0", "Other"), "text/xml");
  EXPECT_EQ(store->QueryDownloadInfo(0), 0);
  // The list holds one dashcam, so position 1 lies just past its end and -1 before its start.
  EXPECT_EQ(store->QueryDownloadInfo(1), 0);
  EXPECT_EQ(store->QueryDownloadInfo(-1), 0);
  service_->Page(kDownloadInfo, "<BlackBoxUpgradeDownloadDataContract>", "text/xml");
  EXPECT_EQ(store->QueryDownloadInfo(0), 0);
  EXPECT_EQ(store->GetDownloadInfo().FirmwareVersion, "1.0.0");

  // Without the encoder nothing is sent.
  service_->Page(kDownloadInfo, DownloadAnswer("0", "", "9.0.0"), "text/xml");
  // The earlier queries left their requests in the journal, so it is emptied before checking that
  // none is added. The page served now is a valid one, which leaves the absent encoder as the
  // reason for the failure.
  service_->ClearJournal();
  RemoveEncoder();
  EXPECT_EQ(store->QueryDownloadInfo(0), 0);
  EXPECT_TRUE(service_->JournalFor(kDownloadInfo).empty());
  EXPECT_EQ(store->GetDownloadInfo().FirmwareVersion, "1.0.0");
}

TEST_F(WebApi, SafetyDataNameFromTheServerStaysOnTheCard) {
  SetVolumes({{"card", "removable", "CAM", "8G", "1G"}});
  dir_.Write("secret.bin", std::string("\0\0\0\0\x0e\x0c\x0a", 7));  // beside the card
  ASSERT_EQ(CSDCardFinder::GetInstance()->FindCard(), 1);
  ServeDevices(Device("CAM-A", "T1", "m"));
  service_->Page(kDownloadInfo, DownloadAnswer("1", service_->Url("/files.xml")), "text/xml");
  // Taken from the card's root, this name would lead one level up to the file written above and
  // yield 14.12.10. The query itself still succeeds; only the date stays empty.
  service_->Page("/files.xml", "<list><file FileName=\"../secret.bin\" Version=\"1.0\"/></list>", "text/xml");
  ASSERT_EQ(CUserInfo::GetInstance()->QueryMemberDevices(), 1);
  ASSERT_EQ(CBlackBoxInfo::GetInstance()->QueryDownloadInfo(0), 1);
  EXPECT_EQ(CBlackBoxInfo::GetInstance()->GetSetupInfo().SafeRoadDate, "");
}

// The safety data's date is read where the install puts the file: the
// card's folder for it, the root for the models that keep it there.
TEST_F(WebApi, SafetyDataDateIsReadWhereTheInstallPutsIt) {
  SetVolumes({{"card", "removable", "CAM", "8G", "1G"}});
  dir_.Write("card/gp2014.bin", std::string("\0\0\0\0\x0e\x0c\x0a", 7));          // 14.12.10, an older run's
  // Both copies have the same name, so the date alone reveals which one was read: 0x0f, 0x01, 0x05
  // become 15.01.05, each part padded to two digits.
  dir_.Write("card/안전데이터/gp2014.bin", std::string("\0\0\0\0\x0f\x01\x05", 7));  // 15.01.05, installed
  ASSERT_EQ(CSDCardFinder::GetInstance()->FindCard(), 1);
  ServeDevices(Device("CAM-A", "T1", "m"));
  service_->Page(kDownloadInfo, DownloadAnswer("1", service_->Url("/files.xml")), "text/xml");
  service_->Page("/files.xml", "<list><file FileName=\"gp2014.bin\" Version=\"15.1(T5)\"/></list>", "text/xml");
  // One query is enough for all cases, because the dashcam list belongs to the parser and outlives
  // the release of the store in the loop.
  ASSERT_EQ(CUserInfo::GetInstance()->QueryMemberDevices(), 1);
  const std::pair<const char*, const char*> cases[] = {
      {"CAM-A", "15.01.05"}, {"DASH-R1", "14.12.10"}, {"DASH-R2", "14.12.10"}};
  for (const auto& [model, date] : cases) {
    SCOPED_TRACE(model);
    CBlackBoxInfo::ReleaseInstance();
    // The model in the setup record picks the place. The server's dashcam is CAM-A in every round,
    // so it cannot be what makes the two DASH models read the root.
    CBlackBoxInfo::GetInstance()->MergeSetupRecord({"", model, "", ""});
    ASSERT_EQ(CBlackBoxInfo::GetInstance()->QueryDownloadInfo(0), 1);
    EXPECT_EQ(CBlackBoxInfo::GetInstance()->GetSetupInfo().SafeRoadDate, date);
  }
}

// The card's safety-data folder as a link leading off the card: the date is
// the card's own (in its root) or none, never the one the link leads to.
TEST_F(WebApi, SafetyDataFolderLeadingOffTheCardIsNotRead) {
  SetVolumes({{"card", "removable", "CAM", "8G", "1G"}});
  dir_.Write("outside/gp2014.bin", std::string("\0\0\0\0\x63\x09\x09", 7));  // 99.09.09
  // The link needs its parent directory to exist, so the card directory is made sure of first.
  std::filesystem::create_directories(dir_ / "card");
  std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "card/안전데이터");
  ASSERT_EQ(CSDCardFinder::GetInstance()->FindCard(), 1);
  ServeDevices(Device("CAM-A", "T1", "m"));
  service_->Page(kDownloadInfo, DownloadAnswer("1", service_->Url("/files.xml")), "text/xml");
  service_->Page("/files.xml", "<list><file FileName=\"gp2014.bin\" Version=\"15.1(T5)\"/></list>", "text/xml");
  ASSERT_EQ(CUserInfo::GetInstance()->QueryMemberDevices(), 1);
  // The order matters: the first round runs while the card's root has no file, and the second
  // writes one there. Together they show that a folder leading elsewhere is passed over and the
  // root is used instead.
  for (const char* date : {"", "14.12.10"}) {
    SCOPED_TRACE(date);
    if (*date) dir_.Write("card/gp2014.bin", std::string("\0\0\0\0\x0e\x0c\x0a", 7));
    CBlackBoxInfo::ReleaseInstance();
    CBlackBoxInfo::GetInstance()->MergeSetupRecord({"", "CAM-A", "", ""});
    ASSERT_EQ(CBlackBoxInfo::GetInstance()->QueryDownloadInfo(0), 1);
    EXPECT_EQ(CBlackBoxInfo::GetInstance()->GetSetupInfo().SafeRoadDate, date);
  }
}

TEST_F(WebApi, UsageLogAddressAndStatus) {
  const std::string url = CCamwardenParser::LogUrl("hong&x", "T 1", "1.0(T2)", 1234, "FW", 5678, "1|2",
                                                   "2014-01-02 10:11", 7000);
  // The ampersand, the space and the bar are escaped, the last with lowercase hex digits, while
  // parentheses, hyphens and colons stay as they are. RMsg is sent even though it is empty.
  EXPECT_EQ(url, service_->BaseUrl() +
                     "/Services/Log/BLackBox?UserID=hong%26x&Terminal_Id=T%201&Version=1.0(T2)&DownSize=1234"
                     "&ContentsType=FW&InstallSize=5678&SelectType=1%7c2&DownTime=2014-01-02%2010:11&Rcode=7000"
                     "&RMsg=");
  struct Case {
    const char* body;
    int result;
  };
  // Element name and value must both match in case. A Success counts even when a Fail precedes it,
  // and an answer with no status or one that is not XML gives 0.
  const Case cases[] = {{"<r><status>Success</status></r>", 1},
                        {"<r><status>success</status></r>", 0},
                        {"<r><Status>Success</Status></r>", 0},
                        {"<r><status>Fail</status><status>Success</status></r>", 1},
                        {"<r/>", 0},
                        {"not xml", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    service_->Page("/Services/Log/BLackBox", c.body, "text/xml");
    EXPECT_EQ(CCamwardenParser::GetInstance()->ParseStatus(url), c.result);
  }
  const auto hits = service_->JournalFor("/Services/Log/BLackBox");
  ASSERT_FALSE(hits.empty());
  // The service reads the original values back from the escaped address, so the escaping loses
  // nothing on the way.
  EXPECT_EQ(hits[0].Field("UserID"), "hong&x");
  EXPECT_EQ(hits[0].Field("SelectType"), "1|2");
  EXPECT_EQ(hits[0].Field("RMsg"), "");
}

TEST(NeedsUpdate, FirstDifferingPositionDecides) {
  struct Case {
    const char* card;
    const char* server;
    int needed;
  };
  // Parts compare as numbers: 10 is above 9 in the first pair, and 1.5 is below 1.10. In 14.12.10
  // against 15.01.20 the first part settles it, and the larger 12 is not considered. An empty card
  // version needs an update when the server has one; an empty server version never asks for one.
  // The pair 4 and 0.5 gives 1, so a version without dots does not follow the plain numeric order.
  const Case cases[] = {
      {"1.2.10", "1.2.9", 0},    {"1.2.3", "1.3.0", 1},    {"15.01.20", "14.12.10", 0},
      {"14.12.10", "15.01.20", 1}, {"2.0.0", "1.5.0", 0},  {"1.5.0", "2.0.0", 1},
      {"1.2.3", "1.2.3", 0},     {"", "1.0.0", 1},         {"1.0.0", "", 0},
      {"", "", 0},               {"1.5", "1.10", 1},       {"3", "4", 1},
      {"4", "0.5", 1},           {"1.2.3.9", "1.2.3.1", 0}, {"V1.2", "1.2", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CBlackBoxInfo::NeedsUpdate(c.card, c.server), c.needed) << c.card << " against " << c.server;
}

}  // namespace
}  // namespace velor::camwarden
