/*
 * Runs a modal countdown notice: Show stores the count and blocks in ShowModal, whose event loop
 * delivers the ticks on which OnTimer lowers that count and, with auto-close, ends the loop.
 */
#include "selfupgrade/DelayMessageBox.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "selfupgrade/SwaplingCore.h"

namespace velor::selfupgrade {

CDelayMessageBox2::CDelayMessageBox2(wxWindow* owner)
    : wxDialog(owner, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      timer_(this, kTimerId) {
  Bind(wxEVT_TIMER, &CDelayMessageBox2::OnTimer, this, kTimerId);
}

int CDelayMessageBox2::Show(const std::string& text, int seconds, bool auto_close) {
  seconds_left_ = seconds;
  auto_close_ = auto_close;
  SetTitle(wxString::FromUTF8(FormatCaption(seconds_left_)));
  // The system box breaks lines at CR LF; wx at LF alone.
  wxString body = wxString::FromUTF8(text);
  body.Replace("\r\n", "\n");

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, wxID_ANY, body), 0, wxALL, 20);
  auto* ok = new wxButton(this, wxID_OK, wxString::FromUTF8("확인"));
  sizer->Add(ok, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  SetSizerAndFit(sizer);
  SetMinSize(wxSize(260, -1));
  Fit();
  CentreOnScreen();
  ok->SetFocus();
  SetAffirmativeId(wxID_OK);
  // Esc and the close box thus also return wxID_OK.
  SetEscapeId(wxID_OK);

  timer_.Start(1000);
  const int result = ShowModal();
  timer_.Stop();
  return result;
}

void CDelayMessageBox2::OnTimer(wxTimerEvent& event) {
  if (event.GetId() != kTimerId) return;
  if (seconds_left_ > 0) {
    --seconds_left_;
    SetTitle(wxString::FromUTF8(FormatCaption(seconds_left_)));
  }
  // With 5, the fifth tick gets here; with 0, the first does, a second after opening. A negative
  // count never does, leaving the box to the user.
  if (seconds_left_ == 0) {
    timer_.Stop();
    // Deferred until this handler has returned; OK may have ended the loop by then, hence the
    // IsModal check.
    if (auto_close_) CallAfter([this] {
        if (IsModal()) EndModal(wxID_OK);
      });
  }
}

void ShowCountdownBox() {
  auto* box = new CDelayMessageBox2(nullptr);
  box->Show(kCountdownText, kCountdownSeconds, true);
  box->Destroy();
}

}  // namespace velor::selfupgrade
