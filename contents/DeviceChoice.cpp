/*
 * Holds the member's devices and the index of the chosen one, and turns that choice into the next
 * step. OnDeviceChosen moves the index; OnNext and LargePicturePath read it through chosen().
 * WriteProductList and PickerEntries take the whole list in its order, whatever is chosen, so a
 * picker position is also an index into the devices.
 */
#include "contents/DeviceChoice.h"

#include "common/platform/text.h"

namespace velor::stockroom {

std::optional<EditionCaption> EditionOf(int32_t edition) {
  switch (edition) {
    case 0: return EditionCaption{"기본판", 0x000000};
    case 1: return EditionCaption{"고급판", 0xFF0000};
    case 2: return EditionCaption{"3D판", 0x0000FF};
    default: return std::nullopt;
  }
}

DeviceChoiceModel::DeviceChoiceModel(std::vector<_NAVILIST> devices, std::filesystem::path program_folder)
    : devices_(std::move(devices)), program_folder_(std::move(program_folder)) {
  // The first device is chosen from the start; with an empty list chosen() stays null.
  if (!devices_.empty()) chosen_ = 0;
}

void DeviceChoiceModel::WriteProductList(CSuiteSettings& settings) const {
  settings.Open();
  std::vector<CSuiteSettings::ProductEntry> products;
  for (const _NAVILIST& d : devices_) products.push_back({d.Name, d.Code, d.RegDate, d.TSType});
  settings.ReplaceProducts(products);
}

std::vector<PickerEntry> DeviceChoiceModel::PickerEntries() const {
  std::vector<PickerEntry> entries;
  for (const _NAVILIST& d : devices_)
    entries.push_back({ProductImagePath(program_folder_, d.Name, "_S"), d.TSType, d.Name,
                       text::Format("[%s]", d.RegDate.c_str())});
  return entries;
}

bool DeviceChoiceModel::OnDeviceChosen(int64_t index) {
  // The sign is tested before the cast, which would turn -1 into a huge index. A refused index
  // leaves the earlier choice in place.
  if (index < 0 || static_cast<uint64_t>(index) >= devices_.size()) return false;
  chosen_ = static_cast<size_t>(index);
  return true;
}

const _NAVILIST* DeviceChoiceModel::chosen() const { return chosen_ ? &devices_[*chosen_] : nullptr; }

NextAction DeviceChoiceModel::OnNext() const {
  const _NAVILIST* device = chosen();
  if (!device) return {};
  // Only a firmware type of 1 goes on to the login; any other value ends in the refusal message.
  if (text::WToI(device->FirmwareType) != 1) {
    NextAction refuse;
    refuse.kind = NextAction::kRefuse;
    refuse.message = text::Format("%s 단말기는 펌웨어 업그레이드를 지원하지 않습니다.", device->Name.c_str());
    return refuse;
  }
  NextAction login;
  login.kind = NextAction::kLogin;
  login.product_code = device->ProductCode;
  login.device_type = text::WToI(device->Code);
  return login;
}

std::string DeviceChoiceModel::LargePicturePath() const {
  const _NAVILIST* device = chosen();
  return ProductImagePath(program_folder_, device ? device->Name : std::string(), "_L", "_L");
}

}  // namespace velor::stockroom
