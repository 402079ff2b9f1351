// The records that the parser (CVelorParser) reads from the web services'
// answers and from the upgrade's state documents. Plain structures: texts are
// UTF-8 strings, numbers start at 0, and each list of the parser owns its
// records by value. Field names are the attribute names of the answers, so a
// reader matches an attribute to the field of the same name.
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace velor {

// A list of the parser. Records keep their address while they are listed.
template <class T>
using RecordList = std::list<T>;

// ---- dashcam contents, dashcam application, check files ----

// One contents service (element Service).
struct _VBOXLIST {
  std::string ServiceName;
  std::string Version;
  std::string PdaCode;
};

// One contents file (element file).
struct _VBOXCONTENTSLIST {
  std::string DisplayName;
  std::string DisplaySubName;
  std::string Version;
  std::string FileName;
  std::string VersionPath;
  std::string FilePath;
  std::string FileSize;     // decimal text
  std::string ExtractPath;
  std::string InstallSize;  // decimal text
  std::string ServerType;
  std::string AppType;      // smallest card capacity class, decimal; 0 or "" for any card
};

// One dashcam application (element VBOXAPP).
struct _BLACKBOXAPPINFO {
  std::string DownloadURL;
  std::string Version;
  std::string BlackBoxName;
  std::string BlackBoxModelCode;
  std::string FileName;
  std::string FileSize;  // decimal text
  std::string ExtractPath;
};

// One check file (element file).
struct _CHECKFILEINFO {
  std::string FileName;
  std::string ExtractPath;
  std::string DisplayName;
  int64_t InstallSize = 0;
};

// ---- data-server lists: fuel price, monthly, guide point (one layout) ----

struct _GPINFO {
  std::string ServiceVersion;  // the service version the entry was fetched for
  std::string SetName;         // the set name the entry was fetched for
  int32_t Size = 0;
  std::string DisplayName;
  std::string DisplaySubName;
  std::string Version;
  std::string VersionPath;
  std::string FileName;
  std::string FilePath;
  std::string FileSize;
  std::string ExtractPath;
  std::string InstallSize;
  std::string ServerType;
  int32_t UserCheck = 0;
  int32_t Download = 0;
  int32_t Default = 0;
  int32_t SingleSel = 0;
  int32_t eDownloadStatus = 0;
};
using _OILINFO = _GPINFO;
using _USERPOIINFO = _GPINFO;

// ---- map lists ----

// A download item: a package to download and install.
struct _MAPDOWNLOADINFO {
  int32_t Size = 0;  // memory-size class of the item
  std::string DisplayName;
  std::string DisplaySubName;
  std::string Version;
  std::string VersionPath;  // first path part on the download server
  std::string FileName;
  std::string FilePath;     // second path part on the download server
  std::string FileSize;     // download size, decimal text
  std::string ExtractPath;  // card folder the package is unpacked into
  std::string InstallSize;  // size on the card, decimal text
  std::string ServerType;   // download server code; "" = the chosen device's
  int32_t UserCheck = 0;    // the user may select or deselect the item
  int32_t Download = 0;     // the item's files are already on the PC
  int32_t Default = 0;      // the item is selected
  int32_t SingleSel = 0;
  int32_t eDownloadStatus = 0;
  uint32_t dwMapType = 0;
  std::string MakeVer;

  bool operator==(const _MAPDOWNLOADINFO&) const = default;
};

// One linked data set (element Link).
struct _LINKEDSET {
  std::string LinkSetType;
  std::string SetName;
  std::string VersionPath;
  std::string ParentSet;
};

// ---- application list ----

struct _APPDOWNLOADINFO {
  std::string DisplayName;
  std::string AppType;
  std::string Version;
  std::string Build;
  std::string VersionPath;
  std::string FileName;
  std::string FilePath;
  std::string FileSize;
  std::string ExtractPath;
  std::string InstallSize;
  std::string ServerType;
  int32_t UserCheck = 0;
  int32_t Download = 0;
  int32_t Default = 0;
  int32_t eDownloadStatus = 0;
  std::string MakeVer;
};

// ---- version list ----

// One version entry (element Version).
struct _VERSIONINFO {
  int32_t RecentData = 0;  // 2: the current entry, 1: a fallback current entry
  std::string ServiceVersion;
  std::string MapVer;
  std::string DataSet;
  std::string AppSet;
  std::string GPSet;
  std::string UserPoiSet;
  std::string Memory;  // memory size in MB, decimal text
  std::string AppVer;
  std::string AppBuild;
  std::string InstallPath;
  std::string ServiceDate;
  std::string ChargeSet;
  std::string RMsg;
  // Filled by the map-data code in its copy of the chosen entry.
  std::string AeroSetName;
  std::string CheckSetName;
  std::string AeroSetFolder;
  std::string CheckSetFolder;
  std::string AeroModelSetName;
  std::string AeroModelSetFolder;
};

// One recent-change title (element RecentInfo).
struct _RECENTINFO {
  int32_t RecentCode = 0;
  std::string RecentTitle;
};

// ---- member device list ----

// One device of the member (element Navi).
struct _NAVILIST {
  std::string Name;
  std::string Code;
  std::string MemoryType;
  std::string FirmwareType;
  std::string FormatType;
  std::string ServerType;
  std::string PhotoType;
  std::string RallyType;
  std::string ManualType;
  std::string OilType;
  std::string TPUType;
  std::string AppType;
  std::string LostType;
  std::string ProductCode;  // upper case
  std::string RegDate;
  std::string RecentDownload;
  std::string DefaultPath;
  std::string VolumeLabel;
  int32_t TSType = 0;  // -1 when the answer has none
  int32_t AEROType = 0;
  std::string EndService;
  std::string TerminalName;  // URL-decoded
};

// One information message (element InfoMsg).
struct _INFOMSG {
  std::string Name;  // the user type the message is meant for
  std::string Msg;
};

// ---- the launcher's dashcam devices and download versions ----

// One dashcam of the member (element BlackBoxUpgradeDataContract of the
// dashcam API's device information); texts of at most 259 UTF-16 units.
struct _BLACKBOXLIST {
  std::string DeviceName;
  std::string Terminal_Id;
  std::string FunctionDescriptionURL;
  std::string UpgradeDescriptionURL;
  std::string ExistPage;
  std::string ModelName;  // brand word removed, blanks as '_'
};

// A download version the launcher's lists may hold (none is read today).
struct _DONWLOADVERSION_INFO {
  std::string Name;
  std::string Version;
};

// ---- integration list ----

struct _SCROLLNEWSLIST {
  std::string Flag;
  std::string Name;
  std::string Text;
};

struct _PDAIMAGEINFO {
  std::string Text;
  std::string PDAType;
  std::string OEMType;
  int32_t HaveImage = 0;
};

struct _TOPNEWSLIST {
  std::string Num;
  std::string URL;
  std::string InfoStr;
  std::string Date;
};

// ---- firmware answer ----

// One firmware image (element Version).
struct _FIRMWARESET {
  std::string pdatype;
  std::string path;
  std::string subject;
  int32_t OSSwitch = 0;
  int32_t yn = 0;  // 0 when the answer says "0" or nothing, else 1
  std::string Version;
  int32_t fileNameChangeTarget = 0;
  int32_t Compress = 0;
};

// ---- data-set answer (the caller's record, not a list) ----

struct _DATASETINFO {
  std::string InstallPath;
  std::string UserPoiSet;
  std::string GPSet;
  std::string AppBuild;
  std::string AppVer;
  std::string MapVer;
  std::string AppSet;
  std::string DataSet;
  std::string Memory;
  std::string ServiceVersion;
};

// ---- lists that the upgrade manager only empties ----

// The self-upgrader's update entries.
// One listed file of an update list; texts are cut to their fields' lengths.
struct _UPDATEINFO {
  std::string SizeText;        // "Size": bytes as decimal text (259)
  std::string FileName;        // "Name": the listed (Windows) name, one bare name (259)
  std::string LocalName;       // FileName through the module-name mapping
  std::string Version;         // "Version" (15)
  std::string Description;     // the element's text (259)
  std::string RegisterServer;  // "RegisterServer" (3)
};
struct _DATASET {
  std::string Name;
};
struct _INTERGRATIONCONTENTSINFO {
  std::string Name;
};

// ---- upgrade-state and backup-state documents ----

// The run's settings and progress (element SetupInfo of the upgrade-state
// document).
struct _SETUPXMLINFO {
  std::string BinVersion;
  std::string PDAName;
  int32_t InstallType = 0;
  int32_t MemType = 0;
  std::string VelorName;
  std::string VelorVer;
  std::string MapVer;
  std::string AppBuild;
  uint64_t BackupSize = 0;
  uint32_t TotBackupCnt = 0;
  uint64_t DnTotalSize = 0;
  uint64_t InstallSize = 0;
  std::string InstallPath;
  std::string DownloadPath;
  std::string ExtractFolder;
  std::string BackupFolder;
  int32_t eUpgradeStep = 0;
  int32_t MapDnCnt = 0;
  int32_t AppDnCnt = 0;
  int32_t Format = 0;
  int32_t BackupInstallDone = 0;
  int32_t UseBackup = 0;
  int32_t SystemShutdown = 0;
  int32_t FirmWareInstall = 0;
};

// One backed-up card entry (element BackupInfo of both documents).
struct _BACKUPXMLINFO {
  uint64_t FileSize = 0;
  int32_t bInstall = 0;
  int32_t bBackup = 0;
  int32_t bFolder = 0;
  std::string FileName;
  std::string BackupPath;
  std::string FilePath;
  std::string ID;
};

// One download item of the run (element InstallInfoDN).
struct _SETUPINSTINFO_DN {
  std::string ID;
  int32_t enMemSize = 0;
  std::string DisplayName;
  std::string DisplaySubName;
  std::string Version;
  std::string VersionPath;
  std::string FileName;
  std::string FilePath;
  std::string FileSize;
  std::string ExtractPath;
  std::string InstallSize;
  std::string ServerType;
  int32_t IsSelectable = 0;
  int32_t Download = 0;
  int32_t SelectDownload = 0;
  int32_t eDownloadStatus = 0;
  int32_t InstCnt = 0;
  uint64_t InstTotalSize = 0;
  uint32_t dwMapType = 0;
  std::string MakeVer;
};

// One install entry of a download item (element InstallInfoINST).
struct _SETUPINSTINFO_INST {
  std::string MainID;
  std::string SubID;
  std::string SrcName;
  uint64_t Size = 0;
  int32_t Inst = 0;
  int32_t Extract = 0;
};

// The header of the backup-state document.
struct _BACKUPSTATEINFO {
  int32_t Format = 0;
  int32_t BackupInstallDone = 0;
  int32_t BackupDone = 0;
  std::string BackupFolder;
  std::string MemorySize;
  std::string AppBuild;
  std::string AppVer;
  std::string MapVer;
  std::string ProductCode;
  std::string UserID;
  std::string UUID;
  // The card the entries belong to (their FilePath is relative to its root
  // when these are set): its block device, volume serial and label as they
  // were at the backup.
  std::string CardDevice;
  std::string CardSerial;
  std::string CardLabel;
};

}  // namespace velor
