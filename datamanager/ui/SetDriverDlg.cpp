#include "datamanager/ui/SetDriverDlg.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include "common/platform/volumes.h"
#include "common/ui/WindowPlace.h"
#include "datamanager/ui/Controls.h"
#include "datamanager/ui/DatadeckSkin.h"
#include "datamanager/ui/Pieces.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

namespace {
constexpr int kIdOk = 1;
constexpr int kIdClose = 1005;

wxBitmap Masked(int id, const wxColour& key) {
  wxBitmap b = LoadDatadeckBitmap(id);
  if (b.IsOk()) b.SetMask(new wxMask(b, key));
  return b;
}

std::string LabelOf(const std::string& root) {
  for (const platform::Volume& v : platform::ListVolumes())
    if (v.root == root) return v.label;
  return {};
}
}  // namespace

CDriveListCtrl::CDriveListCtrl(wxWindow* parent, const wxRect& rect, int id)
    : wxListCtrl(parent, id, rect.GetPosition(), rect.GetSize(),
                 wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_NO_HEADER | wxBORDER_NONE) {
  images_.Add(Masked(339, wxColour(255, 0, 0)));
  images_.Add(Masked(340, wxColour(255, 0, 0)));
  SetImageList(&images_, wxIMAGE_LIST_SMALL);
  InsertColumn(0, "Button", wxLIST_FORMAT_LEFT, 300);
  SetFont(wxFont(wxFontInfo().FaceName("NanumGothic")).Scaled(0.9f));
  Bind(wxEVT_LEFT_DOWN, &CDriveListCtrl::OnLeftDown, this);
}

void CDriveListCtrl::AddItem(const std::string& text, const std::string& path) {
  const long i = InsertItem(GetItemCount(), wxString::FromUTF8(text), paths_.empty() ? 0 : 1);
  (void)i;
  paths_.push_back(path);
}

void CDriveListCtrl::SelectFirst() {
  if (paths_.empty()) return;
  selected_ = paths_[0];
}

void CDriveListCtrl::DeleteAll() {
  DeleteAllItems();
  paths_.clear();
  selected_.clear();
}

void CDriveListCtrl::ClickItem(long i) {
  if (i < 0 || i >= static_cast<long>(paths_.size())) return;
  Freeze();
  SetItemState(i, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  for (long k = 0; k < static_cast<long>(paths_.size()); ++k) SetItemImage(k, k == i ? 0 : 1);
  selected_ = paths_[static_cast<size_t>(i)];
  Thaw();
  Trace("chooser: mark %ld %s", i, selected_.c_str());
}

void CDriveListCtrl::OnLeftDown(wxMouseEvent& e) {
  int flags = 0;
  const long i = HitTest(e.GetPosition(), flags);
  if (i >= 0 && (flags & wxLIST_HITTEST_ONITEM)) ClickItem(i);
}

CVELOR_SetDriverDlg::CVELOR_SetDriverDlg(wxWindow* parent, const ChooserRequest& request, const std::string& previous)
    : wxDialog(parent, 210, "Velor Device", wxDefaultPosition, wxDefaultSize,
               wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_SHAPED),
      request_(request),
      chosen_(previous),
      timer_(this, kTimerAutoClose),
      place_timer_(this, kTimerPlace) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // 1-2: the background's size, clipped to a round rectangle.
  background_ = LoadDatadeckBitmap(285);
  SetClientSize(background_.GetWidth(), background_.GetHeight());
  wxGraphicsPath shape = wxGraphicsRenderer::GetDefaultRenderer()->CreatePath();
  shape.AddRoundedRectangle(0, 0, background_.GetWidth(), background_.GetHeight(), 6);
  SetShape(shape);
  // 3: the list.
  list_ = new CDriveListCtrl(this, wxRect(wxPoint(27, 109), wxPoint(389, 214)), 0);
  if (!request_.drives.empty() || request_.handheld) FillDriveList();
  // 4: the buttons (pictures: normal, pressed, hover, disabled).
  ok_ = new CHoverButton();
  ok_->Create(this, kIdOk, "확인", wxRect(169, 241, 86, 27));
  ok_->LoadBitmapIds(288, 287, 286, 289);
  close_ = new CHoverButton();
  close_->Create(this, kIdClose, "닫기", wxRect(386, 0, 23, 22));
  close_->LoadBitmapIds(292, 291, 290, 293);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    if (e.GetId() == kIdOk || e.GetId() == kIdClose) OnOK();
  });
  // 5: on top, centred on the main window once it shows, else on the screen.
  place_ = ChooserPlace();
  Move(place_);
  // 6: the auto-close.
  if (request_.auto_close) {
    ok_->Hide();
    timer_.Start(kAutoCloseMs, wxTIMER_ONE_SHOT);
  }
  Bind(wxEVT_TIMER, &CVELOR_SetDriverDlg::OnTimer, this, kTimerAutoClose);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    // Forced: the window's own idea of its place may already say where it is.
    SetSize(place_.x, place_.y, wxDefaultCoord, wxDefaultCoord, wxSIZE_USE_EXISTING | wxSIZE_FORCE);
    Raise();
  }, kTimerPlace);
  Bind(wxEVT_PAINT, &CVELOR_SetDriverDlg::OnPaint, this);
  Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
    if (e.IsShown()) SetSize(place_.x, place_.y, wxDefaultCoord, wxDefaultCoord, wxSIZE_USE_EXISTING | wxSIZE_FORCE);
    e.Skip();
  });
  Bind(wxEVT_LEFT_DOWN, &CVELOR_SetDriverDlg::OnMouse, this);
  Bind(wxEVT_LEFT_UP, &CVELOR_SetDriverDlg::OnMouse, this);
  Bind(wxEVT_MOTION, &CVELOR_SetDriverDlg::OnMouse, this);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE) {
      timer_.Stop();
      EndModal(wxID_CANCEL);  // keeps the choice of the previous use
      return;
    }
    e.Skip();
  });
}

wxPoint CVELOR_SetDriverDlg::ChooserPlace() const {
  // Its own place on the screen, (400, 200), wherever the main window is
  // (before start-up's first chooser it is not on the screen at all); kept
  // inside the work area of a screen too small for it there.
  return ui::FitToWorkArea(wxRect(wxPoint(400, 200), GetSize())).GetPosition();
}

void CVELOR_SetDriverDlg::FillDriveList() {
  list_->DeleteAll();
  for (const std::string& root : request_.drives) list_->AddItem(DriveEntryText(LabelOf(root), root), root);
  if (request_.handheld) list_->AddItem(kActiveSyncEntry, kActiveSyncEntry);
  list_->SelectFirst();
}

std::optional<std::string> CVELOR_SetDriverDlg::Run() {
  Trace("chooser: open drives=%zu handheld=%d auto=%d message=%s", request_.drives.size(), request_.handheld ? 1 : 0,
        request_.auto_close ? 1 : 0, request_.message.c_str());
  // At its place once shown: the modal run would centre it otherwise, and
  // before the main window is up the first placement is not kept.
  place_ = ChooserPlace();
  Trace("chooser: place %d,%d", place_.x, place_.y);
  place_timer_.StartOnce(50);
  if (TraceOn())
    for (int i = 0; i < list_->GetItemCount(); ++i) {
      wxRect r;
      list_->GetItemRect(i, r);
      const wxPoint c = place_ + PositionInTopLevel(list_) + r.GetPosition() + r.GetSize() / 2;
      Trace("chooser: row %d at %d,%d", i, c.x, c.y);
    }
  if (ok_->IsShown()) {
    const wxPoint c = place_ + PositionInTopLevel(ok_) + ok_->GetSize() / 2;
    Trace("chooser: ok at %d,%d", c.x, c.y);
  }
  const int r = ShowModal();
  Trace("chooser: closed %s %s", r == wxID_OK ? "ok" : "cancel", r == wxID_OK ? chosen_->c_str() : "");
  if (r != wxID_OK) return std::nullopt;
  return chosen_;
}

void CVELOR_SetDriverDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.DrawBitmap(background_, 0, 0);
  // "굴림" of height 11: that face's cell is its character height (no
  // internal leading), so the face standing in for it gets 11 pixels of
  // character height; as a cell height its text came out too small to read.
  dc.SetFont(DatadeckFont("굴림", -11));
  dc.SetTextForeground(*wxBLACK);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  // Centred, with word wrap, in (28, 48)-(332, 88).
  const wxRect box(wxPoint(28, 48), wxPoint(331, 87));
  std::vector<wxString> lines;
  wxString line;
  for (const wxString& word : wxSplit(wxString::FromUTF8(request_.message), ' ', '\0')) {
    const wxString candidate = line.empty() ? word : line + " " + word;
    if (!line.empty() && dc.GetTextExtent(candidate).x > box.width) {
      lines.push_back(line);
      line = word;
    } else {
      line = candidate;
    }
  }
  if (!line.empty()) lines.push_back(line);
  const int lh = dc.GetCharHeight();
  int y = box.y + std::max(0, (box.height - lh * static_cast<int>(lines.size())) / 2);
  for (const wxString& l : lines) {
    dc.DrawText(l, box.x + (box.width - dc.GetTextExtent(l).x) / 2, y);
    y += lh;
  }
}

void CVELOR_SetDriverDlg::OnMouse(wxMouseEvent& e) {
  // The whole dialog drags like a caption.
  if (e.LeftDown()) {
    drag_from_ = e.GetPosition();
    CaptureMouse();
  } else if (e.LeftUp()) {
    if (HasCapture()) ReleaseMouse();
    drag_from_ = wxPoint(-1, -1);
  } else if (e.Dragging() && drag_from_.x >= 0) {
    Move(ClientToScreen(e.GetPosition()) - drag_from_);
  }
}

void CVELOR_SetDriverDlg::OnTimer(wxTimerEvent&) {
  timer_.Stop();
  OnOK();
}

void CVELOR_SetDriverDlg::OnOK() {
  timer_.Stop();
  chosen_ = list_->GetSelectedPath();
  EndModal(wxID_OK);
}

}  // namespace velor::datadeck
