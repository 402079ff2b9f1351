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
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\') return false;
  return true;
}

void SetBrowserLauncherForTesting(std::function<bool(const std::string&)> launcher) {
  std::lock_guard lock(g_launcher_mu);
  g_launcher = std::move(launcher);
}

int OpenWebUrl(const std::string& target) {
  if (!IsWebUrl(target)) return 5;
  std::function<bool(const std::string&)> launcher;
  {
    std::lock_guard lock(g_launcher_mu);
    launcher = g_launcher;
  }
  // The URL is one argument of the opener; no toolkit box reports a failure.
  const bool ok = launcher ? launcher(target) : platform::OpenWithDesktop(target);
  return ok ? 33 : kNoBrowser;
}

int OpenWebUrlOrReport(const std::string& target) {
  const int result = OpenWebUrl(target);
  if (result == kNoBrowser) {
    ShowMessageBox(kMbOk, OpenErrorText(result));
  } else if (result <= 32) {
    VELOR_LOG("not a web address; nothing opened");
  }
  return result;
}

std::string OpenErrorText(int code) {
  // The suite's user reads Korean: the system's reasons in the suite's words.
  const char* text = nullptr;
  switch (code) {
    case 0:
    case 8: text = "컴퓨터의 메모리가 부족합니다."; break;
    case 2: text = "지정된 파일을 찾을 수 없습니다."; break;
    case 3: text = "지정된 경로를 찾을 수 없습니다."; break;
    case 5: text = "이 주소는 열 수 없는 주소입니다."; break;
    case 11: text = "실행 파일이 올바르지 않습니다."; break;
    case 26: text = "다른 프로그램이 파일을 사용하고 있습니다."; break;
    case 27:
    case 31: text = "웹 페이지를 열 프로그램(웹 브라우저)을 찾을 수 없습니다.\r\n웹 브라우저를 설치한 후 다시 시도해 주세요."; break;
    case 28:
    case 29:
    case 30: text = "웹 브라우저가 응답하지 않습니다.\r\n잠시 후 다시 시도해 주세요."; break;
    case 32: text = "필요한 라이브러리를 찾을 수 없습니다."; break;
    default: break;
  }
  const std::string detail = text ? text : text::Format("알 수 없는 오류가 발생하였습니다. (오류 코드: %d)", code);
  return "링크를 열 수 없습니다.\r\n\r\n" + detail;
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

wxColour CHyperLink::CurrentColour() const { return over_ ? hover_ : visited_ ? visited_colour_ : link_; }

wxSize CHyperLink::DoGetBestSize() const {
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
  wxFont font = GetFont();
  font.SetUnderlined(UnderlineNow());
  dc.SetFont(font);
  dc.SetTextForeground(CurrentColour());
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.DrawLabel(GetLabel(), wxRect(GetClientSize()), wxALIGN_LEFT | wxALIGN_TOP);
}

void CHyperLink::OnMotion(wxMouseEvent& e) {
  if (!over_) {
    over_ = true;
    Refresh();
    timer_.Start(100);
  }
  e.Skip();
}

void CHyperLink::OnTimer(wxTimerEvent&) {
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
    SetVisited(true);
    return;
  }
  wxBell();
  ShowMessageBox(kMbOk, OpenErrorText(result));
}

}  // namespace velor::ui
