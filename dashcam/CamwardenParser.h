// Camwarden's reader of the dashcam web API's answers: the member's
// dashcams, the download information of one dashcam with its other contents,
// the safety-data file list and the status of a usage log. Each operation
// empties the lists it fills, loads the answer through the XML layer and
// appends one record per element in document order; 1 success, 0 failure
// (records already appended stay). Element and attribute names match exactly.
//
// The addresses of the three pages are on the dashcam API host of the
// server table; every query value is percent-encoded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/service/VelorParser.h"
#include "dashcam/DashcamRecords.h"

namespace velor::camwarden {

class CCamwardenParser {
 public:
  static constexpr const char* kDeviceInfoPath = "/Services/Member/BlackBox/deviceinfo";
  static constexpr const char* kDownloadInfoPath = "/Services/Upgrade/BlackBox/DownloadInfo";
  static constexpr const char* kLogPath = "/Services/Log/BLackBox";

  static CCamwardenParser* GetInstance();
  static void ReleaseInstance();
  virtual ~CCamwardenParser();

  // http://<API host><path>, from the server table.
  static std::string ApiAddress(const char* path);
  static std::string DeviceInfoUrl(const std::string& user_id);
  static std::string DownloadInfoUrl(const std::string& connection_string, const std::string& terminal_id,
                                     const std::string& user_id);
  // The usage log's address; RMsg stays empty.
  static std::string LogUrl(const std::string& user_id, const std::string& terminal_id, const std::string& version,
                            int32_t down_size, const std::string& contents_type, int32_t install_size,
                            const std::string& select_type, const std::string& down_time, int32_t rcode);

  int ParseDeviceList(const std::string& url);
  int ParseDownloadInfo(const std::string& url);
  int ParseFileList(const std::string& url);
  // 1 when the answer holds a status element whose text is "Success".
  int ParseStatus(const std::string& url);

  // The reading steps on a loaded document (also what the fuzzer feeds).
  void ReadDownloadInfo(const platform::XmlDocument& doc);
  void ReadFileList(const platform::XmlDocument& doc);
  static int ReadStatus(const platform::XmlDocument& doc);

  void ClearDeviceList() { DeviceList.clear(); }
  void ClearDownloadInfoList() { DownloadInfoList.clear(); }
  void ClearFileList() { FileList.clear(); }
  void ClearContentList() { ContentList.clear(); }
  // 1 when a listed dashcam has exactly this DeviceName.
  int HasDevice(const std::string& name) const;

  RecordList<_BLACKBOXLIST> DeviceList;
  RecordList<_BLACKBOXINFO> DownloadInfoList;
  RecordList<_GPINFO> FileList;
  RecordList<_CONTENTINFO> ContentList;

 protected:
  CCamwardenParser() = default;

 private:
  static std::unique_ptr<CCamwardenParser> instance_;
};

}  // namespace velor::camwarden
