/*
 * Turns server records, card values and result codes into plain view data that a window can show
 * as it stands. DecideVersions settles the firmware row first and the safety-data row second,
 * because both share one download button and one status text. The other functions are independent
 * of it and of each other, apart from the device-name helpers. Nothing here keeps state between
 * calls.
 */
#include "dashcam/CamwardenFlow.h"

#include "common/platform/text.h"
#include "dashcam/BlackBoxInfo.h"

namespace velor::camwarden {
namespace {

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. from must not be empty: an empty text matches at each position and the loop
// would not end.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

std::string FirstDeviceName(const std::string& name) {
  return ReplaceAll(ReplaceAll(name, "ZN_K7", "HMR610"), "ZR4", "HM410");
}

std::string DeviceDisplayName(const std::string& name) { return ReplaceAll(FirstDeviceName(name), "MIRA", "GLIMPSE"); }

std::string SafetyDateText(const std::string& version) {
  if (version.empty()) return "";
  std::string date = "20" + version;
  for (char& c : date)
    if (c == '.') c = '-';
  return date;
}

VersionsView DecideVersions(const _BLACKBOXDOWNLOADINFO& s, const _CARDSETUPINFO& card, int32_t read_date_flag) {
  VersionsView v;
  v.device_name = DeviceDisplayName(s.DeviceName);
  v.viewer_enabled = NamesAFile(s.PCViewerDownloadURL, s.PCViewerFileName);
  v.latest_upgrade = s.FirmwareDownloadDate;

  // A newer version the information names no file for is not on offer: the
  // row reads as current, as it would without a newer version, so that no
  // box is ticked for a download that cannot be had.
  const bool no_safety = s.SafeRoadApplyState == "0";
  const bool sr_named = NamesAFile(s.SafeRoadFileURL, s.SafeRoadFileName);
  const std::string& fw_card = card.FirmwareVersion;
  const std::string& fw_server = s.FirmwareVersion;
  // An empty card version counts as older, so a card without a firmware record is offered whatever
  // file the server names. With both versions present, card 1.2.0 against server 1.3.0 differs at
  // the second position and is offered too.
  const bool fw_current = fw_server.empty() || !NamesAFile(s.FirmwareDownloadURL, s.FirmwareFileName) ||
                          (!fw_card.empty() && CBlackBoxInfo::NeedsUpdate(fw_card, fw_server) == 0);
  bool fw_checked = false;
  if (fw_current) {
    v.firmware = VersionsView::Row::kCurrent;
    // With the firmware current, the status text depends on the safety data alone. Card 13.05.02
    // against server 13.06.01 gives kStatusNeeded, and the safety block further down then enables
    // the download.
    if (no_safety) {
      v.download_enabled = false;
      v.status = kStatusCurrent;
    } else if (s.SafeRoadVersion.empty() || !sr_named) {
      v.status = kStatusCurrent;
    } else if (card.SafeRoadDate.empty() || CBlackBoxInfo::NeedsUpdate(card.SafeRoadDate, s.SafeRoadVersion) == 1) {
      v.status = kStatusNeeded;
    } else {
      v.status = kStatusCurrent;
    }
  } else {
    v.firmware = VersionsView::Row::kOffered;
    v.status = kStatusNeeded;
    fw_checked = true;
    v.download_enabled = true;
  }
  v.firmware_version = s.FirmwareVersion;
  v.firmware_date = s.FirmwareFileDate;
  v.current_firmware = fw_card.empty() ? kNoInfo : fw_card;
  // The flag comes in by value, so the view only reports through clear_read_date_flag that the
  // caller has to clear it.
  if (!card.SafeRoadDate.empty() && read_date_flag == 1) {
    v.current_safety = card.SafeRoadDate;
    v.clear_read_date_flag = true;
  }

  const std::string& sr_server = s.SafeRoadVersion;
  if (no_safety) {
    v.safety = VersionsView::Row::kUnavailable;
  } else if (sr_server.empty() || !sr_named ||
             (!card.SafeRoadDate.empty() && CBlackBoxInfo::NeedsUpdate(card.SafeRoadDate, sr_server) == 0)) {
    v.safety = VersionsView::Row::kCurrent;
    // Firmware on offer keeps the shared button enabled even when the safety data is current.
    if (!fw_checked) v.download_enabled = false;
  } else {
    v.safety = VersionsView::Row::kOffered;
    v.download_enabled = true;
  }
  // The server's safety version and date are filled in for a current row as well, and stay empty
  // only when the row is unavailable.
  if (!no_safety) {
    v.safety_version = sr_server;
    v.safety_date = SafetyDateText(sr_server);
  }
  v.guides_enabled = s.ExistPage != "0";
  return v;
}

CompletionText CompletionFor(int32_t code, bool viewer_wanted) {
  CompletionText t;
  // Code 7035, for example, gives the text Err_Code(7035). Cancelling with 7014 bypasses this
  // helper: its code line is shown, but code_changed stays false.
  const auto failure = [&](const char* message) {
    t.message = message;
    t.one_line = true;
    t.code_shown = true;
    t.code_changed = true;
    t.code_text = text::Format("Err_Code(%d)", code);
  };
  switch (code) {
    case 7000:
    case 7007:
      t.message = viewer_wanted
                      ? "다운로드가 완료되었습니다.\r\n확인버튼을 클릭 후, setup.exe 또는 setup_kr.exe 파일을 실행하여 "
                        "설치를 완료해주시기 바랍니다."
                      : "다운로드가 완료되었습니다.\r\n블랙박스 펌웨어와 안전운행 데이터가 SD카드에\r\n설치 "
                        "완료되었습니다.";
      break;
    case 7014:
      t.message = "다운로드가 취소되었습니다";
      t.one_line = true;
      t.code_shown = true;
      break;
    case 7002: failure("SD카드 복사가 실패되었습니다."); break;
    case 7011:
    case 7035:
    case 7036:
    case 7037:
    case 7038:
    case 7039: failure("압축해제가 실패되었습니다."); break;
    default: failure("다운로드가 실패되었습니다."); break;
  }
  return t;
}

StripGeometry LayoutStrip(size_t dashcams, int client_width, int view_width) {
  StripGeometry g;
  // Three dashcams at client width 195 give ids 6024 to 6026, buttons 157 wide at y 11, 145 and
  // 279, separators at 134 and 268, and a scroll height of 402.
  const size_t shown = std::min<size_t>(dashcams, StripGeometry::kMaxRows);
  for (size_t i = 0; i < shown; ++i) {
    const int top = static_cast<int>(i) * StripGeometry::kRowHeight;
    g.rows.push_back({StripGeometry::kFirstId + static_cast<int>(i), 14, top + 11, client_width - 24 - 14, 112});
    if (i > 0) g.separators_y.push_back(top);
  }
  g.scroll_width = view_width - 20;
  g.scroll_height = static_cast<int>(shown) * StripGeometry::kRowHeight;
  return g;
}

std::vector<std::string> StripPictureFiles(const std::string& program_folder, const std::string& model) {
  std::vector<std::string> files;
  // The model comes from the server: one plain name, or no files at all.
  if (model.empty() || model == "." || model == ".." || model.find_first_of("/\\") != std::string::npos ||
      model.find('\0') != std::string::npos)
    return files;
  // The parts are joined as they are, so program_folder has to end with a separator.
  for (const char* suffix : {"L", "S", "L", "M"})
    files.push_back(program_folder + "ProductImages/" + model + "_" + suffix + ".bmp");
  return files;
}

bool IsWebAddress(const std::string& url) {
  return text::StartsWithNoCase(url, "http://") || text::StartsWithNoCase(url, "https://");
}

}  // namespace velor::camwarden
