#include "contents/ui/DlgBrowser.h"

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
  c.is_watched = [host](const std::string& url) { return IsWatchedPage(url, host); };
  // Stockroom's pages open their links themselves.
  c.open_body_links = false;
  return c;
}

}  // namespace

CDlgBrowser::CDlgBrowser(wxWindow* parent, ContentsMember& member, std::function<void()> back)
    : wxPanel(parent, IDD_BROWSER, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      member_(member),
      back_(std::move(back)) {
  SetBackgroundColour(*wxWHITE);
  view_ = new ui::CVMHtmlView(ContentsViewConfig());
  view_->Create(this, wxID_ANY, wxRect());
  view_->SetRegisterAsDropTarget(false);
  view_->SetSize(member_.mode == kModeContents ? wxRect(0, 0, 746, 526) : wxRect(0, 0, 743, 350));
  back_button_ = new ui::CButtonEx;
  back_button_->Create(this, IDC_BROWSER_BACK, wxRect(642, 362, 73, 33));
  back_button_->SetBitmaps(IDB_BACK_NORMAL, IDB_BACK_HOVER, IDB_BACK_PRESSED, IDB_BACK_DISABLED);
  back_button_->SetCursorId(ui::IDC_SKIN_HAND);
  back_button_->SetTextStyle(true);
  back_button_->SetCaption("이전");
  back_button_->Show(member_.mode != kModeContents);
  Bind(ui::EVT_HTMLVIEW_READY, [this](wxCommandEvent&) { view_->Show(); });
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
  if (!body) return false;  // the page stays empty and hidden
  view_->NavigatePost(view_->LoginUrl(), 2, *body);
  ++posts_;
  return true;
}

}  // namespace velor::stockroom
