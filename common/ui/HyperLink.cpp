/*
 * Shows a text link that opens a web address, and offers the opening step to other callers as
 * OpenWebUrl. A click goes through OnClicked to OpenWebUrl, which checks the address, calls the
 * replacement launcher or else the desktop's opener, and answers with a number: OnClicked takes a
 * result above 32 as opened and has OpenErrorText word the others. The first motion over the link
 * turns on the hover look and a timer, whose tick turns both off once the pointer is outside. The
 * launcher is shared by the whole program and guarded by a mutex.
 */
#include "common/ui/HyperLink.h"

#include <wx/dcbuffer.h>
#include <wx/utils.h>

#include <mutex>

#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/ui/Skin.h"

namespace velor::ui {
namespace {

std::mutex g_launcher_mu;
std::function<bool(const std::string&)> g_launcher;

}  // namespace

bool IsWebUrl(const std::string& target) {
  std::string rest;
  if (text::StartsWithNoCase(target, "http://"))
    rest = target.substr(7);
  else if (text::StartsWithNoCase(target, "https://"))
    rest = target.substr(8);
  else
    return false;
  if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return false;
  // The bytes are taken as unsigned because a signed char would make UTF-8 bytes negative, and the
  // test for 0x20 and below would then refuse them.
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\') return false;
  return true;
}

// An empty function brings the desktop's opener back.
void SetBrowserLauncherForTesting(std::function<bool(const std::string&)> launcher) {
  std::lock_guard lock(g_launcher_mu);
  g_launcher = std::move(launcher);
}

int OpenWebUrl(const std::string& target) {
  // A refused address gets 5, the code OpenErrorText words as access denied; no launcher is
  // called.
  if (!IsWebUrl(target)) return 5;
  std::function<bool(const std::string&)> launcher;
  {
    // The launcher is copied under the lock and called after it is released. A launcher that
    // itself calls SetBrowserLauncherForTesting would otherwise block on the mutex.
    std::lock_guard lock(g_launcher_mu);
    launcher = g_launcher;
  }
  // The URL is one argument of the opener; no toolkit box reports a failure.
  const bool ok = launcher ? launcher(target) : platform::OpenWithDesktop(target);
  return ok ? 33 : kNoBrowser;
}

int OpenWebUrlOrReport(const std::string& target) {
  const int result = OpenWebUrl(target);
  // Only a failed opener raises the box here. A refused address is just logged, unlike in
  // OnClicked, which shows a box for both.
  if (result == kNoBrowser) {
    ShowMessageBox(kMbOk, OpenErrorText(result));
  } else if (result <= 32) {
    VELOR_LOG("not a web address; nothing opened");
  }
  return result;
}

std::string OpenErrorText(int code) {
  // The texts the link has always shown, one for each result the opener can
  // give; the code itself for any other.
  const char* text = nullptr;
  switch (code) {
    case 0: text = "The operating system is out\nof memory or resources."; break;
    case 2: text = "The specified file was not found."; break;
    case 3: text = "The specified path was not found."; break;
    case 5: text = "The operating system denied\naccess to the specified file."; break;
    case 8: text = "There was not enough memory to complete the operation."; break;
    case 11: text = "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."; break;
    case 26: text = "A sharing violation occurred. "; break;
    case 27: text = "The filename association is\nincomplete or invalid."; break;
    case 28: text = "The DDE transaction could not\nbe completed because the request timed out."; break;
    case 29: text = "The DDE transaction failed."; break;
    case 30:
      text =
          "The DDE transaction could not\nbe completed because other DDE transactions\nwere being "
          "processed.";
      break;
    case 31: text = "There is no application associated\nwith the given filename extension."; break;
    case 32: text = "The specified dynamic-link library was not found."; break;
    default: break;
  }
  // In front of "::" the compiler looks only for namespaces and types, so text::Format is found
  // although the local pointer is also called text.
  return std::string("Unable to open hyperlink:\n\n") + (text ? text : text::Format("Unknown Error (%d) occurred.", code));
}

CHyperLink::CHyperLink() : timer_(this, kTimerId) {}

CHyperLink::~CHyperLink() { timer_.Stop(); }

bool CHyperLink::Create(wxWindow* parent, int id, const std::string& label, const wxRect& rect, long style) {
  if (!wxControl::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE | style)) return false;
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetLabel(wxString::FromUTF8(label));
  // Without a target the text is the target, without a text the target the text.
  if (!target_set_) target_ = label;
  Bind(wxEVT_PAINT, &CHyperLink::OnPaint, this);
  Bind(wxEVT_MOTION, &CHyperLink::OnMotion, this);
  Bind(wxEVT_TIMER, &CHyperLink::OnTimer, this, kTimerId);
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
    if (wxRect(GetClientSize()).Contains(e.GetPosition())) OnClicked();
  });
  FitWindowToText();
  SetToolTip(wxString::FromUTF8(target_));
  return true;
}

void CHyperLink::SetLinkTarget(const std::string& target) {
  target_ = target;
  // Marks the target as given, so that a later Create does not replace it with the label.
  target_set_ = true;
  if (GetHandle()) {
    FitWindowToText();
    SetToolTip(wxString::FromUTF8(target_));
  }
}

void CHyperLink::SetLinkCursor(const wxCursor* cursor) {
  cursor_ = cursor ? *cursor : LoadSkinCursor(IDC_SKIN_HAND);
  SetCursor(cursor_);
}

void CHyperLink::SetVisited(bool visited) {
  visited_ = visited;
  if (GetHandle()) Refresh();
}

// Hover wins over visited: a visited link under the pointer has the hover colour.
wxColour CHyperLink::CurrentColour() const { return over_ ? hover_ : visited_ ? visited_colour_ : link_; }

wxSize CHyperLink::DoGetBestSize() const {
  // Measuring needs a device context, which takes a non-const window; the control itself is not
  // changed.
  wxClientDC dc(const_cast<CHyperLink*>(this));
  dc.SetFont(GetFont());
  wxSize s = dc.GetMultiLineTextExtent(GetLabel());
  // Room below the text for the underline under the pointer.
  s.y += 2;
  return s;
}

void CHyperLink::FitWindowToText() {
  if (!fit_ || !GetHandle()) return;
  const wxSize text = DoGetBestSize();
  const wxRect old = GetRect();
  // The window shrinks or grows to its text, while the alignment style decides which edge or
  // centre stays put. For a control at x 10, 100 wide, with text 60 wide, left stays at 10,
  // centred moves to 30 and right to 50, where the right edge is unchanged.
  wxRect r(old.GetPosition(), text);
  const long style = GetWindowStyle();
  if (style & wxALIGN_CENTER_VERTICAL) r.y = old.y + (old.height - text.y) / 2;
  if (style & wxALIGN_CENTER_HORIZONTAL)
    r.x = old.x + (old.width - text.x) / 2;
  else if (style & wxALIGN_RIGHT)
    r.x = old.GetRight() + 1 - text.x;
  SetSize(r);
}

void CHyperLink::OnPaint(wxPaintEvent&) {
  wxBufferedPaintDC dc(this);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  // The underline is set on a copy, so the control's own font, which DoGetBestSize measures with,
  // stays as it is.
  wxFont font = GetFont();
  font.SetUnderlined(UnderlineNow());
  dc.SetFont(font);
  dc.SetTextForeground(CurrentColour());
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.DrawLabel(GetLabel(), wxRect(GetClientSize()), wxALIGN_LEFT | wxALIGN_TOP);
}

void CHyperLink::OnMotion(wxMouseEvent& e) {
  // Only the first motion starts the timer; restarting it on each one would put off the tick while
  // the pointer moves.
  if (!over_) {
    over_ = true;
    Refresh();
    timer_.Start(100);
  }
  e.Skip();
}

void CHyperLink::OnTimer(wxTimerEvent&) {
  // The tick asks for the real pointer position, so the hover look ends without any leave event.
  const wxPoint p = ScreenToClient(wxGetMousePosition());
  if (wxRect(GetClientSize()).Contains(p)) return;
  over_ = false;
  timer_.Stop();
  Refresh();
}

void CHyperLink::OnClicked() {
  over_ = false;
  if (!target_set_) return;
  const int result = OpenWebUrl(target_);
  if (result > 32) {
    // The link turns to the visited colour only after the address was opened; a failure leaves it
    // as it was.
    SetVisited(true);
    return;
  }
  wxBell();
  ShowMessageBox(kMbOk, OpenErrorText(result));
}

}  // namespace velor::ui
