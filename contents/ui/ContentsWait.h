// Stockroom's wait dialog: the kit's fading CDlgWait with Stockroom's
// picture, its version caption and two text lines in the mode's colours,
// draggable by any point. The worker (RunWaitWorker) fetches the member's
// device list in mode 1 and posts its result texts, which stand 500 ms.
#pragma once

#include <memory>

#include "common/ui/FadeWaitDialog.h"
#include "common/ui/WindowDrag.h"
#include "contents/StockroomApp.h"
#include "contents/WaitFlow.h"

namespace velor::ui {
class WxMessageTarget;
}

namespace velor::stockroom {

class CContentsWait : public ui::CDlgWait {
 public:
  explicit CContentsWait(ContentsMember& member);
  ~CContentsWait() override;

  const WaitTexts& texts() const { return texts_; }

 private:
  // Where the worker finds the dialog's target: filled once the window exists.
  struct WorkerSlot;
  CContentsWait(ContentsMember& member, std::shared_ptr<WorkerSlot> slot);
  void Paint(wxDC& dc) override;

  ContentsMember& member_;
  WaitTexts texts_;
  std::shared_ptr<ui::WxMessageTarget> target_;
  ui::CaptionDrag drag_;
  wxFont caption_font_, bold_font_, normal_font_;
};

}  // namespace velor::stockroom
