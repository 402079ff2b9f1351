/*
 * Hosts a web view on a plain panel and tracks one wait state for it. The parent first sets the
 * device, then asks for the login post, which puts the page into the loading state. The view's two
 * events end that state: ready shows the view, gave up leaves a failure text. Painting depends
 * only on wait_, and SetWait is the one place that changes it after construction.
 */
#include "contents/ui/DlgBrowser.h"

#include <wx/dcbuffer.h>

#include <algorithm>

#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/ui/ButtonEx.h"
#include "common/ui/Skin.h"
#include "common/ui/VMHtmlView.h"
#include "contents/ContentsService.h"
#include "contents/ui/StockroomSkin.h"

namespace velor::stockroom {

namespace {

ui::HtmlViewConfig ContentsViewConfig() {
  ui::HtmlViewConfig c;
  c.web_host = ContentsWebHost();
  c.login_path = kLoginPage;
  const std::string host = c.web_host;
  // The lambda keeps its own copy of the host, since it is called after this function has
  // returned.
  c.is_watched = [host](const std::string& url) { return IsWatchedPage(url, host); };
  // Stockroom's pages open their links themselves.
  c.open_body_links = false;
  c.load_timeout_ms = CDlgBrowser::kLoadTimeoutMs;
  return c;
}

}  // namespace

CDlgBrowser::CDlgBrowser(wxWindow* parent, ContentsMember& member, std::function<void()> back)
    : wxPanel(parent, IDD_BROWSER, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      member_(member),
      back_(std::move(back)) {
  SetBackgroundColour(*wxWHITE);
  // wxAutoBufferedPaintDC in OnPaint needs this style, which also keeps the system from erasing
  // the background first.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CDlgBrowser::OnPaint, this);
  view_ = new ui::CVMHtmlView(ContentsViewConfig());
  view_->Create(this, wxID_ANY, wxRect());
  view_->SetRegisterAsDropTarget(false);
  view_->SetSize(member_.mode == kModeContents ? wxRect(0, 0, 746, 526) : wxRect(0, 0, 743, 350));
  back_button_ = SkinButton(this, IDC_BROWSER_BACK, wxRect(642, 362, 73, 33), IDB_BACK_NORMAL, IDB_BACK_HOVER,
                            IDB_BACK_PRESSED, IDB_BACK_DISABLED, "이전");
  back_button_->Show(member_.mode != kModeContents);
  Bind(ui::EVT_HTMLVIEW_READY, [this](wxCommandEvent&) {
    SetWait(Wait::kNone);
    // Until this event the panel's own text stands where the view will be.
    view_->Show();
  });
  Bind(ui::EVT_HTMLVIEW_GAVE_UP, [this](wxCommandEvent&) { SetWait(Wait::kFailed); });
  back_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (back_) back_();
  });
}

void CDlgBrowser::SetDevice(const std::string& product_code, int32_t device_type) {
  product_code_ = product_code;
  device_type_ = device_type;
}

bool CDlgBrowser::PostLogin() {
  const std::optional<std::string> body = LoginBody(member_, product_code_, device_type_);
  // The check comes before the post, so a failure changes neither the count nor the wait state.
  if (!body) return false;  // the page stays empty and hidden
  view_->NavigatePost(view_->LoginUrl(), 2, *body);
  ++posts_;
  SetWait(Wait::kLoading);
  return true;
}

void CDlgBrowser::SetWait(Wait wait) {
  // A repeated state is neither logged nor painted again.
  if (wait_ == wait) return;
  wait_ = wait;
  VELOR_LOG(text::Format("stockroom: login page %s",
                         wait == Wait::kLoading ? "loading" : wait == Wait::kFailed ? "failed" : "shown"));
  Refresh(false);
}

void CDlgBrowser::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  if (wait_ == Wait::kNone) return;
  // Over the place of the hidden view, in the middle of its upper part.
  const wxRect area = view_->GetRect();
  dc.SetFont(StockroomFont("굴림", 12, wait_ == Wait::kFailed));
  dc.SetTextForeground(wxColour(112, 112, 112));
  // The view is 526 or 350 pixels high, so the minimum gives 200 in both modes and the text is
  // centred about 100 pixels below the view's top.
  dc.DrawLabel(wxString::FromUTF8(wait_ == Wait::kLoading ? kLoadingText : kFailedText),
               wxRect(area.x, area.y, area.width, std::min(area.height, 200)), wxALIGN_CENTRE);
}

}  // namespace velor::stockroom
