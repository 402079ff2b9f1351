/*
 * Holds the process-wide record of the connected devices and the selected one, converts sizes in
 * MB to classes and names, and judges whether card and disk have room for a download or a backup.
 * The selection is an index into the device list; GetSelectedDevice returns a copy of that entry,
 * or a zeroed record when the index fits none. The two space checks take card sizes from this
 * record and disk room from the file system, store the firmware flag in the setup record, and stop
 * with a message box at the first shortage they report.
 */
#include "common/device/AppState.h"

#include <dlfcn.h>

#include <cstdlib>

#include "common/device/FileManager.h"
#include "common/platform/singleton.h"
#include "common/platform/folders.h"
#include "common/platform/module_names.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/service/MessageBox.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"

namespace velor {

namespace {

using text::Format;

// Ascending, with entry i standing for class i + 2. Both conversions below depend on this, and the
// limit 12 in MBFromCapacityClass depends on there being eleven entries.
constexpr uint32_t kClassBounds[] = {128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072};

struct NameBound {
  uint32_t mb;
  const char* name;
};
// Must stay ascending, because the first bound that fits supplies the name: 100 gives 128M.
constexpr NameBound kNames[] = {
    {16, "16M"},   {32, "32M"},   {64, "64M"},    {128, "128M"},  {256, "256M"},
    {512, "512M"}, {1024, "1G"},  {2048, "2G"},   {4096, "4G"},   {8192, "8G"},
    {16384, "16G"}, {32768, "32G"}, {65536, "64G"}, {131072, "128G"},
};

constexpr int64_t kMB = 1048576;
constexpr int64_t k10MB = 10 * kMB;
constexpr int64_t k60MB = 62914560;
constexpr int64_t k2GB = 2147483648LL;

constexpr const char* kCardShortDownload =
    "메모리 용량이 부족합니다. 데이터를 정리하시거나 다른 용량의 지도 데이터를 다운로드 하세요.";
constexpr const char* kCardShortBackupSame =
    "메모리 용량이 부족합니다. 백업 데이터를 정리하시거나 다른 용량의 지도 데이터를 다운로드 하세요.";
constexpr const char* kCardShortBackupOther =
    "메모리 용량이 부족합니다. 백업 데이터를 정리하시거나 \r\n\r\n 다른 용량의 지도 데이터를 다운로드 하세요.";
constexpr const char* kPcShortDownload =
    "안정적인 다운로드를 위해서는 %s 드라이브의 여유공간이 부족합니다.\r\n\r\n필요한 디스크 용량 - "
    "%0.2fMB\r\n드라이브 남은 용량 - %0.2fMB\r\n%0.2fMB가 더 필요합니다.\r\n\r\n런쳐의 환경설정에서 다운로드 "
    "경로를 변경해 주세요.";
constexpr const char* kPcShortBackup =
    "백업을 위해서는 %s 드라이브의 여유공간이 부족합니다.\r\n\r\n필요한 디스크 용량 - %0.1fMB\r\n드라이브 남은 "
    "용량 - %0.1fMB\r\n%0.1fMB가 더 필요합니다.\r\n\r\n런쳐의 환경설정에서 다운로드 경로를 변경해 주세요.";
constexpr const char* kPcShortDownloadOther =
    "안정적인 다운로드를 위해서는  %s 드라이브의 여유공간이 부족합니다.\r\n\r\n필요한 디스크 용량 - "
    "%0.1fMB\r\n드라이브 남은 용량 - %0.1fMB\r\n%0.1fMB가 더 필요합니다.\r\n\r\n런쳐의 환경설정에서 다운로드 "
    "경로를 변경해 주세요.";

// A byte count in whole MB, printed with the format's decimals.
double WholeMB(int64_t bytes) { return static_cast<double>(bytes / kMB); }

// The drive of a folder: the mount root of the volume that holds it.
std::string DriveOf(const std::string& folder) {
  // An unknown volume counts as "/", so two folders that both lack one are treated as being on the
  // same drive.
  const auto vol = platform::VolumeOf(folder);
  return vol ? vol->root : std::string("/");
}

// Returns 0 for an empty folder name or a failed query, so unknown room is treated as none.
// Capping at INT64_MAX keeps a huge value from turning negative in the cast.
int64_t AvailableBytes(const std::string& folder) {
  uint64_t avail = 0;
  if (folder.empty() || !platform::DiskSpace(folder, nullptr, nullptr, &avail)) return 0;
  return static_cast<int64_t>(std::min<uint64_t>(avail, INT64_MAX));
}

// fmt is one of the three shortage texts above (a drive and three figures).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string ShortageText(const char* fmt, const std::string& root, int64_t need, int64_t room) {
  return Format(fmt, root.c_str(), WholeMB(need), WholeMB(room), WholeMB(need - room));
}
#pragma GCC diagnostic pop

}  // namespace

// Takes the first bound not below mb: 200 fits 256 at index 1 and gives class 3, and 0 gives class
// 2.
int32_t CapacityClassFromMB(uint32_t mb) {
  for (size_t i = 0; i < std::size(kClassBounds); ++i)
    if (mb <= kClassBounds[i]) return static_cast<int32_t>(i + 2);
  return 1;
}

uint32_t MBFromCapacityClass(int32_t capacity_class) {
  if (capacity_class < 2 || capacity_class > 12) return 0;
  return kClassBounds[capacity_class - 2];
}

std::string CapacityNameOfMB(uint32_t mb) {
  for (const NameBound& n : kNames)
    if (mb <= n.mb) return n.name;
  return Format("%d 하드형 ", static_cast<int>(mb / 1024));
}

std::string IntToText(int32_t n) { return Format("%d", n); }

// Torn down once, in creation order, whichever way the program ends.
CAppState* CAppState::GetInstance() {
  return platform::SingletonOf<CAppState>().Get([] { return new (std::nothrow) CAppState(); });
}

void CAppState::DeleteInstance() { platform::SingletonOf<CAppState>().Destroy(); }

// The finder receives this object while it is still being built: members declared after finder are
// not constructed yet, so the finder's constructor must not use them.
CAppState::CAppState()
    : parser(CVelorParser::GetInstance()), finder(*this), program_folder(platform::ProgramFolder().string() + "/") {}

CAppState::~CAppState() {
  if (parser) CVelorParser::DestroyInstance();
}

int32_t CAppState::GetProductCapacityClass() const {
  uint32_t mb = 0;
  for (char c : chosen_version.Memory) {
    if (c < '0' || c > '9') break;
    // Sticks at UINT32_MAX instead of wrapping, so an overlong number lands in class 1. A text of
    // 8192MB stops at the M and gives class 8; one without leading digits counts as 0 and gives
    // class 2.
    mb = mb > (UINT32_MAX - 9) / 10 ? UINT32_MAX : mb * 10 + static_cast<uint32_t>(c - '0');
  }
  return CapacityClassFromMB(mb);
}

std::string CAppState::CapacityNameFromMB(uint32_t mb) const {
  if (mb == 0) return HasSelectedDevice() ? CapacityNameOfMB(GetSelectedDevice().nTotalMB) : std::string();
  return CapacityNameOfMB(mb);
}

bool CAppState::HasSelectedDevice() const {
  // The sign is tested before the cast, which would turn -1 into a huge index. An empty list fails
  // too, as index 0 is not below size 0.
  return selected_index >= 0 && static_cast<size_t>(selected_index) < connected_devices.size();
}

_CONNECTED_DEVICE_INFO CAppState::GetSelectedDevice() const {
  return HasSelectedDevice() ? connected_devices[static_cast<size_t>(selected_index)] : _CONNECTED_DEVICE_INFO{};
}

std::string CAppState::GetSelectedDrive() const { return GetSelectedDevice().szDriveRoot; }

// Goes by the accepted flag and not by selected_index: the first accepted device wins, a lone
// device counts even if not accepted, and otherwise the kind is 0.
int32_t CAppState::GetSelectedDeviceKind() const {
  for (const _CONNECTED_DEVICE_INFO& d : connected_devices)
    if (d.bAccepted != 0) return d.nKind;
  return connected_devices.size() == 1 ? connected_devices.front().nKind : 0;
}

int CAppState::GetSelectedDeviceStrings(std::string* first, std::string* second, std::string* third) const {
  const _CONNECTED_DEVICE_INFO d = GetSelectedDevice();
  const bool app = d.nSource == 10;
  if (first) *first = app ? d.strIdentity[0] : d.strDeviceInfo[0];
  if (second) *second = app ? d.strIdentity[1] : d.strDeviceInfo[1];
  if (third) *third = app ? d.strIdentity[2] : d.strDeviceInfo[2];
  return 1;
}

std::filesystem::path DiskprepLibraryPath(const std::filesystem::path& program_folder) {
  if (const char* lib = std::getenv("VELOR_TEST_DISKPREP"); lib && *lib) return lib;
  return program_folder / platform::MapModuleName("Diskprep.dll").value_or("libDiskprep.so");
}

void CAppState::SetSelectedDeviceSizes(uint32_t total_mb, uint32_t free_mb) {
  if (!HasSelectedDevice()) return;
  // A reference into the list, since a change to the copy that GetSelectedDevice returns would be
  // lost.
  _CONNECTED_DEVICE_INFO& d = connected_devices[static_cast<size_t>(selected_index)];
  d.nTotalMB = total_mb;
  d.nFreeMB = free_mb;
}

int CAppState::IsFastBootSupported() const {
  using IsSupportFastBootFn = int (*)(const char*);
  const auto lib = DiskprepLibraryPath(platform::ProgramFolder());
  void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return 0;
  auto fn = reinterpret_cast<IsSupportFastBootFn>(::dlsym(handle, "IsSupportFastBoot"));
  if (!fn) {
    ::dlclose(handle);
    return 0;
  }
  // The drive is passed as its mount root (the whole root, not one letter).
  const std::string root = GetSelectedDrive();
  // The function pointer is valid only while the library is loaded, so the result is stored before
  // the handle is closed.
  const int r = fn(root.c_str());
  ::dlclose(handle);
  return r != 0 ? 1 : 0;
}

int CAppState::CheckDownloadFreeSpace(FreeSpaceSetup& setup) {
  const std::string download_root = DriveOf(setup.ExtractFolder);
  // Called before content_size is read: what is already on the card counts as room together with
  // its free space.
  CFileManager::GetInstance()->ComputeCardContentSize();
  const int64_t card_room = static_cast<int64_t>(GetSelectedDevice().nFreeMB) * kMB + content_size;
  const int64_t pc_room = AvailableBytes(setup.ExtractFolder);
  const int64_t s = setup.InstallType == 2 ? 0 : setup.InstallSize;
  // Set before any verdict, so it is filled even when the check returns 0. With 1000 MB of room
  // and 900 MB to install, 100 MB remain, more than 60, and the flag is 1.
  setup.FirmWareInstall = card_room - s > k60MB ? 1 : 0;
  if (GetSelectedDeviceKind() == 16) return 1;
  if (card_room < s + k10MB) {
    ShowMessageBox(kMbOk, kCardShortDownload, 0, nullptr);
    return 0;
  }
  // The disk needs twice the install size: 3 GB to install asks for 6 GB free.
  if (pc_room < 2 * s) {
    ShowMessageBox(kMbOk, ShortageText(kPcShortDownload, download_root, 2 * s, pc_room), 0, nullptr);
    return 0;
  }
  return 1;
}

int CAppState::CheckBackupFreeSpace(FreeSpaceSetup& setup, const std::function<int()>& compute_backup_set) {
  // Runs before setup.BackupSize is read, so a size that the callback stores there is counted; an
  // empty callback is skipped.
  if (compute_backup_set && compute_backup_set() != 0) return 0;
  CUserInfo* user = CUserInfo::GetInstance();
  const bool use_backup = user && user->use_backup.load() != 0;
  const bool resume = user && user->resumed_backup_answer.load() != 0;
  const int64_t b = use_backup ? setup.BackupSize : 0;
  const int64_t i = setup.InstallType == 2 ? 0 : setup.InstallSize;
  const int64_t card_need = i + b;
  const int64_t card_total = static_cast<int64_t>(GetSelectedDevice().nTotalMB) * kMB;
  setup.FirmWareInstall = card_total - card_need > k60MB ? 1 : 0;

  const std::string backup_root = DriveOf(setup.BackupFolder);
  const std::string download_root = DriveOf(setup.ExtractFolder);
  if (backup_root == download_root) {
    // One drive has to hold everything: 3 GB to install and 1 GB of backup ask for 3 + 1 + 2 = 6
    // GB. On separate drives the same job asks for 1 GB and 5 GB.
    const int64_t pc_need = card_need + (setup.InstallType != 2 ? k2GB : 0);
    const int64_t pc_room = AvailableBytes(setup.BackupFolder);
    if (card_total < card_need + k10MB) {
      ShowMessageBox(kMbOk, kCardShortBackupSame, 0, nullptr);
      return 0;
    }
    // A resumed backup waives the disk shortage but not the card test above.
    if (pc_room >= pc_need || resume) return 1;
    ShowMessageBox(kMbOk, ShortageText(kPcShortDownload, backup_root, pc_need, pc_room), 0, nullptr);
    return 0;
  }
  const int64_t backup_room = AvailableBytes(setup.BackupFolder);
  const int64_t download_room = AvailableBytes(setup.ExtractFolder);
  // Type 2 counts neither an install size nor the 2 GB reserve, so the need is 0 and the download
  // test passes.
  const int64_t download_need = setup.InstallType != 2 ? i + k2GB : 0;
  if (backup_room < b) {
    ShowMessageBox(kMbOk, ShortageText(kPcShortBackup, backup_root, b, backup_room), 0, nullptr);
    return 0;
  }
  if (download_room < download_need) {
    if (resume) return 1;
    ShowMessageBox(kMbOk, ShortageText(kPcShortDownloadOther, download_root, download_need, download_room), 0,
                   nullptr);
    return 0;
  }
  if (card_total < card_need + k10MB) {
    ShowMessageBox(kMbOk, kCardShortBackupOther, 0, nullptr);
    return 0;
  }
  return 1;
}

}  // namespace velor
