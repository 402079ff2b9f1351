// The firmware download dialog's work without a window: download the
// firmware package into the PC's firmware folder, report the download to the
// service's statistics page, and put the firmware onto the card, either
// unpacked into the card's application folder (install mode 1) or, for the
// product family's Android model, as the Android update package.
//
// DownloadWorker runs on a thread of its own; the dialog gives it its
// message target (download progress and the statistics report arrive there)
// and its stop and pause flags. The statistics report must be handed to
// OnRequestDone by the owner's thread; the worker waits for it a bounded
// time. Messages to the member go through the suite message box.
//
// Everything the worker writes stays in its folders: the package is named
// by one safe path part, entry names are confined to the extraction folder
// and to the card's application root, and a package that does not unpack
// whole puts nothing on the card.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "common/device/MapDataDialogs.h"
#include "common/platform/message_target.h"
#include "upgrader/ModelCodes.h"

namespace velor {
struct CQUSRequest;
class CQUSProcess;
}  // namespace velor

namespace velor::upgrader {

inline constexpr int32_t kFirmwareContentsKind = 201;

// The dialog's version title: "(v.a,b,c)" from the version note of the
// maker's downloader program (VMDownloader), its build number left out;
// "(v.1,0,0)" when the program has no readable note.
std::string MakeVersionTitle(const std::filesystem::path& downloader);

struct FirmwareWorkerConfig {
  FirmwareDownloadJob job;            // address, file name, member id, card root, version, model, install mode
  std::string target_folder;          // the PC's firmware folder
  std::string statistics_url;         // the statistics page
  std::string product_code;           // the application state's product code
  platform::TargetHandle owner;       // WM_DOWNLOAD_PROGRESS, WM_QUS_REQUEST_DONE
  const std::atomic<int32_t>* stop = nullptr;
  const std::atomic<int32_t>* pause = nullptr;
  // The longest wait for the statistics report.
  int statistics_wait_ms = 20000;
};

// The work of a job in the running program: the program folder's
// "Firmware", the service's statistics page, the product code. The window's
// dialog and the road without windows give it their owner and flags.
FirmwareWorkerConfig FirmwareConfigOf(const FirmwareDownloadJob& job);

class CFirmwareWorker {
 public:
  explicit CFirmwareWorker(FirmwareWorkerConfig config);
  ~CFirmwareWorker();

  // Download, report, put on the card. The download's result code.
  int32_t DownloadWorker();
  // Unpacks the package into its extraction folder, then copies every file
  // to the card's application root. 3001, or the unpacking's failure code
  // (nothing copied then).
  int32_t CopyFirmware();
  // Copies the package to the card under the Android update name; 1 or 0.
  int CopyOtaPackage();

  // WM_QUS_REQUEST_DONE on the owner's thread.
  void OnRequestDone(const CQUSRequest* request);

  // Where the package lies and where it is unpacked.
  std::string PackagePath() const;
  std::string ExtractFolder() const;
  // The statistics form body.
  std::string StatisticsForm() const;
  int32_t download_result() const { return download_result_; }
  // The image was downloaded and whatever copy its kind takes succeeded.
  bool installed() const { return installed_; }
  bool request_finished() const { return request_finished_.load() != 0; }

 private:
  bool PrepareTarget();
  void PostStatistics();

  FirmwareWorkerConfig cfg_;
  int32_t download_result_ = 0;
  bool installed_ = false;
  std::atomic<int32_t> request_finished_{0};
  std::atomic<int32_t> in_flight_{0};
  std::mutex request_mu_;
  std::shared_ptr<CQUSRequest> request_;
  std::shared_ptr<CQUSProcess> worker_;
};

}  // namespace velor::upgrader
