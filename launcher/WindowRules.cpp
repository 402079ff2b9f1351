/*
 * Turns the windows' inputs into small results that the caller carries out; nothing here touches a
 * window. For a message box the steps follow one another: MeasureMessageText finds the line count
 * and the longest line, the caller supplies that line's width in pixels, LayoutLauncherBox places
 * text and buttons, and LauncherBoxResult turns the pressed button's id into the answer.
 */
#include "launcher/WindowRules.h"

#include <algorithm>

#include "common/service/ParserRecords.h"
#include "common/service/SuiteSettings.h"

namespace velor::launcher {

StartDecision DecideStart(bool first_instance, std::string_view command_line) {
  // Tested first, so a second start without the token ends silently instead of raising the running
  // launcher.
  if (command_line.find("V_SUITE") == std::string_view::npos) return StartDecision::kEndSilently;
  return first_instance ? StartDecision::kRun : StartDecision::kActivateRunning;
}

// Tab walks a ring: ID edit, password edit, login, save ID, save password and back to the ID edit.
// From an id outside the switch next_focus stays 0. Enter asks for a login only from the two
// edits.
KeyStep FrameKeyDown(int focus_id, int key) {
  KeyStep step;
  if (key == kKeyTab) {
    switch (focus_id) {
      case IDC_ID_EDIT: step.next_focus = IDC_PASSWORD_EDIT; break;
      case IDC_PASSWORD_EDIT: step.next_focus = IDC_LOGIN; break;
      case IDC_LOGIN: step.next_focus = IDC_SAVE_ID; break;
      case IDC_SAVE_ID: step.next_focus = IDC_SAVE_PASSWORD; break;
      case IDC_SAVE_PASSWORD: step.next_focus = IDC_ID_EDIT; break;
      case IDC_CHANGE_DEVICE: step.next_focus = IDC_CHANGE_DEVICE; break;
      default: break;
    }
  } else if (key == kKeyEnter) {
    step.login = focus_id == IDC_ID_EDIT || focus_id == IDC_PASSWORD_EDIT;
  }
  return step;
}

TrayCallbackStep TrayCallback(int icon_id, uint64_t wparam, int64_t lparam) {
  if (wparam != static_cast<uint64_t>(icon_id)) return {TrayAction::kNone, 0};
  // Only the low word counts: 0x00010205 gives 0x0205 and shows the menu. Other messages for this
  // icon do nothing but still return 1.
  switch (static_cast<uint32_t>(lparam) & 0xFFFF) {
    case kWmRButtonUp: return {TrayAction::kShowMenu, 1};
    case kWmLButtonDblClk: return {TrayAction::kSendDefaultCommand, 1};
    default: return {TrayAction::kNone, 1};
  }
}

const std::vector<QuickMenuItem>& QuickMenu() {
  static const std::vector<QuickMenuItem> menu = {
      {ID_MENU_OPEN, "열기"},
      {ID_MENU_MINIMIZE, "최소화"},
      {0, ""},
      {ID_MENU_MAPWRIGHT, "원 클릭 업그레이드"},
      {ID_MENU_CAMWARDEN, "블랙박스 업그레이드"},
      {ID_MENU_USER_CHOICE, "사용자 선택 업그레이드"},
      {ID_MENU_FIRMWARE, "펌웨어 업그레이드"},
      {ID_MENU_CONTENTS, "컨텐츠 매니져"},
      {ID_MENU_DATADECK, "데이타 매니져"},
      {ID_MENU_PHOTO, "사진 편집기"},
      {0, ""},
      {ID_MENU_EXIT, "종료"},
  };
  return menu;
}

// The order of the tests decides: no device or no login wins over an empty member list, and that
// over an ended service. Only past all three is a file chosen, and the texts are replaced even
// when it is the fall-back.
DevicePicture ChooseDevicePicture(bool logged_in, const _NAVILIST* device, int32_t member_device_count,
                                  const std::string& program_folder, bool (*file_exists)(const std::string&)) {
  DevicePicture picture;
  if (!device || !logged_in) {
    picture.resource = kNoDevicePicture;
    return picture;
  }
  if (member_device_count <= 0) return picture;  // no list: nothing drawn
  if (device->EndService == "Y") {
    picture.resource = kEndServicePicture;
    return picture;
  }
  picture.replace_texts = true;
  picture.file = DevicePictureFile(program_folder, device->Name);
  if (picture.file.empty() || !file_exists(picture.file)) picture.file = FallbackPictureFile(program_folder);
  return picture;
}

std::string DevicePictureFile(const std::string& program_folder, const std::string& name) {
  // The device name becomes part of a path: a name that could leave the
  // picture folder has no picture of its own.
  const bool plain_name = !name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." &&
                          name != ".." && name.find('\0') == std::string::npos;
  // For the folder /opt/velor/ and the name QN-700 this gives
  // /opt/velor/ProductImages/QN-700_L.bmp.
  return plain_name ? program_folder + "ProductImages/" + name + "_L.bmp" : std::string();
}

std::string FallbackPictureFile(const std::string& program_folder) {
  return program_folder + "ProductImages/" + ProductPictureName(kNoImagePicture, "_L");
}

namespace {

// Length of a UTF-8 sequence from its lead byte.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  // A stray continuation byte or impossible lead counts as one byte, so the caller's loop still
  // moves on.
  return 1;
}

}  // namespace

MeasuredText MeasureMessageText(const std::string& text) {
  // The first 520 characters (UTF-16 units: a character beyond the basic
  // plane counts twice).
  size_t end = 0, units = 0;
  while (end < text.size() && units < kMeasuredChars) {
    const size_t n = std::min(SequenceLength(static_cast<unsigned char>(text[end])), text.size() - end);
    const size_t add = n == 4 ? 2 : 1;
    // At 519 units a character that needs two is left out whole, not split.
    if (units + add > kMeasuredChars) break;
    units += add;
    end += n;
  }
  const std::string copy = text.substr(0, end);
  MeasuredText m;
  // Counts characters by skipping continuation bytes; here a four-byte character counts once.
  auto chars = [](std::string_view s) {
    size_t c = 0;
    for (unsigned char b : s)
      if ((b & 0xC0) != 0x80) ++c;
    return c;
  };
  size_t best = 0, start = 0;
  while (true) {
    const size_t lf = copy.find('\n', start);
    // The line break belongs to its line: in "ab\nabc" both lines count 3, so the first is kept.
    const std::string_view line(copy.data() + start, (lf == std::string::npos ? copy.size() : lf + 1) - start);
    if (chars(line) > best || m.longest_line.empty()) {
      if (chars(line) > best) {
        best = chars(line);
        m.longest_line = std::string(line);
      }
    }
    if (lf == std::string::npos) break;
    ++m.lines;
    start = lf + 1;
  }
  return m;
}

// Example with kind 1, no picture, 2 lines and 400 pixels: the text is 405 by 26 and the box 437
// by 135. The text starts at x = 218 - 202 = 16, the side margin, and the buttons stand at x 136
// and 220, y 95.
LauncherBoxLayout LayoutLauncherBox(int kind, int picture, int lines, int longest_px) {
  LauncherBoxLayout l;
  const int text_height = 13 * lines;
  // Any nonzero picture gives the fixed box without text; only picture 1 also gets the guide
  // control.
  if (picture != 0) {
    l.width = 417;
    l.height = 222;
    l.text_shown = false;
  } else {
    // A long line keeps a margin to the box's frame instead of running from
    // edge to edge.
    l.width = std::max(longest_px + 5 + 2 * kBoxTextSideMargin, 300);
    l.height = std::max(text_height + 99, 135);
    l.text = {l.width / 2 - (longest_px + 5) / 2, 44, longest_px + 5, text_height};
  }
  if (picture == 1) l.buttons.push_back({IDC_LMB_GUIDE, {63, 140, 276, 35}});
  const int y = l.height - 40;
  const int half = l.width / 2;
  switch (kind) {
    case 1:
      l.buttons.push_back({IDC_LMB_YES, {half - 82, y, 80, 30}});
      l.buttons.push_back({IDC_LMB_NO, {half + 2, y, 80, 30}});
      break;
    case 2:
      l.buttons.push_back({IDC_LMB_OK, {half - 82, y, 80, 30}});
      l.buttons.push_back({IDC_LMB_RETRY, {half + 2, y, 80, 30}});
      break;
    default:
      l.buttons.push_back({IDC_LMB_OK, {half - 40, y, 80, 30}});
      break;
  }
  return l;
}

// OK and yes share 0; the guide's id falls to the default, so pressing it leaves the box open.
int LauncherBoxResult(int command) {
  switch (command) {
    case IDC_LMB_OK:
    case IDC_LMB_YES: return 0;
    case IDC_LMB_NO: return 1;
    case IDC_LMB_RETRY: return 2;
    default: return -1;
  }
}

}  // namespace velor::launcher
