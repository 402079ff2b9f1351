/*
 * Builds the main window with its title buttons, ticker and two pages, and keeps one page in view
 * at a time. Page changes go through SwitchPage, which places the new page, hides the old one and
 * moves current_; the id it records in current_id_ also decides which overlay OnPaint draws in
 * firmware mode. The pages reach back through callbacks: the device page hands its choice to
 * OnNext, which readies the browser page and shows it, and the browser page can ask for the device
 * page again.
 */
#include "contents/ui/StockroomDlg.h"

#include <wx/dcbuffer.h>

#include "common/ui/TopLevel.h"
#include "common/ui/ButtonEx.h"
#include "common/ui/HyperLink.h"
#include "common/ui/Skin.h"
#include "contents/ContentsService.h"
#include "contents/ui/DlgBrowser.h"
#include "contents/ui/DlgSelectNAVI.h"
#include "contents/ui/ScrollLink.h"
#include "contents/ui/StockroomSkin.h"

namespace velor::stockroom {

// The smaller place fits the firmware pictures of OnPaint: the overlay drawn at (12,44) is 110
// high and ends at y 154, where the page starts, and the page ends at 18 + 723 = 741, where the
// side picture starts.
PageRect PagePlace(int32_t mode, int page_id) {
  if (mode == kModeFirmware || page_id == IDD_SELECT_NAVI) return {18, 154, 723, 406};
  return {13, 42, 740, 526};
}

CStockroomDlg::CStockroomDlg(ContentsMember& member)
    : wxDialog(nullptr, wxID_ANY,
               wxString::FromUTF8(member.mode != kModeContents ? "펌웨어 업그레이드 - 벨로르 매니저"
                                                               : "컨텐츠 다운로드 - 벨로르 매니저"),
               wxDefaultPosition, wxSize(767, 600), wxBORDER_NONE | wxFRAME_SHAPED | wxMINIMIZE_BOX | wxSYSTEM_MENU),
      member_(member) {
  ui::SetProgramIcon(this, 128);  // big and small
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetSize(767, 600);
  caption_font_ = StockroomFont("돋움", 11, false);

  SkinButton(this, IDC_MAIN_CLOSE, {736, 0, 23, 41}, IDB_CLOSE_NORMAL, IDB_CLOSE_HOVER, IDB_CLOSE_PRESSED,
              IDB_CLOSE_DISABLED, "닫기");
  SkinButton(this, IDC_MAIN_MINIMIZE, {713, 0, 23, 41}, IDB_MIN_NORMAL, IDB_MIN_HOVER, IDB_MIN_PRESSED, IDB_MIN_DISABLED,
              "최소화");
  SkinButton(this, IDC_MAIN_HELP, {690, 0, 23, 41}, IDB_HELP_NORMAL, IDB_HELP_HOVER, IDB_HELP_PRESSED,
              IDB_HELP_DISABLED, "도움말");
  // FAQ and QNA have two pictures each, so hover also serves as pressed and normal as disabled.
  // Both buttons are created hidden.
  SkinButton(this, IDC_MAIN_FAQ, {663, 44, 46, 21}, IDB_FAQ_NORMAL, IDB_FAQ_HOVER, IDB_FAQ_HOVER, IDB_FAQ_NORMAL, "FAQ")
      ->Hide();
  SkinButton(this, IDC_MAIN_QNA, {711, 44, 46, 21}, IDB_QNA_NORMAL, IDB_QNA_HOVER, IDB_QNA_HOVER, IDB_QNA_NORMAL, "QNA")
      ->Hide();
  ticker_ = new CScrollLink;
  ticker_->Create(this, IDC_MAIN_TICKER, wxRect(12, 577, 752, 17));
  ticker_->StartFeed();

  CreatePages();
  SetShape(ui::RoundedRegion(GetSize(), 4));
  Bind(wxEVT_PAINT, &CStockroomDlg::OnPaint, this);
  Bind(wxEVT_BUTTON, &CStockroomDlg::OnCommand, this);
  drag_.Attach(this, [](const wxPoint& p) { return p.y >= 0 && p.y < 44 && p.x >= 0 && p.x < 767; });
  CentreOnScreen();
}

CStockroomDlg::~CStockroomDlg() {
  // Pages go first, in slot order, while the frame still stands.
  for (Slot& s : slots_) {
    // CreatePages fills the slots from the front without gaps, so the first empty one ends the
    // list.
    if (!s.page) break;
    s.page->Destroy();
    s = Slot{};
  }
  current_ = -1;
}

void CStockroomDlg::CreatePages() {
  slots_.fill(Slot{});
  size_t next = 0;
  auto* devices = new CDlgSelectNAVI(this, member_, [this](const NextAction& a) { OnNext(a); });
  devices->Hide();
  slots_[next++] = {devices, IDD_SELECT_NAVI};
  auto* browser = new CDlgBrowser(this, member_, [this] { SwitchPage(IDD_SELECT_NAVI); });
  browser->Hide();
  slots_[next++] = {browser, IDD_BROWSER};
  // SwitchPage refuses to work while current_ is negative, so a slot must be current before the
  // first switch. Slot 0 is still hidden, and hiding it once more does no harm.
  current_ = 0;
  if (member_.mode != kModeFirmware) {
    browser->PostLogin();
    SwitchPage(IDD_BROWSER);
  } else {
    SwitchPage(IDD_SELECT_NAVI);
  }
}

wxWindow* CStockroomDlg::FindPage(int page_id) const {
  for (const Slot& s : slots_)
    if (s.page && s.id == page_id) return s.page;
  return nullptr;
}

CDlgBrowser* CStockroomDlg::Browser() const { return static_cast<CDlgBrowser*>(FindPage(IDD_BROWSER)); }
CDlgSelectNAVI* CStockroomDlg::DevicePage() const {
  return static_cast<CDlgSelectNAVI*>(FindPage(IDD_SELECT_NAVI));
}

void CStockroomDlg::SetCurrentPageId(int page_id) {
  current_id_ = page_id;
  // The area covers the whole overlay (x 12 to 741, y 44 to 154), so the step strip is repainted
  // for the new page id.
  RefreshRect(wxRect(12, 44, 755, 145));
}

int CStockroomDlg::SwitchPage(int page_id) {
  if (current_ < 0) return 0;
  size_t found = kSlots;
  for (size_t i = 0; i < kSlots; ++i)
    if (slots_[i].page && slots_[i].id == page_id) {
      found = i;
      break;
    }
  // An unknown id leaves here, before anything has changed, so the shown page stays as it was.
  if (found == kSlots) return 0;
  SetCurrentPageId(page_id);
  const PageRect r = PagePlace(member_.mode, page_id);
  slots_[found].page->SetSize(r.x, r.y, r.w, r.h);
  // Hide comes before Show because both can be the same page: in the other order, switching to the
  // page already shown would leave it hidden.
  if (slots_[static_cast<size_t>(current_)].page) slots_[static_cast<size_t>(current_)].page->Hide();
  slots_[found].page->Show();
  current_ = static_cast<int>(found);
  return 1;
}

void CStockroomDlg::OnNext(const NextAction& action) {
  CDlgBrowser* browser = Browser();
  if (!browser) return;
  // The device is set before PostLogin, so that the choice is in place when the browser page
  // starts its work.
  browser->SetDevice(action.product_code, action.device_type);
  browser->PostLogin();
  SwitchPage(IDD_BROWSER);
}

void CStockroomDlg::OnCommand(wxCommandEvent& e) {
  switch (e.GetId()) {
    case IDC_MAIN_CLOSE:
      if (IsModal()) EndModal(1);
      break;
    case IDC_MAIN_MINIMIZE:
      Enable();
      Iconize(true);
      break;
    case IDC_MAIN_HELP:
      ui::OpenWebUrlOrReport(ContentsWebHost() + kHelpPage);
      break;
    default:
      // Button events travel up from child windows, so clicks from the pages can arrive here too;
      // Skip passes on what is not ours.
      e.Skip();
  }
}

void CStockroomDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  const wxBitmap back = ui::LoadSkinBitmap(IDB_MAIN_BACKGROUND);
  const bool firmware = member_.mode == kModeFirmware;
  const wxBitmap overlay =
      firmware ? ui::LoadSkinBitmap(current_id_ == IDD_BROWSER ? IDB_OVERLAY_BROWSER : IDB_OVERLAY_DEVICES)
               : wxNullBitmap;
  if (!back.IsOk() || (firmware && !overlay.IsOk())) return;
  dc.DrawBitmap(back, 0, 0);
  if (firmware) {
    dc.DrawBitmap(overlay, 12, 44);
    const wxBitmap side = ui::LoadSkinBitmap(IDB_SIDE_PICTURE);
    if (side.IsOk()) dc.DrawBitmap(side, 741, 154);
  }
  dc.SetFont(caption_font_);
  dc.SetTextForeground(wxColour(251, 212, 210));
  const wxString caption = wxString::FromUTF8(member_.version_caption);
  const wxSize size = dc.GetTextExtent(caption);
  // Centres the caption in a box of 250 x 14 at (360,15): a text of 100 x 12 lands at 360 + 75 =
  // 435 and 15 + 1 = 16. A text wider than 250 sticks out equally on both sides.
  dc.DrawText(caption, 360 + (250 - size.x) / 2, 15 + (14 - size.y) / 2);
}

}  // namespace velor::stockroom
