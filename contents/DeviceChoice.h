// The device choice page's decisions without a window (CDlgSelectNAVI): the
// member's devices as the wait dialog fetched them, the picker's entries made
// from them, the product list written to the settings file for the other
// programs, the chosen device and what "다음" does with it.
//
// The page owns one model; the window shows what it says. An empty device
// list is a page without a device: nothing is chosen and "다음" is disabled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/service/ParserRecords.h"
#include "common/service/SuiteSettings.h"

namespace velor::stockroom {

constexpr uint32_t WM_DEVICE_CHOSEN = 0x0400 + 5000;

// One button of the device picker, from the product list as read back.
struct PickerEntry {
  std::string picture;  // the small picture, or NOIMAGE_S
  int32_t edition = -1;
  std::string name;
  std::string second_line;  // "[<registration date>]"
};

// What "다음" does for the chosen device.
struct NextAction {
  enum Kind { kNothing, kLogin, kRefuse } kind = kNothing;
  std::string product_code;  // kLogin: sent (coded) as ProductCode
  int32_t device_type = 0;   // kLogin: the decimal value of Code
  std::string message;       // kRefuse: the box's text
};

// The caption of a software edition (0, 1, 2) and its colour as 0xBBGGRR;
// nullopt for other values (nothing is drawn).
struct EditionCaption {
  const char* text;
  uint32_t colorref;
};
std::optional<EditionCaption> EditionOf(int32_t edition);

class DeviceChoiceModel {
 public:
  // The member's devices in the order of the answer.
  explicit DeviceChoiceModel(std::vector<_NAVILIST> devices, std::filesystem::path program_folder);

  // Writes the product list to the settings file (created with its nine
  // sections when missing; section Product becomes exactly these devices, in
  // one replacement of the file): the copy the suite's other programs read.
  void WriteProductList(CSuiteSettings& settings) const;
  // The picker's buttons, one per device of the member's list with its small
  // picture: the page needs no settings file to show the devices.
  std::vector<PickerEntry> PickerEntries() const;

  // WM_DEVICE_CHOSEN: the device at index in the member's list becomes the
  // chosen one; an index beyond the list changes nothing. True when chosen.
  bool OnDeviceChosen(int64_t index);
  const _NAVILIST* chosen() const;
  std::optional<size_t> chosen_index() const { return chosen_; }
  bool next_enabled() const { return chosen_.has_value(); }
  NextAction OnNext() const;

  // The chosen device's large picture: ProductImages/<Name>_L.bmp, else
  // NOIMAGE_L.bmp (a name that is not one plain path part gets NOIMAGE).
  std::string LargePicturePath() const;

  const std::vector<_NAVILIST>& devices() const { return devices_; }

 private:
  std::vector<_NAVILIST> devices_;
  std::filesystem::path program_folder_;
  std::optional<size_t> chosen_;
};

}  // namespace velor::stockroom
