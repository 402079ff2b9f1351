/*
 * Runs a ticker of notices: a detached thread fetches them once, and a posted message brings them
 * to the UI thread, where the model gets them. From then on timer and mouse events drive the
 * model, and each paint draws the lines it reports. The model gets a reference to this object and
 * a text measuring function, while SetTimer and KillTimer keep the real timers by id. Create has
 * to come before StartFeed, since the worker needs the message target made there.
 */
#include "contents/ui/ScrollLink.h"

#include <wx/dcbuffer.h>

#include <thread>

#include "common/service/LogManager.h"
#include "common/service/VelorParser.h"
#include "common/ui/HyperLink.h"
#include "common/ui/Skin.h"
#include "common/ui/WxMessageTarget.h"
#include "contents/ui/StockroomSkin.h"

namespace velor::stockroom {

// Runs on the worker thread with a parser of its own, so it does not touch the shared instance. A
// failed load gives an empty list.
std::vector<NoticeRecord> FetchNotices() {
  CVelorParser parser;
  std::vector<NoticeRecord> notices;
  if (!parser.LoadIntegrationList()) return notices;
  for (const _SCROLLNEWSLIST& n : parser.ScrollNewsList) notices.push_back({n.Flag, n.Name, n.Text});
  return notices;
}

CScrollLink::CScrollLink()
    : model_(*this, [this](const std::string& text) {
        wxClientDC dc(this);
        dc.SetFont(text_font_);
        const wxSize size = dc.GetTextExtent(wxString::FromUTF8(text));
        return std::make_pair(size.x, size.y);
      }) {}

CScrollLink::~CScrollLink() {
  // The target's handler captures this, so it is closed before the model it feeds is destroyed.
  if (target_) target_->Close();
}

bool CScrollLink::Create(wxWindow* parent, int id, const wxRect& rect) {
  if (!wxControl::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE)) return false;
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  label_font_ = StockroomFont("굴림", 12, true);
  text_font_ = StockroomFont("돋움", 12, false);
  model_.SetSize(rect.width, rect.height);
  Bind(wxEVT_PAINT, &CScrollLink::OnPaint, this);
  Bind(wxEVT_TIMER, &CScrollLink::OnTimer, this);
  Bind(wxEVT_MOTION, &CScrollLink::OnMouse, this);
  Bind(wxEVT_LEAVE_WINDOW, &CScrollLink::OnMouse, this);
  Bind(wxEVT_LEFT_UP, &CScrollLink::OnMouse, this);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    model_.SetSize(e.GetSize().x, e.GetSize().y);
    // Skip lets the control's default size handling run as well.
    e.Skip();
  });
  target_ = ui::MakeWindowTarget(this, [this](const platform::Message& m) -> platform::LRESULT {
    if (m.msg == WM_NOTICES_LOADED) return LoadNotices(*m.Payload<std::vector<NoticeRecord>>());
    return 0;
  });
  return true;
}

void CScrollLink::StartFeed() {
  if (fed_) return;
  // Set before the thread starts and not cleared in this method, so a second call does not fetch
  // again, even after an empty result.
  fed_ = true;
  std::weak_ptr<platform::MessageTarget> target = target_;
  // The worker holds no window: a ticker closed in the meantime drops the post.
  std::thread([target] {
    auto notices = std::make_shared<std::vector<NoticeRecord>>(FetchNotices());
    // With no notices no message is sent, and the ticker stays as it was.
    if (notices->empty()) return;
    // The lock keeps the target alive during the post. The shared pointer carries the list over to
    // the UI thread, so it outlives this thread.
    if (auto t = target.lock()) t->Post(platform::Message{WM_NOTICES_LOADED, 0, 0, notices});
  }).detach();
}

int CScrollLink::LoadNotices(const std::vector<NoticeRecord>& notices) {
  for (const NoticeRecord& n : notices) model_.AddNotice(n.flag, n.name, n.link);
  // All notices are added before this call, so the model starts with the complete set.
  const int started = model_.LoadNotices(true);
  Refresh();
  return started;
}

void CScrollLink::SetTimer(int id, int period_ms) {
  auto& timer = timers_[id];
  // One timer per id is made at first use and then reused; starting it again replaces its period.
  // The id is what OnTimer tells the timers apart by.
  if (!timer) timer = std::make_unique<wxTimer>(this, id);
  timer->Start(period_ms);
}

void CScrollLink::KillTimer(int id) {
  // A timer that was never started is no error. A stopped one stays in the map for the next start.
  if (auto it = timers_.find(id); it != timers_.end()) it->second->Stop();
}

void CScrollLink::OnTimer(wxTimerEvent& e) {
  if (e.GetId() == TickerModel::kScrollTimer) model_.OnScrollStep();
  if (e.GetId() == TickerModel::kPauseTimer) model_.OnPauseEnd();
  Refresh(false);
}

void CScrollLink::OnMouse(wxMouseEvent& e) {
  if (e.Leaving()) {
    model_.OnMouseLeave();
  } else if (e.LeftUp()) {
    // The model returns a link only when the click counts as one on a notice; otherwise nothing
    // opens.
    if (const auto link = model_.OnClick()) {
      ++links_opened_;
      // Only web addresses, and only through the desktop's browser.
      ui::OpenWebUrlOrReport(*link);
    }
  } else {
    model_.OnMouseMove(e.GetX(), e.GetY());
  }
  // Asked after the model has handled the event, so the cursor fits the new position.
  SetCursor(model_.hovering() ? ui::LoadSkinCursor(ui::IDC_SKIN_HAND) : wxNullCursor);
  e.Skip();
}

void CScrollLink::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  const wxBitmap back = LoadStockroomBitmap(IDB_TICKER);
  if (!back.IsOk()) return;
  dc.DrawBitmap(velor::ui::ScaleNearest(back, size.x, size.y), 0, 0);
  const TickerRect& scroll = model_.scroll_rect();
  for (const TickerModel::Line& line : model_.lines()) {
    const CTextFrame& notice = model_.notices()[line.notice];
    const bool important = notice.flag == "E";
    // A line at rest stands at its label's top, its text a little further in.
    const int text_x = model_.paused() ? 74 : scroll.left + 72;
    // The clip starts at the line's top, or at 0 for a line that is partly above the control: a
    // top of -5 gives 0.
    dc.SetClippingRegion(wxRect(0, std::max(0, line.top), size.x, size.y));
    dc.SetFont(label_font_);
    dc.SetTextForeground(FromColorRef(important ? 0x2C2CE7 : 0x292929));
    dc.DrawText(wxString::FromUTF8(important ? "[중요공지]" : "[공지사항]"), scroll.left + 2, line.top);
    dc.SetFont(text_font_);
    dc.SetTextForeground(FromColorRef(0x292929));
    wxString text = wxString::FromUTF8(notice.text);
    // In a control 400 pixels wide, a resting line has 400 - 74 - 4 = 322 pixels for its text.
    // Longer text is cut until it fits with the dots.
    const int room = size.x - text_x - 4;
    if (dc.GetTextExtent(text).x > room) {
      while (!text.empty() && dc.GetTextExtent(text + "...").x > room) text.RemoveLast();
      text += "...";
    }
    dc.DrawText(text, text_x, line.top);
    // Each line sets its own clip. wxDC intersects a new region with the current one, so without
    // this the next line would be cut by the last one's.
    dc.DestroyClippingRegion();
  }
}

}  // namespace velor::stockroom
