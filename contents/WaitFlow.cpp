/*
 * Picks the wait dialog's looks and wording by mode and does the work behind it. RunWaitWorker
 * reports in two ways: the texts go to the dialog as a message, while the return value decides
 * whether the start-up goes on.
 */
#include "contents/WaitFlow.h"

#include <algorithm>

#include "contents/ContentsService.h"

namespace velor::stockroom {

WaitLook WaitLookOf(int32_t mode) {
  if (mode == kModeContents) return {157, 0xFADCD3, 0x2F4AAE, 0x3354D3, 165};
  return {156, 0xC9E5DB, 0x8E4045, 0x9D595D, 107};
}

WaitTexts WaitOpeningTexts(int32_t mode) {
  if (mode == kModeContents) return {"컨텐츠 매니저 초기화", "중 입니다.", false};
  return {"사용자 정보", "를 가져오는 중 입니다."};
}

int WaitSecondPartX(const WaitTexts& texts, int split_x, int first_right, int blank_width) {
  // With a split at 165 and a blank of 5, a first part ending at 150 puts the second at 155; one
  // ending at 170 is held at 165.
  return std::min(split_x, first_right + (texts.joined ? 0 : blank_width));
}

std::function<int(ContentsMember&)> QueryNaviListFn() { return [](ContentsMember& m) { return QueryNaviList(m); }; }

int WaitSettleMs(int32_t mode) { return mode == kModeFirmware ? 500 : 0; }

int RunWaitWorker(ContentsMember& member, const platform::TargetHandle& dialog,
                  const std::function<void(std::chrono::milliseconds)>& sleep,
                  const std::function<int(ContentsMember&)>& query) {
  if (member.mode != kModeFirmware) {
    sleep(std::chrono::milliseconds(1000));
    return 1;
  }
  const bool fetched = query(member) != 0;
  // Both endings bring their own blank, so joined stays true. The message shares ownership of the
  // texts, which therefore outlive this call.
  auto texts =
      std::make_shared<WaitTexts>(WaitTexts{"사용자 정보", fetched ? " 가져오기 성공 ..." : " 가져오기 실패 ..."});
  if (dialog) dialog->Post(platform::Message{WM_WAIT_TEXTS, 0, 0, texts});
  return fetched ? 1 : 0;
}

}  // namespace velor::stockroom
