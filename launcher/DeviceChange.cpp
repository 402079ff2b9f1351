/*
 * Puts the device strip, the paging buttons and the page text together in one shaped dialog.
 * paging_ is the shared state: it is first filled from the strip's item count, changed by
 * OnPrevious and OnNext, and carried by ShowPage to the strip and the buttons, while OnPaint draws
 * its text. OK, the close button, Escape and the window manager all end in OnClose, which asks the
 * owner for the result.
 */
#include "launcher/DeviceChange.h"

#include <wx/dcbuffer.h>

#include "common/ui/ButtonEx.h"
#include "common/ui/HoverButton.h"
#include "launcher/DeviceSearchController.h"
#include "launcher/DeviceStrip.h"
#include "launcher/LauncherSkin.h"

namespace velor::launcher {
namespace {

const wxColour kLineColour(230, 230, 230);
const wxColour kTextColour(51, 51, 51);

wxFont DialogFont(int points) {
  ui::LogFont lf;
  lf.lfHeight = ui::PointsToHeight(points);
  lf.lfWeight = 700;
  lf.lfFaceName = "나눔고딕";
  return ui::MakeFont(lf);
}

}  // namespace

CDeviceChange::CDeviceChange(wxWindow* owner, std::optional<int32_t> selected_index,
                             std::function<bool()> has_chosen_device)
    : wxDialog(owner, 316, wxString::FromUTF8(kDeviceChangeTitle), wxDefaultPosition,
               wxSize(kDeviceChangeWidth, kDeviceChangeHeight), wxBORDER_NONE | wxSYSTEM_MENU | wxFRAME_SHAPED),
      has_chosen_device_(std::move(has_chosen_device)),
      painter_(this, LauncherDialogPictures()) {
  // wxAutoBufferedPaintDC requires this style; the background is no longer erased for us, so
  // OnPaint has to cover the whole window.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(*wxWHITE);
  font_.LoadFromResource();
  painter_.LoadBitmaps();
  // Must exist before ArrangeControls, which sizes it and reads its item count. The dialog, as
  // parent, destroys it.
  strip_ = new CScrollDeviceCtrl(this, IDC_DEVICE_STRIP, wxRect(15, 38, 348, 454), selected_index);
  ArrangeControls();
  SetShape(ui::RoundedRegion(wxSize(kDeviceChangeWidth, kDeviceChangeHeight), 3));
  drag_.Attach(this, [](const wxPoint& p) { return wxRect(0, 0, kDeviceChangeWidth, 34).Contains(p); });
  Bind(wxEVT_PAINT, &CDeviceChange::OnPaint, this);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    switch (e.GetId()) {
      case IDC_DEVICE_OK:
      case IDC_DEVICE_CLOSE: OnClose(); break;
      case IDC_DEVICE_PREVIOUS: OnPrevious(); break;
      case IDC_DEVICE_NEXT: OnNext(); break;
      default: e.Skip(); break;
    }
  });
  // The window manager's close and Escape end the dialog as the close button.
  SetEscapeId(wxID_NONE);
  // wxID_NONE switches off wx's own Escape handling, so that this way out asks has_chosen_device_
  // too.
  ui::CloseOnEscapeOrWindowManager(this, [this] { OnClose(); });
}

CDeviceChange::~CDeviceChange() { painter_.DeleteBitmaps(); }

int CDeviceChange::DoModal() {
  CentreOnParent();
  return ShowModal();
}

void CDeviceChange::ArrangeControls() {
  SetSize(kDeviceChangeWidth, kDeviceChangeHeight);
  strip_->SetSize(15, 38, 348, 454);
  CreateButtons();
  // Follows CreateButtons so that the first page's state can be applied to the buttons, any of
  // which may be null.
  paging_ = FirstDevicePage(strip_->View().item_count);
  if (ok_) {
    ok_->Show(paging_.ok_shown);
    ok_->SetState(paging_.ok_shown ? 0 : 3);
    ok_->Enable(paging_.ok_shown);
  }
  for (ui::CButtonEx* b : {previous_, next_}) {
    if (!b) continue;
    b->Show(paging_.paging_shown);
  }
  if (previous_) previous_->Enable(paging_.previous_enabled);
  if (next_) next_->Enable(paging_.next_enabled);
}

// A button whose Create fails is deleted by hand and ends the set-up, leaving it and the later
// ones null; this is why users of these pointers test them.
void CDeviceChange::CreateButtons() {
  ok_ = new ui::CHoverButton;
  if (!ok_->Create(this, IDC_DEVICE_OK, "", wxRect(25, 495, 298, 53))) {
    delete ok_;
    ok_ = nullptr;
    return;
  }
  ok_->SetSkinSource(&LoadDeviceChoiceBitmap);
  ok_->LoadBitmapIds(344, 346, 345, 344);
  ok_->SetSize(wxRect(25, 495, 298, 53));
  ok_->SetCaption("확인");
  const struct {
    ui::CButtonEx** slot;
    int id, x, normal, disabled;
    const char* tip;
  } paging[] = {{&previous_, IDC_DEVICE_PREVIOUS, 50, 489, 490, "이전"}, {&next_, IDC_DEVICE_NEXT, 217, 491, 492, "다음"}};
  for (const auto& p : paging) {
    auto* b = new ui::CButtonEx;
    if (!b->Create(this, p.id, wxRect(p.x, 495, 80, 53))) {
      delete b;
      return;
    }
    b->SetBitmapSource(&LoadDeviceChoiceBitmap);
    b->SetBitmaps(p.normal, p.normal, p.normal, p.disabled);
    b->SetSize(wxRect(p.x, 495, 80, 53));
    b->SetFlat(true, false);
    b->SetPressedFlat(true);
    b->SetCaption(p.tip);
    // Stays disabled until ArrangeControls applies the paging state.
    b->Disable();
    *p.slot = b;
  }
  close_ = new ui::CHoverButton;
  if (!close_->Create(this, IDC_DEVICE_CLOSE, "")) {
    delete close_;
    close_ = nullptr;
    return;
  }
  close_->SetSkinSource(&LoadDeviceChoiceBitmap);
  close_->LoadBitmapIds(438, 441, 439, 438);
  const wxSize cs = close_->GetSize();
  // Keeps 8 pixels free on the right: a button 20 wide lands at x = 348 - 8 - 20 = 320.
  close_->Move(kDeviceChangeWidth - 8 - cs.x, 10);
  close_->SetCaption("닫기");
}

// Expects paging_ to be already moved to the new page. The strip is scrolled back before its items
// are rebuilt, so the page shows from its start.
void CDeviceChange::ShowPage() {
  CScrollDeviceView& view = strip_->View();
  view.current_page = paging_.page;
  view.ScrollToOrigin();
  view.BuildItems(paging_.page);
  if (previous_) {
    previous_->Enable(paging_.previous_enabled);
    previous_->Refresh(false);
  }
  if (next_) {
    next_->Enable(paging_.next_enabled);
    next_->Refresh(false);
  }
  // Covers the page text that OnPaint draws at 148, 515; move the two together.
  RefreshRect(wxRect(128, 515, 122, 40));
}

void CDeviceChange::OnPrevious() {
  // paging_ holds only a copy of the strip's last page, so it is refreshed before each step.
  paging_.last_page = strip_->View().last_page;
  PreviousDevicePage(paging_);
  ShowPage();
}

void CDeviceChange::OnNext() {
  paging_.last_page = strip_->View().last_page;
  NextDevicePage(paging_);
  ShowPage();
}

void CDeviceChange::OnClose() {
  // EndModal is valid only while ShowModal is running.
  if (!IsModal()) return;
  // Without a callback the result is cancel; calling an empty std::function would throw.
  EndModal(has_chosen_device_ && has_chosen_device_() ? kDialogOk : kDialogCancel);
}

void CDeviceChange::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  painter_.Paint(dc, true);
  const wxSize client = GetClientSize();
  dc.SetPen(wxPen(kLineColour, 1));
  dc.DrawLine(0, 36, client.x, 36);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(kTextColour);
  dc.SetFont(DialogFont(10));
  dc.DrawText(wxString::FromUTF8(kDeviceChangeTitle), 20, 10);
  // With no page text the area stays as the skin painted it.
  if (!paging_.page_text.empty()) {
    dc.SetFont(DialogFont(11));
    dc.DrawText(wxString::FromUTF8(paging_.page_text), 148, 515);
  }
}

}  // namespace velor::launcher
