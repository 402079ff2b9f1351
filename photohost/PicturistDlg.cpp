/*
 * Builds and runs the skinned photo-editing window. The constructor only stores its arguments;
 * OnInitDialog then creates the window, the splash, the control and the buttons, in that order,
 * and has DrawSkin compose the pictures on a canvas. The window's shape is cut from that canvas,
 * and OnPaint copies from it using the offset that the shaping stored. The mouse handlers share
 * the drag state to move the frameless window.
 */
#include "photohost/PicturistDlg.h"

#include <wx/dcclient.h>

#include "common/platform/spawn.h"
#include "common/service/ServerTable.h"
#include "common/ui/ResourceFont.h"
#include "common/ui/TopLevel.h"
#include "photohost/PicturistSkin.h"

namespace velor::photohost {

namespace {
const wxColour kKey(255, 0, 255);
constexpr const char* kHelpPath = "/_Menu/customer/Manager_Guide_Main.asp";
}  // namespace

std::string VersionCaption(const std::string& product_version) {
  std::string v = product_version;
  for (size_t at = v.find(", "); at != std::string::npos; at = v.find(", ", at + 1)) v.replace(at, 2, ".");
  return "(V." + v + ")";
}

CPicturistDlg::CPicturistDlg(const PicturistSettings& settings, std::string control_version)
    : settings_(settings), control_version_(std::move(control_version)) {}

// control_ is a child window, which wxWidgets deletes together with its parent, so it is not
// deleted here.
CPicturistDlg::~CPicturistDlg() {
  if (splash_) splash_->Destroy();
  splash_ = nullptr;
  canvas_.Release();
}

// After a false the object still exists, perhaps with its native window, and the caller has to
// Destroy it.
bool CPicturistDlg::OnInitDialog(std::string* why) {
  // wxFRAME_SHAPED has to be given at creation, as SetShape depends on it.
  if (!wxDialog::Create(nullptr, wxID_ANY, wxString::FromUTF8(kPicturistTitle), wxPoint(0, 0),
                        wxSize(kWindowWidth, kWindowHeight), wxFRAME_SHAPED | wxBORDER_NONE | wxMINIMIZE_BOX | wxSYSTEM_MENU)) {
    if (why) *why = "the window cannot be made";
    return false;
  }
  ui::SetProgramIcon(this, 128);  // big and small
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  splash_ = new CFadeDialog(this);
  splash_->FadeIn();

  SetTitle(wxString::FromUTF8(kPicturistTitle));
  SetSize(0, 0, kWindowWidth, kWindowHeight);
  // The control starts right below the title band (43) and leaves 11 pixels on either side: 11 +
  // 798 + 11 = 820.
  control_ = new CPicturistActiveX(this, IDC_CONTROL, wxPoint(11, 43), wxSize(798, 523));
  if (!control_->CreateControl(why)) {
    splash_->FadeOut();
    return false;
  }
  // Only now is there an object to take the values; sent earlier, Put would drop them.
  control_->SetSettings(settings_);

  help_ = new CSkinButton(this, IDC_HELP_BUTTON);
  minimize_ = new CSkinButton(this, IDC_MINIMIZE_BUTTON);
  close_ = new CSkinButton(this, IDC_CLOSE_BUTTON);
  // The buttons have to exist by now, because PlaceButton skips null ones and DrawSkin does its
  // work only once.
  DrawSkin();

  Bind(wxEVT_PAINT, &CPicturistDlg::OnPaint, this);
  Bind(wxEVT_CHAR_HOOK, &CPicturistDlg::OnCharHook, this);
  Bind(wxEVT_LEFT_DOWN, &CPicturistDlg::OnLeftDown, this);
  Bind(wxEVT_MOTION, &CPicturistDlg::OnMotion, this);
  Bind(wxEVT_LEFT_UP, &CPicturistDlg::OnLeftUp, this);
  Bind(wxEVT_CLOSE_WINDOW, &CPicturistDlg::OnClose, this);
  Bind(wxEVT_HELP, [this](wxHelpEvent&) { OpenHelp(); });
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); }, IDC_CLOSE_BUTTON);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Iconize(true); }, IDC_MINIMIZE_BUTTON);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OpenHelp(); }, IDC_HELP_BUTTON);

  splash_->FadeOut();
  return true;
}

void CPicturistDlg::DrawSkin() {
  if (canvas_.Exists()) return;
  canvas_.Create(kWindowWidth, kWindowHeight, wxColour(255, 255, 255));
  wxMemoryDC& dc = canvas_.Dc();
  const int W = kWindowWidth, H = kWindowHeight;
  auto stretch = [&](int id, int x, int y, int w, int h) {
    wxBitmap b = LoadPicturistBitmap(id);
    if (!b.IsOk()) return;
    wxMemoryDC src(b);
    dc.StretchBlit(x, y, w, h, &src, 0, 0, b.GetWidth(), b.GetHeight());
  };
  auto place = [&](int id, auto x_of, auto y_of) {
    const wxBitmap b = LoadPicturistBitmap(id);
    if (b.IsOk()) dc.DrawBitmap(b, x_of(b.GetWidth()), y_of(b.GetHeight()));
  };
  // A picture that does not load counts as 0 x 0, so the positions computed from it stay valid;
  // without a title, title_left is simply 410.
  const auto size_of = [](int id) {
    const wxBitmap b = LoadPicturistBitmap(id);
    return b.IsOk() ? b.GetSize() : wxSize(0, 0);
  };
  // Order matters from here on: the stretched edges go first, the corners then cover their ends,
  // and the title lies on top.
  stretch(IDB_PIC_LEFT, 0, 0, size_of(IDB_PIC_LEFT).x, H);
  stretch(IDB_PIC_RIGHT, W - size_of(IDB_PIC_RIGHT).x, 0, size_of(IDB_PIC_RIGHT).x, H);
  stretch(IDB_PIC_TOP, 0, 0, W, size_of(IDB_PIC_TOP).y);
  stretch(IDB_PIC_BOTTOM, 0, H - size_of(IDB_PIC_BOTTOM).y, W, size_of(IDB_PIC_BOTTOM).y);
  place(IDB_PIC_TOP_LEFT, [](int) { return 0; }, [](int) { return 0; });
  place(IDB_PIC_TOP_RIGHT, [&](int w) { return W - w; }, [](int) { return 0; });
  place(IDB_PIC_BOTTOM_LEFT, [](int) { return 0; }, [&](int h) { return H - h; });
  place(IDB_PIC_BOTTOM_RIGHT, [&](int w) { return W - w; }, [&](int h) { return H - h; });
  const int title_left = (W - size_of(IDB_PIC_TITLE).x) / 2;
  place(IDB_PIC_TITLE, [&](int) { return title_left; }, [](int) { return 0; });

  ui::LogFont lf;
  lf.lfFaceName = "굴림";
  lf.lfHeight = 11;
  lf.lfWeight = 400;
  lf.lfCharSet = 0;
  lf.lfClipPrecision = 1;  // CLIP_CHARACTER_PRECIS
  lf.lfPitchAndFamily = 16;
  dc.SetFont(ui::MakeFont(lf));
  dc.SetTextForeground(wxColour(251, 212, 210));
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  // The version is tied to the title's left edge, not to the window: a title 400 wide starts at
  // 210 and puts the version at 555.
  const wxRect version_rect(title_left + 345, 0, 200, kCaptionHeight);
  dc.DrawLabel(wxString::FromUTF8(VersionCaption(control_version_)), version_rect,
               wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);

  // The three buttons touch: 740 + 23 = 763, 763 + 23 = 786, and the last ends at 809, level with
  // the control's right edge.
  PlaceButton(help_, IDB_PIC_HELP, 740, 11, 23, 21);
  PlaceButton(minimize_, IDB_PIC_MINIMIZE, 763, 11, 23, 21);
  PlaceButton(close_, IDB_PIC_CLOSE, 786, 11, 23, 21);
  // The shape is read from the canvas, so this has to follow all the drawing.
  SetWindowShape(canvas_.Bitmap(), kKey);
}

void CPicturistDlg::PlaceButton(CSkinButton* button, int picture, int x, int y, int w, int h) {
  if (!button) return;
  button->Hide();
  // A button whose picture does not load stays hidden.
  if (!button->SetBitmap(picture, std::nullopt)) return;
  button->SetSize(x, y, w, h);
  button->Show();
}

void CPicturistDlg::SetWindowShape(const wxBitmap& picture, const wxColour& key) {
  std::optional<wxRegion> region = CreateRegionFromBitmap(picture, key, 1, true);
  // With no usable region the window stays a full rectangle and shape_origin_ keeps its value.
  if (!region || region->IsEmpty()) return;
  const wxRect box = region->GetBox();
  shape_origin_ = box.GetTopLeft();
  // The window shrinks to the region's box, so the region has to start at 0,0 as well. For a box
  // at (5, 3) the region moves by (-5, -3) and the window by (5, 3), which leaves the outline
  // where it was on the screen.
  region->Offset(-box.x, -box.y);
  // Client and window coordinates agree: the window has no frame.
  const wxPoint at = GetPosition() + box.GetTopLeft();
  SetSize(at.x, at.y, box.width, box.height);
  shape_ = *region;
  SetShape(shape_);
}

void CPicturistDlg::OpenHelp() {
  // kHelpPath brings its own leading slash, so those at the end of the host are dropped to avoid a
  // double one.
  std::string host = ServerTable::Current().WebHost();
  while (!host.empty() && host.back() == '/') host.pop_back();
  platform::OpenWithDesktop(host + kHelpPath);
}

void CPicturistDlg::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (canvas_.Exists())
    dc.Blit(0, 0, canvas_.Size().x, canvas_.Size().y, &canvas_.Dc(), shape_origin_.x, shape_origin_.y);
}

// A key handled without Skip goes no further, which keeps the dialog's default Esc handling from
// closing the window.
void CPicturistDlg::OnCharHook(wxKeyEvent& e) {
  // Esc never closes the window; F1 asks for help.
  if (e.GetKeyCode() == WXK_ESCAPE) return;
  if (e.GetKeyCode() == WXK_F1) {
    OpenHelp();
    return;
  }
  e.Skip();
}

void CPicturistDlg::OnLeftDown(wxMouseEvent& e) {
  if (e.GetPosition().y >= kCaptionHeight) {
    e.Skip();
    return;
  }
  dragging_ = true;
  // Keeps the pointer's distance from the window's corner. With the window at (100, 100) and a
  // press at (150, 120) this is (50, 20); a pointer at (200, 130) then moves the window to (150,
  // 110).
  drag_from_ = ClientToScreen(e.GetPosition()) - GetPosition();
  // With the mouse captured, motion and release still arrive here when the pointer leaves the
  // window.
  CaptureMouse();
}

void CPicturistDlg::OnMotion(wxMouseEvent& e) {
  if (!dragging_) {
    e.Skip();
    return;
  }
  Move(ClientToScreen(e.GetPosition()) - drag_from_);
}

void CPicturistDlg::OnLeftUp(wxMouseEvent& e) {
  if (!dragging_) {
    e.Skip();
    return;
  }
  dragging_ = false;
  // wxWidgets expects ReleaseMouse only from the window that holds the capture.
  if (HasCapture()) ReleaseMouse();
}

void CPicturistDlg::OnClose(wxCloseEvent&) {
  // EndModal only makes ShowModal return; whoever called that destroys the window afterwards.
  if (IsModal()) EndModal(wxID_CANCEL);
  else Destroy();
}

}  // namespace velor::photohost
