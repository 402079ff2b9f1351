/*
 * Shows a small wait window while a worker job runs, and repaints it when new texts arrive. The
 * constructor builds the window, then a message target whose handler replaces texts_, and last
 * puts that target into a slot shared with the worker. The worker finds the window's target only
 * through this slot, whose mutex guards the hand-over between the two threads.
 */
#include "contents/ui/ContentsWait.h"

#include <mutex>
#include <thread>

#include "common/ui/Skin.h"
#include "common/ui/WxMessageTarget.h"
#include "contents/ui/StockroomSkin.h"

namespace velor::stockroom {

namespace {

ui::WaitDialogConfig Config(int32_t mode) {
  ui::WaitDialogConfig c;
  c.picture = WaitLookOf(mode).background;
  c.size = wxSize(457, 195);
  c.corner = 9;
  c.settle_ms = WaitSettleMs(mode);
  return c;
}

}  // namespace

struct CContentsWait::WorkerSlot {
  std::mutex mu;
  std::weak_ptr<platform::MessageTarget> target;
};

// The slot is made here and passed on because the worker lambda goes to the base class's
// constructor, before any member of this class exists.
CContentsWait::CContentsWait(ContentsMember& member) : CContentsWait(member, std::make_shared<WorkerSlot>()) {}

// The worker holds the member and the slot, never the window: a dialog that
// has closed drops the worker's post.
CContentsWait::CContentsWait(ContentsMember& member, std::shared_ptr<WorkerSlot> slot)
    : ui::CDlgWait(nullptr, Config(member.mode),
                   [member_ptr = &member, slot] {
                     platform::TargetHandle target;
                     {
                       std::lock_guard<std::mutex> lock(slot->mu);
                       // The lock covers the copy, not the work. The target is null when the
                       // worker gets here before the constructor has filled the slot, or after the
                       // target is gone.
                       target = slot->target.lock();
                     }
                     return RunWaitWorker(*member_ptr, target,
                                          [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
                   }),
      member_(member),
      texts_(WaitOpeningTexts(member.mode)) {
  SetTitle(wxString::FromUTF8("벨로르 매니저"));
  caption_font_ = StockroomFont("돋움", 11, false);
  bold_font_ = StockroomFont("굴림", 12, true);
  normal_font_ = StockroomFont("굴림", 12, false);
  target_ = ui::MakeWindowTarget(this, [this](const platform::Message& m) -> platform::LRESULT {
    if (m.msg != WM_WAIT_TEXTS) return 0;
    texts_ = *m.Payload<WaitTexts>();
    Refresh(false);
    return 1;
  });
  {
    std::lock_guard<std::mutex> lock(slot->mu);
    slot->target = target_;
  }
  drag_.Attach(this, [](const wxPoint&) { return true; });
}

CContentsWait::~CContentsWait() {
  // The target's handler captures this, so it is closed before the members it writes are
  // destroyed.
  if (target_) target_->Close();
}

void CContentsWait::Paint(wxDC& dc) {
  // The mode's picture is the configured one: the kit's face first.
  ui::CDlgWait::Paint(dc);
  const WaitLook look = WaitLookOf(member_.mode);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  // Returns the right end of the text drawn.
  const auto draw = [&](const std::string& text, const wxFont& font, uint32_t colour, const wxRect& rect,
                        bool centred) {
    dc.SetFont(font);
    dc.SetTextForeground(FromColorRef(colour));
    const wxString s = wxString::FromUTF8(text);
    const wxSize size = dc.GetTextExtent(s);
    // A text 100 pixels wide, centred in the caption's rectangle, starts at 178 + (150 - 100) / 2
    // = 203.
    const int x = centred ? rect.x + (rect.width - size.x) / 2 : rect.x;
    dc.DrawText(s, x, rect.y + (rect.height - size.y) / 2);
    return x + size.x;
  };
  draw(member_.version_caption, caption_font_, look.caption, wxRect(178, 54, 150, 12), true);
  const int first_right = draw(texts_.first, bold_font_, look.first_line, wxRect(35, 130, look.split_x - 35, 12), false);
  // The bold font is still selected after the first part; the space below has to be measured in
  // the second part's font.
  dc.SetFont(normal_font_);
  const int second_x = WaitSecondPartX(texts_, look.split_x, first_right, dc.GetTextExtent(" ").x);
  draw(texts_.second, normal_font_, look.second_line, wxRect(second_x, 130, 285 - second_x, 12), false);
}

}  // namespace velor::stockroom
