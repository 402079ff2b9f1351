/*
 * Paints the launcher window from bitmaps that Load fetches once and from public fields that the
 * owner writes between paints. Paint works back to front: the title bar, the panel selected by
 * logged_in, then the texts on top. On the member panel the picture step runs before the text
 * step, because it may rewrite the two device texts that the text step draws. Load has to succeed
 * before the first Paint, which draws the bitmaps without testing them.
 */
#include "launcher/FrameSkin.h"

#include <wx/image.h>

#include <filesystem>

#include "common/service/ParserRecords.h"
#include "common/ui/Skin.h"

namespace velor::launcher {
namespace {

// Passed to ChooseDevicePicture as its file test. The error_code overload reports a missing or
// unreadable path as false instead of throwing in the middle of a paint.
bool IsSkinFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

void DrawLabel(wxDC& dc, const std::string& text, const wxRect& rect, const wxColour& colour, int flags) {
  const wxColour before = dc.GetTextForeground();
  dc.SetTextForeground(colour);
  dc.DrawLabel(wxString::FromUTF8(text), rect, flags);
  dc.SetTextForeground(before);
}

}  // namespace

int CFrameSkin::Load() {
  struct {
    wxBitmap* slot;
    int id;
  } pictures[] = {{&background_, 301}, {&title_, 324}, {&login_panel_, 336},
                  {&id_field_, 337},   {&password_field_, 338}, {&member_panel_, 339}};
  for (auto& p : pictures) {
    *p.slot = ui::LoadSkinBitmap(p.id);
    // The first picture that fails ends the loop, so the slots after it stay unfilled and the font
    // is not loaded.
    if (!p.slot->IsOk()) return 0;
  }
  font_.LoadFromResource();
  return 1;
}

wxFont CFrameSkin::CaptionFont(int points, int weight) const {
  ui::LogFont lf;
  lf.lfHeight = ui::PointsToHeight(points);
  lf.lfWeight = weight;
  lf.lfFaceName = "나눔고딕";
  return ui::MakeFont(lf);
}

void CFrameSkin::SetUserName(const std::string& name) {
  user_name_ = name;
  greeting_ = "님 반갑습니다";
}

void CFrameSkin::Paint(wxDC& dc) {
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.DrawBitmap(title_, 0, 0);
  dc.SetFont(CaptionFont(9, 400));
  DrawLabel(dc, "벨로르 매니저_New " + version_text, wxRect(10, 12, 300, 12), wxColour(255, 223, 223),
            wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
  if (logged_in == 1) {
    dc.DrawBitmap(member_panel_, 0, 34);
    DrawDevicePicture(dc);
    DrawDeviceText(dc);
  } else {
    dc.DrawBitmap(login_panel_, 0, 34);
    dc.DrawBitmap(id_field_, 30, 59);
    dc.DrawBitmap(password_field_, 30, 98);
  }
  dc.SetFont(CaptionFont(10, 700));
  // Tested apart from logged_in, so the owner has to change both together; otherwise the check-box
  // labels are drawn over the member panel.
  if (greeting_flag) {
    // The name is cut at the edge of its box.
    dc.SetClippingRegion(wxRect(155, 62, 40, 20));
    DrawLabel(dc, user_name_, wxRect(155, 62, 40, 20), *wxWHITE, wxALIGN_LEFT | wxALIGN_TOP);
    dc.DestroyClippingRegion();
    DrawLabel(dc, greeting_, wxRect(200, 62, 100, 20), *wxWHITE, wxALIGN_LEFT | wxALIGN_TOP);
  } else {
    const wxColour label(126, 27, 27);
    DrawLabel(dc, "아이디 저장", wxRect(48, 166, 80, 20), label, wxALIGN_LEFT | wxALIGN_TOP);
    DrawLabel(dc, "비밀번호 저장", wxRect(153, 166, 100, 20), label, wxALIGN_LEFT | wxALIGN_TOP);
    DrawLabel(dc, "실행시 자동로그인", wxRect(268, 166, 140, 20), label, wxALIGN_LEFT | wxALIGN_TOP);
  }
}

void CFrameSkin::DrawDevicePicture(wxDC& dc) {
  const DevicePicture choice =
      ChooseDevicePicture(logged_in == 1, current_device, member_device_count, program_folder, &IsSkinFile);
  wxImage image;
  if (choice.resource) {
    const wxBitmap bmp = ui::LoadSkinBitmap(choice.resource);
    if (bmp.IsOk()) image = bmp.ConvertToImage();
  } else if (!choice.file.empty()) {
    image = ui::LoadPictureFile(choice.file, wxBITMAP_TYPE_BMP);
  }
  // The texts are stored in the fields, not just drawn, so they stay for later paints until
  // something overwrites them.
  if (choice.replace_texts && current_device) {
    device_name_text = current_device->TerminalName;
    device_code_text = current_device->ProductCode;
  }
  // Whatever its own size, the picture fills x 20 to 139 and so ends before the texts at x 155.
  // Without an image the panel shows through.
  if (image.IsOk()) dc.DrawBitmap(wxBitmap(image.Scale(120, 90, wxIMAGE_QUALITY_HIGH)), 20, 50);
}

void CFrameSkin::DrawDeviceText(wxDC& dc) {
  const wxFont before = dc.GetFont();
  dc.SetFont(CaptionFont(11, 400));
  DrawLabel(dc, device_name_text, wxRect(155, 87, 200, 20), *wxWHITE, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
  dc.SetFont(CaptionFont(8, 400));
  DrawLabel(dc, device_code_text, wxRect(155, 118, 200, 20), *wxWHITE, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
  dc.SetFont(before);
}

}  // namespace velor::launcher
