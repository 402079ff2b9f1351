/*
 * Builds service answers and card files whose names, versions and sizes fit together, so that a
 * test can follow one chain of requests. Serve registers each XML answer at a fixed path, and a
 * Link in one answer names the set whose list stands at another path. WriteCard lays down files
 * whose lengths match the sizes in those lists, apart from the entries given with size 99. A name,
 * version or size changed in one place has to be changed in its partner as well.
 */
#include "common/device/tests/map_data_catalogue.h"

#include "common/device/MapDataValidation.h"
#include "common/platform/text.h"

namespace velor::testing::catalogue {

namespace {

// The body goes in unescaped, so callers have to pass well-formed XML.
std::string Xml(const std::string& body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><List>" + body + "</List>"; }

}  // namespace

// ServiceVersion, DataSet and AppSet have to agree with the served paths: 1101 and QN_DS are the
// parts of kMapList, 1101 and QN_APP those of kAppList.
_VERSIONINFO Entry() {
  _VERSIONINFO e;
  e.RecentData = 2;
  e.ServiceVersion = "1101";
  e.MapVer = "5.12.0035";
  e.DataSet = "QN_DS";
  e.AppSet = "QN_APP";
  e.Memory = "4096";
  e.AppVer = "7.2";
  e.AppBuild = "B7";
  e.ChargeSet = "1";
  return e;
}

_NAVILIST Product() {
  _NAVILIST p;
  p.Name = "QN700";
  p.Code = "C-01";
  p.ProductCode = "QN-700";
  p.ServerType = "2";
  p.OilType = "0";
  p.MemoryType = "0";
  p.TSType = 0;
  p.AEROType = 1;
  return p;
}

// Each name fills several attributes: BB-1 gives the model code MBB-1 and the file BB-1.zip. Names
// are not escaped, and an empty vector gives a List without children.
std::string DashcamApps(const std::vector<std::string>& names) {
  std::string body;
  for (const std::string& n : names)
    body += "<VBOXAPP BlackBoxName=\"" + n + "\" BlackBoxModelCode=\"M" + n + "\" FileName=\"" + n +
            ".zip\" DownloadURL=\"http://dl.example/" + n + ".zip\" Version=\"1\" FileSize=\"5\" ExtractPath=\"\\bb\"/>";
  return Xml(body);
}

void Serve(LocalService& s) {
  const std::string xml = "text/xml";
  // The CheckDataSet link here names IGNORED, a set for which no page is registered, unlike the
  // two aerial links.
  s.Page(kMapList,
         Xml("<file DisplayName=\"지도\" DisplaySubName=\"전국\" Version=\"5.12.0035\" VersionPath=\"\\1101\" "
             "FileName=\"map.zip\" FilePath=\"\\MAP\\\" FileSize=\"1000\" ExtractPath=\"\\v3ds\\Mapdata\" "
             "InstallSize=\"2000\" Default=\"Y\"/>"
             "<Link LinkSetType=\"AeroDataSet\" SetName=\"AERO_NEW\" VersionPath=\"1101\"/>"
             "<Link LinkSetType=\"CheckDataSet\" SetName=\"IGNORED\" VersionPath=\"1101\"/>"
             "<Link LinkSetType=\"AeromodelSet\" SetName=\"AMODEL\" VersionPath=\"1101\"/>"),
         xml);
  // Both records share one DisplayName and differ in ID, file and size. Their sizes 7 and 9 are
  // the lengths of the two files WriteCard creates.
  s.Page(kAerialList,
         Xml("<file DisplayName=\"항공사진\" ID=\"A1\" Version=\"1.0\" VersionPath=\"\\1101\" FileName=\"aero1.zip\" "
             "FilePath=\"\\AERO\\16GB\" FileSize=\"7\" ExtractPath=\"\\v3ds\\Aero\" InstallSize=\"7\" Default=\"Y\"/>"
             "<file DisplayName=\"항공사진\" ID=\"A2\" Version=\"1.0\" VersionPath=\"\\1101\" FileName=\"aero2.zip\" "
             "FilePath=\"\\AERO\\16GB\" FileSize=\"9\" ExtractPath=\"\\v3ds\\Aero\" InstallSize=\"9\" Default=\"Y\"/>"),
         xml);
  s.Page(kModelList,
         Xml("<file DisplayName=\"항공모델링\" ID=\"M1\" Version=\"2.0\" VersionPath=\"\\1101\" FileName=\"model.zip\" "
             "FilePath=\"\\aeromodel\\seoul\\\" FileSize=\"4\" ExtractPath=\"\\v3ds\\Model\" InstallSize=\"4\" "
             "Default=\"Y\"/>"),
         xml);
  s.Page(kContentsPage,
         Xml("<Service ServiceName=\"카메라\" Version=\"1\" PdaCode=\"QN700\"/>"
             "<file DisplayName=\"카메라\" Version=\"1\" FileName=\"cam.zip\" FileSize=\"3\" ExtractPath=\"\\cam\" "
             "InstallSize=\"3\"/>"),
         xml);
  s.Page(kDashcamAppPage, DashcamApps({"BB-1"}), xml);
  s.Page(kDataSetPage, Xml("<Version DataSet=\"QN_OLD\" ServiceVersion=\"1001\" MapVer=\"5.12.0030\"/>"), xml);
  // One VersionPath starts with a backslash and the other does not, so a reader of this list meets
  // both spellings.
  s.Page(kCardDataSetList,
         Xml("<Link LinkSetType=\"CheckDataSet\" SetName=\"QN_CHK\" VersionPath=\"\\1001\"/>"
             "<Link LinkSetType=\"AeroDataSet\" SetName=\"AERO_NEW\" VersionPath=\"1101\"/>"),
         xml);
  // Only map.dat agrees with the card, at 5 bytes. WriteCard creates no USER.DB and gives
  // oildata.dat 2 bytes against the 99 here, so a comparison by size passes only if it leaves
  // these two out.
  s.Page(kCheckList,
         Xml("<file FileName=\"map.dat\" ExtractPath=\"\\v3ds\\Mapdata\" InstallSize=\"5\"/>"
             "<file FileName=\"USER.DB\" ExtractPath=\"\\v3ds\\Mapdata\" InstallSize=\"99\"/>"
             "<file FileName=\"oildata.dat\" ExtractPath=\"\\v3ds\\Mapdata\" InstallSize=\"99\"/>"),
         xml);
  s.Page(kAppList,
         Xml("<file DisplayName=\"앱\" Version=\"7.2\" Build=\"B7\" VersionPath=\"\\1101\" FileName=\"app.zip\" "
             "FilePath=\"\\APP\\\" FileSize=\"10\" ExtractPath=\"\\v3ds\" InstallSize=\"10\"/>"),
         xml);
}

void WriteCard(const TempDir& dir, const std::string& card, const std::string& app_folder) {
  // The file is UTF-16LE behind the byte order mark FF FE. The mark is added as raw bytes because
  // the conversion takes UTF-8 text.
  dir.Write(card + "/" + app_folder + "/Mapdata/mapdatainfo.bin", 
            "\xFF\xFE" + text::Utf8ToUtf16LeBytes("#5.12.0030 KR\r\nsecond line\r\n"));
  dir.Write(card + "/" + app_folder + "/Mapdata/map.dat", "12345");
  dir.Write(card + "/" + app_folder + "/Mapdata/oildata.dat", "ab");
  dir.Write(card + "/" + app_folder + "/Aero/aero1.zip", "1234567");
  dir.Write(card + "/" + app_folder + "/Aero/aero2.zip", "123456789");
}

}  // namespace velor::testing::catalogue
