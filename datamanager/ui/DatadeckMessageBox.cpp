#include "datamanager/ui/DatadeckMessageBox.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/stattext.h>

#include "common/platform/text.h"
#include "common/ui/DialogSkin.h"
#include "common/ui/HyperLink.h"
#include "common/ui/Skin.h"
#include "common/ui/VelorMessageBox.h"
#include "datamanager/ui/Controls.h"
#include "datamanager/ui/DatadeckSkin.h"
#include "datamanager/ui/Pieces.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

using velor::ui::MessageBoxWebHost;
using velor::ui::OpenWebUrlOrReport;

CDlgVELORMessageBox::CDlgVELORMessageBox(const std::string& text, int kind, int picture, wxWindow* parent)
    : wxDialog(parent, 302, wxString::FromUTF8("안내"), wxDefaultPosition, wxSize(417, 212),
               wxBORDER_NONE | wxFRAME_SHAPED) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(wxColour(0xFB, 0xFC, 0xFD));  // the paper of background 303, behind the text
  // The picture buttons: bitmaps in the setter's order (normal, hover,
  // pressed, disabled), then the hand cursor, then the caption as tooltip.
  for (const MessageBoxButtonInfo& info : MessageBoxButtons()) {
    auto* b = new CButtonEx();
    b->Create(this, info.id);
    b->SetBitmaps(info.bitmaps[0], info.bitmaps[1], info.bitmaps[2], info.bitmaps[3]);
    b->SetCursorId(311);
    b->SetTooltipText(info.caption);
    b->Hide();
  }
  text_ctrl_ = new CStaticEx();
  text_ctrl_->Create(this, IDC_DD_MB_TEXT);
  text_ctrl_->SetTextColor(wxColour(0x6D, 0x6D, 0x6D));  // COLORREF 0x6D6D6D
  text_ctrl_->Hide();
  SetFont(text_ctrl_->NormalFont());
  Bind(wxEVT_BUTTON, &CDlgVELORMessageBox::OnButton, this);
  Bind(wxEVT_PAINT, &CDlgVELORMessageBox::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CDlgVELORMessageBox::OnMouse, this);
  Bind(wxEVT_LEFT_UP, &CDlgVELORMessageBox::OnMouse, this);
  Bind(wxEVT_MOTION, &CDlgVELORMessageBox::OnMouse, this);
  // Keys never close the box: Enter, Escape, Alt+F4 are swallowed.
  Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent&) {});
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (e.CanVeto()) e.Veto();
    else Destroy();
  });
  SetMessage(text, kind, picture);
}

void CDlgVELORMessageBox::SetMessage(const std::string& text, int kind, int picture) {
  // A message may carry a name whose bytes are not UTF-8: it shows with
  // marks for them rather than as an empty box.
  text_ = CutMessageText(text::IsValidUtf8(text) ? text : text::Utf16ToUtf8(text::Utf8ToUtf16(text)));
  kind_ = kind;
  picture_ = picture;
  Apply();
}

void CDlgVELORMessageBox::Apply() {
  wxClientDC dc(this);
  dc.SetFont(GetFont());
  // The widest line in pixels: the line with the most characters need not be
  // the widest, and a narrower text area would wrap a line and push the last
  // one out of the box.
  int line_width = dc.GetTextExtent(wxString::FromUTF8(LongestLine(text_))).x;
  for (const wxString& line : wxSplit(wxString::FromUTF8(text_), '\n', '\0')) {
    wxString l = line;
    if (l.EndsWith("\r")) l.RemoveLast();
    line_width = std::max(line_width, dc.GetTextExtent(l).x);
  }
  layout_ = LayoutDatadeckMessageBox(kind_, picture_, MessageBoxTextHeight(text_), line_width);
  SetSize(wxSize(layout_.width, layout_.height));
  Trace("messagebox: kind %d size %dx%d", kind_, layout_.width, layout_.height);
  wxGraphicsPath path = wxGraphicsRenderer::GetDefaultRenderer()->CreatePath();
  path.AddRoundedRectangle(0, 0, layout_.width, layout_.height, 4.5);
  SetShape(path);
  text_ctrl_->SetText(text_);
  text_ctrl_->Show(layout_.text_shown);
  if (layout_.text_shown) text_ctrl_->SetSize(ToWx(layout_.text));
  text_ctrl_->Refresh(false);
  for (const MessageBoxButtonInfo& info : MessageBoxButtons()) {
    wxWindow* b = FindWindow(info.id);
    if (!b) continue;
    const Rect r = layout_.Button(info.id);
    b->Show(r.Width() > 0);
    if (r.Width() > 0) b->SetSize(ToWx(r));
  }
  Refresh(false);
}

void CDlgVELORMessageBox::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  const wxBitmap bg = LoadDatadeckBitmap(IDB_DD_MB_BACKGROUND);
  if (bg.IsOk()) dc.DrawBitmap(velor::ui::ScaleNearest(bg, size.x, size.y), 0, 0);
  const std::array<wxBitmap, 8> pieces = {
      LoadDatadeckBitmap(IDB_DD_MB_TL),  LoadDatadeckBitmap(IDB_DD_MB_TR),     LoadDatadeckBitmap(IDB_DD_MB_BL),
      LoadDatadeckBitmap(IDB_DD_MB_BR),  LoadDatadeckBitmap(IDB_DD_MB_TOP),    LoadDatadeckBitmap(IDB_DD_MB_BOTTOM),
      LoadDatadeckBitmap(IDB_DD_MB_LEFT), LoadDatadeckBitmap(IDB_DD_MB_RIGHT)};
  velor::ui::PaintFramePieces(dc, pieces, size, kMessageBoxLeftSide, kMessageBoxRightSide);
  if (picture_ == 1 || picture_ == 2) {
    const wxBitmap pic = LoadDatadeckBitmap(picture_ == 1 ? IDB_DD_MB_PICTURE_GUIDE : IDB_DD_MB_PICTURE_2);
    if (pic.IsOk()) dc.DrawBitmap(pic, 16, 39);
  }
  const wxBitmap title = LoadDatadeckBitmap(IDB_DD_MB_TITLE);
  if (title.IsOk()) dc.DrawBitmap(title, 13, 0);
}

void CDlgVELORMessageBox::OnButton(wxCommandEvent& e) {
  if (e.GetId() == IDC_DD_MB_GUIDE) {
    // The card reader's guide opens in the browser; the box stays.
    Trace("messagebox: guide");
    OpenWebUrlOrReport(MessageBoxWebHost() + kCardReaderGuidePage);
    return;
  }
  const int r = MessageBoxButtonResult(e.GetId(), kind_);
  if (r < 0) return;
  result_ = r;
  Trace("messagebox: closed result %d", r);
  if (IsModal()) EndModal(wxID_OK);
  else Hide();
}

void CDlgVELORMessageBox::OnMouse(wxMouseEvent& e) {
  // The caption strip moves the box.
  if (e.LeftDown() && e.GetPosition().y < 41) {
    drag_from_ = e.GetPosition();
    CaptureMouse();
  } else if (e.LeftUp() && HasCapture()) {
    ReleaseMouse();
    drag_from_ = {-1, -1};
  } else if (e.Dragging() && HasCapture()) {
    Move(ClientToScreen(e.GetPosition()) - drag_from_);
  }
}

int ShowMessageBox(const std::string& text, int kind, int picture, wxWindow* parent) {
  CDlgVELORMessageBox box(text, kind, picture, parent);
  box.CentreOnParent();
  const wxPoint at = box.GetScreenPosition();
  Trace("messagebox: at %d,%d", at.x, at.y);
  box.ShowModal();
  return box.result();
}

}  // namespace velor::datadeck
