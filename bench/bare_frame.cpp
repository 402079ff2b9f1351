// The reference for Startdeck's start-up bench: the least a wx program does
// to put a window on the screen (one frame with one button), linked the way
// the suite's programs are.
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/wx.h>

namespace {

class BareApp : public wxApp {
 public:
  bool OnInit() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bare", wxDefaultPosition, wxSize(400, 300));
    new wxButton(frame, wxID_OK, "OK");
    frame->Show();
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP(BareApp);
