/*
 * Implements the two controls of a PC or memory card pane: a list of a folder's rows, shown as
 * details or as picture tiles, and a tree of folders. Both act through the file manager in the
 * shared PaneContext: a node selected in the tree is handed to it as the folder to show, and a
 * folder activated in the list goes to it by name, to move the tree. The list keeps its rows in a
 * model and refers to them by index through the item data, so sorting or refilling means building
 * the items again. Pictures are decoded on a worker and posted back to the UI thread under a
 * generation number. Renames need rename_source_ set before the label edit starts, and most work
 * that rebuilds rows or nodes after an edit is queued until the event has returned.
 */
#include "datamanager/ui/PcPanes.h"

#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "common/platform/confined.h"
#include "common/platform/files.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/ui/Skin.h"
#include "datamanager/frame/FrameCore.h"
#include "datamanager/ui/CustomMenu.h"
#include "datamanager/ui/DatadeckMessageBox.h"
#include "datamanager/ui/FileProgressDlg.h"
#include "datamanager/ui/FlatHeaderCtrl.h"
#include "datamanager/ui/ListPaint.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

namespace {

// Background of the odd items in details. AddRow chooses it by the item's position and not by the
// row's index in the model, so the stripes still alternate after a sort.
const wxColour kStripe(236, 236, 236);

// Names come from the file system as bytes, which need not be UTF-8 (a card
// written by another system); they show as ShownName has them and are used
// by their paths' own bytes.
wxString W(const std::string& s) { return wxString::FromUTF8(text::ShownName(s)); }

// The renames' own messages.
constexpr const char* kMsgBadName = "이름에 '/'를 쓸 수 없고 '.'와 '..'는 이름이 될 수 없습니다.";
constexpr const char* kMsgNameTaken = "같은 이름의 항목이 이미 있습니다.";
constexpr const char* kMsgRenameFailed = "이름을 바꾸지 못했습니다.";

// Takes the non-zero result of RenameNoReplace as an errno value. EEXIST gets the message that the
// name is taken; other errors share the general one.
void TellRenameFailure(int err, wxWindow* owner) {
  ShowMessageBox(err == EEXIST ? kMsgNameTaken : kMsgRenameFailed, kMbOk, 0, owner);
}

// What a paste reads of the clipboard; nullopt effect when nothing can be pasted.
struct ClipboardOffer {
  std::unique_ptr<DataObject> data;
  std::optional<uint32_t> effect;
  bool device_group = false;
};
// Reads in steps and stops at the first that fails, so without a clipboard, data or formats the
// offer comes back with no effect and device_group false. The data pointer may still be set when
// the formats are empty, which is why PasteInto tests the other two fields as well.
ClipboardOffer ReadClipboard(PaneContext* ctx) {
  ClipboardOffer o;
  IClipboard* cb = ctx->fm ? ctx->fm->clipboard() : nullptr;
  if (!cb) return o;
  o.data = cb->Open();
  if (!o.data || o.data->Formats().empty()) return o;
  o.device_group = o.data->HasFormat(ctx->formats.hpc_group);
  o.effect = PreferredDropEffect(*o.data);
  return o;
}

bool ClipboardHasDropEffect(PaneContext* ctx) { return ReadClipboard(ctx).effect.has_value(); }

// A paste into a PC folder (the card's folders are PC folders too): through
// the copy progress window and its worker, so that the window keeps painting
// and a long copy shows its bars and can be cancelled; the file manager asks
// before it replaces.
void PasteInto(PaneContext* ctx, wxWindow* owner, const std::string& target, int pane_index) {
  ClipboardOffer o = ReadClipboard(ctx);
  if (!o.data) return;
  if (!o.device_group && !o.effect) return;
  // The offer has served to choose the kind of transfer, and from here on just its device_group
  // flag is read. Letting go of the data now means that it is not held while the modal dialog
  // runs.
  o.data.reset();
  CVELOR_FileProgressDlg dlg(owner, ctx->fm);
  if (o.device_group) {
    dlg.SetTransfer(owner, ctx->formats.idlist, ctx->formats.drop_effect, target, &ctx->fm->shell(),
                    kTransferDeviceGroupToPc);
  } else {
    dlg.SetTransfer(owner, ctx->formats.idlist, ctx->formats.drop_effect, target, nullptr, kTransferPcToPc);
  }
  // Blocks in a modal loop until the copy ends or is cancelled, while other events are still
  // handled. Callers must therefore expect the pane to have changed when this returns, and they do
  // the refill themselves.
  const int result = dlg.RunModal();
  Trace("pane %d: paste of %s into %s result %d", pane_index, o.device_group ? "handheld files" : "PC files",
        target.c_str(), result);
}

// An art provider may answer with another size than the one asked for, so the picture is scaled to
// exactly size by size. An unknown id gives an invalid bitmap, which is returned as it is; the
// caller has to test IsOk.
wxBitmap ArtBitmap(const wxArtID& id, int size) {
  wxBitmap b = wxArtProvider::GetBitmap(id, wxART_OTHER, wxSize(size, size));
  if (b.IsOk() && (b.GetWidth() != size || b.GetHeight() != size))
    b = wxBitmap(b.ConvertToImage().Rescale(size, size, wxIMAGE_QUALITY_HIGH));
  return b;
}

// Builds the name shown for a drive's root node. A volume labelled CARD at /media/x gives "CARD
// (/media/x)", one without a label takes the general word for a removable disk, and a root that is
// not among the volumes is shown as its bare path.
std::string VolumeName(const std::string& root) {
  for (const platform::Volume& v : platform::ListVolumes())
    if (v.root == root) return (v.label.empty() ? std::string("이동식 디스크") : v.label) + " (" + root + ")";
  return root;
}

}  // namespace

// A drive counts as removable by the text of its type_name alone, compared with the literal below.
// NodeIcon relies on this and fills in the same text, so the two literals must change together.
// The return after the switch covers a kind outside the enumeration.
int SmallIconOf(const PcRow& row) {
  switch (row.kind) {
    case PcItemKind::kMyComputer: return kIconComputer;
    case PcItemKind::kMyDocuments: return kIconDocuments;
    case PcItemKind::kDesktop: return kIconDesktop;
    case PcItemKind::kDrive: return row.type_name == "이동식 디스크" ? kIconRemovable : kIconDisk;
    case PcItemKind::kFolder: return kIconFolder;
    case PcItemKind::kFile: return kIconFile;
  }
  return kIconFile;
}

// The ids here are carried out by Command and enabled by OnContextMenu, which enables an id it
// does not know. A new entry needs a case in Command, and one in OnContextMenu if it depends on
// the selection.
std::unique_ptr<CCustomMenu> BuildListMenu() {
  auto m = std::make_unique<CCustomMenu>();
  m->AppendItem(ID_LIST_COPY, "복사");
  m->AppendItem(ID_LIST_PASTE, "붙여 넣기");
  m->AppendItem(ID_LIST_CUT, "잘라 내기");
  m->AppendItem(ID_LIST_DELETE, "지우기");
  m->AppendSeparator();
  m->AppendItem(ID_LIST_RENAME, "이름 바꾸기");
  m->AppendItem(ID_LIST_NEW_FOLDER, "새 폴더");
  m->AppendSeparator();
  m->AppendItem(ID_LIST_SELECT_ALL, "전체 선택");
  return m;
}

// The right-click handler sets the enabled state of these entries from the node's attributes, and
// leaves an id it does not know as it was. There is no entry for selecting everything, since a
// command here works on one node.
std::unique_ptr<CCustomMenu> BuildTreeMenu() {
  auto m = std::make_unique<CCustomMenu>();
  m->AppendItem(ID_TREE_COPY, "복사");
  m->AppendItem(ID_TREE_PASTE, "붙여 넣기");
  m->AppendItem(ID_TREE_CUT, "잘라내기");
  m->AppendItem(ID_TREE_DELETE, "지우기");
  m->AppendSeparator();
  m->AppendItem(ID_TREE_RENAME, "이름 바꾸기");
  m->AppendItem(ID_TREE_NEW_FOLDER, "새 폴더");
  return m;
}

// ---- CQuen_ListCtrl

CQuen_ListCtrl::CQuen_ListCtrl(wxWindow* parent, int id, int pane_index, PaneContext* context)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_EDIT_LABELS | wxBORDER_SIMPLE | wxWANTS_CHARS),
      pane_index_(pane_index),
      ctx_(context),
      menu_(BuildListMenu()) {
  SetName(pane_index == kPanePcList ? "PC 파일" : "메모리 카드 파일");
  for (int c = 0; c < 4; ++c)
    InsertColumn(c, W(kListColumns[c].folder_title), kListColumns[c].right ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT,
                 kListColumns[c].width);
  SetBackgroundColour(*wxWHITE);
  AttachFlatHeader(this);
  SetUpReportLook(*this);
  SelectAloneOnPlainClick(*this);
  // Tells the context which pane is in use. Skip lets the control's own focus handling run as
  // well.
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    if (ctx_->focused) ctx_->focused(pane_index_);
    e.Skip();
  });
  Bind(wxEVT_KEY_DOWN, &CQuen_ListCtrl::OnKey, this);
  Bind(wxEVT_CONTEXT_MENU, &CQuen_ListCtrl::OnContextMenu, this);
  Bind(wxEVT_LIST_END_LABEL_EDIT, &CQuen_ListCtrl::OnEndEdit, this);
  Bind(wxEVT_LIST_BEGIN_LABEL_EDIT, [this](wxListEvent& e) {
    // Only a rename this list started edits a label.
    if (rename_source_.empty()) e.Veto();
  });
  Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) { Activate(e.GetIndex()); });
  // A click on a heading sorts the model and then makes the items anew, so the selection does not
  // survive it. The guard leaves clicks outside the details view without effect.
  Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) {
    if (view_mode_ != 0) return;
    const bool ascending = model_.ColumnClick(e.GetColumn());
    Trace("list %d: column %d %s", pane_index_, e.GetColumn(), ascending ? "ascending" : "descending");
    Rebuild();
  });
  Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
    Trace("list %d: selected %s", pane_index_, GetItemText(e.GetIndex()).utf8_string().c_str());
    // The status takes a row of the model, not the item's position, hence the item data.
    UpdateStatus(static_cast<int>(GetItemData(e.GetIndex())));
  });
  // A press on empty space selects no item and so sends no selection event; the status is brought
  // up to date here with -1. Skip is needed for the control to handle the press itself.
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
    int flags = 0;
    if (HitTest(e.GetPosition(), flags) < 0) UpdateStatus(-1);
    e.Skip();
  });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    // The last column takes the rest of the width.
    if (view_mode_ == 0 && GetColumnCount() == 4) {
      // With a client width of 600 and columns of 250, 100 and 80, the last column gets 600 - 430
      // - 1 = 169. At 20 or less it keeps the width it has, so a narrow window does not squeeze it
      // to nothing.
      const int rest = GetClientSize().x - GetColumnWidth(0) - GetColumnWidth(1) - GetColumnWidth(2) - 1;
      if (rest > 20) SetColumnWidth(3, rest);
    }
    if (tiles_) tiles_->SetSize(GetClientSize());
    e.Skip();
  });
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) { Command(e.GetId()); });
  EnableDragAndDrop();
}

// The fill's job holds this pointer and posts to it with CallAfter, so it has to end while the
// list and its members still exist.
CQuen_ListCtrl::~CQuen_ListCtrl() {
  // No fill outlives the list.
  fill_worker_.Stop();
}

// The control keeps a plain pointer and does not own the image list, so the caller has to keep it
// alive as long as the list shows. SetCutLook expects a second set of icons in it, kSmallIconCount
// places after the first.
void CQuen_ListCtrl::SetSmallImages(wxImageList* small) {
  small_ = small;
  SetImageList(small, wxIMAGE_LIST_SMALL);
}

// Fills the list with a folder and returns 0 if it could not be read, else 1. An empty item list
// in fill means the desktop. In preview the call normally returns when the notice has closed, with
// the rows in place; if a notice is already open it returns at once and the rows follow.
int CQuen_ListCtrl::ShowFolder(const PcFolderFill& fill) {
  // A running preview fill ends (and its thread is joined) before anything else.
  fill_worker_.Stop();
  // StartPreviewFill freezes the list and the last preview row thaws it. A fill that was stopped
  // never delivers that row, so the freeze is undone here; otherwise the list would stay
  // unpainted.
  if (IsFrozen()) Thaw();
  fill_ = fill;
  ShellItemUtil& shell = ctx_->fm->shell();
  PcFolderRef folder;
  if (fill.folder.empty())
    folder = DesktopRef();
  else if (shell.IsMyComputer(fill.folder))
    folder = MyComputerRef();
  else
    folder = {FolderOfPidl(fill.folder).kind, fill.path.empty() ? shell.PathFromPidl(fill.folder) : fill.path};
  // The folder tools are switched off for My Computer, which is a list of drives and not a folder
  // of files.
  if (ctx_->folder_tools) ctx_->folder_tools(pane_index_, folder.kind != PcItemKind::kMyComputer);
  // The cut marks are indices into the model's rows, which the coming Fill replaces.
  cut_rows_.clear();
  // A refresh of the folder shown (a change notice, the other list's paste)
  // keeps the rows the user selected.
  std::set<std::string> kept;
  // The selection is remembered by path, because a row's index can change with the refill: if
  // b.txt is row 1 and a file sorted before it appears, b.txt becomes row 2. This has to happen
  // before Fill, while the old rows are still there.
  if (!folder.path.empty() && folder.path == model_.current_folder())
    for (int r : SelectedRows()) kept.insert(model_.rows()[static_cast<size_t>(r)].path);
  const bool ok = model_.Fill(folder);
  Trace("list %d: fill %s rows=%zu%s", pane_index_, folder.path.c_str(), model_.rows().size(), ok ? "" : " unreadable");
  // Called for an unreadable folder too, so that the watches follow the list's new state in both
  // cases.
  if (ctx_->watch_changed) ctx_->watch_changed();
  if (!ok) {
    DeleteAllItems();
    TilesChanged(true);
    Refresh();
    return 0;
  }
  if (view_mode_ == 1) {
    // In preview the rows arrive later, one message at a time, so the selection waits in a member
    // until OnPreviewRow has added the last of them.
    kept_for_preview_ = std::move(kept);
    StartPreviewFill();
    return 1;
  }
  Rebuild();
  SelectPaths(kept, false);
  // The line speaks for the rows still selected, as a click on them would.
  const std::vector<int> selected = SelectedRows();
  // With nothing selected the status is asked for row 0, even if the folder has no rows. An index
  // past the end therefore reaches StatusText in the normal course of things.
  UpdateStatus(selected.empty() ? 0 : selected.front());
  return 1;
}

// Adds to the selection and does not clear it; a caller that wants these rows alone deselects
// first, as CommandPaste does. Paths that are no longer in the list are passed over. With
// focus_first the topmost match also gets the focus and is scrolled into view.
void CQuen_ListCtrl::SelectPaths(const std::set<std::string>& paths, bool focus_first) {
  if (paths.empty()) return;
  bool first = true;
  for (long i = 0; i < GetItemCount(); ++i) {
    if (!paths.count(model_.rows()[static_cast<size_t>(GetItemData(i))].path)) continue;
    SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    if (focus_first && first) {
      SetItemState(i, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
      ShowItem(i);
    }
    first = false;
  }
  TilesChanged(false);
}

// In preview the rows are drawn by the tiles window, so scrolling the hidden control would show
// nothing.
void CQuen_ListCtrl::ShowItem(long item) {
  if (tiles_)
    tiles_->EnsureVisible(item);
  else
    EnsureVisible(item);
}

// rename_source_ must be set before this is called: in details the begin-edit handler vetoes an
// edit for which it is empty.
void CQuen_ListCtrl::StartLabelEdit(long item) {
  if (tiles_)
    tiles_->EditLabel(item);
  else
    EditLabel(item);
}

// Pass true when the items were added or removed, so that the tiles are laid out again, and false
// when just the selection or a highlight changed and a repaint is enough. In details there are no
// tiles and nothing happens.
void CQuen_ListCtrl::TilesChanged(bool rows) {
  if (!tiles_) return;
  if (!rows) {
    tiles_->Refresh();
    return;
  }
  // New rows end a label's edit (its tile may be gone), as in details.
  tiles_->EndEdit(true);
  tiles_->Relayout();
}

// Creates or destroys the tiles window and hides or shows the control's other children to match.
// The tiles exist exactly while the preview is on, and the rest of the class takes a non-null
// tiles_ as the sign of it. They are made before the loop so that it can leave them out.
void CQuen_ListCtrl::ShowTiles(bool on) {
  // The list's own windows (its rows, in details its header) give way to
  // the tiles in preview.
  if (on && !tiles_) tiles_ = new PreviewTiles(this, this);
  if (!on && tiles_) {
    tiles_->EndEdit(true);
    tiles_->Destroy();
    tiles_ = nullptr;
  }
  for (wxWindow* child : GetChildren())
    if (child != tiles_) child->Show(!on);
  // The list's own bars would scroll its hidden columns of icons over the tiles.
  const wxScrollbarVisibility bars = on ? wxSHOW_SB_NEVER : wxSHOW_SB_DEFAULT;
  ShowScrollbars(bars, bars);
  if (tiles_) {
    // A new tiles window has had no size event from the list yet, so it is given the client area
    // here; later changes come through the size handler.
    tiles_->SetSize(GetClientSize());
    tiles_->Show();
    tiles_->Relayout();
  }
}

// The control's own windows are hidden in preview and cannot take the keyboard, so the focus goes
// to the tiles.
void CQuen_ListCtrl::SetFocus() {
  if (tiles_)
    tiles_->SetFocus();
  else
    wxListCtrl::SetFocus();
}

// The list's focus handler does not hear of focus going to the tiles, which are a window of their
// own; this passes on the same notice.
void CQuen_ListCtrl::TilesFocused() {
  if (ctx_->focused) ctx_->focused(pane_index_);
}

// If the item was deselected, or the click hit no tile, the line falls back to the first row still
// selected, and to -1 when there is none.
void CQuen_ListCtrl::TilesSelectionChanged(long item) {
  // As the details view's selection and click on empty space speak.
  if (item >= 0 && GetItemState(item, wxLIST_STATE_SELECTED)) {
    Trace("list %d: selected %s", pane_index_, GetItemText(item).utf8_string().c_str());
    UpdateStatus(static_cast<int>(GetItemData(item)));
    return;
  }
  const std::vector<int> selected = SelectedRows();
  UpdateStatus(selected.empty() ? -1 : selected.front());
}

// Makes the items again from the model, in its order, without reading the disk. It discards the
// selection, so a caller that wants it kept saves the paths first and uses SelectPaths afterwards.
// Freeze and Thaw hide the steps between.
void CQuen_ListCtrl::Rebuild() {
  Freeze();
  DeleteAllItems();
  if (view_mode_ == 0) {
    for (int c = 0; c < 4 && c < GetColumnCount(); ++c) {
      wxListItem col;
      col.SetMask(wxLIST_MASK_TEXT);
      // My Computer has other headings than a folder, so they are set on each rebuild and not just
      // when the columns are made.
      col.SetText(W(model_.drive_view() ? kListColumns[c].drive_title : kListColumns[c].folder_title));
      SetColumn(c, col);
    }
  }
  for (size_t i = 0; i < model_.rows().size(); ++i) AddRow(i, SmallIconOf(model_.rows()[i]));
  Thaw();
  TilesChanged(true);
}

// The image is an index into the small icons in details and into thumbs_ in preview. Items are
// appended, so callers have to add the rows in the order in which they are to show.
void CQuen_ListCtrl::AddRow(size_t index, int image) {
  const PcRow& r = model_.rows()[index];
  const long item = InsertItem(GetItemCount(), W(r.name), image);
  // This ties the item to its row in the model. The selection, status, rename, cut marks and drops
  // go through this number, and it is valid until the model is filled or sorted again.
  SetItemData(item, static_cast<long>(index));
  if (view_mode_ == 0) {
    for (int c = 1; c < 4; ++c) SetItem(item, c, W(CellText(r, c, model_.drive_view())));
    SetItemTextColour(item, kRowText);
    SetItemBackgroundColour(item, item % 2 ? kStripe : *wxWHITE);
  }
}

// Returns indices into the model's rows, in the order of the items on screen, and not item
// positions.
std::vector<int> CQuen_ListCtrl::SelectedRows() const {
  std::vector<int> out;
  for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
       i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    out.push_back(static_cast<int>(GetItemData(i)));
  return out;
}

// The row is an index into the model, or -1 for none. Without a text from the model the status
// line keeps what it says.
void CQuen_ListCtrl::UpdateStatus(int row) {
  // The card list off the screen (the handheld's pair shows) leaves the
  // lower line to the handheld's list.
  if (!IsShown()) return;
  const std::optional<std::string> text = model_.StatusText(row, SelectedRows());
  if (!text) return;
  Trace("list %d: status %s", pane_index_, text->c_str());
  ctx_->fm->SetStatusText(*text, pane_index_);
}

// Storing the filter changes nothing on screen; the refill that follows runs the model's Fill with
// it in place.
void CQuen_ListCtrl::SetFilter(int filter) {
  model_.filter = filter;
  ctx_->fm->RefreshPcList(pane_index_);
}

void CQuen_ListCtrl::CommandRefresh() { ctx_->fm->RefreshPcList(pane_index_); }

void CQuen_ListCtrl::SortAscending(int column) {
  model_.Sort(column, true);
  if (view_mode_ == 0) Rebuild();
}

// Switches between details (0) and preview (1). The running fill is stopped before anything else,
// since its rows are meant for the thumbnails that the switch may free, and the freeze it left is
// undone as in ShowFolder. The refill at the end is needed because the items were made for the
// other view.
void CQuen_ListCtrl::SetViewMode(int mode) {
  if (mode == view_mode_) return;
  view_mode_ = mode;
  fill_worker_.Stop();
  if (IsFrozen()) Thaw();
  if (mode == 1) {
    thumbs_ = std::make_unique<wxImageList>(kThumb, kThumb, false, 1);
    SetImageList(thumbs_.get(), wxIMAGE_LIST_NORMAL);
    // Report and icon are alternative modes of the control, so the old one is taken away before
    // the new one is set; the way back does the same in reverse.
    SetSingleStyle(wxLC_REPORT, false);
    SetSingleStyle(wxLC_ICON, true);
    ShowTiles(true);
  } else {
    ShowTiles(false);
    SetSingleStyle(wxLC_ICON, false);
    SetSingleStyle(wxLC_REPORT, true);
    // The control holds a plain pointer to the thumbnails, so it is detached before they are freed
    // on the next line.
    SetImageList(nullptr, wxIMAGE_LIST_NORMAL);
    thumbs_.reset();
    if (GetColumnCount() == 0)
      for (int c = 0; c < 4; ++c)
        InsertColumn(c, W(kListColumns[c].folder_title),
                     kListColumns[c].right ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT, kListColumns[c].width);
    // The report view comes back with a header window of its own (the icon
    // view's switch destroyed the last one, and its flat look with it).
    SetUpReportLook(*this);
    AttachFlatHeader(this);
  }
  Trace("list %d: view %d", pane_index_, mode);
  ctx_->fm->RefreshPcList(pane_index_);
}

// Draws the tile of a row without a picture: a folder, a drive, or a file that could not be
// decoded. The numbers are made for a square of 100 pixels, as the 32 pixel icon at 34 leaves 34
// on the other side and the frame runs from 1 to 99. They do not follow kThumb if that is changed.
wxBitmap CQuen_ListCtrl::IconTile(const PcRow& row) {
  wxBitmap tile(kThumb, kThumb, 24);
  wxMemoryDC dc(tile);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  const wxArtID art = row.is_file ? wxART_NORMAL_FILE : row.drive_flag ? wxART_HARDDISK : wxART_FOLDER;
  const wxBitmap icon = ArtBitmap(art, 32);
  if (icon.IsOk()) dc.DrawBitmap(icon, 34, 34, true);
  dc.SetPen(wxPen(wxColour(200, 200, 200), 2));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawLine(1, 1, 1, 99);
  dc.DrawLine(1, 99, 99, 99);
  dc.DrawLine(99, 99, 99, 1);
  dc.DrawLine(99, 1, 1, 1);
  // A bitmap must be released from its device context before it is used elsewhere, and this one is
  // returned and then added to an image list.
  dc.SelectObject(wxNullBitmap);
  return tile;
}

// Empties the list and starts a worker that sends one message per row, in the model's order, to
// OnPreviewRow. The list stays frozen until the message marked last. Then a modal notice is shown,
// whose event loop is what lets those messages run.
void CQuen_ListCtrl::StartPreviewFill() {
  DeleteAllItems();
  TilesChanged(true);
  if (thumbs_) thumbs_->RemoveAll();
  // Must be cleared before the worker starts, because the test ahead of ShowModal relies on it.
  fill_done_ = false;
  // The rows come while the notice covers the list: it is laid out once, at the end.
  if (!IsFrozen()) Freeze();
  // The worker gets copies of the paths; it decodes and scales (the aspect is
  // not kept: the whole picture fills the square) and posts the pixels.
  // A card's pictures are read from the card's root, never through a link
  // on the way: a folder swapped for one shows no PC picture. A card folder
  // reached through a link of the PC is read as its place on the card.
  const CardPlace place = CardPlaceOf(model_.current_folder());
  const std::string card = place.root;
  // If the folder shown as /home/u/c/pics has its place on the card at /media/x/pics, the job for
  // a.jpg gets the path /media/x/pics/a.jpg. Otherwise the rows' own paths are used. The rows
  // themselves are not altered, just what the worker reads.
  const bool respelt = !card.empty() && place.path != model_.current_folder();
  std::vector<std::pair<std::string, bool>> jobs;
  for (const PcRow& r : model_.rows())
    jobs.emplace_back(respelt ? (fs::path(place.path) / fs::path(r.path).filename()).string() : r.path,
                      r.is_file != 0);
  // The jobs are captured by value because the UI thread may refill the model while the worker
  // runs; the worker must not touch model_ or the controls. Stop is looked at between pictures, so
  // stopping waits for the one being decoded.
  fill_worker_.Start([this, jobs, card](const std::atomic<bool>& stop, uint64_t generation) {
    wxLogNull quiet;  // a file that is no picture is not an error to show
    for (size_t i = 0; i < jobs.size() && !stop.load(); ++i) {
      // Stays empty for a folder and for a file that gives no picture. OnPreviewRow sees that the
      // size does not fit and draws the icon tile.
      auto rgb = std::make_shared<std::vector<unsigned char>>();
      if (jobs[i].second) {
        // 64 shifted by 20 bits is 67,108,864 bytes, or 64 MiB. The limit is handed to the read
        // from a card; a picture on the PC is loaded without it.
        constexpr uint64_t kMaxPictureBytes = 64u << 20;
        wxImage img;
        if (card.empty()) {
          img = ui::LoadPictureFile(jobs[i].first);
        } else if (const auto bytes = platform::ReadFileBelow(card, jobs[i].first, kMaxPictureBytes);
                   bytes && !bytes->empty()) {
          wxMemoryInputStream in(bytes->data(), bytes->size());
          if (!img.LoadFile(in, wxBITMAP_TYPE_ANY)) img = wxImage();
        }
        if (img.IsOk()) {
          img.Rescale(kThumb, kThumb, wxIMAGE_QUALITY_BILINEAR);
          if (img.HasAlpha()) {
            // Transparent parts on black, as the converted canvas had them.
            unsigned char* d = img.GetData();
            const unsigned char* a = img.GetAlpha();
            // Scales each colour by its alpha, which is the same as painting over black. A value
            // of 200 with alpha 128 becomes 200 * 128 / 255 = 100, alpha 0 gives 0, and alpha 255
            // leaves the value as it was.
            for (int p = 0; p < kThumb * kThumb; ++p)
              for (int k = 0; k < 3; ++k) d[p * 3 + k] = static_cast<unsigned char>(d[p * 3 + k] * a[p] / 255);
          }
          rgb->assign(img.GetData(), img.GetData() + kThumb * kThumb * 3);
        }
      }
      const bool last = i + 1 == jobs.size();
      // Messages are handled in the order they were posted, so the rows appear in the model's
      // order and the one marked last does arrive last. A fill that was stopped early may post no
      // last message at all.
      CallAfter([this, generation, i, rgb, last] { OnPreviewRow(generation, i, rgb, last); });
    }
    // An empty folder has no row to carry the last mark. SIZE_MAX lies beyond any row, so
    // OnPreviewRow adds nothing and goes straight to its closing steps.
    if (jobs.empty()) CallAfter([this, generation] { OnPreviewRow(generation, SIZE_MAX, nullptr, true); });
  });
  // The notice shows while the rows come; a refill while it shows keeps it.
  if (notice_) return;
  notice_ = new CDlgVELORMessageBox(kWaitText, kMbNotice, 0, this);
  Trace("list %d: notice open", pane_index_);
  // If the last row has already been handled, nothing would be left to end the modal loop, so it
  // is not entered. Otherwise this blocks until OnPreviewRow calls EndModal. A refill started
  // meanwhile finds notice_ set and returns, and its own last row closes this same notice.
  if (!fill_done_) notice_->ShowModal();
  notice_->Destroy();
  notice_ = nullptr;
  Trace("list %d: notice closed", pane_index_);
}

void CQuen_ListCtrl::OnPreviewRow(uint64_t generation, size_t index,
                                  std::shared_ptr<std::vector<unsigned char>> rgb, bool last) {
  // Messages posted before a fill was stopped may still be in the queue. Their generation is out
  // of date, and their index would point into another folder's rows. After a switch to details
  // there are no thumbnails to add to either.
  if (!fill_worker_.IsCurrent(generation) || !thumbs_) return;
  if (index < model_.rows().size()) {
    wxBitmap bmp;
    if (rgb && rgb->size() == static_cast<size_t>(kThumb * kThumb * 3)) {
      wxImage img(kThumb, kThumb, false);
      std::copy(rgb->begin(), rgb->end(), img.GetData());
      bmp = wxBitmap(img, 24);
    } else {
      bmp = IconTile(model_.rows()[index]);
    }
    // The position that Add returns is the item's image, so the picture and the item are made
    // together.
    AddRow(index, thumbs_->Add(bmp));
  }
  if (last) {
    fill_done_ = true;
    if (IsFrozen()) Thaw();
    Trace("list %d: preview done rows=%d", pane_index_, GetItemCount());
    TilesChanged(true);
    // A refill of the folder shown keeps the selection, as in details.
    SelectPaths(kept_for_preview_, false);
    kept_for_preview_.clear();
    const std::vector<int> selected = SelectedRows();
    UpdateStatus(selected.empty() ? 0 : selected.front());
    // The last row can arrive before ShowModal has begun. EndModal would be wrong then, and
    // fill_done_ keeps the notice from opening instead.
    if (notice_ && notice_->IsModal()) notice_->EndModal(0);
  }
}

// Mode 2 cuts and any other value copies. The files are not touched here: their names and the
// wanted effect are published, and a paste does the work. The old cut marks are taken off while
// cut_rows_ still names them, since SetCutLook finds its items through it.
void CQuen_ListCtrl::Copy(int mode) {
  const std::vector<int> sel = SelectedRows();
  if (sel.empty()) return;
  wxBusyCursor busy;
  // Cut marks go with the next copy or cut.
  SetCutLook(false);
  cut_rows_.clear();
  std::vector<ItemIdList> children;
  std::vector<std::string> paths;
  for (int r : sel) {
    const PcRow& row = model_.rows()[static_cast<size_t>(r)];
    // One system row among the selected refuses the whole copy, and nothing is published. The
    // earlier cut marks are gone by then.
    if (IsSystemRow(row) || row.path.empty()) {
      Trace("list %d: copy refused (system item)", pane_index_);
      return;
    }
    // The two vectors run side by side: the bare name relative to the folder shown, and the full
    // path of the same item.
    children.push_back(ItemIdList{{fs::path(row.path).filename().string()}});
    paths.push_back(row.path);
  }
  if (mode == 2) {
    cut_rows_ = sel;
    SetCutLook(true);
  }
  const bool ok = ctx_->fm->PublishShellSelection(PidlOf(model_.folder()), children, paths,
                                                  mode == 2 ? kDropEffectMove : kDropEffectCopy, ctx_->formats);
  Trace("list %d: %s %zu items %s", pane_index_, mode == 2 ? "cut" : "copy", paths.size(), ok ? "published" : "failed");
}

void CQuen_ListCtrl::SetCutLook(bool on) {
  // Cut rows show their icon half-blended (details view; the small icons
  // carry a half-blended copy of each after their own).
  if (view_mode_ != 0 || !small_) return;
  // The items are matched to the cut rows by their item data, as cut_rows_ holds indices into the
  // model and not positions on screen.
  for (long i = 0; i < GetItemCount(); ++i) {
    const int row = static_cast<int>(GetItemData(i));
    if (std::find(cut_rows_.begin(), cut_rows_.end(), row) == cut_rows_.end()) continue;
    const int icon = SmallIconOf(model_.rows()[static_cast<size_t>(row)]);
    SetItemImage(i, on ? icon + kSmallIconCount : icon);
  }
  Trace("list %d: cut look %s rows=%zu", pane_index_, on ? "on" : "off", cut_rows_.size());
}

void CQuen_ListCtrl::CommandPaste() {
  const std::string folder = model_.current_folder();
  // The paths present before the paste, against which the rows are compared afterwards to find
  // what is new. A file that the paste replaced was already here and so does not count as new.
  std::set<std::string> before;
  for (const PcRow& r : model_.rows()) before.insert(r.path);
  if (!folder.empty()) PasteInto(ctx_, this, folder, pane_index_);
  ctx_->fm->RefreshPcList(pane_index_);
  // The pasted rows: the selection moves to the first of them.
  if (folder.empty() || model_.current_folder() != folder) return;
  // With a and b there before and a, b, c and d after, a and b are skipped, c becomes the sole
  // selection and the loop ends. If the list went to another folder during the paste, the check
  // above has already left the selection alone.
  for (long i = 0; i < GetItemCount(); ++i) {
    const PcRow& row = model_.rows()[static_cast<size_t>(GetItemData(i))];
    if (before.count(row.path)) continue;
    for (long s = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); s >= 0;
         s = GetNextItem(s, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
      SetItemState(s, 0, wxLIST_STATE_SELECTED);
    SelectPaths({row.path}, true);
    Trace("list %d: paste selects %s", pane_index_, row.name.c_str());
    UpdateStatus(static_cast<int>(GetItemData(i)));
    break;
  }
}

// Rows that may not be deleted are left out and the others still go, unlike Copy, where one such
// row refuses the whole selection.
void CQuen_ListCtrl::CommandDelete() {
  std::vector<std::string> paths;
  for (int r : SelectedRows()) {
    const PcRow& row = model_.rows()[static_cast<size_t>(r)];
    if ((row.attributes & SFGAO_CANDELETE) && !IsSystemRow(row)) paths.push_back(row.path);
  }
  if (paths.empty()) return;
  const int result = ctx_->fm->Delete(paths, false);
  Trace("list %d: delete %zu items result %d", pane_index_, paths.size(), result);
  ctx_->fm->RefreshPcList(pane_index_);
}

// Works on the first selected row when there are several. The source path is stored before the
// edit starts, as the begin-edit handler demands, and EndRename reads it from there.
void CQuen_ListCtrl::Rename() {
  const long item = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (item < 0) return;
  const PcRow& row = model_.rows()[static_cast<size_t>(GetItemData(item))];
  if (!(row.attributes & SFGAO_CANRENAME) || IsSystemRow(row)) return;
  rename_source_ = row.path;
  Trace("list %d: rename start %s", pane_index_, row.name.c_str());
  StartLabelEdit(item);
}

void CQuen_ListCtrl::NewFolder(bool then_rename) {
  const std::string path = ctx_->fm->CreatePaneFolder(pane_index_);
  Trace("list %d: new folder %s", pane_index_, path.c_str());
  if (path.empty()) return;
  if (!then_rename) {
    ctx_->fm->RefreshPcList(pane_index_);
    return;
  }
  // The pause is set before the refill and lasts through the edit of the new name, so that a
  // change notice does not rebuild the list under the open edit field. EndRename lifts it, or the
  // last lines here if the folder has no row to edit.
  ctx_->fm->SetNotifyPause(1);
  // Tells EndRename that the edit belongs to a new folder, so that it refills the list even when
  // the name was left unchanged or the edit was cancelled.
  rename_pending_ = 1;
  ctx_->fm->RefreshPcList(pane_index_);
  const int row = model_.FindByPath(path);
  for (long i = 0; i < GetItemCount(); ++i) {
    if (static_cast<int>(GetItemData(i)) != row) continue;
    SetItemState(i, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    ShowItem(i);
    TilesChanged(false);
    rename_source_ = path;
    StartLabelEdit(i);
    return;
  }
  rename_pending_ = 0;
  ctx_->fm->SetNotifyPause(0);
}

void CQuen_ListCtrl::OnEndEdit(wxListEvent& e) {
  e.Veto();  // the list shows the name the folder has after a refill
  EndRename(e.GetLabel(), e.IsEditCancelled());
}

// Ends a rename. The stored source and the pending mark are copied and cleared first, and the
// pause is lifted, so every way out leaves the list ready for the next edit. An edit without a
// source does nothing more.
void CQuen_ListCtrl::EndRename(const wxString& label, bool cancelled) {
  const fs::path source = rename_source_;
  const bool pending = rename_pending_ != 0;
  rename_source_.clear();
  rename_pending_ = 0;
  ctx_->fm->SetNotifyPause(0);
  if (source.empty()) return;
  // A cancelled edit renames nothing.
  if (cancelled) {
    Trace("list %d: rename cancelled", pane_index_);
    // The refill deletes the items, one of which is the item being edited, so it is queued until
    // the edit event has returned. The other refills and message boxes below are queued for the
    // same reason.
    if (pending) CallAfter([this] { ctx_->fm->RefreshPcList(pane_index_); });
    return;
  }
  // A name that is not UTF-8 is edited as it shows: left as it shows, it
  // keeps its own bytes.
  const std::string typed = label.utf8_string();
  if (typed != source.filename().string() && typed == text::ShownName(source.filename().string())) {
    Trace("list %d: rename unchanged", pane_index_);
    if (pending) CallAfter([this] { ctx_->fm->RefreshPcList(pane_index_); });
    return;
  }
  const std::optional<fs::path> target = RenameTarget(source, typed);
  if (!target) {
    Trace("list %d: rename refused name", pane_index_);
    CallAfter([this] { ShowMessageBox(kMsgBadName, kMbOk, 0, this); });
    return;
  }
  if (*target == source) {
    if (pending) CallAfter([this] { ctx_->fm->RefreshPcList(pane_index_); });
    return;
  }
  // The result is 0 or an error number, and an item that already has the name is not overwritten.
  // The list is refilled in both cases, so after a failure it shows the old name again.
  const int err = RenameNoReplace(source, *target);
  Trace("list %d: rename %s -> %s result %d", pane_index_, source.filename().c_str(), target->filename().c_str(), err);
  CallAfter([this, err] {
    if (err) TellRenameFailure(err, this);
    ctx_->fm->RefreshPcList(pane_index_);
  });
}

void CQuen_ListCtrl::SelectAll() {
  for (long i = 0; i < GetItemCount(); ++i) SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  TilesChanged(false);
  // Calls the override above, so in preview it is the tiles that take the focus.
  SetFocus();
}

void CQuen_ListCtrl::Activate(long item) {
  const PcRow& row = model_.rows()[static_cast<size_t>(GetItemData(item))];
  if (row.is_file) {
    Trace("list %d: open %s", pane_index_, row.path.c_str());
    platform::OpenWithDesktop(row.path);
    return;
  }
  Trace("list %d: into %s", pane_index_, row.name.c_str());
  // The name is copied because row refers into the model, which may be refilled before the queued
  // call runs. The call is queued because moving the tree refills this list, and the activated
  // item would vanish within its own event.
  const std::string name = row.name;
  CallAfter([this, name] { ctx_->fm->SyncTreeToFolder(name, pane_index_, pane_index_); });
}

// Serves both the list's own menu and the pane commands sent from outside. They differ in one
// case: a new folder from the menu opens its name for editing, while one from the pane command
// does not. Unknown ids are ignored.
void CQuen_ListCtrl::Command(int id) {
  switch (id) {
    case ID_LIST_COPY:
    case static_cast<int>(WM_PANE_COPY): Copy(1); break;
    case ID_LIST_CUT:
    case static_cast<int>(WM_PANE_CUT): Copy(2); break;
    case ID_LIST_PASTE:
    case static_cast<int>(WM_PANE_PASTE): CommandPaste(); break;
    case ID_LIST_DELETE:
    case static_cast<int>(WM_PANE_DELETE): CommandDelete(); break;
    case ID_LIST_RENAME:
    case static_cast<int>(WM_PANE_RENAME): Rename(); break;
    case ID_LIST_NEW_FOLDER: NewFolder(true); break;
    case static_cast<int>(WM_PANE_NEW_FOLDER): NewFolder(false); break;
    case ID_LIST_SELECT_ALL:
    case static_cast<int>(WM_PANE_SELECT_ALL): SelectAll(); break;
    default: break;
  }
}

// Keys not handled here are skipped on, so that arrows, paging and Enter still reach the control.
// Key-down codes for letters are the capitals whatever the state of Shift.
void CQuen_ListCtrl::OnKey(wxKeyEvent& e) {
  const int k = e.GetKeyCode();
  if (e.ControlDown() && k == 'C') Copy(1);
  else if (e.ControlDown() && k == 'X') Copy(2);
  else if (e.ControlDown() && k == 'V') CommandPaste();
  else if (e.ControlDown() && k == 'A') SelectAll();
  else if (k == WXK_DELETE) CommandDelete();
  else if (k == WXK_F2) Rename();
  else if (k == WXK_F5) CommandRefresh();
  else e.Skip();
}

void CQuen_ListCtrl::OnContextMenu(wxContextMenuEvent& e) {
  const std::vector<int> sel = SelectedRows();
  // True when the selected rows, at least one, have the attribute and none is a system row. An
  // empty selection gives false, so copy, cut, delete and rename are disabled without one.
  auto all = [&](uint32_t attr) {
    if (sel.empty()) return false;
    for (int r : sel) {
      const PcRow& row = model_.rows()[static_cast<size_t>(r)];
      if (!(row.attributes & attr) || IsSystemRow(row)) return false;
    }
    return true;
  };
  // Stays true with nothing selected, so that a right click on empty space can still offer to
  // paste into the folder shown.
  bool no_system = true;
  for (int r : sel) no_system = no_system && !IsSystemRow(model_.rows()[static_cast<size_t>(r)]);
  for (CCustomMenuItem& item : menu_->items) {
    switch (item.command) {
      case ID_LIST_COPY: item.enabled = all(SFGAO_CANCOPY); break;
      case ID_LIST_PASTE:
        item.enabled = !model_.current_folder().empty() && no_system && ClipboardHasDropEffect(ctx_);
        break;
      case ID_LIST_CUT: item.enabled = all(SFGAO_CANMOVE); break;
      case ID_LIST_DELETE: item.enabled = all(SFGAO_CANDELETE); break;
      case ID_LIST_RENAME: item.enabled = sel.size() == 1 && all(SFGAO_CANRENAME); break;
      default: item.enabled = true; break;
    }
  }
  wxPoint at = e.GetPosition();
  // A menu opened from the keyboard has no pointer position, so it is put 10 pixels into the
  // list's corner.
  if (at == wxDefaultPosition) at = ClientToScreen(wxPoint(10, 10));
  if (const int cmd = TrackContextMenu(this, *menu_, at)) Command(cmd);
}

// ---- CQuen_TreeCtrl

struct CQuen_TreeCtrl::NodeData : wxTreeItemData {
  PcFolderRef folder;
  // 0 marks the root and the desktop's own entries, which get an icon of their kind and are sorted
  // first under the desktop. Anything else is a plain folder with the folder icon.
  int custom_icon = 1;
};

namespace {
// Makes up a row with just the fields that SmallIconOf looks at. The volumes are asked for drives
// alone, and a drive that is not found as removable gets the disk icon.
int NodeIcon(const PcFolderRef& f) {
  PcRow r;
  r.kind = f.kind;
  if (f.kind == PcItemKind::kDrive) {
    for (const platform::VolumeRoot& v : platform::VolumeRoots())
      if (v.root == f.path && v.type == platform::kDriveRemovable) r.type_name = "이동식 디스크";
  }
  return SmallIconOf(r);
}
}  // namespace

CQuen_TreeCtrl::CQuen_TreeCtrl(wxWindow* parent, int id, int pane_index, PaneContext* context)
    : wxTreeCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_EDIT_LABELS | wxBORDER_SIMPLE | wxWANTS_CHARS),
      pane_index_(pane_index),
      ctx_(context),
      menu_(BuildTreeMenu()) {
  SetName(pane_index == kPanePcTree ? "PC 폴더" : "메모리 카드 폴더");
  SetBackgroundColour(*wxWHITE);
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    if (ctx_->focused) ctx_->focused(pane_index_);
    e.Skip();
  });
  // The context node follows the selection, so that keys and menu commands agree on the node they
  // mean. While filling_ is set the selection is being moved by the code itself, and the list must
  // not be filled from here.
  Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent& e) {
    context_node_ = e.GetItem();
    if (!filling_ && e.GetItem().IsOk()) ShowInList(e.GetItem());
  });
  Bind(wxEVT_TREE_ITEM_EXPANDING, [this](wxTreeEvent& e) { ExpandNode(e.GetItem()); });
  // Collapsing changes which folders ShownFolders reports, so the watches are told. Expanding
  // needs no handler for this, since ExpandNode tells them itself.
  Bind(wxEVT_TREE_ITEM_COLLAPSED, [this](wxTreeEvent&) {
    if (ctx_->watch_changed) ctx_->watch_changed();
  });
  Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, [this](wxTreeEvent& e) {
    if (rename_source_.empty()) e.Veto();
  });
  Bind(wxEVT_TREE_END_LABEL_EDIT, &CQuen_TreeCtrl::OnEndEdit, this);
  Bind(wxEVT_TREE_ITEM_RIGHT_CLICK, [this](wxTreeEvent& e) {
    // The clicked node becomes the one that Command works on, though the selection may be
    // elsewhere. A click that gives no node leaves no attributes, and the entries are disabled.
    context_node_ = e.GetItem();
    const NodeData* d = context_node_.IsOk() ? Data(context_node_) : nullptr;
    const uint32_t a = d ? AttributesOf(d->folder) : 0;
    for (CCustomMenuItem& item : menu_->items) {
      switch (item.command) {
        case ID_TREE_COPY: item.enabled = (a & SFGAO_CANCOPY) != 0; break;
        case ID_TREE_PASTE: item.enabled = (a & SFGAO_FILESYSTEM) && ClipboardHasDropEffect(ctx_); break;
        case ID_TREE_CUT: item.enabled = (a & SFGAO_CANMOVE) != 0; break;
        case ID_TREE_DELETE: item.enabled = (a & SFGAO_CANDELETE) != 0; break;
        case ID_TREE_RENAME: item.enabled = (a & SFGAO_CANRENAME) != 0; break;
        case ID_TREE_NEW_FOLDER: item.enabled = (a & SFGAO_FILESYSTEM) != 0; break;
        default: break;
      }
    }
    if (const int cmd = TrackContextMenu(this, *menu_, ClientToScreen(e.GetPoint()))) Command(cmd);
  });
  Bind(wxEVT_KEY_DOWN, &CQuen_TreeCtrl::OnKey, this);
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) { Command(e.GetId()); });
  EnableDragAndDrop();
}

// The cast holds because FillRoot and AddChild, which make the nodes, attach a NodeData to each.
// The tree owns this data and deletes it with the item, so the pointer must not be kept across a
// refresh.
CQuen_TreeCtrl::NodeData* CQuen_TreeCtrl::Data(const wxTreeItemId& id) const {
  return id.IsOk() ? static_cast<NodeData*>(GetItemData(id)) : nullptr;
}

// Empty for an invalid node and for one that is no folder of the file system, such as My Computer.
// The drop code takes an empty path to mean that the node accepts no files.
std::string CQuen_TreeCtrl::NodePath(const wxTreeItemId& node) const {
  const NodeData* d = Data(node);
  if (!d || d->folder.path.empty() || !(AttributesOf(d->folder) & SFGAO_FILESYSTEM)) return {};
  return d->folder.path;
}

wxTreeItemId CQuen_TreeCtrl::ContextNode() const {
  return context_node_.IsOk() ? context_node_ : GetSelection();
}

// Makes the tree anew with the desktop as its root, or with a drive when a path is given. It
// returns false if the drive cannot be opened, read and searched, and the tree is then left empty.
bool CQuen_TreeCtrl::FillRoot(const std::string& path) {
  // Deleting the items can send selection events, and those must not fill the list from nodes that
  // are going away.
  filling_ = true;
  DeleteAllItems();
  context_node_ = wxTreeItemId();
  auto* d = new NodeData;
  std::string name;
  if (path.empty()) {
    d->folder = DesktopRef();
    name = kNameDesktop;
  } else {
    platform::FolderFd root;
    if (OpenPcFolder(path, root) != 0 || ::faccessat(root.get(), ".", R_OK | X_OK, 0) != 0) {
      // No tree item has taken the data over yet, so it is freed by hand on this way out.
      delete d;
      filling_ = false;
      return false;
    }
    d->folder = {PcItemKind::kDrive, path};
    name = VolumeName(path);
  }
  d->custom_icon = 0;
  const int icon = path.empty() ? kIconDesktop : NodeIcon(d->folder);
  const wxTreeItemId root = AddRoot(W(name), icon, icon, d);
  // Shows the expand button before any child is loaded. The children are read when the node is
  // expanded.
  SetItemHasChildren(root, true);
  filling_ = false;
  SelectItem(root);
  if (GetSelection() == root) ShowInList(root);
  Expand(root);
  Trace("tree %d: root %s", pane_index_, name.c_str());
  return true;
}

void CQuen_TreeCtrl::AddChild(const wxTreeItemId& parent, const PcNode& n) {
  auto* d = new NodeData;
  d->folder = n.folder;
  d->custom_icon = n.custom_icon;
  const int icon = n.custom_icon ? kIconFolder : NodeIcon(n.folder);
  const wxTreeItemId id = AppendItem(parent, W(n.name), icon, icon, d);
  SetItemHasChildren(id, n.has_children);
}

// Brings a node's children in line with the disk instead of rebuilding them, so nodes that remain
// keep their expanded state. With A and B shown and B and C on disk, A is deleted, B is kept, C is
// added and the children are sorted. It returns false without touching the tree if the folder
// cannot be read, which callers use to move up to the parent.
bool CQuen_TreeCtrl::ExpandNode(const wxTreeItemId& node) {
  NodeData* d = Data(node);
  if (!d) return false;
  const std::optional<std::vector<PcNode>> kids = EnumerateSubfolders(d->folder, hidden_path_);
  if (!kids) return false;
  Freeze();
  // Prune what is gone.
  std::vector<wxTreeItemId> children;
  // The children are collected first because deleting one while stepping through them with the
  // cookie would upset the iteration.
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = GetFirstChild(node, cookie); c.IsOk(); c = GetNextChild(node, cookie)) children.push_back(c);
  auto same = [](const PcFolderRef& a, const PcFolderRef& b) {
    return a.kind == b.kind && text::EqualsNoCase(a.path, b.path);
  };
  for (const wxTreeItemId& c : children) {
    const NodeData* cd = Data(c);
    const bool present =
        std::any_of(kids->begin(), kids->end(), [&](const PcNode& k) { return same(k.folder, cd->folder); });
    if (!present) Delete(c);
  }
  // Add what is new; loaded sub-trees are read again.
  for (const PcNode& k : *kids) {
    wxTreeItemId found;
    for (wxTreeItemId c = GetFirstChild(node, cookie); c.IsOk(); c = GetNextChild(node, cookie))
      if (same(Data(c)->folder, k.folder)) found = c;
    if (!found.IsOk())
      AddChild(node, k);
    else if (GetChildrenCount(found, false) > 0)
      ExpandNode(found);
  }
  // The new nodes were appended at the end; sorting puts them in their place by OnCompareItems.
  SortChildren(node);
  SetItemHasChildren(node, !kids->empty());
  Thaw();
  if (ctx_->watch_changed) ctx_->watch_changed();
  return true;
}

int CQuen_TreeCtrl::OnCompareItems(const wxTreeItemId& a, const wxTreeItemId& b) {
  // The desktop's own entries keep their place before its folders.
  const NodeData* da = Data(a);
  const NodeData* db = Data(b);
  const int ra = da && da->custom_icon == 0 ? 0 : 1, rb = db && db->custom_icon == 0 ? 0 : 1;
  // The rule applies directly below the desktop root. There an own entry against a folder gives 0
  // - 1 = -1 and so comes first; everywhere else the shown names decide, without regard to case.
  if (ra != rb && GetItemParent(a) == GetRootItem() && Data(GetRootItem())->folder.kind == PcItemKind::kDesktop)
    return ra - rb;
  return GetItemText(a).CmpNoCase(GetItemText(b));
}

void CQuen_TreeCtrl::ShowInList(const wxTreeItemId& node) {
  const NodeData* d = Data(node);
  if (!d || !ctx_->fm) return;
  PcFolderFill fill;
  fill.folder = PidlOf(d->folder);
  fill.path = d->folder.path;
  fill.extra = pane_index_;
  ctx_->fm->ShowPcFolder(fill, pane_index_);
}

// Reads the selected node again and, where that fails, climbs until a folder can be read. If c in
// /a/b/c is selected and b has been deleted, c and b fail, a is read and loses b, and then a is
// selected and shown in the list.
void CQuen_TreeCtrl::RefreshFromSelection() {
  const wxTreeItemId sel = GetSelection();
  wxTreeItemId node = sel;
  while (node.IsOk() && !ExpandNode(node)) node = GetItemParent(node);
  if (node.IsOk() && node != sel) {
    filling_ = true;  // the caller fills the list from the remembered folder
    SelectItem(node);
    // The selection handler was held back above, so the list is filled once, by the call that
    // follows.
    filling_ = false;
    ShowInList(node);
  }
}

// For the root's own path the root is read again. For any other path it is the selected node, or
// its nearest ancestor that can be read, and the list is not filled from here.
void CQuen_TreeCtrl::RefreshForPath(const std::string& path) {
  const wxTreeItemId root = GetRootItem();
  if (root.IsOk() && text::EqualsNoCase(Data(root)->folder.path, path)) {
    ExpandNode(root);
    return;
  }
  for (wxTreeItemId node = GetSelection(); node.IsOk(); node = GetItemParent(node))
    if (ExpandNode(node)) break;
}

// Looks at the root, its children, and deeper nodes whose parents are expanded. A loaded node
// under a collapsed one does not count as shown.
bool CQuen_TreeCtrl::IsPathShown(const std::string& path) const {
  const wxTreeItemId root = GetRootItem();
  if (!root.IsOk()) return false;
  std::function<bool(const wxTreeItemId&, bool)> walk = [&](const wxTreeItemId& n, bool descend) {
    if (!Data(n)->folder.path.empty() && text::EqualsNoCase(Data(n)->folder.path, path)) return true;
    if (!descend) return false;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = GetFirstChild(n, cookie); c.IsOk(); c = GetNextChild(n, cookie))
      if (walk(c, IsExpanded(c))) return true;
    return false;
  };
  return walk(root, true);
}

// Searches the nodes below from, depth first, and does not compare from itself. It sees what has
// been loaded, so a folder whose parent was never expanded is not found.
wxTreeItemId CQuen_TreeCtrl::FindByPath(const wxTreeItemId& from, const std::string& path) const {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = GetFirstChild(from, cookie); c.IsOk(); c = GetNextChild(from, cookie)) {
    if (text::EqualsNoCase(Data(c)->folder.path, path)) return c;
    if (wxTreeItemId below = FindByPath(c, path); below.IsOk()) return below;
  }
  return {};
}

void CQuen_TreeCtrl::RemoveNodeForPath(const std::string& path) {
  // Remembered even if the tree is empty or has no such node, because ExpandNode passes it on when
  // it reads subfolders, so that the folder stays out. A later call replaces it; one path is
  // hidden at a time.
  hidden_path_ = path;
  const wxTreeItemId root = GetRootItem();
  if (!root.IsOk()) return;
  if (const wxTreeItemId n = FindByPath(root, path); n.IsOk()) Delete(n);
}

// Lists the folders whose contents are visible: the root and the expanded nodes reached through
// expanded parents. Nodes without a path, like My Computer, are left out but their children are
// still visited.
std::vector<std::string> CQuen_TreeCtrl::ShownFolders() const {
  std::vector<std::string> out;
  const wxTreeItemId root = GetRootItem();
  if (!root.IsOk()) return out;
  std::function<void(const wxTreeItemId&)> walk = [&](const wxTreeItemId& n) {
    if (!Data(n)->folder.path.empty()) out.push_back(Data(n)->folder.path);
    if (!IsExpanded(n) && n != root) return;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = GetFirstChild(n, cookie); c.IsOk(); c = GetNextChild(n, cookie))
      if (IsExpanded(c)) walk(c);
  };
  walk(root);
  return out;
}

// Selects a child of the current selection by name, and the selection event then fills the list.
// It returns 0 for an empty name or when nothing is selected, and 1 otherwise, even if no child
// has the name.
int CQuen_TreeCtrl::SelectFolder(const std::string& name, int) {
  if (name.empty()) return 0;
  const wxTreeItemId sel = GetSelection();
  if (!sel.IsOk()) return 0;
  // Reads the children from disk first, so that a folder made since the last look can be found.
  ExpandNode(sel);
  Expand(sel);
  // The child of that name by its bytes; two names that are not UTF-8 may
  // show alike. Else by the shown text, as typed names compare.
  wxTreeItemIdValue cookie;
  wxTreeItemId found;
  for (wxTreeItemId c = GetFirstChild(sel, cookie); c.IsOk(); c = GetNextChild(sel, cookie)) {
    const NodeData* d = Data(c);
    if (d && fs::path(d->folder.path).filename() == name) {
      found = c;
      break;
    }
    // Keeps the first match that ignores case and goes on looking. For foo with Foo ahead of it,
    // Foo is held for the moment and then gives way to foo, whose bytes match.
    if (!found.IsOk() && GetItemText(c).CmpNoCase(W(name)) == 0) found = c;
  }
  if (found.IsOk()) SelectItem(found);
  return 1;
}

// Works on the context node, which may be a node that was right-clicked and is not selected. Its
// data is null when there is no node, so the cases test it first.
void CQuen_TreeCtrl::Command(int id) {
  const wxTreeItemId node = ContextNode();
  NodeData* d = Data(node);
  switch (id) {
    case ID_TREE_COPY:
    case static_cast<int>(WM_PANE_COPY):
    case ID_TREE_CUT:
    case static_cast<int>(WM_PANE_CUT): {
      const bool cut = id == ID_TREE_CUT || id == static_cast<int>(WM_PANE_CUT);
      if (!d || !(AttributesOf(d->folder) & (cut ? SFGAO_CANMOVE : SFGAO_CANCOPY))) return;
      const fs::path p = d->folder.path;
      // Publishes the folder as the single child of its parent, in the same form that the list
      // uses for its rows.
      ctx_->fm->PublishShellSelection(PidlOf(FolderRef(p.parent_path().string())),
                                      {ItemIdList{{p.filename().string()}}}, {p.string()},
                                      cut ? kDropEffectMove : kDropEffectCopy, ctx_->formats);
      Trace("tree %d: %s %s", pane_index_, cut ? "cut" : "copy", p.c_str());
      break;
    }
    case ID_TREE_PASTE:
    case static_cast<int>(WM_PANE_PASTE):
      if (d && !d->folder.path.empty()) {
        PasteInto(ctx_, this, d->folder.path, pane_index_);
        ctx_->fm->RefreshPcList(pane_index_);
      }
      break;
    case ID_TREE_DELETE:
    case static_cast<int>(WM_PANE_DELETE): {
      if (!d || !(AttributesOf(d->folder) & SFGAO_CANDELETE)) return;
      // A copy, because selecting, deleting and refreshing may remove the node and its data with
      // it.
      const std::string path = d->folder.path;
      // The list leaves a folder that goes away.
      const std::string shown = ctx_->fm->RememberedFill(pane_index_).path;
      if (text::StartsWithNoCase(shown, path)) {
        const wxTreeItemId parent = GetItemParent(node);
        if (parent.IsOk()) {
          SelectItem(parent);
          // The old context node is about to disappear, and a later command must not find it here.
          context_node_ = parent;
        }
      }
      ctx_->fm->Delete({path}, false);
      ctx_->fm->RefreshPcList(pane_index_);
      break;
    }
    case ID_TREE_RENAME:
    case static_cast<int>(WM_PANE_RENAME):
      if (!d || !(AttributesOf(d->folder) & SFGAO_CANRENAME)) return;
      rename_source_ = d->folder.path;
      EditLabel(node);
      break;
    case ID_TREE_NEW_FOLDER:
    case static_cast<int>(WM_PANE_NEW_FOLDER): {
      if (!d || !(AttributesOf(d->folder) & SFGAO_FILESYSTEM)) return;
      const std::string made = ctx_->fm->CreateFolderIn(d->folder.path);
      Trace("tree %d: new folder %s", pane_index_, made.c_str());
      if (made.empty()) return;
      const bool rename = id == ID_TREE_NEW_FOLDER;
      if (rename) {
        rename_pending_ = 1;
        // Set before the node is read again, so that change notices for the new folder do not
        // disturb the edit. OnEndEdit lifts the pause.
        ctx_->fm->SetNotifyPause(1);
      }
      ExpandNode(node);
      Expand(node);
      if (!rename) break;
      // The node was just created by ExpandNode and is looked up by its full path, since a name
      // alone could match in another branch.
      if (const wxTreeItemId n = FindByPath(GetRootItem(), made); n.IsOk()) {
        rename_source_ = made;
        EditLabel(n);
      }
      break;
    }
    default: break;
  }
}

// Follows the same course as the list's EndRename: take and clear the stored state, lift the
// pause, then decide. The veto keeps the control from writing the label itself, and the new name
// shows after the refresh. That refresh covers the whole side, because the list beside the tree
// may show the renamed folder.
void CQuen_TreeCtrl::OnEndEdit(wxTreeEvent& e) {
  const fs::path source = rename_source_;
  const bool pending = rename_pending_ != 0;
  rename_source_.clear();
  rename_pending_ = 0;
  ctx_->fm->SetNotifyPause(0);
  e.Veto();
  if (source.empty()) return;
  const int side = pane_index_ == kPanePcTree ? kSidePc : kSideLower;
  if (e.IsEditCancelled()) {
    if (pending) CallAfter([this, side] { ctx_->fm->RefreshSide(side); });
    return;
  }
  std::optional<fs::path> target;
  const std::string typed = e.GetLabel().utf8_string();
  if (typed != source.filename().string() && typed == text::ShownName(source.filename().string())) {
    if (pending) CallAfter([this, side] { ctx_->fm->RefreshSide(side); });
    return;
  }
  // An empty name, the two dot names and any name with a slash are refused. A slash would
  // otherwise move the folder to another place instead of renaming it.
  if (typed.empty() || typed == "." || typed == ".." || typed.find('/') != std::string::npos)
    target = std::nullopt;
  else
    target = source.parent_path() / typed;  // a folder takes the name as typed
  if (!target) {
    CallAfter([this] { ShowMessageBox(kMsgBadName, kMbOk, 0, this); });
    return;
  }
  if (*target == source) {
    if (pending) CallAfter([this, side] { ctx_->fm->RefreshSide(side); });
    return;
  }
  const int err = RenameNoReplace(source, *target);
  Trace("tree %d: rename %s -> %s result %d", pane_index_, source.filename().c_str(), target->filename().c_str(), err);
  // Queued so that the message box and the rebuilding of the nodes happen after the edit event has
  // ended. The refresh also runs after a failure.
  CallAfter([this, err, side] {
    if (err) TellRenameFailure(err, this);
    ctx_->fm->RefreshSide(side);
  });
}

// The keys go through Command with the menu's ids, so the same attribute checks apply. Those not
// handled are skipped on for the tree's own navigation.
void CQuen_TreeCtrl::OnKey(wxKeyEvent& e) {
  const int k = e.GetKeyCode();
  if (e.ControlDown() && k == 'C') Command(ID_TREE_COPY);
  else if (e.ControlDown() && k == 'X') Command(ID_TREE_CUT);
  else if (e.ControlDown() && k == 'V') Command(ID_TREE_PASTE);
  else if (k == WXK_DELETE) Command(ID_TREE_DELETE);
  else if (k == WXK_F2) Command(ID_TREE_RENAME);
  else if (k == WXK_F5) ctx_->fm->RefreshPcList(pane_index_);
  else e.Skip();
}

}  // namespace velor::datadeck
