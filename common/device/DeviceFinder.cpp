/*
 * Looks through the PC's volumes for the device's memory card and gathers records of what it
 * finds. A scan filters the volumes by type and size, then asks the identification provider about
 * the application folders on each. The first record's card is then checked and its records marked
 * accepted, and accepted records are handed to the application state. These steps share found_, so
 * they must run in the order search, preparation, publishing; SearchCard joins the first two and
 * leaves publishing to its caller.
 */
#include "common/device/DeviceFinder.h"

#include <system_error>

#include "common/device/AppState.h"
#include "common/device/DeviceLibrary.h"
#include "common/device/FileManager.h"
#include "common/device/devident/DevInfoFile.h"
#include "common/platform/folders.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/StringConverter.h"

namespace velor {

namespace {

namespace fs = std::filesystem;
using text::Format;

constexpr uint32_t kMinimumCardMB = 200;
constexpr int kFamilyV3ds = 256;
constexpr int kFamilyVelor3d = 4096;
constexpr int kFamilyEither = 8192;

std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool FileExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

std::string BlockText(const std::vector<uint8_t>& block, int slot) {
  return CStringConverter::ToWide(devinfo::TextAt(block.data(), slot));
}

}  // namespace

int IsAndroidAppFolder(const std::string& path) {
  const auto at = path.find(kAndroidAppFolder);
  return at != std::string::npos && at > 0 ? 1 : 0;
}

void CDeviceFinder::Notify(platform::WPARAM state) {
  if (notify_ && policy_.notify_search_state) notify_->Send(WM_CARD_SEARCH_STATE, state, 0);
}

void CDeviceFinder::Trace(const std::string& line) const {
  if (policy_.trace) {
    policy_.trace(line);
  } else {
    VELOR_LOG(line);
  }
}

// Gives 1 only when the scan and InitSDCard both succeed. Each round starts with an empty found_,
// so a retry carries over no record of a volume that has since been removed.
int CDeviceFinder::SearchCard(platform::TargetHandle window) {
  for (;;) {
    notify_ = window;
    found_.clear();
    if (policy_.announce_environment_check) Trace("----사용자 환경 체크중.. ----");
    Trace("----카드 검색 시작.. ----");
    const int n = FindCardDevice();
    Trace(n == 1 ? "----카드 검색 완료.. ----" : "----카드 검색 실패 ----");
    if (n == 1) {
      Trace("----카드 검색 성공 ----");
      Notify(2);
      if (InitSDCard(window) == 1) {
        Trace("----InitSDCard 성공 ----");
        return 1;
      }
      return 0;
    }
    // FindCardDevice also gives 0 after its message about an undetermined memory kind, so this
    // guide can follow that message.
    if (n == 0) {
      // The not-connected guide: "재시도" searches again from the start.
      if (ShowMessageBox(kMbRetryNo, "", 1, nullptr) == kMbResultRetry) continue;
      Notify(0);
      return 0;
    }
    Notify(0);  // several memories and the user said "아니오"
    return 0;
  }
}

int CDeviceFinder::FindCardDevice() {
  for (;;) {
    int count = 0;
    bool app_folder_found = false;
    for (const platform::Volume& vol : platform::ListVolumes()) {
      const std::string& root = vol.root;
      if (vol.type == platform::kDriveFixed) {
        if (vol.label != kHandheldLabel) continue;
      } else if (vol.type != platform::kDriveRemovable) {
        continue;
      }
      const uint64_t total = vol.sizes_known ? vol.total_bytes >> 20 : 0;
      const uint64_t free_mb = vol.sizes_known ? vol.free_bytes >> 20 : 0;
      // A volume of unknown size counts as 0 MB and is passed over here, as is one of exactly 200
      // MB. The shift by 20 above turns bytes into MB: 268435456 becomes 256.
      if (total <= kMinimumCardMB) continue;
      const auto total_mb = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
      const auto free32 = static_cast<uint32_t>(std::min<uint64_t>(free_mb, UINT32_MAX));

      std::vector<std::string> list;
      if (ListAppFolders(root, list) == 1) {
        // Counts volumes, not records: a card with both v3ds and velor3d adds 1 here and up to two
        // records below.
        ++count;
        for (const std::string& p : list) {
          _CONNECTED_DEVICE_INFO rec;
          VELOR_LOG(Format("FindCardDevice %s 존재", p.c_str()));
          if (ReadDeviceIdentity(p, rec.strIdentity, root) == 0) {
            VELOR_LOG(Format("FindCardDevice 식별 정보 읽기 실패 %s", ParentOf(p).c_str()));
            continue;
          }
          VELOR_LOG(Format("FindCardDevice 식별 정보 읽기 성공 %s", p.c_str()));
          const int k = GetMemoryKind(p, root);
          // The block's values 1 and 2 are stored as 0 and 1. Another value, including the 0 of a
          // failed read, ends the whole scan, not just this volume.
          if (k == 1) {
            rec.nMemoryKind = 0;
          } else if (k == 2) {
            rec.nMemoryKind = 1;
          } else {
            ShowMessageBox(kMbOk, "메모리 구분이 되어 있지 않아 중지합니다.", 0, nullptr);
            return 0;
          }
          rec.nFlag = 1;
          // InitSDCard and the version-list request recognise application-folder records by this
          // 10.
          rec.nSource = 10;
          rec.szInfoPath = p;
          rec.nKind = 1;
          rec.nTotalMB = total_mb;
          rec.nFreeMB = free32;
          rec.szCapacityName = CapacityNameOfMB(total_mb);
          rec.nCapacityClass = CapacityClassFromMB(total_mb);
          rec.bAccepted = 0;
          rec.bAndroid = IsAndroidAppFolder(p);
          rec.szDriveRoot = root;
          found_.push_back(rec);
          app_folder_found = true;
        }
      } else {
        _CONNECTED_DEVICE_INFO rec;
        rec.nFlag = 1;
        rec.nKind = 1;
        rec.nTotalMB = total_mb;
        rec.nFreeMB = free32;
        rec.szCapacityName = CapacityNameOfMB(total_mb);
        rec.nCapacityClass = CapacityClassFromMB(total_mb);
        rec.szDriveRoot = root;
        found_.push_back(rec);
        ++count;
      }
    }
    if (count == 0) return 0;
    // One volume needs no question, and a recorded application folder settles the search however
    // many volumes qualified. With two volumes and no such folder the user is asked to leave only
    // one connected.
    if (count == 1 || app_folder_found) return 1;
    const std::string msg = Format(
        "업그레이드가 가능한 메모리 %d개가 검색되었습니다.\r\n설치 하실 메모리만 남기시고 PC에서 연결 해제하신 후 "
        "재시도 버튼을 눌러 주시기 바랍니다.\r\n\r\n★웹하드 사용 고객님들께서는 해당 프로그램 종료 후 설치를 "
        "진행하여 주시기 바랍니다.\r\n\r\n★안드로이드 플랫폼의 단말기인 경우에는 벨로르  \r\n어플리케이션을 "
        "단말기에서 최초 1회 실행하신 후에 설치하여 주십시요.",
        count);
    const int answer = ShowMessageBox(kMbRetryNo, msg, 0, nullptr);
    // The 2 lets SearchCard tell a refusal from an empty scan, so it ends without showing the
    // not-connected guide.
    if (policy_.several_cards_retry_only ? answer != kMbResultRetry : answer == kMbResultNo) return 2;
    found_.clear();  // scan again
  }
}

// Appends the devinfo.bin path of an application folder whose family code and ninth text both
// match. Each pass tries the phone application's folder first; the folder in the card's root is
// opened only when that first session opened but reported another family.
int CDeviceFinder::ListAppFolders(const std::string& root, std::vector<std::string>& list) {
  const std::string android = paths::Join(root, kAndroidAppFolder);
  int result = 0;
  CDeviceLibrary a;
  CDeviceLibrary b;
  std::vector<uint8_t> block(CDeviceLibrary::kBlockSize);

  // First pass: family 256, tag "P8RR".
  if (!a.Load()) {
    VELOR_LOG("LoadDll 로드 실패");
    return 0;
  }
  std::string folder = paths::Join(android, "v3ds");
  if (a.OpenSession(folder, root) != 1) {
    VELOR_LOG(Format("세션 열기 실패 %s", folder.c_str()));
    a.CloseSession();
    a.Unload();
    return 0;
  }
  int code = a.GetFamilyCode();
  if (code != kFamilyV3ds) {
    a.CloseSession();
    folder = paths::Join(root, "v3ds");
    // Load gives 1 at once here, because CloseSession keeps the library loaded.
    if (!a.Load() || a.OpenSession(folder, root) != 1) {
      VELOR_LOG(Format("세션 열기 실패 %s", folder.c_str()));
      a.CloseSession();
      a.Unload();
      return 0;
    }
    code = a.GetFamilyCode();
  }
  std::string candidate = paths::Join(folder, "devinfo.bin");
  if (code == kFamilyV3ds && a.ReadDeviceText(block.data(), kFamilyV3ds) != -1 &&
      devinfo::TextAt(block.data(), 9) == "P8RR") {
    list.push_back(candidate);
    result = 1;
  }
  a.CloseSession();

  // Second pass: family 4096, tag "P8RC".
  if (!b.Load()) {
    VELOR_LOG("LoadDll 로드 실패");
    b.Unload();
    a.Unload();
    return result;
  }
  folder = paths::Join(android, "velor3d");
  if (b.OpenSession(folder, root) != 1) {
    VELOR_LOG(Format("세션 열기 실패 %s", folder.c_str()));
    a.CloseSession();
    b.Unload();
    a.Unload();
    return 0;
  }
  code = b.GetFamilyCode();
  if (code != kFamilyVelor3d) {
    b.CloseSession();
    if (!b.Load()) {
      VELOR_LOG("LoadDll 로드 실패");
      b.Unload();
      a.Unload();
      return result;
    }
    folder = paths::Join(root, "velor3d");
    if (b.OpenSession(folder, root) != 1) {
      VELOR_LOG(Format("세션 열기 실패 %s", folder.c_str()));
      b.CloseSession();
      b.Unload();
      a.Unload();
      return 0;
    }
    code = b.GetFamilyCode();
  }
  candidate = paths::Join(folder, "devinfo.bin");
  if (code == kFamilyVelor3d) {
    // The block is shared with the first pass, so slot 9 may be tested only after this read has
    // succeeded; otherwise it could still hold the first folder's text.
    if (b.ReadDeviceText(block.data(), kFamilyVelor3d) == -1) {
      VELOR_LOG(b.GetLogText());
      b.CloseSession();
      b.Unload();
      a.Unload();
      return 0;
    }
    if (devinfo::TextAt(block.data(), 9) == "P8RC") {
      list.push_back(candidate);
      result = 1;
    }
  }
  b.CloseSession();
  b.Unload();
  a.Unload();
  return result;
}

// Callers pass a devinfo.bin path, as the identity reads do, or a folder, as ReadDeviceInfo does;
// it goes to the provider as it is. The library is loaded and unloaded within each call, so no
// session outlives it.
int CDeviceFinder::ReadBlock(const std::string& path, const std::string& card_root, bool map_family,
                             std::vector<uint8_t>& block) {
  VELOR_LOG(path);
  CDeviceLibrary lib;
  if (!lib.Load()) {
    VELOR_LOG("LoadDll 로드 실패");
    return -100;
  }
  if (lib.OpenSession(path, card_root) != 1) {
    VELOR_LOG(Format("세션 열기 실패 %s", path.c_str()));
    lib.CloseSession();
    lib.Unload();
    return 0;
  }
  int c = lib.GetFamilyCode();
  if (map_family && c == kFamilyEither) {
    // For code 8192, a path such as /media/card/v3ds/devinfo.bin is read as family 256, and one
    // without v3ds in it as 4096.
    const auto at = path.find("v3ds");
    c = at != std::string::npos && at > 0 ? kFamilyV3ds : kFamilyVelor3d;
  }
  block.assign(CDeviceLibrary::kBlockSize, 0);
  if (lib.ReadDeviceText(block.data(), c) == -1) {
    VELOR_LOG(lib.GetLogText());
    lib.CloseSession();
    lib.Unload();
    return 0;
  }
  lib.CloseSession();
  lib.Unload();
  return 1;
}

int CDeviceFinder::ReadDeviceIdentity(const std::string& p, std::array<std::string, 9>& identity,
                                      const std::string& card_root) {
  std::vector<uint8_t> block;
  if (ReadBlock(p, card_root, true, block) != 1) return 0;
  // Texts 1..9 by their slots; text 4 is the product code of the device.
  for (int slot = 1; slot <= 9; ++slot) {
    // Slots count from 1 and the array from 0: slot 4, the product code, lands in identity[3],
    // where MapDataRequestVersionList compares it.
    identity[static_cast<size_t>(slot - 1)] = BlockText(block, slot);
    VELOR_LOG(Format("식별 정보 %d : %s", slot, identity[static_cast<size_t>(slot - 1)].c_str()));
  }
  return 1;
}

int CDeviceFinder::GetMemoryKind(const std::string& p, const std::string& card_root) {
  std::vector<uint8_t> block;
  if (ReadBlock(p, card_root, true, block) != 1) return 0;
  int32_t kind = 0;
  // Builds the number with the block's first byte as the lowest, whatever the PC's own byte order:
  // 02 00 00 00 gives 2, and 00 01 00 00 gives 256. The shift is done unsigned so that a high top
  // byte cannot overflow a signed value.
  for (int i = 3; i >= 0; --i)
    kind = static_cast<int32_t>((static_cast<uint32_t>(kind) << 8) | block[devinfo::kMemoryKindOffset + static_cast<size_t>(i)]);
  return kind;
}

// Unlike the identity reads, this passes the reported family code on unmapped and lets -100
// through to the caller. Entries 3 and 4 of info are left as they were.
int CDeviceFinder::ReadDeviceInfo(const std::string& device_path, std::array<std::string, 6>& info,
                                  const std::string& card_root) {
  std::vector<uint8_t> block;
  const int r = ReadBlock(device_path, card_root, false, block);
  if (r != 1) return r;
  info[2] = BlockText(block, 3);
  info[0] = BlockText(block, 1);
  info[1] = BlockText(block, 2);
  info[5] = BlockText(block, 9);
  for (int i : {2, 0, 1, 5}) VELOR_LOG(Format("장치 정보 %d : %s", i + 1, info[static_cast<size_t>(i)].c_str()));
  // The order is text 2, text 1, text 3: with A, B and C as texts 1 to 3, the joined ID is BAC.
  owner_.joined_device_id = info[1] + info[0] + info[2];
  return 1;
}

// Works on one card only, the volume of the first record. Records of other volumes are not
// changed, so after a scan they stay unaccepted and PublishDevices leaves them out.
int CDeviceFinder::InitSDCard(platform::TargetHandle window) {
  if (found_.empty()) return 0;
  const std::string root = found_.front().szDriveRoot;
  if (CardFileExists(root, "ce_manager/manager.ini")) {
    if (const auto p = paths::ResolveNoCase(root, "ce_manager/manager.ini"))
      CFileManager::GetInstance()->WarnSuspectedVirus(root, p->string());
  }
  const bool marked = HasIdentityMarker(root);
  const fs::path service = platform::ProgramFolder() / kServiceFolder;
  const bool m3 = FileExists(service / kIdentityMarker1);

  for (_CONNECTED_DEVICE_INFO& rec : found_) {
    if (rec.szDriveRoot != root) continue;
    if (rec.nSource == 10) {
      VELOR_LOG(Format("GetCustomerNavi %s 존재", root.c_str()));
      if (ReadDeviceIdentity(rec.szInfoPath, rec.strIdentity, root) == 1) {
        VELOR_LOG(Format("식별 정보 읽기 성공 %s", rec.szInfoPath.c_str()));
        rec.bAccepted = 1;
      } else {
        VELOR_LOG(Format("식별 정보 읽기 실패 %s", rec.szInfoPath.c_str()));
      }
    } else if (!marked && !m3) {
      rec.bAccepted = 1;
    } else {
      // The program folder's marker names a PC folder; otherwise the card's root.
      const std::string device_path = m3 ? service.string() + "/" : root;
      // A marker in the program folder wins over one on the card; the card root is then left empty
      // because the path is on the PC.
      const int r = ReadDeviceInfo(device_path, rec.strDeviceInfo, m3 ? std::string() : root);
      if (r != 0) {
        VELOR_LOG(Format("장치 정보 읽기 성공 %s", paths::Join(root, kIdentityMarker1).c_str()));
        rec.bAccepted = 1;
      } else {
        VELOR_LOG(Format("장치 정보 읽기 실패 %s", device_path.c_str()));
      }
    }
  }
  VELOR_LOG("GetCustomerNavi 존재 하지 않음");
  if (marked) {
    // A 0 fails the preparation even though records may already be marked accepted. A card without
    // the marker is not examined.
    if (CFileManager::GetInstance()->CheckAutorunFiles(root) == 0) {
      if (window && policy_.notify_search_state) window->Send(WM_CARD_SEARCH_STATE, 4, 0);
      return 0;
    }
  }
  return 1;
}

// Appends to connected_devices but counts from 0, so that list must be empty beforehand for
// selected_index to fit. The last accepted record ends up selected: with the first and third of
// three accepted, the index is 1.
void CDeviceFinder::PublishDevices() {
  int32_t k = 0;
  bool any = false;
  for (const _CONNECTED_DEVICE_INFO& rec : found_) {
    if (rec.bAccepted == 0) continue;
    owner_.connected_devices.push_back(rec);
    owner_.selected_index = k;
    ++k;
    any = true;
  }
  if (!found_.empty() && !any) {
    owner_.connected_devices.push_back(found_.front());
    owner_.selected_index = 0;
  }
}

}  // namespace velor
