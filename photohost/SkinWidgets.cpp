/*
 * Turns pictures with a key colour into window regions and builds Picturist's button and splash on
 * them. The button copies one frame of its strip to the screen, chosen from the hover, press and
 * enabled state that its mouse handlers keep. The splash draws its picture on an off-screen
 * canvas, takes its window shape from that canvas and later paints from it, so the canvas must be
 * filled before the shape is set. Fading runs in plain loops that handle events between steps.
 */
#include "photohost/SkinWidgets.h"

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/evtloop.h>

#include <chrono>
#include <thread>

#include "common/ui/SplashScreenEx.h"
#include "photohost/PicturistSkin.h"

namespace velor::photohost {

namespace {
// Covers the half-open range from..to, so consecutive batches share no run.
wxRegion BatchRegion(const std::vector<wxRect>& rects, size_t from, size_t to) {
  wxRegion batch;
  for (size_t i = from; i < to; ++i) batch.Union(rects[i]);
  return batch;
}
}  // namespace

std::optional<wxRegion> CreateRegionFromBitmap(const wxImage& image, const wxColour& key, int frames, bool opaque) {
  if (!image.IsOk() || frames < 1) return std::nullopt;
  ui::RunScan scan;
  // Only this width is scanned, so frames after the first have no say: a strip of 92 with 4 frames
  // gives 23.
  scan.width = image.GetWidth() / frames;
  scan.opaque = opaque;
  scan.top_down = true;
  const std::vector<wxRect> runs = ui::KeyColourRuns(image, key, scan);
  // Joining one region per run costs a pass over the region each time; a
  // batch of runs is built alone and joined once.
  wxRegion result;
  // The last batch is cut to what is left: 2500 runs give 0 to 1999 and 2000 to 2499. Without runs
  // the loop is skipped and the region stays empty, which differs from nullopt.
  for (size_t from = 0; from < runs.size(); from += kRegionBatch)
    result.Union(BatchRegion(runs, from, std::min(runs.size(), from + kRegionBatch)));
  return result;
}

std::optional<wxRegion> CreateRegionFromBitmap(const wxBitmap& bitmap, const wxColour& key, int frames, bool opaque) {
  if (!bitmap.IsOk()) return std::nullopt;
  return CreateRegionFromBitmap(bitmap.ConvertToImage(), key, frames, opaque);
}

std::optional<wxRegion> CreateBitmapRectRegion(const wxBitmap& bitmap) {
  if (!bitmap.IsOk()) return std::nullopt;
  return wxRegion(0, 0, bitmap.GetWidth(), bitmap.GetHeight());
}

// ---- CMemCanvas

bool CMemCanvas::Create(int width, int height, const wxColour& fill) {
  // An existing canvas is left untouched; call Release first to get another size or colour.
  if (dc_) return false;
  size_ = wxSize(std::max(width, 1), std::max(height, 1));
  bitmap_ = wxBitmap(size_.x, size_.y, 24);
  fill_ = fill;
  dc_ = std::make_unique<wxMemoryDC>(bitmap_);
  Fill();
  return true;
}

void CMemCanvas::Fill() {
  if (!dc_) return;
  dc_->SetBackground(wxBrush(fill_));
  dc_->Clear();
}

void CMemCanvas::Release() {
  // The context lets go of the bitmap before either is dropped.
  if (dc_) dc_->SelectObject(wxNullBitmap);
  dc_.reset();
  bitmap_ = wxNullBitmap;
}

wxBitmap CMemCanvas::Bitmap() {
  if (!dc_) return wxNullBitmap;
  dc_->SelectObject(wxNullBitmap);
  // GetSubBitmap gives the caller pixels of its own, where a plain assignment would share them
  // with the canvas. Selecting the bitmap again afterwards keeps Dc() usable.
  wxBitmap copy = bitmap_.GetSubBitmap(wxRect(0, 0, size_.x, size_.y));
  dc_->SelectObject(bitmap_);
  return copy;
}

// ---- CSkinButton

CSkinButton::CSkinButton(wxWindow* parent, int id)
    : wxControl(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);  // the frame covers the button
  Bind(wxEVT_PAINT, &CSkinButton::OnPaint, this);
  Bind(wxEVT_ENTER_WINDOW, &CSkinButton::OnEnter, this);
  Bind(wxEVT_LEAVE_WINDOW, &CSkinButton::OnLeave, this);
  Bind(wxEVT_LEFT_DOWN, &CSkinButton::OnDown, this);
  // The second press of a quick pair arrives as a double click instead of a button down; without
  // this line it would be lost.
  Bind(wxEVT_LEFT_DCLICK, &CSkinButton::OnDown, this);
  Bind(wxEVT_LEFT_UP, &CSkinButton::OnUp, this);
}

// The old picture, key and region are replaced before the check, so a bad bitmap leaves the button
// without a picture.
bool CSkinButton::SetBitmap(const wxBitmap& bitmap, std::optional<wxColour> key) {
  key_ = key;
  bitmap_ = bitmap;
  region_.Clear();
  if (!bitmap_.IsOk()) return false;
  std::optional<wxRegion> region =
      key ? CreateRegionFromBitmap(bitmap_, *key, 4, true) : CreateBitmapRectRegion(bitmap_);
  if (region) region_ = *region;
  Refresh();
  return true;
}

bool CSkinButton::SetBitmap(int picture_id, std::optional<wxColour> key) {
  return SetBitmap(LoadPicturistBitmap(picture_id), key);
}

int CSkinButton::FrameIndex() const {
  // Press is tested before the enabled state: a button disabled while held keeps frame 2 as long
  // as hover_ is set. Held with the pointer gone, it shows frame 0.
  if (pressed_ && hover_) return 2;
  if (!IsEnabled()) return 3;
  return hover_ ? 1 : 0;
}

wxSize CSkinButton::DoGetBestSize() const {
  return bitmap_.IsOk() ? wxSize(bitmap_.GetWidth() / 4, bitmap_.GetHeight()) : wxSize(23, 21);
}

void CSkinButton::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (!bitmap_.IsOk()) {
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    return;
  }
  const int w = bitmap_.GetWidth() / 4;
  // The region was made from the first frame, but it fits all four, since each is copied to 0, 0.
  if (key_) dc.SetDeviceClippingRegion(region_);
  wxMemoryDC src(bitmap_);
  dc.Blit(0, 0, w, bitmap_.GetHeight(), &src, w * FrameIndex(), 0);
}

void CSkinButton::OnEnter(wxMouseEvent& e) {
  tracking_ = 1;
  hover_ = 1;
  Refresh();
  e.Skip();
}

void CSkinButton::OnLeave(wxMouseEvent& e) {
  tracking_ = 0;
  hover_ = 0;
  Refresh();
  e.Skip();
}

void CSkinButton::OnDown(wxMouseEvent&) {
  if (!IsEnabled()) return;
  pressed_ = true;
  hover_ = 1;
  // Capture brings the release here even when the pointer has left the button; OnUp needs it to
  // end the press.
  CaptureMouse();
  Refresh();
}

void CSkinButton::OnUp(wxMouseEvent& e) {
  // A release whose press began elsewhere is no click.
  if (!pressed_) return;
  pressed_ = false;
  if (HasCapture()) ReleaseMouse();
  const bool inside = wxRect(GetClientSize()).Contains(e.GetPosition());
  hover_ = inside ? 1 : 0;
  Refresh();
  if (inside) {
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    // Sent last, when the press and the capture are over, so the handler may open another window.
    ProcessWindowEvent(click);
  }
}

// ---- CFadeDialog

CFadeDialog::CFadeDialog(wxWindow* owner)
    : wxFrame(owner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
              wxFRAME_SHAPED | wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR |
                  (owner ? wxFRAME_FLOAT_ON_PARENT : 0)) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CFadeDialog::OnPaint, this);
  const wxBitmap picture = LoadPicturistBitmap(IDB_PIC_SPLASH);
  const wxSize size = picture.IsOk() ? picture.GetSize() : wxSize(1, 1);
  SetClientSize(size);
  const wxRect work = wxDisplay(0u).GetClientArea();
  Move(work.x + (work.width - size.x) / 2, work.y + (work.height - size.y) / 2);
  // Must come before SetAlpha, which reads can_fade_.
  can_fade_ = CanSetTransparent();
  SetAlpha(0);
  const wxColour key(255, 0, 255);
  // Filled with the key colour, so whatever the picture does not cover falls outside the shape.
  canvas_.Create(size.x, size.y, key);
  if (picture.IsOk()) canvas_.Dc().DrawBitmap(picture, 0, 0);
  SetWindowShape(canvas_.Bitmap(), key);
}

void CFadeDialog::SetAlpha(int alpha) {
  // The history keeps the value as asked, even without fading; only the value given to the window
  // is clamped.
  alphas_.push_back(alpha);
  if (can_fade_) SetTransparent(static_cast<wxByte>(std::clamp(alpha, 0, 255)));
}

void CFadeDialog::WaitPumping(int ms) {
  if (ms <= 0) return;
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  for (;;) {
    if (clock::now() - start > std::chrono::milliseconds(ms)) return;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    // Dispatch would block on an empty queue, hence the Pending test. Handlers run inside this
    // wait, and a slow one stretches it past ms, as the clock is read only between events.
    if (loop && loop->Pending())
      loop->Dispatch();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CFadeDialog::FadeIn() {
  Show();
  // k counts hundredths, which keeps the step of 5.1 in integers: 12750, 13260, 13770 give 127,
  // 132, 137.
  for (int k = 12750; k <= 25500; k += 510) {
    SetAlpha(k / 100);
    // Paints at once instead of waiting for a paint event.
    Update();
    WaitPumping(1);
  }
}

void CFadeDialog::FadeOut() {
  for (int k = 25500; k >= 12750; k -= 510) {
    SetAlpha(k / 100);
    WaitPumping(1);
  }
  Hide();
}

void CFadeDialog::SetWindowShape(const wxBitmap& picture, const wxColour& key) {
  std::optional<wxRegion> region = CreateRegionFromBitmap(picture, key, 1, true);
  // Without a visible pixel the window keeps its old size and shape.
  if (!region || region->IsEmpty()) return;
  const wxRect box = region->GetBox();
  // The window shrinks to the visible box and moves by the same offset, so the picture stays where
  // it was on screen. With a box starting at (3, 2) it moves 3 right and 2 down, and OnPaint
  // copies from (3, 2).
  origin_ = box.GetTopLeft();
  region->Offset(-box.x, -box.y);
  // Client and window coordinates agree: the window has no frame.
  const wxPoint at = GetPosition() + box.GetTopLeft();
  SetSize(at.x, at.y, box.width, box.height);
  SetShape(*region);
}

void CFadeDialog::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (canvas_.Exists()) dc.Blit(0, 0, canvas_.Size().x, canvas_.Size().y, &canvas_.Dc(), origin_.x, origin_.y);
}

// ---- CFileVersionInfo

bool CFileVersionInfo::Read(const std::filesystem::path& path) {
  // A failed read also drops the result of an earlier one.
  info_ = platform::ReadFileVersionInfo(path);
  return info_.has_value();
}

std::string CFileVersionInfo::GetString(const std::string& name) const {
  return info_ ? info_->String(name) : std::string();
}

}  // namespace velor::photohost
