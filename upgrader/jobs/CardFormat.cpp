// The system's format routine and the label of the card, for the format
// steps of the upgrade page (CardBackup.h): the same routine, card checks
// and remount as Diskprep's own format, on the card's block device.
#include "diskprep/CardDisk.h"
#include "diskprep/SystemFormat.h"
#include "common/service/LogManager.h"
#include "upgrader/jobs/CardBackup.h"

namespace velor::upgrader {

bool SystemFormatDevice(const std::string& device) {
  diskprep::CardDrive card;
  // Only a removable card without system folders is ever formatted.
  if (diskprep::ResolveCard(device, &card) != 1) {
    VELOR_LOG("포맷할 수 없는 드라이브 : " + device);
    return false;
  }
  const auto volume = diskprep::LocateVolume(card);
  if (!volume) return false;
  const diskprep::SystemFormatResult r =
      diskprep::RunSystemFormat(card, *volume, diskprep::SystemFormatRequest{"FAT32", 32, "", 0}, {});
  if (!r.ok) VELOR_LOG("시스템 포맷 실패 : " + r.message);
  std::string error;
  const auto root = diskprep::MountCardVolume(card, &*volume, r.ok ? "vfat" : "", {}, &error);
  if (!root && !error.empty()) VELOR_LOG("카드 다시 연결 실패 : " + error);
  return r.ok;
}

bool SetCardLabel(const std::string& device, const std::string& label) {
  const auto ref = platform::DiskOfPath(device);
  if (!ref) return false;
  const auto access = platform::AccessFor(*ref);
  if (!access) return false;
  const platform::AccessResult r = access->SetLabel(device, label);
  if (!r) VELOR_LOG("볼륨 레이블 실패 : " + r.message);
  return static_cast<bool>(r);
}

}  // namespace velor::upgrader
