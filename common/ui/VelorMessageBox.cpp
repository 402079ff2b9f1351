#include "common/ui/VelorMessageBox.h"

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/region.h>
#include <wx/thread.h>

#include <algorithm>
#include <map>

#include "common/platform/text.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "common/ui/ButtonEx.h"
#include "common/ui/DialogSkin.h"
#include "common/ui/HoverButton.h"
#include "common/ui/HyperLink.h"
#include "common/ui/Skin.h"
#include "common/ui/SplashScreenEx.h"
#include "common/ui/StaticEx.h"
#include "common/ui/TopLevel.h"

namespace velor::ui {
namespace {

std::mutex g_mu;
IMessageBoxWorkflow* g_workflow = nullptr;
std::string g_web_host;

IMessageBoxWorkflow* Workflow() {
  std::lock_guard lock(g_mu);
  return g_workflow;
}

constexpr int kDragStripHeight = 41;
const wxColour kTextGrey(0x6D, 0x6D, 0x6D);

const char* const kGuidePage = "/_Menu/Customer/pop_cardreader2_1.asp?page_width=650&page_height=800";
const char* const kFaqPage = "/_menu/datadeck/note/PopUpVELOR.asp?URLCode=FAQ_15";

struct PictureInfo {
  int picture, bitmap, x, y;
};
constexpr PictureInfo kPictures[] = {
    {1, IDB_PIC_NOT_CONNECTED, 63, 1},
    {2, IDB_PIC_FORMAT, 30, 10},
    {3, IDB_PIC_BACKUP_CAUTION, 90, 5},
    {4, IDB_PIC_CLOSE_PROGRAMS, 40, 5},
};

wxSize FixedSize(int kind) {
  switch (kind) {
    case 9: return {385, 189};
    case 10: return {345, 170};
    case 12: return {385, 205};
    case 17: return {513, 229};
    default: return {417, 222};
  }
}

}  // namespace

void SetMessageBoxWorkflow(IMessageBoxWorkflow* workflow) {
  std::lock_guard lock(g_mu);
  g_workflow = workflow;
}

void SetMessageBoxWebHost(const std::string& base) {
  std::lock_guard lock(g_mu);
  g_web_host = base;
  while (!g_web_host.empty() && g_web_host.back() == '/') g_web_host.pop_back();
}

std::string MessageBoxWebHost() {
  {
    std::lock_guard lock(g_mu);
    if (!g_web_host.empty()) return g_web_host;
  }
  // No caller set one: the servers table's web host.
  std::string host = ServerTable::Current().WebHost();
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

wxRect MessageBoxLayout::Rect(int id) const {
  for (const auto& [cid, r] : controls)
    if (cid == id) return r;
  return wxRect();
}

bool IsValidKind(int kind) {
  static constexpr int kKinds[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 12, 17, 18};
  return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

bool IsValidPicture(int picture) { return picture == 0 || (picture >= 1 && picture <= 4) || picture == 16; }

std::string ButtonCaption(int id, int kind) {
  switch (id) {
    case IDC_MB_OK: return "확인";
    case IDC_MB_YES: return "예";
    case IDC_MB_NO: return kind == 4 || kind == 5 ? "취소" : "아니오";
    case IDC_MB_RETRY: return "재시도";
    case IDC_MB_INSTALL_ONLY: return "데이터 설치만하기";
    case IDC_MB_NEW_INSTALL: return kind == 4 ? "전체데이터 새로 설치하기" : "데이터 새로 받아 설치하기";
    case IDC_MB_PATCH: return "패치하기";
    case IDC_MB_UPDATE: return "업데이트";
    case IDC_MB_GUIDE: return "연결방법확인";
    default: return "";
  }
}

int MessageTextHeight(const std::string& text) {
  return 12 * static_cast<int>(std::count(text.begin(), text.end(), '\n') + 1);
}

MessageBoxLayout LayoutMessageBox(int kind, int picture, int text_height, int cx) {
  MessageBoxLayout l;
  int W, H;
  // Long lines wrap (the caller measures them at this width): the box and
  // its buttons stay on the screen.
  cx = std::min(cx, kMaxMessageTextWidth);
  text_height = std::min(text_height, kMaxMessageTextHeight);
  auto size_from_text = [&] {
    W = std::max(cx + 2 * kMessageTextSideMargin, 300);
    H = std::max(text_height + 99, 135);
    l.text = wxRect(W / 2 - cx / 2, 44, cx, text_height);
  };
  if (picture == 0) {
    size_from_text();
  } else if (kind == 18) {
    size_from_text();
    H += 70;
  } else {
    const wxSize fixed = FixedSize(kind);
    W = fixed.x;
    H = fixed.y;
    l.text_shown = false;
  }
  l.box = wxSize(W, H);
  for (const PictureInfo& p : kPictures)
    if (p.picture == picture) {
      l.picture_bitmap = p.bitmap;
      l.picture_pos = wxPoint(p.x, p.y);
    }
  auto add = [&](int id, int x, int y, int w, int h) { l.controls.emplace_back(id, wxRect(x, y, w, h)); };
  if (picture == 1) add(IDC_MB_GUIDE, 63, 140, 276, 35);
  const int y = H - 40;
  auto pair = [&](int first) {
    add(first, W / 2 - 82, y, 80, 30);
    add(IDC_MB_NO, W / 2 + 2, y, 80, 30);
  };
  switch (kind) {
    case 0:
    case 12: add(IDC_MB_OK, W / 2 - 40, y, 80, 30); break;
    case 17: add(IDC_MB_OK, W / 2 - 40, H - 44, 80, 30); break;
    case 1:
    case 9:
    case 10: pair(IDC_MB_YES); break;
    case 2: pair(IDC_MB_RETRY); break;
    case 5: pair(IDC_MB_OK); break;
    case 3:
      add(IDC_MB_INSTALL_ONLY, W / 3 - 82, y, 97, 30);
      add(IDC_MB_NEW_INSTALL, W / 3 + 19, y, 137, 30);
      add(IDC_MB_NO, W / 3 + 160, y, 80, 30);
      break;
    case 4:
      add(IDC_MB_PATCH, W / 3 - 82, y, 106, 30);
      add(IDC_MB_NEW_INSTALL, W / 3 + 28, y, 147, 30);
      add(IDC_MB_NO, W / 3 + 179, y, 67, 30);
      break;
    case 8:
      add(IDC_MB_UPDATE, W / 3 - 82, y, 106, 30);
      add(IDC_MB_NEW_INSTALL, W / 3 + 28, y, 137, 30);
      add(IDC_MB_NO, W / 3 + 169, y, 80, 30);
      break;
    case 18: {
      pair(IDC_MB_YES);
      const int h = l.text.height;
      // Tall enough for the underline under the pointer.
      add(IDC_MB_LINK, W / 2 - 115, h + 34, 115, 16);
      add(IDC_MB_QUESTION, 4, h + 76, W - 8, 12);
      break;
    }
    default: break;
  }
  return l;
}

// ---------------------------------------------------------------------------

CDlgVELORMessageBox::CDlgVELORMessageBox(const std::string& text, int kind, int picture, wxWindow* owner)
    : text_(text), kind_(kind), picture_(picture) {
  if (!wxDialog::Create(owner, wxID_ANY, wxString::FromUTF8("안내"), wxPoint(0, 0), wxSize(300, 135),
                        wxBORDER_NONE | wxFRAME_NO_TASKBAR | wxFRAME_SHAPED))
    return;
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(palette::kPaper);
  LogFont lf;
  lf.lfHeight = PointsToHeight(9);
  lf.lfFaceName = "굴림";
  SetFont(MakeFont(lf));
  OnInit();
}

CDlgVELORMessageBox::~CDlgVELORMessageBox() {
  if (HasCapture()) ReleaseMouse();
}

namespace {
MessageBoxLayoutRule g_layout_rule = nullptr;
}  // namespace

void SetMessageBoxLayoutRule(MessageBoxLayoutRule rule) { g_layout_rule = rule; }

namespace {

// Measures in the font the text control draws with.
class BoxMeasurer {
 public:
  explicit BoxMeasurer(const wxFont& font) : scratch_(1, 1), dc_(scratch_) {
    dc_.SetFont(font);
    measurer_.width = [this](const std::string& s) { return Width(s); };
    measurer_.line_height = dc_.GetCharHeight();
  }
  int Width(const std::string& s) { return dc_.GetTextExtent(wxString::FromUTF8(s)).GetWidth(); }
  // A line far wider than any box is measured only as far as a box could
  // show it (a character takes at least a pixel): a server's text may be one
  // line of many thousand characters, and laying it out whole would hold the
  // window's thread for as long. The width given is then at least that far.
  int LineWidth(const std::string& line) {
    constexpr size_t kShowable = static_cast<size_t>(kMaxMessageTextWidth) * (kMaxMessageTextHeight / 12 + 1);
    return Width(line.size() > kShowable ? text::FirstChars(line, kShowable) : line);
  }
  const TextMeasurer& measurer() const { return measurer_; }

 private:
  wxBitmap scratch_;
  wxMemoryDC dc_;
  TextMeasurer measurer_;
};

}  // namespace

int CDlgVELORMessageBox::MeasureWidestLine() {
  // Every line is measured in the font the text control draws with.
  BoxMeasurer m(text_ctrl_->NormalFont());
  int widest = 0;
  for (std::string line : text::Split(text_, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    widest = std::max(widest, m.LineWidth(line));
  }
  return widest;
}

int CDlgVELORMessageBox::WrappedTextHeight(int width, int limit) {
  BoxMeasurer m(text_ctrl_->NormalFont());
  const int pitch = std::max(1, m.measurer().line_height);
  const size_t rows = static_cast<size_t>(std::max(1, limit / pitch));
  return pitch * static_cast<int>(CountTextLines(text_, width, rows, m.measurer()));
}

void CDlgVELORMessageBox::FitTextHeight() {
  // The rows the text takes as its control lays it out (the font's own line
  // height, its word breaks) may be more than the layout counted: the box
  // grows by the difference and what stands below the text moves down, so
  // that no line is cut or crossed by the buttons' band.
  if (!layout_.text_shown || text_.empty() || layout_.text.width <= 0) return;
  // The box stays on the screen: a text too tall for it at its width is
  // laid out wider, as far as the screen allows, so that it is shown whole
  // where it can be. Only the rows the box can hold are ever laid out, and
  // the width is found by halving the steps: a text of any length is sized
  // in a few layouts of what the box shows.
  constexpr int kScreenMargin = 16, kStep = 40;
  const wxRect screen = wxDisplay(static_cast<unsigned>(std::max(0, wxDisplay::GetFromWindow(this)))).GetClientArea();
  const wxSize chrome(layout_.box.x - layout_.text.width, layout_.box.y - layout_.text.height);
  const int room = std::max(kMaxMessageTextHeight, screen.height - chrome.y - 2 * kScreenMargin);
  const int widest = std::max(layout_.text.width, screen.width - chrome.x - 2 * kScreenMargin);
  int width = layout_.text.width;
  int height = WrappedTextHeight(width, room);
  if (height > room && width < widest) {
    const int steps = (widest - width + kStep - 1) / kStep;
    const auto at = [&](int step) { return std::min(widest, width + step * kStep); };
    std::map<int, int> heights{{0, height}};  // by step: each width is laid out once
    const auto height_at = [&](int step) {
      const auto known = heights.find(step);
      return known != heights.end() ? known->second : heights[step] = WrappedTextHeight(at(step), room);
    };
    int too_tall = 0, fits = steps;
    if (height_at(steps) <= room) {
      // The first guess: the rows shrink about as the width grows, so the
      // width the rows at the widest ask for; then its neighbours, then
      // halving what is left.
      const long needed = static_cast<long>(at(steps)) * height_at(steps) / room;
      const int guess = std::clamp(static_cast<int>((needed - width + kStep - 1) / kStep), 1, steps);
      (height_at(guess) > room ? too_tall : fits) = guess;
      for (const int near : {guess - 1, guess + 1})
        if (near > too_tall && near < fits) (height_at(near) > room ? too_tall : fits) = near;
      while (fits - too_tall > 1) {
        const int mid = (too_tall + fits) / 2;
        (height_at(mid) > room ? too_tall : fits) = mid;
      }
    }
    width = at(fits);
    height = height_at(fits);
  }
  if (width != layout_.text.width) {
    const int grow = width - layout_.text.width;
    layout_.box.x += grow;
    layout_.text.x = (layout_.box.x - width) / 2;
    layout_.text.width = width;
    for (auto& [id, rect] : layout_.controls) rect.x += grow / 2;  // centred as before
  }
  const int extra = std::min(height, room) - layout_.text.height;
  if (extra <= 0) return;
  const int text_bottom = layout_.text.GetBottom();
  layout_.text.height += extra;
  layout_.box.y += extra;
  for (auto& [id, rect] : layout_.controls)
    if (rect.y > text_bottom) rect.y += extra;
}

void CDlgVELORMessageBox::OnInit() {
  // Hide the wait popup; stop the upgrade page's progress repaint.
  if (IMessageBoxWorkflow* wf = Workflow()) {
    if (CSplashScreenEx* popup = wf->WaitPopup(); popup && popup->IsShown()) popup->Hide();
    if (wf->UpgradeStep() == kStepUpgrade) wf->SendUpgradePageTimer(kUpgradePageStopTimer);
  }
  resource_font_.LoadFromResource();
  CreateControls();
  if (g_layout_rule) {
    BoxMeasurer m(text_ctrl_->NormalFont());
    layout_ = g_layout_rule(kind_, picture_, text_, [&m](const std::string& line) { return m.LineWidth(line); });
  } else {
    // The kit's box shows at most its first 520 characters; a program's own
    // rule keeps the text whole.
    text_ = text::CutUtf16(text_, kMaxTextUnits + 1);
    const int widest = MeasureWidestLine();
    int text_height = MessageTextHeight(text_);
    if (widest > kMaxMessageTextWidth) text_height = WrappedTextHeight(kMaxMessageTextWidth, kMaxMessageTextHeight);
    layout_ = LayoutMessageBox(kind_, picture_, text_height, widest);
  }
  FitTextHeight();
  UseLayoutFaces();

  SetSize(layout_.box);
  if (GetParent() && GetParent()->IsShown())
    CentreOnParent();
  else
    CentreOnScreen();

  // Everything out of sight, then the kind's controls at their places.
  for (wxWindow* child : GetChildren())
    if (child != text_ctrl_) child->Hide();
  for (const auto& [id, rect] : layout_.controls) {
    if (wxWindow* w = FindWindow(id)) {
      w->SetSize(rect);
      w->Show();
    }
  }
  if (link_) {
    link_->SetLinkTarget(MessageBoxWebHost() + kFaqPage);
  }
  text_ctrl_->SetSize(layout_.text);
  text_ctrl_->SetTextColor(kTextGrey);
  text_ctrl_->SetAlign(kAlignCenter);
  text_ctrl_->SetBold(false);
  text_ctrl_->SetBackgroundBitmap(Paper());
  text_ctrl_->SetText(text_);
  text_ctrl_->Show(layout_.text_shown);

  // Rounded corners: the corner pixels are cut away.
  SetShape(RoundedRegion(layout_.box, 3));

  Bind(wxEVT_PAINT, &CDlgVELORMessageBox::OnPaint, this);
  drag_.Attach(this, [this](const wxPoint& p) { return p.y < kDragStripHeight && p.x >= 0 && p.x < GetSize().x; });
  Bind(wxEVT_BUTTON, &CDlgVELORMessageBox::OnCommand, this);
  // Key filter: no key acts on the box, not Enter, not Escape, not Alt+F4.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent&) { ++swallowed_keys_; });
  Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& e) {
    if (e.CanVeto()) e.Veto();
  });
}

void CDlgVELORMessageBox::CreateControls() {
  text_ctrl_ = new CStaticEx;
  text_ctrl_->Create(this, IDC_MB_TEXT);

  auto image_button = [this](int id, int normal, int hover, int pressed, int disabled) {
    auto* b = new CButtonEx;
    b->Create(this, id, wxRect(-1, -1, 1, 1));
    b->SetBitmaps(normal, hover, pressed, disabled);
    b->SetFlat(true, false);
    b->SetCursorId(IDC_SKIN_HAND);
    b->SetPressedFlat(true);
    b->SetToolTipText(ButtonCaption(id, kind_));
  };
  image_button(IDC_MB_GUIDE, IDB_GUIDE_NORMAL, IDB_GUIDE_HOVER, IDB_GUIDE_PRESSED, IDB_GUIDE_NORMAL);

  auto hover_button = [this](int id) {
    auto* b = new CHoverButton;
    b->LoadBitmapIds(IDB_HOVER_NORMAL, IDB_HOVER_PRESSED, IDB_HOVER_HOVER, IDB_HOVER_NORMAL);
    if (!b->Create(this, id, ButtonCaption(id, kind_))) {
      delete b;
      return false;
    }
    return true;
  };
  if (!(hover_button(IDC_MB_OK) && hover_button(IDC_MB_YES) && hover_button(IDC_MB_NO) &&
        hover_button(IDC_MB_RETRY)))
    return;
  image_button(IDC_MB_INSTALL_ONLY, IDB_INSTALL_NORMAL, IDB_INSTALL_HOVER, IDB_INSTALL_PRESSED,
               IDB_INSTALL_DISABLED);
  if (kind_ == 4)
    image_button(IDC_MB_NEW_INSTALL, IDB_RENEW_ALL_NORMAL, IDB_RENEW_ALL_HOVER, IDB_RENEW_ALL_PRESSED,
                 IDB_RENEW_ALL_NORMAL);
  else
    image_button(IDC_MB_NEW_INSTALL, IDB_RENEW_NORMAL, IDB_RENEW_HOVER, IDB_RENEW_PRESSED, IDB_RENEW_DISABLED);
  if (!(hover_button(IDC_MB_PATCH) && hover_button(IDC_MB_UPDATE))) return;

  link_ = new CHyperLink;
  link_->Create(this, IDC_MB_LINK, "[FAQ: 자세한 업그레이드 방법 바로 가기]");
  const wxCursor hand = LoadSkinCursor(IDC_SKIN_HAND);
  link_->SetLinkCursor(&hand);

  question_ = new CStaticEx;
  question_->Create(this, IDC_MB_QUESTION);
  question_->SetText("메모리 최적화 진행에 동의하십니까?");
  question_->SetTextColor(kTextGrey);
  question_->SetAlign(kAlignCenter);
  question_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    question_->SetBackgroundBitmap(Paper());
    e.Skip();
  });
}

void CDlgVELORMessageBox::UseLayoutFaces() {
  const auto& b = layout_.button_bitmaps;
  if (b[0] != 0)
    for (const int id : {IDC_MB_OK, IDC_MB_YES, IDC_MB_NO, IDC_MB_RETRY})
      if (auto* button = dynamic_cast<CHoverButton*>(FindWindow(id)))
        button->LoadBitmapIds(b[0], b[2], b[1] != 0 ? b[1] : b[0], b[0]);
  const auto& g = layout_.guide_bitmaps;
  if (g[0] != 0)
    if (auto* guide = dynamic_cast<CButtonEx*>(FindWindow(IDC_MB_GUIDE)))
      guide->SetBitmaps(g[0], g[1] != 0 ? g[1] : g[0], g[2] != 0 ? g[2] : g[0], g[0]);
}

namespace {
// The picture a program named for the box, else (none named, or not in the
// skin) the kit's own.
wxBitmap OwnOrKitPicture(int own, int kit) {
  if (own != 0) {
    const wxBitmap b = LoadSkinBitmap(own);
    if (b.IsOk()) return b;
  }
  return LoadSkinBitmap(kit);
}
}  // namespace

int CDlgVELORMessageBox::Paper() const {
  return layout_.background_bitmap != 0 ? layout_.background_bitmap : IDB_BACKGROUND;
}

void CDlgVELORMessageBox::DrawFrame(wxDC& dc) {
  const wxSize size = GetClientSize();
  // Straight onto the paint's own buffer: a picture composed first and
  // copied over was one more pass over every pixel of the box.
  const wxBitmap bg = LoadSkinBitmap(Paper());
  dc.DrawBitmap(ScaleNearest(bg, size.x, size.y), 0, 0);
  if (layout_.picture_bitmap) {
    dc.DrawBitmap(LoadSkinBitmap(layout_.picture_bitmap), layout_.picture_pos);
    if (picture_ == 1) {
      LogFont lf;
      lf.lfFaceName = resource_font_.GetFamilyName();
      lf.lfWeight = 700;
      lf.lfHeight = PointsToHeight(11);
      dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
      dc.SetFont(MakeFont(lf));
      dc.SetTextForeground(wxColour(0x55, 0x55, 0x55));
      dc.DrawLabel(wxString::FromUTF8("연결방법"), wxRect(63, 100, 300, 20), wxALIGN_CENTER_VERTICAL);
      lf.lfHeight = PointsToHeight(8);
      dc.SetFont(MakeFont(lf));
      dc.SetTextForeground(wxColour(0x92, 0x92, 0x92));
      dc.DrawLabel(wxString::FromUTF8("1. 이동식 디스크(PC와 카드리더기 연결)"), wxRect(63, 120, 300, 20),
                   wxALIGN_CENTER_VERTICAL);
    }
  }
  // The frame over the picture: a picture at the top edge keeps the line.
  std::array<wxBitmap, 8> frame;
  for (int i = 0; i < 8; ++i) {
    frame[static_cast<size_t>(i)] = OwnOrKitPicture(layout_.frame_bitmaps[static_cast<size_t>(i)], IDB_FRAME_TL + i);
  }
  PaintFramePieces(dc, frame, size);
  dc.DrawBitmap(OwnOrKitPicture(layout_.logo_bitmap, IDB_LOGO), 13, 13);
}

void CDlgVELORMessageBox::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  DrawFrame(dc);
}

void CDlgVELORMessageBox::OnCommand(wxCommandEvent& e) {
  int result = -1;
  switch (e.GetId()) {
    case IDC_MB_OK:
    case IDC_MB_YES: result = kMbResultOk; break;
    case IDC_MB_NO: result = kMbResultNo; break;
    case IDC_MB_RETRY: result = kMbResultRetry; break;
    case IDC_MB_INSTALL_ONLY: result = kMbResultInstallOnly; break;
    case IDC_MB_NEW_INSTALL: result = kMbResultNewInstall; break;
    case IDC_MB_PATCH: result = kMbResultPatch; break;
    case IDC_MB_UPDATE: result = kMbResultUpdate; break;
    case IDC_MB_GUIDE: {
      OpenWebUrlOrReport(MessageBoxWebHost() + kGuidePage);
      return;  // the box stays open
    }
    default: e.Skip(); return;
  }
  result_ = result;
  if (IsModal()) EndModal(wxID_OK);
}

void CDlgVELORMessageBox::ClickForTesting(int id) {
  wxCommandEvent e(wxEVT_BUTTON, id);
  e.SetEventObject(FindWindow(id));
  ProcessWindowEvent(e);
}

int CDlgVELORMessageBox::Run() {
  const ToolTipsHidden under_the_box(this);
  // The workflow's popup is hidden by the box's own rule.
  IMessageBoxWorkflow* wf = Workflow();
  const WaitsHiddenUnderBox waits(this, wf ? wf->WaitPopup() : nullptr);
  Raise();
  ShowModal();
  if (result_ < 0) result_ = ClosedBoxAnswer(kind_);
  return result_;
}

int RunMessageBox(int kind, const std::string& text, int picture, wxWindow* owner) {
  if (!IsValidKind(kind)) kind = kMbOk;
  if (!IsValidPicture(picture)) picture = 0;
  if (owner == nullptr && wxTheApp) owner = wxTheApp->GetTopWindow();
  // The wait popup is hidden while the box is open: it owns nothing.
  if (dynamic_cast<CSplashScreenEx*>(owner)) owner = owner->GetParent();
  if (owner && owner->IsBeingDeleted()) owner = nullptr;
  int result;
  {
    CDlgVELORMessageBox box(text, kind, picture, owner);
    result = box.Run();
  }
  // The box is gone: the upgrade page repaints its progress again.
  if (IMessageBoxWorkflow* wf = Workflow())
    if (wf->UpgradeStep() == kStepUpgrade) wf->StartUpgradePageTimer(kUpgradePageRepaintTimer, kUpgradePageRepaintMs);
  return result;
}

// ---------------------------------------------------------------------------

namespace {
// The owner of a question from a worker, if it still exists.
wxWindow* LiveWindow(void* owner) {
  if (owner == nullptr) return nullptr;
  std::vector<wxWindow*> todo(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
  while (!todo.empty()) {
    wxWindow* w = todo.back();
    todo.pop_back();
    if (w == owner) return w;
    for (wxWindow* c : w->GetChildren()) todo.push_back(c);
  }
  return nullptr;
}

}  // namespace

MessageBoxRelay::Ui WxMessageBoxUi(WindowBoxShow show) {
  MessageBoxRelay::Ui ui;
  ui.on_ui_thread = [] { return wxIsMainThread(); };
  ui.post = [](std::function<void()> job) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (app == nullptr) return false;
    app->CallAfter(std::move(job));
    return true;
  };
  ui.show = [show = std::move(show)](int kind, const std::string& text, int picture, void* owner) {
    return show(kind, text, picture, LiveWindow(owner));
  };
  return ui;
}

CMessageBoxHost::CMessageBoxHost() : MessageBoxRelay(WxMessageBoxUi(&RunMessageBox)) {}

}  // namespace velor::ui
