#include "datamanager/ui/FileProgressDlg.h"

#include <wx/dcbuffer.h>
#include <wx/gauge.h>
#include <wx/graphics.h>

#include "common/platform/text.h"
#include "common/ui/WxMessageTarget.h"
#include "datamanager/engine/ShellItemUtil.h"
#include "datamanager/frame/MessageBoxTable.h"
#include "datamanager/ui/DatadeckMessageBox.h"
#include "datamanager/ui/Controls.h"
#include "datamanager/ui/DatadeckSkin.h"
#include "datamanager/ui/DragDrop.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

using platform::LRESULT;
using platform::Message;

namespace {
constexpr int kWidth = 384, kHeight = 271;
constexpr int kBarScale = 10000;
}  // namespace

CVELOR_FileProgressDlg::CVELOR_FileProgressDlg(wxWindow* parent, CVELOR_FileManager* fm)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("파일 복사"), wxDefaultPosition, wxSize(kWidth, kHeight),
               wxBORDER_NONE | wxFRAME_SHAPED),
      fm_(fm) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CVELOR_FileProgressDlg::OnPaint, this);
  Bind(wxEVT_BUTTON, &CVELOR_FileProgressDlg::OnButton, this);
  Bind(wxEVT_CLOSE_WINDOW, &CVELOR_FileProgressDlg::OnClose, this);
  Bind(wxEVT_LEFT_DOWN, &CVELOR_FileProgressDlg::OnMouse, this);
  Bind(wxEVT_LEFT_UP, &CVELOR_FileProgressDlg::OnMouse, this);
  Bind(wxEVT_MOTION, &CVELOR_FileProgressDlg::OnMouse, this);
  Bind(wxEVT_CHAR_HOOK, &CVELOR_FileProgressDlg::OnKey, this);
}

CVELOR_FileProgressDlg::~CVELOR_FileProgressDlg() {
  // The worker never outlives the dialog.
  worker_.reset();
}

void CVELOR_FileProgressDlg::SetTransfer(wxWindow* owner, uint32_t idlist_format, uint32_t drop_effect_format,
                                         std::string target, const ShellItemUtil* util, int mode) {
  owner_ = owner;
  idlist_format_ = idlist_format;
  drop_effect_format_ = drop_effect_format;
  target_ = std::move(target);
  private_format_ = util ? util->private_format() : 0;
  mode_ = mode;
}

std::string CVELOR_FileProgressDlg::item_text() const {
  std::lock_guard lock(text_mu_);
  return item_text_;
}

int CVELOR_FileProgressDlg::RunModal() {
  background_ = LoadDatadeckBitmap(296);
  // A borderless window's client area is the window (GTK answers a client
  // size set before the window is mapped with a 1 x 1 window).
  SetSize(kWidth, kHeight);
  CentreOnScreen();
  // Without its background picture the dialog paints a plain one: a missing
  // picture never stops a copy.
  if (!background_.IsOk()) Trace("progress: no background picture");

  wxGraphicsPath shape = wxGraphicsRenderer::GetDefaultRenderer()->CreatePath();
  shape.AddRoundedRectangle(0, 0, kWidth, kHeight, 6);
  SetShape(shape);
  file_bar_ = new wxGauge(this, IDC_PROGRESS_FILE, kBarScale, wxPoint(30, 126), wxSize(322, 14));
  total_bar_ = new wxGauge(this, IDC_PROGRESS_TOTAL, kBarScale, wxPoint(30, 157), wxSize(322, 14));
  SetBar(file_bar_, 0, 0);
  SetBar(total_bar_, 0, 0);
  cancel_ = new CHoverButton();
  cancel_->Create(this, IDC_PROGRESS_CANCEL, "");
  cancel_->LoadBitmapIds(297, 299, 298, 300);
  cancel_->SetSize(wxRect(292, 218, 73, 33));
  close_ = new CHoverButton();
  close_->Create(this, IDC_PROGRESS_CLOSE, "");
  close_->LoadBitmapIds(134, 134, 134, 134);
  close_->SetSize(wxRect(351, 10, 22, 22));

  // The clipboard is read here, on the UI thread; the worker gets the copy.
  // It is the file manager's clipboard where it has one (the program's is
  // the desktop's), so that the dialog pastes what the panes offered.
  WxClipboard desktop;
  IClipboard* clipboard = fm_ && fm_->clipboard() ? fm_->clipboard() : &desktop;
  std::shared_ptr<const DataObject> data = data_;
  if (data) clipboard = nullptr;  // a drop: nothing of the clipboard's is read or emptied
  else if (auto clip = clipboard->Open()) data = SnapshotDataObject(*clip);
  target_handle_ = velor::ui::MakeWindowTarget(this, [this](const Message& m) { return OnMessage(m); });
  TransferParams params;
  params.mode = mode_;
  params.idlist_format = idlist_format_;
  params.drop_effect_format = drop_effect_format_;
  params.private_format = private_format_;
  params.target = target_;
  Trace("progress: start mode %d target %s", mode_, target_.c_str());
  if (fm_) worker_ = std::make_unique<CopyWorker>(*fm_, data, params, target_handle_);
  const int result = fm_ ? ShowModal() : wxID_CANCEL;
  // Closed or done: the worker stops at its next step. The target is closed
  // first, so that a worker waiting for this thread is woken, then joined.
  if (worker_) worker_->Abandon();
  if (auto* t = dynamic_cast<velor::ui::WxMessageTarget*>(target_handle_.get())) t->Close();
  if (worker_) {
    worker_->Join();
    transfer_result_ = worker_->outcome().result;
    if (clipboard && worker_->outcome().empty_clipboard) clipboard->Empty();
  }
  Trace("progress: end %s", result == wxID_OK ? "ok" : "cancel");
  return result;
}

void CVELOR_FileProgressDlg::SetBar(wxGauge* bar, uint64_t pos, uint64_t range) {
  if (!bar) return;
  // 64-bit sizes on a fixed scale; a zero range shows an empty bar.
  const uint64_t clamped = std::min(pos, range);
  const int value = range == 0 ? 0 : static_cast<int>(static_cast<long double>(clamped) * kBarScale / range);
  bar->SetValue(value);
}

LRESULT CVELOR_FileProgressDlg::OnMessage(const Message& m) {
  switch (m.msg) {
    case WM_PROGRESS_STEP:
      total_pos_ += m.wParam;
      file_pos_ += m.wParam;
      SetBar(total_bar_, total_pos_, total_range_);
      SetBar(file_bar_, file_pos_, file_range_);
      return cancelled_ == 1 ? 1 : 0;
    case WM_PROGRESS_RANGE:
      file_range_ = m.wParam;
      file_pos_ = 0;
      SetBar(file_bar_, 0, file_range_);
      return 0;
    case WM_PROGRESS_RANGE2:
      total_range_ = m.wParam;
      total_pos_ = 0;
      SetBar(total_bar_, 0, total_range_);
      return 0;
    case WM_PROGRESS_ITEM_TEXT:
      if (auto* text = m.Payload<std::string>()) {
        {
          std::lock_guard lock(text_mu_);
          item_text_ = *text;
        }
        Trace("progress: item %s", text->c_str());
        Refresh(false);
      }
      return 0;
    case WM_PROGRESS_ASK:
      return m.Payload<std::string>() && ShowMessageBox(*m.Payload<std::string>(), kMbYesNo, 0, this) == 0 ? 1 : 0;
    case WM_PROGRESS_REPORT:
      if (auto* text = m.Payload<std::string>()) {
        Trace("progress: report %s", text->c_str());
        ShowMessageBox(*text, kMbOk, 0, this);
      }
      return 0;
    case WM_PROGRESS_DONE:
      if (IsModal()) EndModal(cancelled_ ? wxID_CANCEL : wxID_OK);
      return 0;
    default: return 0;
  }
}

void CVELOR_FileProgressDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  if (background_.IsOk()) {
    dc.DrawBitmap(background_, 0, 0);
  } else {
    // The picture's parts that tell what the dialog is: its title and frame.
    dc.SetPen(wxPen(wxColour(0xC8, 0xD0, 0xD8)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, kWidth, kHeight);
    dc.SetFont(DatadeckFont("굴림", -13, 700));
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(wxString::FromUTF8("파일 복사"), 16, 13);
  }
  dc.SetFont(DatadeckFont("굴림", -12));
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(*wxBLACK);
  dc.DrawText(wxString::FromUTF8(text::ShownName(item_text())), 62, 66);  // a name and its count
}

void CVELOR_FileProgressDlg::CloseNow() {
  if (worker_) worker_->Abandon();
  if (IsModal()) EndModal(wxID_CANCEL);
}

void CVELOR_FileProgressDlg::OnButton(wxCommandEvent& e) {
  if (e.GetId() == IDC_PROGRESS_CANCEL) {
    // The worker learns it from the answer to its next step.
    cancelled_ = 1;
    Trace("progress: cancel");
    return;
  }
  if (e.GetId() == IDC_PROGRESS_CLOSE) {
    Trace("progress: close");
    CloseNow();
    return;
  }
  e.Skip();
}

void CVELOR_FileProgressDlg::OnClose(wxCloseEvent&) { CloseNow(); }

void CVELOR_FileProgressDlg::OnKey(wxKeyEvent& e) {
  if (e.GetKeyCode() == WXK_ESCAPE) {
    CloseNow();
    return;
  }
  e.Skip();
}

void CVELOR_FileProgressDlg::OnMouse(wxMouseEvent& e) {
  // Any free point drags the dialog.
  const wxPoint screen = ClientToScreen(e.GetPosition());
  if (e.LeftDown()) {
    drag_from_ = screen - GetPosition();
    CaptureMouse();
  } else if (e.LeftUp()) {
    if (HasCapture()) ReleaseMouse();
    drag_from_ = wxPoint(-1, -1);
  } else if (e.Dragging() && drag_from_.x >= 0) {
    Move(screen - drag_from_);
  }
}

void RunPasteWithProgress(wxWindow* owner, CVELOR_FileManager* fm, const ClipboardFormats& formats,
                          const std::string& target, const ShellItemUtil* util, int mode) {
  CVELOR_FileProgressDlg dlg(owner ? wxGetTopLevelParent(owner) : nullptr, fm);
  dlg.SetTransfer(owner, formats.idlist, formats.drop_effect, target, util, mode);
  dlg.RunModal();
}

}  // namespace velor::datadeck
