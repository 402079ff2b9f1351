// The preview view's tiles. wxGTK's list lays icons out in columns that run
// off to the right with each label beside its icon, so the PC list shows its
// preview in this window instead: a child covering the list's client area
// that wraps the rows' thumbnails into lines as wide as the pane (cells of
// 127 x 140), each label centred under its tile, scrolled vertically (the
// wheel included) and never sideways.
//
// The list stays the owner of the rows: their text, thumbnail index and
// selection are the list's items, read here when painting; clicks, keys,
// drags and the label editor come back to the list through PreviewTilesHost.
#pragma once

#include <wx/listctrl.h>
#include <wx/scrolwin.h>
#include <wx/textctrl.h>

#include <functional>

namespace velor::datadeck {

// What the tiles ask of the list they show.
class PreviewTilesHost {
 public:
  virtual ~PreviewTilesHost() = default;
  virtual wxListCtrl& TilesList() = 0;
  virtual wxImageList* TilesImages() = 0;
  virtual long TilesDropItem() const = 0;              // the folder tile under a drag, -1 none
  virtual void TilesSelectionChanged(long item) = 0;   // the clicked item, -1 for empty space
  virtual void TilesActivated(long item) = 0;          // a double-click on a tile
  virtual void TilesBeginDrag() = 0;                   // the pointer moved away with a tile pressed
  virtual void TilesKey(wxKeyEvent& e) = 0;            // a key the tiles do not move by
  virtual void TilesFocused() = 0;
  virtual void TilesLabelEdited(const wxString& label, bool cancelled) = 0;
};

class PreviewTiles : public wxScrolledCanvas {
 public:
  static constexpr int kCellWidth = 127;
  static constexpr int kCellHeight = 140;
  static constexpr int kThumb = 100;

  PreviewTiles(wxWindow* parent, PreviewTilesHost* host);

  // The rows changed (added, removed, renamed): the lines are laid out again.
  void Relayout();
  // Tiles per line at the current width (at least one).
  int Columns() const;
  // An item's cell, thumbnail and label, in client coordinates (scrolled).
  wxRect CellRect(long item) const;
  wxRect IconRect(long item) const;
  wxRect LabelRect(long item) const;
  // The item whose thumbnail or label holds the client point; -1 for none.
  long HitTest(const wxPoint& client) const;
  // Scrolls the least that brings the item's cell wholly into sight.
  void EnsureVisible(long item);
  // Opens an editor on the item's label; the host learns the result once:
  // Enter or a click elsewhere keeps the text, Escape cancels.
  void EditLabel(long item);
  void EndEdit(bool cancelled);
  bool editing() const { return editor_ != nullptr; }

 private:
  wxRect VirtualCell(long item) const;
  void OnPaint(wxPaintEvent& e);
  void OnLeftDown(wxMouseEvent& e);
  void OnLeftUp(wxMouseEvent& e);
  void OnMotion(wxMouseEvent& e);
  void OnRightDown(wxMouseEvent& e);
  void OnKeyDown(wxKeyEvent& e);
  void SelectOnly(long item);
  void SelectRange(long from, long to);
  void SetCurrent(long item);

  PreviewTilesHost* host_;
  long anchor_ = -1;         // the start of a shift-click range
  long pressed_ = -1;        // the tile the left button went down on
  bool pressed_selected_ = false;  // it was selected already: a click without a drag selects it alone
  wxPoint press_point_;
  wxTextCtrl* editor_ = nullptr;
  long edit_item_ = -1;
};

}  // namespace velor::datadeck
