/*
 * Shows the member's devices as a scrolling strip of buttons, each with a picture and a caption,
 * one page at a time. The control creates the view, whose Create sizes the scroll area and calls
 * BuildItems; that reads the list held by the launcher context and replaces the buttons. A click
 * marks its row and posts the device's position to the main window. Positions count in the whole
 * list and not within the page, so that the strip and the receiver of the message mean the same
 * device.
 */
#include "launcher/DeviceStrip.h"

#include <wx/image.h>
#include <wx/log.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "common/platform/text.h"
#include "common/service/VelorParser.h"
#include "common/ui/Skin.h"
#include "launcher/DeviceSearch.h"
#include "launcher/DeviceSearchController.h"
#include "launcher/LauncherContext.h"
#include "launcher/LauncherSkin.h"
#include "launcher/WindowRules.h"

namespace velor::launcher {
namespace {

ui::DeviceStripStyle LauncherStripStyle() {
  ui::DeviceStripStyle s;
  s.view_rect = wxRect(0, 0, kDeviceStripWidth, kDeviceStripHeight);
  s.view_id = wxID_ANY;
  // The same 20 is taken off in Create's scroll area and in the item width in BuildItems; change
  // all three together.
  s.content_width = kDeviceStripWidth - 20;
  s.row_height = kDeviceRowHeight;
  s.first_id = kDeviceItemFirstId;
  // Both ids belong to the range, hence the 1 added.
  s.max_rows = kDeviceItemLastId - kDeviceItemFirstId + 1;
  s.background = *wxWHITE;
  s.separator = wxColour(230, 230, 230);
  s.separator_left = 0;
  s.separator_right = 340;
  s.separator_at_top = false;  // lines between the rows
  return s;
}

// Points into the parser's own list and is no copy, so it must not be kept beyond the use at hand.
// Null means no context or no parser, and callers treat that like an empty list.
const RecordList<_NAVILIST>* MemberDevices() {
  CLauncherContext* context = CLauncherContext::GetInstance();
  return context && context->parser ? &context->parser->NaviList : nullptr;
}

std::string ProgramFolder() {
  CLauncherContext* context = CLauncherContext::GetInstance();
  std::string folder = context ? context->program_folder.string() : std::string();
  // File names are appended directly, so "/opt/app" must become "/opt/app/"; an empty folder stays
  // empty.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

bool IsFile(const std::string& path) {
  // With the error code the check answers false for an unreadable path where it would otherwise
  // throw.
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

wxBitmap LoadPictureFile(const std::string& path) {
  const wxImage image = ui::LoadPictureFile(path);  // a broken picture is an empty one
  return image.IsOk() ? wxBitmap(image) : wxNullBitmap;
}

}  // namespace

// The text is UTF-8, and BuildItems converts it for the label. An empty line sets the product code
// apart from the date.
std::string DeviceCaption(const _NAVILIST& device) {
  return device.TerminalName + "\r\n(등록일 : " + device.RegDate + ")\r\n\r\n" + device.ProductCode;
}

// ---------------------------------------------------------------------------

CScrollDeviceView::CScrollDeviceView() : ui::CScrollDeviceView(LauncherStripStyle()) {}

CScrollDeviceView::~CScrollDeviceView() { ClearImageCache(); }

bool CScrollDeviceView::Create(wxWindow* parent) {
  if (!ui::CScrollDeviceView::Create(parent, Style().view_rect, Style().view_id)) return false;
  RemoveScrollStyle(wxHSCROLL);
  TakeFocusOnHover();
  const RecordList<_NAVILIST>* list = MemberDevices();
  const int count = list ? static_cast<int>(list->size()) : 0;
  // The height covers at most one page: 3 devices give 3 rows, 450 give 200.
  SetScrollArea(wxSize(kDeviceStripWidth - 0 - 20, std::min(count, kDevicesPerPage) * kDeviceRowHeight));
  BuildItems(current_page);
  return true;
}

void CScrollDeviceView::DeleteItems() {
  // Destroy is the wxWidgets way to end a child window, and it also detaches it from its parent.
  // The vector holds bare pointers, so it is emptied right after.
  for (ui::CButtonEx* b : buttons_) b->Destroy();
  buttons_.clear();
}

void CScrollDeviceView::ClearImageCache() { cache_.clear(); }

wxBitmap CScrollDeviceView::LoadFallbackPicture() const { return LoadPictureFile(FallbackPictureFile(ProgramFolder())); }

wxBitmap CScrollDeviceView::GetCachedPicture(const std::string& path) {
  for (const CachedPicture& c : cache_)
    if (text::EqualsNoCase(c.path, path)) return c.picture;
  // A failed load is cached as well, so a broken file is read once per build and not once for each
  // row that uses it.
  cache_.push_back({path, LoadPictureFile(path)});
  return cache_.back().picture;
}

void CScrollDeviceView::BuildItems(int32_t page) {
  if (!buttons_.empty()) DeleteItems();
  const RecordList<_NAVILIST>* list = MemberDevices();
  item_count = list ? static_cast<int32_t>(list->size()) : 0;
  last_page = LastDevicePage(item_count);
  const wxSize client = Canvas()->GetClientSize();
  fallback_ = LoadFallbackPicture();
  // The cache serves one build only: rows with the same picture share it, and a file replaced on
  // disk is read again at the next build.
  ClearImageCache();
  const auto [first, last] = DevicePageRange(page, item_count);
  if (list == nullptr || first >= last) {
    Canvas()->Refresh();
    return;
  }
  const std::string folder = ProgramFolder();
  // Children are placed relative to the visible canvas, so the scroll offset is taken off:
  // scrolled down by 300, the first button belongs at 11 - 300 = -289.
  const wxPoint origin = -ScrollPosition();
  auto it = std::next(list->begin(), first);
  // Starts anew on each page while n goes on counting: on page 1 the device at position 200 stands
  // at the top.
  int top = 11;
  // Holds back repainting while up to 200 buttons are made. Each Freeze needs its Thaw, so a
  // failure in the loop must break and not return.
  Freeze();
  for (int32_t n = first; n < last; ++n, ++it) {
    const _NAVILIST& device = *it;
    const std::string path = DevicePictureFile(folder, device.Name);
    const bool exists = IsFile(path);
    auto* b = new ui::CButtonEx;
    const wxRect rect(origin.x, origin.y + top, std::max(1, client.x - 20), kDeviceItemHeight);
    if (!b->Create(Canvas(), kDeviceItemFirstId + n, rect)) {
      // The window was never created, so no parent owns the button and it is deleted directly. The
      // rows made so far stay.
      delete b;
      break;
    }
    b->item_index = n;
    b->SetLabel(wxString::FromUTF8(DeviceCaption(device)));
    // A picture that is missing or does not load shows the fall-back, and
    // without one the built-in picture: every row shows a picture and its
    // caption, so that the member can tell the devices apart.
    wxBitmap picture = exists ? GetCachedPicture(path) : fallback_;
    if (!picture.IsOk()) picture = fallback_.IsOk() ? fallback_ : NoImagePicture();
    b->SetBitmapHandles(&picture, &picture, &picture, &picture);
    b->SetFlat(true, true);  // no frame, a raised one while hovered
    b->SetPressedFrameColour(wxColour(223, 70, 70));  // and a red one while pressed
    // Compared by list position, so the mark returns when the member pages away and back.
    b->selected = selected_index && *selected_index == n;
    b->Refresh(false);
    ForwardWheel(b);
    buttons_.push_back(b);
    top += kDeviceRowHeight;
  }
  Thaw();
  Canvas()->Refresh();
}

void CScrollDeviceView::DrawRows(wxDC& dc) {
  // The lines stand for the whole list, also below the page's buttons.
  DrawSeparators(dc, item_count);
}

void CScrollDeviceView::OnRowCommand(int index) {
  for (ui::CButtonEx* b : buttons_) {
    // Every button is set, not just the clicked one, which clears the previous mark.
    b->selected = b->item_index == index;
    b->Refresh(false);
  }
  selected_index = index;
  CLauncherContext* context = CLauncherContext::GetInstance();
  // Post does not wait for the handler, so the list may have changed by then; OnDeviceChosen
  // checks the index against the list again.
  if (context && context->main_window)
    context->main_window->Post(WM_DEVICE_CHOSEN, static_cast<platform::WPARAM>(index), 0);
}

// ---------------------------------------------------------------------------

CScrollDeviceCtrl::CScrollDeviceCtrl(wxWindow* parent, int id, const wxRect& rect,
                                     std::optional<int32_t> selected_index)
    : wxWindow(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE) {
  SetBackgroundColour(*wxWHITE);
  view_ = new CScrollDeviceView;
  // Must be set before Create, which already builds the buttons and marks the selected one.
  view_->selected_index = selected_index;
  view_->Create(this);
}

}  // namespace velor::launcher
