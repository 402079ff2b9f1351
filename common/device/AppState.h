// The upgrade manager's state of the connected device and of the choices made
// on it: the device finder and the connected devices with the selected one,
// the joined device id, the run's folders and texts, the flags the workers
// share, the capacity helpers and the free-space checks.
//
// One object per process (GetInstance), created at start-up as the last
// singleton and deleted at exit. The members are plain values written on the
// UI thread before the workers start; the two flags that workers and the UI
// thread share (unpacking, formatting) are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/device/DataSetChoice.h"
#include "common/device/DeviceFinder.h"
#include "common/device/DeviceRecords.h"
#include "common/platform/message_target.h"
#include "common/service/CategoryGroup.h"
#include "common/service/ParserRecords.h"

namespace velor {

class CVelorParser;

// Capacity class of a size in MB: 2 up to 128 MB, 3 up to 256, ... 12 up to
// 131,072 MB, 1 above.
int32_t CapacityClassFromMB(uint32_t mb);
// The upper bound of classes 2 to 12; 0 for every other class.
uint32_t MBFromCapacityClass(int32_t capacity_class);
// "16M" ... "128G"; above 131,072 MB "%d 하드형 " with the size in GB.
std::string CapacityNameOfMB(uint32_t mb);
std::string IntToText(int32_t n);

// The card formatter library: libDiskprep.so of the program folder, or the
// library that the setting VELOR_TEST_DISKPREP names (tests and the demo
// put a formatter for folder cards there; a normal run never sets it).
std::filesystem::path DiskprepLibraryPath(const std::filesystem::path& program_folder);

// The fields of the current setup record that the free-space checks read and
// the one they write.
struct FreeSpaceSetup {
  int32_t InstallType = 0;
  int64_t InstallSize = 0;  // bytes
  int64_t BackupSize = 0;   // bytes
  std::string ExtractFolder;
  std::string BackupFolder;
  int32_t FirmWareInstall = 0;  // written
};

class CAppState {
 public:
  static CAppState* GetInstance();
  static void DeleteInstance();

  CAppState();
  ~CAppState();
  CAppState(const CAppState&) = delete;
  CAppState& operator=(const CAppState&) = delete;

  // ---- capacity helpers ----
  // With 0 names the selected device's nTotalMB.
  std::string CapacityNameFromMB(uint32_t mb) const;

  // ---- the selected device ----
  // Every getter below needs a valid selected index. Where there is none the
  // record reads as zeroed, the drive as "" and nothing is changed (no
  // exception leaves the object).
  bool HasSelectedDevice() const;
  _CONNECTED_DEVICE_INFO GetSelectedDevice() const;
  std::string GetSelectedDrive() const;
  int32_t GetSelectedDeviceKind() const;
  int GetSelectedDeviceStrings(std::string* first, std::string* second, std::string* third) const;
  void SetSelectedDeviceSizes(uint32_t total_mb, uint32_t free_mb);

  // Class of the number in the leading digits of the chosen version entry's
  // Memory (the number is 0 when there are none).
  int32_t GetProductCapacityClass() const;

  // 1 when the card formatter library reports the fast-boot layout on the
  // selected card, else 0 (also without the library or its export).
  int IsFastBootSupported() const;

  // ---- free-space checks ----
  // Each shows the suite message box with the shortage and returns 0, or
  // returns 1. The download check writes setup.FirmWareInstall.
  int CheckDownloadFreeSpace(FreeSpaceSetup& setup);
  // compute_backup_set builds the card's backup set and returns 0 or an
  // error code; the check then stops with 0 and no box.
  int CheckBackupFreeSpace(FreeSpaceSetup& setup, const std::function<int()>& compute_backup_set);

  // ---- members ----
  CVelorParser* parser = nullptr;  // the parser singleton, destroyed with this object
  CDeviceFinder finder;
  DataSetChoices data_set_choices;  // the map-data code's choice object
  platform::TargetHandle choice_page;  // the device-choice page, when it exists
  int32_t dashcam_chosen = 0;
  int32_t format_mode = 0;
  std::string joined_device_id;
  _BLACKBOXAPPINFO dashcam_app;
  std::vector<_CONNECTED_DEVICE_INFO> connected_devices;
  _NAVILIST chosen_product;
  _VERSIONINFO chosen_version;
  int32_t selected_index = 0;
  std::string download_folder;
  std::string extract_folder;
  std::string memory_size_text;  // the chosen memory size in MB, decimal
  std::atomic<int32_t> unpacking{0};
  std::atomic<int32_t> m_bDoFormatting{0};
  std::string program_folder;  // with a trailing '/'; the running program's folder at creation
  std::string version_display_text;
  int64_t content_size = 0;
  // The map-data choice's groups (pointers; the dialog owns the groups).
  CategoryGroups category_groups;
};

}  // namespace velor
