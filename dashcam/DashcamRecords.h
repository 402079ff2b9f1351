// Records of Camwarden: the card, the card's settings file and the dashcam
// web API's answers. Texts are UTF-8 here; on the card and the wire they are
// CP949, and every text of an answer record holds at most 259 characters.
#pragma once

#include <cstdint>
#include <string>

#include "common/service/ParserRecords.h"

namespace velor::camwarden {

// The card that was found.
struct _CARDDRIVEINFO {
  uint32_t FreeMB = 0;
  uint32_t TotalMB = 0;
  std::string RootPath;  // the mount root, kept whole
  std::string CapacityLabel;
};

// What the card's setting/setup.cfg and its safety-data file hold.
struct _CARDSETUPINFO {
  std::string DeviceName;
  std::string Model;
  std::string FirmwareVersion;
  std::string SafeRoadDate;
};

// One member dashcam of the deviceinfo answer (the launcher's record).
using _BLACKBOXLIST = velor::_BLACKBOXLIST;
// One entry of a safety-data file list (DisplayName, DisplaySubName,
// Version, FileName, FilePath, FileSize, InstallSize are read).
using _GPINFO = velor::_GPINFO;

// One element BlackBoxUpgradeDownloadDataContract of the DownloadInfo answer.
struct _BLACKBOXINFO {
  std::string FirmwareDownloadDate;
  std::string FirmwareDownloadURL;
  std::string FirmwareFileDate;
  std::string FirmwareFileName;
  std::string FirmwareFileSize;
  std::string FirmwareVersion;
  std::string PCViewerDownloadDate;
  std::string PCViewerDownloadURL;
  std::string PCViewerFileDate;
  std::string PCViewerFileName;
  std::string PCViewerFileSize;
  std::string PCViewerVersion;
  std::string SafeRoadApplyState;
  std::string SafeRoadFileURL;
  std::string SafeRoadXMLFileURL;
};

// One element BlackBoxEtcContentsDownLoadInfo of the DownloadInfo answer.
struct _CONTENTINFO {
  std::string DownLoadURL;
  std::string FileName;
  std::string FileSize;
  std::string FileVersion;
};

// The download information of the chosen dashcam.
struct _BLACKBOXDOWNLOADINFO {
  std::string FirmwareDownloadDate;
  std::string DeviceName;
  std::string FirmwareDownloadURL;
  std::string FirmwareFileName;
  std::string FirmwareFileDate;
  std::string FirmwareFileSize;
  std::string FirmwareVersion;
  int32_t FirmwareSelected = 0;
  std::string PCViewerDownloadDate;
  std::string PCViewerDownloadURL;
  std::string PCViewerFileName;
  std::string PCViewerFileDate;
  std::string PCViewerFileSize;
  std::string PCViewerVersion;
  int32_t PCViewerSelected = 0;
  std::string SafeRoadApplyState;
  std::string SafeRoadFileURL;
  std::string SafeRoadVersion;
  std::string SafeRoadFileName;
  std::string SafeRoadFilePath;
  std::string SafeRoadFileSize;
  int32_t SafeRoadSelected = 0;
  std::string Terminal_Id;
  std::string FunctionDescriptionURL;
  std::string UpgradeDescriptionURL;
  std::string ExistPage;
  std::string EtcDownLoadURL;
  std::string EtcFileName;
  std::string EtcFileVersion;
  std::string EtcFileSize;
  int32_t EtcSelected = 0;
};

// Whether the download information names a file for an item: the address it
// is fetched from and the name it is kept under. An item that lacks either
// cannot be had, so the service does not offer it, whatever its version says.
inline bool NamesAFile(const std::string& url, const std::string& file_name) {
  return !url.empty() && !file_name.empty();
}

}  // namespace velor::camwarden
