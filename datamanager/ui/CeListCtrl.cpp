/*
 * Shows one folder of the handheld as a report list and carries out the commands, drags and drops
 * made on it. FillList reads the folder through the file manager's RAPI library and ties each row
 * to a heap record by the row's item data, which is how the handlers get from a row to its file
 * after any sort. Commands that change the handheld go through the file manager and then ask it to
 * refresh the device panes, rather than editing rows here. The current folder is kept empty or
 * ending in a backslash, so that a name can be appended directly.
 */
#include "datamanager/ui/CeListCtrl.h"

#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/menu.h>

#include <sys/stat.h>

#include <set>

#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "datamanager/ui/FlatHeaderCtrl.h"
#include "datamanager/ui/ListPaint.h"
#include "common/platform/win32_error.h"
#include "datamanager/RapiLibrary.h"
#include "datamanager/frame/FrameCore.h"
#include "datamanager/ui/CustomMenu.h"
#include "datamanager/ui/DatadeckSkin.h"
#include "datamanager/ui/FileProgressDlg.h"
#include "datamanager/ui/ListSort.h"
#include "datamanager/ui/PcPanes.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

namespace {
const wxColour kOddRow(236, 236, 236);
// The columns' widths where their texts fit: name, size, kind, time.
constexpr int kColumnWidths[] = {130, 100, 100, 130};

// Adds the separator only where it is missing: "\Docs" becomes "\Docs\", and "\Docs\" stays. An
// empty string becomes "\", the root, so FillList tests for an empty folder before it calls this.
std::string WithBackslash(std::string s) {
  if (s.empty() || s.back() != '\\') s.push_back('\\');
  return s;
}
}  // namespace

// Builds the columns, pictures, keys and handlers, but reads nothing from the handheld: the list
// stays empty until FillList. The id is cut to its low 16 bits before it reaches wxWidgets.
CQuen_CE_ListCtrl::CQuen_CE_ListCtrl(wxWindow* parent, int id, CVELOR_FileManager* fm)
    : wxListCtrl(parent, id & 0xFFFF, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_EDIT_LABELS | wxBORDER_SIMPLE | wxWANTS_CHARS),
      fm_(fm),
      formats_(ClipboardFormats::Register()) {
  SetName("CQuen_CE_ListCtrl");
  AppendColumn(wxString::FromUTF8("이름"), wxLIST_FORMAT_LEFT, kColumnWidths[0]);
  AppendColumn(wxString::FromUTF8("크기"), wxLIST_FORMAT_RIGHT, kColumnWidths[1]);
  AppendColumn(wxString::FromUTF8("종류"), wxLIST_FORMAT_LEFT, kColumnWidths[2]);
  AppendColumn(wxString::FromUTF8("수정된 날짜"), wxLIST_FORMAT_LEFT, kColumnWidths[3]);
  // Stripes and grid lines down to the list's bottom, as in the PC lists.
  SetUpReportLook(*this);
  SelectAloneOnPlainClick(*this);
  images_ = std::make_unique<wxImageList>(16, 16, true, 1);
  // Must be the first picture added, since IconFor returns 0 for a folder without looking it up.
  AddPaneIcon(*images_, 267, wxART_FOLDER);  // image 0: folders
  // SetImageList leaves the ownership with images_, unlike AssignImageList, so the destructor has
  // to detach the list again.
  SetImageList(images_.get(), wxIMAGE_LIST_SMALL);
  SetBackgroundColour(*wxWHITE);
  AttachFlatHeader(this);
  SetDropTarget(new CListCtrl_DragNDrop(this));

  const wxAcceleratorEntry keys[] = {
      {wxACCEL_CTRL, 'C', ID_ACC_COPY}, {wxACCEL_CTRL, 'X', ID_ACC_CUT},  {wxACCEL_CTRL, 'V', ID_ACC_PASTE},
      {wxACCEL_NORMAL, WXK_DELETE, ID_ACC_DELETE}, {wxACCEL_NORMAL, WXK_F2, ID_ACC_RENAME},
      {wxACCEL_CTRL, 'A', ID_ACC_SELECT_ALL}};
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(std::size(keys)), keys));

  Bind(wxEVT_MENU, &CQuen_CE_ListCtrl::OnCommand, this);
  Bind(wxEVT_LIST_COL_CLICK, &CQuen_CE_ListCtrl::OnColumnClick, this);
  Bind(wxEVT_LIST_ITEM_ACTIVATED, &CQuen_CE_ListCtrl::OnActivated, this);
  Bind(wxEVT_LIST_ITEM_SELECTED, &CQuen_CE_ListCtrl::OnClick, this);
  Bind(wxEVT_LIST_BEGIN_DRAG, &CQuen_CE_ListCtrl::OnBeginDrag, this);
  Bind(wxEVT_LIST_END_LABEL_EDIT, &CQuen_CE_ListCtrl::OnEndLabelEdit, this);
  // EditLabel raises this event as well, so CommandRename sets rename_source_ before it calls
  // EditLabel. A slow second click on a label finds it empty and is turned down.
  Bind(wxEVT_LIST_BEGIN_LABEL_EDIT, [this](wxListEvent& e) {
    // Only the rename command opens the editor.
    if (rename_source_.empty()) e.Veto();
  });
  Bind(wxEVT_CONTEXT_MENU, &CQuen_CE_ListCtrl::OnContextMenu, this);
  // Skip lets the control's own focus handling run after the report.
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    if (focus_report_) focus_report_(kPaneIndex);
    e.Skip();
  });
  Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
    // The file manager's handheld flag follows the shown state.
    if (fm_) fm_->SetHandheldFlag(e.IsShown() ? 1 : 0);
    e.Skip();
  });
}

// The members, images_ among them, are destroyed before the wxListCtrl base, so the control must
// let go of the image list here. The file manager drops its pointer to this list for the same
// reason: it must not call into a window that is gone.
CQuen_CE_ListCtrl::~CQuen_CE_ListCtrl() {
  SetImageList(nullptr, wxIMAGE_LIST_SMALL);
  if (fm_) fm_->SetDeviceList(nullptr);
}

// Turns a row into its record, or null for a row out of range. Callers lean on this by passing the
// -1 of GetNextItem or HitTest straight in. The pointer is good only until the next FillList,
// which frees the records.
const CE_LIST_ITEM* CQuen_CE_ListCtrl::Record(long row) const {
  if (row < 0 || row >= GetItemCount()) return nullptr;
  return reinterpret_cast<const CE_LIST_ITEM*>(GetItemData(row));
}

// Gives the image index for a row. Files share one picture per icon name, added to images_ the
// first time that name comes up and found in icon_index_ afterwards. A name without art gets the
// normal file picture, and if that fails too, -1 for no picture; that result is remembered as
// well, so the art provider is not asked again.
int CQuen_CE_ListCtrl::IconFor(const CE_LIST_ITEM& item) {
  if (!item.file) return 0;
  const std::string icon = ShellItemUtil::IconNameOf(item.Name(), false);
  if (auto it = icon_index_.find(icon); it != icon_index_.end()) return it->second;
  wxBitmap bmp = wxArtProvider::GetBitmap(wxString::FromUTF8(icon), wxART_LIST, wxSize(16, 16));
  if (!bmp.IsOk()) bmp = wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_LIST, wxSize(16, 16));
  const int index = bmp.IsOk() ? images_->Add(bmp) : -1;
  icon_index_[icon] = index;
  return index;
}

// Replaces the whole content of the list. With no folder, no RAPI library or a failed read the
// list is left empty, and the sort, the column fit and the status still run. The window is frozen
// meanwhile, so Thaw has to be reached on every path.
void CQuen_CE_ListCtrl::FillList(const std::string& folder) {
  Freeze();
  DeleteAllItems();
  // After DeleteAllItems, because the rows' item data point into these records.
  records_.clear();
  current_folder_ = folder.empty() ? std::string() : WithBackslash(folder);
  RapiLibrary* rapi = fm_ ? fm_->rapi() : nullptr;
  std::optional<std::vector<CE_LIST_ITEM>> rows;
  if (rapi && !current_folder_.empty()) rows = ReadDeviceFolder(*rapi, current_folder_, filter_);
  if (rows) {
    for (CE_LIST_ITEM& r : *rows) {
      // Each record has its own heap block, so its address, stored in the row below, holds while
      // the vector grows.
      records_.push_back(std::make_unique<CE_LIST_ITEM>(std::move(r)));
      CE_LIST_ITEM& rec = *records_.back();
      const long row = InsertItem(GetItemCount(), wxString::FromUTF8(rec.Name()), IconFor(rec));
      // Folders keep an empty size cell.
      if (rec.file) SetItem(row, 1, wxString::FromUTF8(StrFormatByteSize(rec.size)));
      SetItem(row, 2, wxString::FromUTF8(rec.file ? "파일" : "폴더"));
      SetItem(row, 3, wxString::FromUTF8(FormatListTime(rec.time)));
      SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(&rec));
    }
  }
  // Always back to names ascending, which also gives the new rows their colours through Recolour.
  // The direction kept for header clicks is not touched.
  SortBy(0, true);
  FitColumnsToTexts(*this, {std::begin(kColumnWidths), std::end(kColumnWidths)});
  Thaw();
  Trace("device list: fill %s rows %d filter %d", current_folder_.c_str(), GetItemCount(), filter_);
  // Row 0 passes the range test even in an empty list, so the status line then shows a count of 0
  // instead of the previous folder's figures.
  UpdateStatus(0);
}

// Sorts the rows and then repaints the stripes. The stripes belong to row positions and the fading
// to records, so both must be set anew once the rows have moved. The sort's flag is true for the
// size column only.
void CQuen_CE_ListCtrl::SortBy(int column, bool ascending) {
  WxListSortAdapter adapter(this);
  {
    CSortClass sort(&adapter, column, column == 1, false);
    sort.Sort(ascending);
  }
  Recolour();
}

// Row 0 is white, row 1 grey, row 2 white again. The cut colour is set last, since it replaces the
// normal text colour set just before.
void CQuen_CE_ListCtrl::Recolour() {
  // Text and background by row, cut rows faded.
  for (long row = 0; row < GetItemCount(); ++row) {
    SetItemTextColour(row, kRowText);
    SetItemBackgroundColour(row, row % 2 ? kOddRow : *wxWHITE);
    if (const CE_LIST_ITEM* r = Record(row); r && r->cut) SetItemTextColour(row, wxColour(150, 170, 190));
  }
}

void CQuen_CE_ListCtrl::SortAscending(int column) { SortBy(column, true); }

// Writes the row count, the free space and a byte count to this pane's status line. With fewer
// than two rows selected the bytes are those of the given row; otherwise they are summed over the
// selection. Folders add nothing: files of 1000 and 500 bytes selected with a folder give 1500.
void CQuen_CE_ListCtrl::UpdateStatus(long row) {
  // The lower line belongs to the pair on show: a list taken off it (its
  // handheld went) no longer speaks there.
  if (row < 0 || !fm_ || !IsShown()) return;
  uint64_t selected = 0;
  if (GetSelectedItemCount() < 2) {
    if (const CE_LIST_ITEM* r = Record(row); r && r->file) selected = r->size;
  } else {
    for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
         i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
      if (const CE_LIST_ITEM* r = Record(i); r && r->file) selected += r->size;
  }
  const std::string text = DeviceStatusText(static_cast<size_t>(GetItemCount()), free_mb_, selected);
  Trace("device list: status %s", text.c_str());
  fm_->SetStatusText(text, kPaneIndex);
}

// Returns the name of each selected row, with true for a folder. The names are copies, so they
// stay usable after a refresh has freed the records.
std::vector<std::pair<std::string, bool>> CQuen_CE_ListCtrl::SelectedNames() const {
  std::vector<std::pair<std::string, bool>> out;
  for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
       i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    if (const CE_LIST_ITEM* r = Record(i)) out.push_back({r->Name(), r->file == 0});
  return out;
}

// Puts the selection on the clipboard; type 2 means cut, and other values are treated as a copy.
// The cut marks only fade the rows here: nothing on the handheld is moved by this step.
void CQuen_CE_ListCtrl::CopyOrCut(int type) {
  const auto selection = SelectedNames();
  if (selection.empty() || !fm_ || !fm_->rapi()) return;
  wxBusyCursor wait;
  // Clears every mark first, so that only the latest cut shows as faded and a copy takes the
  // fading away.
  for (auto& r : records_) r->cut = false;
  if (type == 2)
    for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
         i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
      if (auto* r = const_cast<CE_LIST_ITEM*>(Record(i))) r->cut = true;
  Recolour();
  // The block is built from the expanded entries, not from the selected rows, so the traced count
  // can be larger than the selection.
  const auto entries = ExpandDeviceSelection(*fm_->rapi(), current_folder_, selection);
  auto block = BuildDeviceBlock(current_folder_, entries, type);
  if (!block) {
    CDatadeckFilePrompt(this).Report("이름이 너무 긴 파일이 있어 복사할 수 없습니다.");
    return;
  }
  fm_->PublishDeviceBlock(std::move(*block), type == 2 ? kDropEffectMove : kDropEffectCopy, formats_);
  Trace("device list: %s %zu entries", type == 2 ? "cut" : "copy", entries.size());
}

// Pastes into the current folder and then selects what is new. New rows are found by comparing
// names before and after: with a and b before and Docs, a, b, c after, Docs is selected. A file
// that was pasted over an existing one keeps its name and so does not count as new.
void CQuen_CE_ListCtrl::CommandPaste() {
  if (current_folder_.empty() || !fm_) return;
  std::set<std::string> before;
  for (long i = 0; i < GetItemCount(); ++i)
    if (const CE_LIST_ITEM* r = Record(i)) before.insert(r->Name());
  RunPasteWithProgress(this, fm_, formats_, current_folder_, &shell_, kTransferToDevice);
  // A handheld pulled during the copy took this pair off the screen: there
  // is nothing of it to read again.
  if (!IsShown()) return;
  fm_->RefreshDevicePanes();
  // The pasted rows: the selection moves to the first of them, wherever the
  // sort put it (folders come first).
  for (long i = 0; i < GetItemCount(); ++i) {
    const CE_LIST_ITEM* r = Record(i);
    if (!r || before.count(r->Name())) continue;
    // The old selection is cleared first, because setting the state of one row does not deselect
    // the others.
    for (long s = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); s >= 0;
         s = GetNextItem(s, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
      SetItemState(s, 0, wxLIST_STATE_SELECTED);
    EnsureVisible(i);
    SetItemState(i, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    Trace("device list: paste selects %s", r->Name().c_str());
    break;
  }
}

// The paths are gathered before anything is deleted. Joining works without a separator because
// current_folder_ ends in a backslash. The refresh runs whatever Delete achieved, so a partial
// deletion shows too.
void CQuen_CE_ListCtrl::CommandDelete() {
  std::vector<std::string> paths;
  for (const auto& [name, folder] : SelectedNames()) paths.push_back(current_folder_ + name);
  if (paths.empty() || !fm_) return;
  fm_->Delete(paths, true);
  fm_->RefreshDevicePanes();
}

void CQuen_CE_ListCtrl::CommandNewFolder() {
  if (current_folder_.empty() || !fm_) return;
  if (fm_->CreateDeviceFolder(current_folder_, true)) fm_->RefreshDevicePanes();
}

// Renames the first selected row only. The path is copied into rename_source_, which both permits
// the edit and tells OnEndLabelEdit which file was meant, even if the rows change in between.
void CQuen_CE_ListCtrl::CommandRename() {
  const long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  const CE_LIST_ITEM* r = Record(row);
  if (!r) return;
  rename_source_ = r->full_path;
  EditLabel(row);
}

void CQuen_CE_ListCtrl::OnEndLabelEdit(wxListEvent& e) {
  // The edit itself is rejected: the refreshed list shows the new name.
  e.Veto();
  const std::string source = rename_source_;
  // Cleared before the early return, so that a cancelled edit does not leave the editor open to
  // later clicks.
  rename_source_.clear();
  if (source.empty() || e.IsEditCancelled() || !fm_ || !fm_->rapi()) return;
  const std::string edited = e.GetLabel().utf8_string();
  const std::string target = RenamedDevicePath(source, edited);
  // Asked before the rename, while the old path still exists.
  const uint32_t attrs = fm_->rapi()->CeGetFileAttributes(text::Utf8ToUtf16(source).c_str());
  Trace("device list: rename %s -> %s", source.c_str(), target.c_str());
  // 0xFFFFFFFF is the call's failure value and has the directory bit 0x10 set, so it must be ruled
  // out before that bit is tested. Only a renamed folder has a tree entry to drop.
  if (fm_->RenameOnDevice(source, target) && attrs != 0xFFFFFFFF && (attrs & 0x10)) {
    // The tree goes by the last part of the path: "\Docs\Old" gives "Old".
    const size_t cut = source.find_last_of('\\');
    fm_->DropDeviceTreeChild(cut == std::string::npos ? source : source.substr(cut + 1));
  }
  // Put off until this event is done, so that the rows are not replaced while the control is still
  // closing its editor.
  CallAfter([this] { fm_->RefreshDevicePanes(); });
}

void CQuen_CE_ListCtrl::SelectAll() {
  for (long i = 0; i < GetItemCount(); ++i) SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  SetFocus();
}

// One switch for the accelerators, the popup menu and the pane messages, so each command behaves
// the same wherever it comes from. Unknown ids are passed on.
void CQuen_CE_ListCtrl::OnCommand(wxCommandEvent& e) {
  switch (e.GetId()) {
    case ID_ACC_COPY: case ID_MENU_COPY: case static_cast<int>(WM_PANE_COPY): CommandCopy(); break;
    case ID_ACC_CUT: case ID_MENU_CUT: case static_cast<int>(WM_PANE_CUT): CommandCut(); break;
    case ID_ACC_PASTE: case ID_MENU_PASTE: case static_cast<int>(WM_PANE_PASTE): CommandPaste(); break;
    case ID_ACC_DELETE: case ID_MENU_DELETE: case static_cast<int>(WM_PANE_DELETE): CommandDelete(); break;
    case ID_ACC_RENAME: case ID_MENU_RENAME: case static_cast<int>(WM_PANE_RENAME): CommandRename(); break;
    case ID_MENU_NEW_FOLDER: case static_cast<int>(WM_PANE_NEW_FOLDER): CommandNewFolder(); break;
    case ID_ACC_SELECT_ALL: case ID_MENU_SELECT_ALL: case static_cast<int>(WM_PANE_SELECT_ALL): SelectAll(); break;
    default: e.Skip();
  }
}

// One direction is shared by all columns and flips with each click. If it is 1, a click on the
// name sorts ascending and a following click on the size sorts descending.
void CQuen_CE_ListCtrl::OnColumnClick(wxListEvent& e) {
  SortBy(e.GetColumn(), sort_direction_ == 1);
  sort_direction_ = sort_direction_ == 1 ? 0 : 1;
}

void CQuen_CE_ListCtrl::OnClick(wxListEvent& e) {
  UpdateStatus(e.GetIndex());
  e.Skip();
}

void CQuen_CE_ListCtrl::OnActivated(wxListEvent& e) {
  const CE_LIST_ITEM* r = Record(e.GetIndex());
  if (!r || !fm_) return;
  // A folder opens in the tree (and so in this list).
  if (!r->file) {
    fm_->SelectDeviceTreeChild(current_folder_, r->Name());
    return;
  }
  OpenOnPc(*r);
}

void CQuen_CE_ListCtrl::OpenOnPc(const CE_LIST_ITEM& r) {
  // The PC cannot reach a handheld path: the file is copied whole into a
  // private folder and the copy opened with the desktop's program for its
  // type. The copy is read-only, so that no one takes it for the original.
  RapiLibrary* rapi = fm_ ? fm_->rapi() : nullptr;
  if (!rapi) return;
  wxBusyCursor wait;
  const std::filesystem::path folder = NewHandheldExportFolder();
  DeviceEntry entry;
  entry.relative = r.Name();
  entry.full = r.full_path;
  // An empty folder path means that none could be made; it is reported as access denied and
  // nothing is copied.
  int32_t error = folder.empty() ? kErrorAccessDenied : RenderDeviceEntriesTo(*rapi, {entry}, folder);
  const std::filesystem::path copy = folder / r.Name();
  if (error == 0) {
    ::chmod(copy.c_str(), 0444);
    if (!platform::OpenWithDesktop(copy.string())) error = kErrorFileNotFound;
  }
  Trace("device list: open %s as %s result %d", r.full_path.c_str(), copy.c_str(), error);
  if (error)
    CDatadeckFilePrompt(this).Report(text::Format("다음 파일을 열지 못했습니다.\n%s (오류 %d)", r.Name().c_str(), error));
}

// Offers the expanded selection as a drag source. Descriptors, paths and sizes must keep the same
// order, since a drop target asks for a file by its index.
void CQuen_CE_ListCtrl::OnBeginDrag(wxListEvent&) {
  SetFocus();
  const auto selection = SelectedNames();
  if (selection.empty() || !fm_ || !fm_->rapi()) return;
  const auto entries = ExpandDeviceSelection(*fm_->rapi(), current_folder_, selection);
  std::vector<std::string> paths;
  std::vector<uint64_t> sizes;
  for (const DeviceEntry& d : entries) {
    paths.push_back(d.full);
    sizes.push_back(d.size);
  }
  CQuenCEDataSource source(DescriptorsFor(entries), paths, sizes);
  // Without a group that names the files as they are, a drop on a PC pane
  // reads them by their paths from the file group's contents.
  if (auto block = BuildDeviceBlock(current_folder_, entries, 1);
      block && DeviceBlockKeepsNames(*block, current_folder_, entries))
    source.SetDeviceGroup(std::move(*block));
  // Returns only when the drag has ended, so the source can live on the stack and its render error
  // is final when read below.
  const wxDragResult r = source.DoDragDrop(this);
  Trace("device list: drag of %zu entries result %d", entries.size(), static_cast<int>(r));
  // A drop on the desktop's file manager whose files could not be written here.
  if (source.render_error())
    CDatadeckFilePrompt(this).Report(
        text::Format("끌어 놓은 파일을 PC에 쓰지 못했습니다. (오류 %d)", source.render_error()));
}

// A drop on a folder's row goes into that folder; on a file's row or the blank area it goes into
// the current one. The result is empty when no folder is shown, which the drop handlers check.
std::string CQuen_CE_ListCtrl::DropFolder(const wxPoint& point) const {
  int flags = 0;
  const long row = HitTest(point, flags);
  if (const CE_LIST_ITEM* r = Record(row); r && !r->file) return WithBackslash(r->full_path);
  return current_folder_;
}

// Uses the same test as DropFolder, so the marked row is the folder that would receive the drop.
// Row -1 takes the mark away.
void CQuen_CE_ListCtrl::OnDragHover(const wxPoint& point, bool) {
  int flags = 0;
  const long row = HitTest(point, flags);
  const CE_LIST_ITEM* r = Record(row);
  drop_row_.Show(this, r && !r->file ? row : -1);
}

void CQuen_CE_ListCtrl::OnDragLeave() { drop_row_.Show(this, -1); }

void CQuen_CE_ListCtrl::OnDropFileGroup(const wxPoint& point, std::shared_ptr<const DataObject> dropped) {
  const DataObject& data = *dropped;
  const std::string target = DropFolder(point);
  auto block = data.GetData(RegisterClipboardFormat(kFmtFileGroupDescriptorW));
  auto files = block ? ParseFileGroupDescriptorW(*block) : std::nullopt;
  if (!files || target.empty() || !fm_) return;
  // The index i names the same file in the descriptors, the drag source and the contents, so
  // skipped entries must still be counted.
  for (size_t i = 0; i < files->size(); ++i) {
    const FileDescriptor& f = (*files)[i];
    auto name = ConfineRelativeName(f.name, '\\');
    if (!name) continue;  // a name that would leave the target
    if (f.IsFolder()) {
      fm_->CreateDeviceFolder(target + *name, false);
      continue;
    }
    // A file dropped onto its own place stays as it is.
    if (const CQuenCEDataSource* source = CQuenCEDataSource::Active();
        source && text::EqualsNoCase(source->DevicePath(i), target + *name))
      continue;
    // The sink comes from the writer and is handed to the reader, which feeds it the contents of
    // file i. A result other than zero is an error code.
    const CopyResult r = fm_->WriteDeviceFileFrom(
        target + *name, [&](const std::function<bool(std::string_view)>& sink) { return data.ReadFileContents(i, sink); });
    if (r) {
      CDatadeckFilePrompt(this).Report(text::Format("다음 파일을 복사하지 못했습니다.\n%s (오류 %d)", name->c_str(), r));
      break;  // a file that cannot be had ends the drop
    }
  }
  // Also reached after a failure, so the files written before it appear.
  fm_->RefreshDevicePanes();
}

// Copies PC files by path, each under its last part: "/tmp/a.txt" dropped on "\Docs\" becomes
// "\Docs\a.txt". A path that ends in a slash has no last part and is skipped.
void CQuen_CE_ListCtrl::OnDropFiles(const wxPoint& point, const std::vector<std::string>& paths) {
  const std::string target = DropFolder(point);
  if (target.empty() || !fm_) return;
  for (const std::string& p : paths) {
    const std::string name = std::filesystem::path(p).filename().string();
    if (name.empty()) continue;
    fm_->CopyToDeviceQuiet(p, WithBackslash(target) + name);
  }
  fm_->RefreshDevicePanes();
}

void CQuen_CE_ListCtrl::OnContextMenu(wxContextMenuEvent& e) {
  // Menu 212 in the skinned popup the PC panes use, every command on.
  if (!menu_) menu_ = BuildListMenu();
  for (CCustomMenuItem& item : menu_->items) item.enabled = true;
  wxPoint at = e.GetPosition();
  // A menu opened from the keyboard has no pointer position, so it is placed near the list's top
  // left corner.
  if (at == wxDefaultPosition) at = ClientToScreen(wxPoint(10, 10));
  Trace("device list: context menu at %d,%d", at.x, at.y);
  const int command = TrackContextMenu(this, *menu_, at);
  Trace("device list: context menu command %d", command);
  // Zero means that the popup was closed without a choice. A chosen command is handed straight to
  // OnCommand.
  if (command) {
    wxCommandEvent chosen(wxEVT_MENU, command);
    OnCommand(chosen);
  }
}

}  // namespace velor::datadeck
