// The suite message box: CDlgVELORMessageBox, the skinned modal box with its
// kinds (button sets), pictures and results, and the host that makes it the
// answer of ShowMessageBox (common/service/MessageBox.h) for every thread.
//
// Usage: the program creates one CMessageBoxHost on the UI thread at start-up
// (it installs itself); from then on ShowMessageBox(kind, text, picture,
// owner) shows the box. On the UI thread it runs modally at once; a worker
// hands the question to the UI thread and waits for the answer, while the UI
// thread goes on handling events. Only the buttons end the box: Enter, Escape
// and the window manager's close do nothing.
//
// The box stops the upgrade page's progress timer while it is open during the
// upgrade step and hides the dialog manager's wait popup; it reaches them
// through IMessageBoxWorkflow, which the workflow installs.
#pragma once

#include <wx/dialog.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/service/MessageBox.h"
#include "common/ui/ResourceFont.h"
#include "common/ui/WindowDrag.h"

namespace velor::ui {

class CSplashScreenEx;
class CStaticEx;
class CHyperLink;

// Control ids of the box.
enum MessageBoxControl : int {
  IDC_MB_OK = 1046, IDC_MB_YES = 1044, IDC_MB_NO = 1007, IDC_MB_RETRY = 1045,
  IDC_MB_INSTALL_ONLY = 1058, IDC_MB_NEW_INSTALL = 1056, IDC_MB_PATCH = 1078, IDC_MB_UPDATE = 1086,
  IDC_MB_GUIDE = 1047, IDC_MB_TEXT = 1053, IDC_MB_LINK = 1087, IDC_MB_QUESTION = 1088,
};

// Timer ids of the upgrade page.
enum : int { kUpgradePageStopTimer = 11029, kUpgradePageRepaintTimer = 11028, kUpgradePageRepaintMs = 3000 };

// What the box needs of the workflow (the dialog manager, the user
// information and the upgrade page).
class IMessageBoxWorkflow {
 public:
  virtual ~IMessageBoxWorkflow() = default;
  virtual CSplashScreenEx* WaitPopup() = 0;  // null when there is none
  virtual int32_t UpgradeStep() = 0;         // the user information's step
  // WM_TIMER with the id to the upgrade page.
  virtual void SendUpgradePageTimer(int timer_id) = 0;
  // Starts the upgrade page's timer with the id and period.
  virtual void StartUpgradePageTimer(int timer_id, int period_ms) = 0;
};
void SetMessageBoxWorkflow(IMessageBoxWorkflow* workflow);  // not owned; null removes

// The web host the guide and FAQ pages open on ("https://host[:port]").
void SetMessageBoxWebHost(const std::string& base);
std::string MessageBoxWebHost();

// The box's geometry for a kind, a picture and the measured text.
struct MessageBoxLayout {
  wxSize box;
  wxRect text;
  bool text_shown = true;
  wxPoint picture_pos;
  int picture_bitmap = 0;  // 0: none
  // The paper stretched over the box and under its text. 0: the kit's own.
  // A program whose skin gives the kit's id another picture names its own
  // paper here, or that picture would be stretched through the text.
  int background_bitmap = 0;
  // The frame's pictures (corners top left, top right, bottom left, bottom
  // right, then edges top, bottom, left, right) and the logo; 0: the kit's
  // own. As with the paper, a program whose skin gives the kit's ids other
  // pictures names its own here.
  std::array<int, 8> frame_bitmaps{};
  int logo_bitmap = 0;
  // The faces of the four captioned buttons (normal, hover, pressed) and of
  // the connection-help button (normal, hover, pressed); 0: the kit's own.
  std::array<int, 3> button_bitmaps{};
  std::array<int, 3> guide_bitmaps{};
  std::vector<std::pair<int, wxRect>> controls;  // shown controls, by id

  wxRect Rect(int id) const;  // empty when the control is not shown
};

// 12 pixels per line: line feeds + 1.
int MessageTextHeight(const std::string& text);
// The widest text the box shows (longer lines wrap) and its tallest text.
constexpr int kMaxMessageTextWidth = 560;
constexpr int kMaxMessageTextHeight = 600;
// Between the text and each side of the box: the frame is 4 pixels wide, and
// a line that ran up to it would look cut.
constexpr int kMessageTextSideMargin = 16;
MessageBoxLayout LayoutMessageBox(int kind, int picture, int text_height, int widest_line_px);
bool IsValidKind(int kind);
// A program whose box has its own geometry (the launcher's kinds 0 to 2)
// installs its rule: the layout from the kind, the picture, the text and the
// pixel width of a line in the box's font (a line wider than any box can
// show is measured only that far). Null restores the kit's.
using LineWidth = std::function<int(const std::string& line)>;
using MessageBoxLayoutRule = MessageBoxLayout (*)(int kind, int picture, const std::string& text,
                                                  const LineWidth& line_width);
void SetMessageBoxLayoutRule(MessageBoxLayoutRule rule);
bool IsValidPicture(int picture);
// The caption of a button for a kind.
std::string ButtonCaption(int id, int kind);

class CDlgVELORMessageBox : public wxDialog {
 public:
  static constexpr size_t kMaxTextUnits = 519;

  CDlgVELORMessageBox(const std::string& text, int kind, int picture, wxWindow* owner);
  ~CDlgVELORMessageBox() override;

  // Runs the box modally; the result stored by the button pressed.
  int Run();

  int result() const { return result_; }
  const MessageBoxLayout& layout() const { return layout_; }
  const std::string& text() const { return text_; }
  int SwallowedKeys() const { return swallowed_keys_; }
  // Clicks a button as the user would (a command from the control).
  void ClickForTesting(int id);

 private:
  void OnInit();
  void CreateControls();
  void OnPaint(wxPaintEvent&);
  void DrawFrame(wxDC& dc);
  int Paper() const;
  void OnCommand(wxCommandEvent& e);
  int MeasureWidestLine();
  // The height of the text's rows at `width`, counted only until it passes
  // `limit`.
  int WrappedTextHeight(int width, int limit);
  void FitTextHeight();
  // The button faces the layout names in place of the kit's.
  void UseLayoutFaces();

  std::string text_;
  int kind_, picture_;
  int result_ = -1;
  int swallowed_keys_ = 0;
  MessageBoxLayout layout_;
  CResourceFont resource_font_;
  CaptionDrag drag_;
  CStaticEx* text_ctrl_ = nullptr;
  CStaticEx* question_ = nullptr;
  CHyperLink* link_ = nullptr;
};

// Shows the box on the UI thread; the same as ShowMessageBox with the host.
int RunMessageBox(int kind, const std::string& text, int picture, wxWindow* owner);

// The relay's three functions on the wx UI thread, showing boxes with `show`
// (the owner is null when the window asked for is gone).
using WindowBoxShow = std::function<int(int kind, const std::string& text, int picture, wxWindow* owner)>;
MessageBoxRelay::Ui WxMessageBoxUi(WindowBoxShow show);

// The relay of ShowMessageBox onto the wx UI thread.
class CMessageBoxHost : public MessageBoxRelay {
 public:
  CMessageBoxHost();   // installs itself
  ~CMessageBoxHost() override = default;  // removes itself; waiting workers get the closed-box answer
};

}  // namespace velor::ui
