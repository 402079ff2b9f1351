// The upgrade manager's single holder of what it reads from the web services'
// XML answers and from its own state documents.
//
// One process-wide object (GetInstance). Each reader of an answer is an
// operation of this class: it empties the lists it is about to fill, loads the
// answer (LoadAnswer: straight from the URL, else through the body saved in a
// temporary file) and appends one record per selected element. The workflow
// and the device code read the lists and members afterwards.
//
// Readers match attribute names exactly, convert numbers as _wtoi does, take
// a flag as set only when its value is exactly "Y", and report by bool; a
// failed load leaves the lists they emptied empty.
//
// No lock is taken: the workflow fills the parser before its workers start,
// and callers must not run a reader while another thread uses the same lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/service/ParserRecords.h"
#include "common/service/StateRecords.h"

namespace velor {

namespace platform {
class XmlDocument;
class XmlElement;
struct XmlAttribute;
}  // namespace platform

// The largest memory size in MB a data set can name: the largest card the
// SD standard defines (128 TiB).
inline constexpr uint64_t kMaxMemoryMB = uint64_t{1} << 27;
// A memory size of the service (MB, decimal text) that a card can have.
bool MemorySizeReadable(std::string_view memory);

class CVelorParser {
 public:
  // The single object, created on first use.
  static CVelorParser* GetInstance();
  // Destroys the object when there is one; the next GetInstance makes a new one.
  static void DestroyInstance();

  CVelorParser() = default;
  virtual ~CVelorParser();
  CVelorParser(const CVelorParser&) = delete;
  CVelorParser& operator=(const CVelorParser&) = delete;

  // ---- clear operations: delete every record of the list ----
  void ClearVboxList();
  void ClearVboxContentsList();  // also empties ContentsSummary
  void ClearOilList();
  void ClearUserPoiList();
  void ClearGpList();
  void ClearDownloadList();  // also zeroes SelectedCount, DownloadTotal, InstallTotal
  void ClearFileItemList();
  void ClearAppDownloadList();
  void ClearVersionList();
  void ClearNaviList();
  void ClearUpdateList();  // also zeroes SelectedCount, DownloadTotal, InstallTotal
  void ClearPdaImageList();
  void ClearDataSetList();
  void ClearScrollNewsList();
  void ClearTopNewsList();
  void ClearIntegrationContentsList();
  void ClearRecentList();
  void ClearInfoMsgList();
  void ClearFirmwareList();
  void ClearCheckFileList();
  void ClearLinkedSetList();
  void ClearBlackBoxAppList();
  void ClearBackupStateList();
  void ClearSetupBackupList();
  void ClearSetupDnList();
  void ClearSetupInstList();
  void ClearAltFileItemList();

  // ---- loading and text helpers ----

  // Loads the answer at url into doc. When the direct load fails and
  // temp_path is not empty, fetches the body whatever the HTTP status, writes
  // it unchanged to temp_path, loads it from there and deletes the file (also
  // when it was read-only). False when no load succeeded.
  static bool LoadAnswer(platform::XmlDocument& doc, const std::string& url,
                         const std::filesystem::path& temp_path);
  // The whole response body, as the bytes that arrived, whatever the status.
  // False only when no response arrived.
  static bool FetchText(const std::string& url, std::string& body);
  // Writes the bytes into a new file at path (an old file there, read-only
  // or not, is deleted first).
  static bool SaveTextFile(const std::filesystem::path& path, std::string_view bytes);
  // Decodes "%hh" to the byte and "+" to a blank, in place; returns s.
  static std::string& UrlDecode(std::string& s);

  // Moves every item of FileItemList to DownloadList, counting them in
  // SelectedCount and the selected, fixed ones in the totals.
  void CopyDownloadList();

  // ---- member device list ----

  // Appends the member's devices (a device named "AUTOPC" is left out),
  // refills the information messages and sets UserType. com_ready is kept for
  // the callers; it changes nothing here.
  bool ParseUserNaviList(const std::string& url, int com_ready,
                         const std::filesystem::path& temp_path);
  static bool ParseProductTable(const platform::XmlElement& navi, _NAVILIST& record);
  // The selection and reading steps of the reader on a loaded answer.
  void ReadUserNaviList(const platform::XmlDocument& doc);
  // The message for the member's user type: non-zero and msg set when found,
  // else 0 and msg unchanged.
  int GetInfoMessage(std::string& msg) const;

  // ---- version list ----

  bool ParseVersionList(const std::string& url, const std::filesystem::path& temp_path);
  // False (nothing kept) when an entry's memory size cannot be a card's.
  bool ReadVersionList(const platform::XmlDocument& doc);
  // The title of the first record with the code; title unchanged when none.
  void GetRecentTitle(int32_t code, std::string& title) const;

  // ---- integration list ----

  // Reads the fixed integration document of the web host (no file route).
  bool LoadIntegrationList();
  void ReadIntegrationList(const platform::XmlDocument& doc);

  // ---- update lists of the self-upgrader ----

  // Replaces UpdateList with the listed files of the document at url that
  // need fetching into program_folder (empty: the program's own folder):
  // missing there, or with a version text that differs in any way but
  // letter case. Names that are not one bare file name are skipped. False
  // when the document could not be loaded (the list is then empty).
  bool LoadUpdateList(const std::string& url, const std::filesystem::path& program_folder = {});
  void ReadUpdateList(const platform::XmlDocument& doc, const std::filesystem::path& program_folder);
  // "%d,%d,%d,%d" of the file's version note; "0" without one (or no file).
  static std::string GetFileVersionText(const std::filesystem::path& path);
  // A file or folder at the path (one trailing separator ignored; "" false;
  // a drive such as "C:" true).
  static bool PathExists(std::string_view path);
  // The download address of a listed file on the file download host.
  static std::string UpdateFileUrl(const std::string& listed_name);

  // ---- data-set answer ----

  // Fills the caller's record from the answer's Version elements (later ones
  // overwrite what they carry). False, record untouched, when the answer
  // could not be loaded or has no Version element.
  bool GetDataSet(_DATASETINFO* info, const std::string& type, const std::string& map_ver,
                  const std::string& model_code);
  static bool ReadDataSet(const platform::XmlDocument& doc, _DATASETINFO& info);

  // ---- firmware answer ----

  bool ParseFirmwareInfo(const std::string& url, const std::filesystem::path& temp_path);
  void ReadFirmwareInfo(const platform::XmlDocument& doc);

  // ---- upgrade-state and backup-state documents (StateDocuments.h) ----

  // Writes the run's setup record whole; true when saved.
  static bool WriteSetupInfoList(const std::filesystem::path& path, const _SETUPINFO& setup);
  // Empties the three lists of the document, then fills SetupXmlInfo and them.
  // With card_root, path is a card's, read below that root through no link.
  static bool ReadSetupInfoList(const std::filesystem::path& path, const std::filesystem::path& card_root = {});
  // Fills SetupXmlHeader only.
  static bool ReadSetupInfoHeader(const std::filesystem::path& path);
  static bool WriteBackupInfoList(const std::filesystem::path& path, const std::string& user_id,
                                  const std::string& product_code, const std::string& memory_size,
                                  const _SETUPINFO& setup, int32_t backup_done, const std::string& uuid);
  // Empties BackupStateList, then fills BackupStateInfo and it.
  static bool ReadBackupInfoList(const std::filesystem::path& path);
  // One record from the attributes of one element; always true.
  static bool ReadBackupInfo(const std::vector<platform::XmlAttribute>& attrs, _BACKUPXMLINFO& out);
  static bool ReadInstallInfoDN(const std::vector<platform::XmlAttribute>& attrs, _SETUPINSTINFO_DN& out);
  static bool ReadInstallInfoINST(const std::vector<platform::XmlAttribute>& attrs, _SETUPINSTINFO_INST& out);
  // One install entry per element, appended to SetupInstList.
  static bool ReadInstallInfoINSTList(const std::vector<platform::XmlElement>& elements);

  // ---- map lists, data-server lists, map data list ----

  // The file items of the map list at url into AltFileItemList (alternate
  // non-zero) or FileItemList, emptied first unless keep is non-zero.
  bool ParseMapFileList(const std::string& url, int32_t alternate, int32_t keep);
  static bool ReadFileItemAttributes(const std::vector<platform::XmlAttribute>& attrs, _MAPDOWNLOADINFO* item);
  // SetName and VersionPath of the last "CheckDataSet" and "AeroDataSet"
  // links of the map list of folder and name; outputs of absent kinds kept.
  bool ParseLinkedSets(std::string& check_set_name, std::string& check_set_path, std::string& aero_set_name,
                       std::string& aero_set_path, const std::string& name, const std::string& folder);
  // Rebuilds DownloadList from the data set's map list, keeps its links and
  // adds the guide-point, monthly and fuel-price items that are already read.
  bool ParseMapDataList(const std::string& map_version, const std::string& data_set, const std::string& gp_set,
                        const std::string& monthly_set, const std::string& service_version, int32_t oil_flag,
                        int32_t upgrade_type);

  bool LoadOilPriceList(const std::string& service_version, const std::string& set_name, int32_t upgrade_type,
                        int32_t add);
  bool LoadMonthlyList(const std::string& map_version, const std::string& service_version,
                       const std::string& set_name, int32_t upgrade_type, int32_t add);
  bool LoadGuidePointList(const std::string& service_version, const std::string& set_name, int32_t upgrade_type,
                          int32_t add);
  bool FindOilPriceItem(const std::string& set_name, int32_t upgrade_type, int32_t add);
  bool FindMonthlyItem(const std::string& map_version, const std::string& service_version,
                       const std::string& set_name, int32_t upgrade_type, int32_t add);
  bool FindGuidePointItem(const std::string& service_version, const std::string& set_name, int32_t upgrade_type,
                          int32_t add);
  void AddDataItem(const _GPINFO& record, int32_t upgrade_type);
  void AddMonthlyItem(const std::string& map_version, const _GPINFO& record, int32_t upgrade_type);
  // Whether monthly data of data_version is meant for the map version or a
  // later one.
  static bool MonthlyDataFitsMap(const std::string& map_version, const std::string& data_version);

  // ---- dashcam contents, dashcam application, check files ----

  bool GetContentsDownInfo(const std::string& service_pda_code, int32_t add_items, const std::string& user_id,
                           const std::string& type, const std::string& product_code,
                           const std::string& client_code, const std::filesystem::path& temp_path);
  bool AddContentsItems(const std::string& service_pda_code);
  void AddContentsItem(const _VBOXCONTENTSLIST& record);
  bool ParseDashcamAppList(const std::string& url, const std::filesystem::path& temp_path);
  void AddDashcamAppItem(const _BLACKBOXAPPINFO& app);
  // The DisplaySubName of that item, by which a recorded run knows it.
  static constexpr const char* kDashcamAppSubName = "BlackBoxApp";
  bool ParseCheckFileList(const std::string& url, std::string& map_version);
  // The same list into the caller's (appended), the parser's own untouched:
  // any thread.
  static bool FetchCheckFileList(const std::string& url, RecordList<_CHECKFILEINFO>& out, std::string& map_version);
  static bool ReadCheckFileAttributes(const std::vector<platform::XmlAttribute>& attrs, _CHECKFILEINFO& record,
                                      std::string& map_version);

  // ---- application list ----

  // Refills AppDownloadList from the list at url; adds every file's sizes to
  // the totals. False when the list cannot be read or has no file element.
  bool ParseAppList(const std::string& url);

  // ---- the launcher's readers (dashcam devices, ticket status) ----

  // Refills DashcamDeviceList from the dashcam API's device information at
  // url: one record per //BlackBoxUpgradeDataContract, a device name already
  // listed (any case) kept once. 1 when the answer was read.
  uint8_t LoadDashcamDevices(const std::string& url);
  // How two device names (and the element names of a device) are compared:
  // the launcher takes them in any case, Camwarden exactly.
  enum class NameMatch { kAnyCase, kExact };
  // The one deviceinfo reader: refills list from the answer at url (1 when
  // it was read; a failed load leaves the list empty), or from a loaded one.
  // ModelName loses the brand word and has '_' for blanks; a device name
  // already listed keeps its first record.
  static uint8_t LoadDashcamDeviceList(const std::string& url, RecordList<_BLACKBOXLIST>& list, NameMatch match);
  static void ReadDashcamDeviceList(const platform::XmlDocument& doc, RecordList<_BLACKBOXLIST>& list,
                                    NameMatch match);
  // 1 when a listed dashcam has that DeviceName (any case).
  int HasDashcamDevice(const std::string& name) const;
  // Reads the first //status of the answer at url; its text "True" (exact)
  // empties the ticket. 1 when the answer was read.
  static uint8_t CheckTicketStatus(const std::string& url, std::string& ticket);
  // The reading steps of the two on a loaded answer.
  void ReadDashcamDevices(const platform::XmlDocument& doc);
  static uint8_t ReadTicketStatus(const platform::XmlDocument& doc, std::string& ticket);
  void ClearNaviList2();
  void ClearDashcamDevices();
  void ClearDownloadVersions();

  // ---- members ----

  std::string UserType;
  std::string ProductCode;  // of the chosen device; set by the device-selection page
  std::string GuidePointName;
  std::string GuidePointSubName;
  std::string GuidePointVersion;
  std::string MonthlyName;
  std::string MonthlySubName;
  std::string MonthlyVersion;
  std::string FuelPriceName;
  std::string FuelPriceSubName;
  std::string FuelPriceVersion;
  std::string ContentsSummary;
  std::string RecentInstallPath;
  std::string RecentMapVer;
  std::string RecentAppVer;
  std::string RecentAppBuild;

  int64_t DownloadTotal = 0;  // bytes
  int64_t InstallTotal = 0;   // bytes
  int32_t SelectedCount = 0;
  int32_t UpdateNeeded = 0;       // 1 when the last update list kept a record
  uint64_t UpdateTotalSize = 0;   // the kept records' sizes

  RecordList<_VBOXLIST> VboxList;
  RecordList<_VBOXCONTENTSLIST> VboxContentsList;
  RecordList<_OILINFO> OilList;
  RecordList<_USERPOIINFO> UserPoiList;
  RecordList<_GPINFO> GpList;
  RecordList<_MAPDOWNLOADINFO> DownloadList;
  RecordList<_MAPDOWNLOADINFO> FileItemList;
  RecordList<_APPDOWNLOADINFO> AppDownloadList;
  RecordList<_VERSIONINFO> VersionList;
  RecordList<_NAVILIST> NaviList;
  RecordList<_UPDATEINFO> UpdateList;
  RecordList<_PDAIMAGEINFO> PdaImageList;
  RecordList<_DATASET> DataSetList;
  RecordList<_SCROLLNEWSLIST> ScrollNewsList;
  RecordList<_TOPNEWSLIST> TopNewsList;
  RecordList<_INTERGRATIONCONTENTSINFO> IntegrationContentsList;
  RecordList<_RECENTINFO> RecentList;
  RecordList<_INFOMSG> InfoMsgList;
  RecordList<_FIRMWARESET> FirmwareList;

  int32_t CheckSpeed = 0;    // -1 from the start of an integration read until a value is read
  int32_t MemoryClass = 0;   // capacity class of the chosen version entry's memory
  std::string DefaultPath;   // of the chosen device
  int32_t CardClass = 0;     // capacity class of the card
  int32_t InstallTarget = -1;  // the chosen device's TSType: -1 none, 0, 1 or 2

  RecordList<_CHECKFILEINFO> CheckFileList;
  RecordList<_LINKEDSET> LinkedSetList;
  RecordList<_BLACKBOXAPPINFO> BlackBoxAppList;
  RecordList<_BACKUPXMLINFO> BackupStateList;  // of the backup-state document
  RecordList<_BACKUPXMLINFO> SetupBackupList;  // of the upgrade-state document
  RecordList<_SETUPINSTINFO_DN> SetupDnList;
  RecordList<_SETUPINSTINFO_INST> SetupInstList;

  _SETUPXMLINFO SetupXmlInfo;    // filled by the full read of the upgrade-state document
  _SETUPXMLINFO SetupXmlHeader;  // filled by the header-only read
  _BACKUPSTATEINFO BackupStateInfo;

  RecordList<_MAPDOWNLOADINFO> AltFileItemList;

  // The launcher's lists.
  RecordList<_NAVILIST> NaviList2;
  RecordList<_BLACKBOXLIST> DashcamDeviceList;
  RecordList<_DONWLOADVERSION_INFO> DownloadVersionList;

 private:
  void ResetSelection();  // SelectedCount, DownloadTotal, InstallTotal to 0
};

// The value of two hexadecimal digits (either case); other characters give
// a value all the same, as the service's own encoder expects.
uint8_t HexPairToByte(char high, char low);

}  // namespace velor
