// The device strip of the device choice dialog: the kit's scrolling strip
// with one picture button per member device, 200 to a page, rows of 134
// pixels. A button's id is 11024 + the device's position in the member's
// list (the service's order), and a click marks it and posts that position
// to the main window as WM_DEVICE_CHOSEN.
//
// Pictures come from ProductImages/<Name>_L.bmp in the program folder, or
// the fall-back NOIMAGE_L.bmp; each page build loads them again, every file
// once per page.
#pragma once

#include <wx/bitmap.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ui/ButtonEx.h"
#include "common/ui/ScrollDeviceView.h"

namespace velor::launcher {

constexpr int kDeviceItemFirstId = 11024;
constexpr int kDeviceItemLastId = 14023;
constexpr int kDeviceRowHeight = 134;
constexpr int kDeviceItemHeight = 112;
constexpr int kDeviceStripWidth = 330, kDeviceStripHeight = 450;

// "%s\r\n(등록일 : %s)\r\n\r\n%s" with the terminal name, the registration
// date and the product code.
std::string DeviceCaption(const _NAVILIST& device);

class CScrollDeviceView : public ui::CScrollDeviceView {
 public:
  CScrollDeviceView();
  ~CScrollDeviceView() override;
  // The view at (0, 0), 330 x 450 in the control, with page 0 built.
  bool Create(wxWindow* parent);

  // Replaces the shown buttons by those of the page.
  void BuildItems(int32_t page);
  void DeleteItems();
  void ClearImageCache();
  wxBitmap LoadFallbackPicture() const;
  wxBitmap GetCachedPicture(const std::string& path);

  // Read and written by the dialog.
  int32_t item_count = 0;
  int32_t last_page = 0;
  int32_t current_page = 0;
  // The main window's chosen device when the dialog opened: its button is
  // marked when its page is built.
  std::optional<int32_t> selected_index;

  const std::vector<ui::CButtonEx*>& Buttons() const { return buttons_; }
  // How many picture files the current page has loaded.
  size_t CachedPictureCount() const { return cache_.size(); }

  void LayoutItems() override { BuildItems(current_page); }

 protected:
  void DrawRows(wxDC& dc) override;
  void OnRowCommand(int index) override;

 private:
  struct CachedPicture {
    std::string path;
    wxBitmap picture;  // empty when the file did not load
  };
  std::vector<CachedPicture> cache_;
  wxBitmap fallback_;
  std::vector<ui::CButtonEx*> buttons_;  // the page's, destroyed with it
};

// The static control the dialog places; it holds the view.
class CScrollDeviceCtrl : public wxWindow {
 public:
  CScrollDeviceCtrl(wxWindow* parent, int id, const wxRect& rect, std::optional<int32_t> selected_index);
  CScrollDeviceView& View() { return *view_; }

 private:
  CScrollDeviceView* view_ = nullptr;
};

}  // namespace velor::launcher
