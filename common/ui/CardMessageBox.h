// The suite message box as the dashcam manager and the contents manager show
// it: a borderless rounded box over a bitmap frame, the message in a grey
// static (or a guide picture in its place), and picture buttons whose set,
// places and close-button answer depend on the kind. The geometry and the
// pictures are a table (CardBoxTable) so that each program keeps its own
// constants; the layout is a pure function with the text measurer injected.
//
// Results: 예 and 확인 0, 아니오 1, 재시도 2, the invisible "start over" area 4,
// the close button per kind. Only the buttons end the box: every key-down and
// Alt+F4 is swallowed, the window manager's close is refused.
#pragma once

#include <wx/dialog.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/service/MessageBox.h"
#include "common/ui/VelorMessageBox.h"
#include "common/ui/WindowDrag.h"

namespace velor::ui {

class CStaticEx;

namespace cardbox {

enum Control : int {
  IDC_YES = 1044, IDC_NO = 1007, IDC_RETRY = 1045, IDC_OK = 1046, IDC_START_OVER = 1056,
  IDC_CLOSE = 1003, IDC_GUIDE = 1047, IDC_TEXT = 1053,
};

// One picture button of the box: its tooltip and its normal, hover, pressed
// and disabled pictures (0: none; a button without pictures draws nothing).
struct Button {
  int id = 0;
  const char* tooltip = "";
  std::array<int, 4> bitmaps{};
};

// A bottom button of a kind: x = W / divisor + offset, y = H - from_bottom.
struct Bottom {
  int id = 0;
  int divisor = 2;
  int offset = 0;
  int width = 86;
  int from_bottom = 48;
};

struct Kind {
  std::vector<Bottom> buttons;
  wxSize picture_size{417, 212};  // the box's size with a guide picture
  int close_result = 0;
  // Pictures that replace a button's for this kind.
  std::vector<Button> own_looks;
};

struct CardBoxTable {
  std::vector<Button> buttons;
  std::vector<Kind> kinds;  // by kind number
  Kind other;               // kinds beyond the table (and below 0)
  // Guide pictures by number 1..; 0 where the program has no such picture:
  // the box then paints no frame at all, as with any missing picture.
  std::vector<int> pictures;
  std::array<int, 8> frame{341, 342, 343, 344, 345, 346, 347, 348};
  int background = 333;
  int title = 349;
  int left_edge = 16, right_edge = 15;
  wxPoint title_pos{13, 0};
  wxPoint picture_pos{16, 39};
  int guide_picture = 1;  // the picture that brings the guide button
  wxRect guide_rect{288, 91, 103, 16};
  int close_right = 38;  // the close button at (W - close_right, 0)
  wxSize close_size{23, 32};
  int bottom_height = 27;
  int text_top = 54;
  int pad_width = 32, pad_height = 117;
  int min_width = 300, min_height = 135;
  int line_height = 12;
  int drag_band = 41;
  int corner = 9;
  wxColour text_colour{109, 109, 109};
  const char* title_text = "안내";
  const char* guide_page = "/_Menu/Customer/pop_cardreader2_1.asp?page_width=650&page_height=800";
  // Where a test or another program draws its pictures from; null: the skin.
  wxBitmap (*load)(int id) = nullptr;

  const Kind& KindOf(int kind) const;
  int PictureBitmap(int picture) const;  // 0: none (or missing)
  // The pictures of a button for a kind (its own looks where the kind has
  // them).
  std::array<int, 4> LooksOf(int id, int kind) const;
  int ResultOf(int id, int kind) const;  // -1: the button does not end the box
};

// The dashcam manager's box: its resources hold guide pictures 1, 3, 4 and 7
// only.
const CardBoxTable& CamwardenBoxTable();
// The contents manager's box: the same design with every guide picture.
const CardBoxTable& StockroomBoxTable();

// The widest line: the one with the most characters (a CR before the LF
// counts), the first on a tie; returned with its CR.
std::string WidestLine(const std::string& text);
// Line feeds + 1.
int LineCount(const std::string& text);

// The box's geometry; `line_width` measures a line in the box's font.
MessageBoxLayout LayoutCardBox(const CardBoxTable& table, int kind, int picture, const std::string& text,
                               const LineWidth& line_width);

class CDlgVELORMessageBox : public wxDialog {
 public:
  static constexpr size_t kMaxTextBytes = 519;

  CDlgVELORMessageBox(const CardBoxTable& table, const std::string& text, int kind, int picture, wxWindow* parent);
  ~CDlgVELORMessageBox() override;

  int Run();  // modal; the result of the button pressed
  int result() const { return result_; }
  const MessageBoxLayout& layout() const { return layout_; }
  // Whether the last paint drew the frame (false when a picture is missing).
  bool FramePainted() const { return frame_painted_; }
  int SwallowedKeys() const { return swallowed_keys_; }
  void ClickForTesting(int id);

 private:
  void OnPaint(wxPaintEvent&);
  void OnCommand(wxCommandEvent& e);
  wxBitmap Load(int id) const;

  const CardBoxTable& table_;
  std::string text_;
  int kind_, picture_;
  int result_ = -1;
  int swallowed_keys_ = 0;
  bool frame_painted_ = false;
  MessageBoxLayout layout_;
  CaptionDrag drag_;
  CStaticEx* text_ctrl_ = nullptr;
};

// Shows the box on the UI thread (the owner may be null).
int RunCardBox(const CardBoxTable& table, int kind, const std::string& text, int picture, wxWindow* owner);

// ShowMessageBox through this box for every thread, while it lives.
class CCardBoxHost : public MessageBoxRelay {
 public:
  explicit CCardBoxHost(const CardBoxTable& table);
};

}  // namespace cardbox
}  // namespace velor::ui
