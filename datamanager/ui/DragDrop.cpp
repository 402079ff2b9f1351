/*
 * Carries files between Datadeck's panes, the clipboard and the desktop. Inside the program data
 * travels as MemoryDataObject blocks keyed by registered format id; towards the toolkit each block
 * becomes a custom data object under its MIME name. A drag from the PC offers a file list, while a
 * handheld drag offers a file group first and a file list made on demand. The handheld source is
 * published in g_active_drag while its drag loop runs, and the drop target reads it both to choose
 * which formats to accept and to fetch contents by index.
 */
#include "datamanager/ui/DragDrop.h"

#include <wx/clipbrd.h>
#include <wx/window.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "common/platform/win32_error.h"
#include "datamanager/RapiLibrary.h"
#include "datamanager/engine/DeviceFiles.h"
#include "datamanager/engine/FileManager.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

namespace {

wxDataFormat FormatOf(const char* name) { return wxDataFormat(wxString::FromUTF8(MimeForFormat(name))); }

// Every format Datadeck reads from a clipboard.
const std::vector<const char*>& KnownFormats() {
  static const std::vector<const char*> names = {kFmtHpcFileGroup,  kFmtShellIdListArray, kFmtHdrop,
                                                 kFmtGnomeCopiedFiles, kFmtPreferredDropEffect, kFmtFileNameW,
                                                 kFmtFileGroupDescriptorW, kFmtPrivate, kFmtListDragMarker};
  return names;
}

// Built from pointer and length, so zero bytes inside a binary block survive.
std::string Bytes(const wxCustomDataObject& o) {
  return std::string(static_cast<const char*>(o.GetData()), o.GetSize());
}

// Not an owner. It is set only around the drag loop in CQuenCEDataSource::DoDragDrop, so a null
// here tells the drop target that no handheld drag of this process is running.
const CQuenCEDataSource* g_active_drag = nullptr;
std::atomic<int> g_drags_running{0};

// The toolkit's drag loop, counted while it runs.
wxDragResult RunDrag(wxDropSource& drag) {
  ++g_drags_running;
  // Copy only: a target cannot turn the drag into a move, so the source files are not expected to
  // vanish afterwards.
  const wxDragResult r = drag.DoDragDrop(wxDrag_CopyOnly);
  --g_drags_running;
  return r;
}

}  // namespace

// ---- The clipboard.

std::unique_ptr<DataObject> WxClipboard::Open() {
  wxClipboardLocker lock;
  // Null means the clipboard could not be opened. An opened clipboard with none of the known
  // formats gives an object without blocks instead, so callers must tell the two apart.
  if (!lock) return nullptr;
  auto data = std::make_unique<MemoryDataObject>();
  for (const char* name : KnownFormats()) {
    const wxDataFormat f = FormatOf(name);
    if (!wxTheClipboard->IsSupported(f)) continue;
    wxCustomDataObject obj(f);
    if (wxTheClipboard->GetData(obj)) data->Set(RegisterClipboardFormat(name), Bytes(obj));
  }
  return data;
}

bool WxClipboard::Set(std::unique_ptr<MemoryDataObject> data) {
  wxClipboardLocker lock;
  if (!lock || !data) return false;
  auto* composite = new wxDataObjectComposite();
  for (uint32_t f : data->Formats()) {
    const std::string name = ClipboardFormatName(f);
    auto bytes = data->GetData(f);
    // A format without a name or without bytes is left out; the others are still offered.
    if (name.empty() || !bytes) continue;
    auto* obj = new wxCustomDataObject(wxDataFormat(wxString::FromUTF8(MimeForFormat(name))));
    obj->SetData(bytes->size(), bytes->data());
    composite->Add(obj);
  }
  Trace("clipboard: %zu formats", data->Formats().size());
  return wxTheClipboard->SetData(composite);  // the clipboard owns it
}

void WxClipboard::Empty() {
  // An empty data source of our own replaces whatever was there.
  wxClipboardLocker lock;
  if (!lock) return;
  auto* empty = new wxCustomDataObject(wxDataFormat("application/x-velor-empty"));
  empty->SetData(0, "");
  wxTheClipboard->SetData(empty);
  Trace("clipboard: emptied");
}

// ---- The drop target.

CListCtrl_DragNDrop::CListCtrl_DragNDrop(IDropPane* pane) : pane_(pane) { Arm(true); }

// Rebuilds the accepted formats only when the group's presence has to change. After Arm(true), a
// drag from another program calls Arm(false) and gets a composite with the file list alone; a
// second such drag returns at once. All three pointers must be renewed together, because the
// replaced composite takes its members with it.
void CListCtrl_DragNDrop::Arm(bool take_group) {
  if (composite_ && (group_ != nullptr) == take_group) return;
  composite_ = new wxDataObjectComposite();
  group_ = take_group ? new wxCustomDataObject(FormatOf(kFmtFileGroupDescriptorW)) : nullptr;
  uris_ = new wxCustomDataObject(FormatOf(kFmtHdrop));
  if (group_) composite_->Add(group_, true);
  // Exactly one member is preferred: the group when there is one, otherwise the file list.
  composite_->Add(uris_, group_ == nullptr);
  SetDataObject(composite_);  // the target deletes the one it held
}

wxDragResult CListCtrl_DragNDrop::Answer() const {
  // Virtual files of our own list, and files from the desktop, as copies.
  const wxDataFormat f = const_cast<CListCtrl_DragNDrop*>(this)->GetMatchingPair();
  if ((group_ && f == group_->GetFormat()) || f == uris_->GetFormat()) return wxDragCopy;
  return wxDragNone;
}

wxDragResult CListCtrl_DragNDrop::OnEnter(wxCoord x, wxCoord y, wxDragResult) {
  // A file group's contents come only from a handheld drag of this process:
  // another program's drag cannot hand them over here (the desktop's drags
  // carry one block per format, never contents by index), so from it the
  // target takes its file list, which is copied like any dropped files, and
  // refuses a drag that offers nothing else.
  Arm(CQuenCEDataSource::Active() != nullptr);
  // The pane hears of the entry even when the drag is then refused; later moves reach it only
  // while the answer is a copy.
  if (pane_) pane_->OnDragHover(wxPoint(x, y), false);
  return Answer();
}

wxDragResult CListCtrl_DragNDrop::OnDragOver(wxCoord x, wxCoord y, wxDragResult) {
  const wxDragResult r = Answer();
  if (r != wxDragNone && pane_) pane_->OnDragHover(wxPoint(x, y), true);
  return r;
}

void CListCtrl_DragNDrop::OnLeave() {
  if (pane_) pane_->OnDragLeave();
}

// True makes the toolkit go on to OnData, where the data is fetched; false ends the drop here.
bool CListCtrl_DragNDrop::OnDrop(wxCoord, wxCoord) { return Answer() != wxDragNone; }

wxDragResult CListCtrl_DragNDrop::OnData(wxCoord x, wxCoord y, wxDragResult def) {
  // GetData fills the composite from the drag, so the received format and the members' bytes are
  // valid only after it.
  if (!GetData() || !pane_) return wxDragNone;
  const wxDataFormat received = composite_->GetReceivedFormat();
  if (group_ && received == group_->GetFormat()) {
    auto data = std::make_shared<MemoryDataObject>();
    data->Set(RegisterClipboardFormat(kFmtFileGroupDescriptorW), Bytes(*group_));
    // The contents come from the handheld whose files this process drags, by index.
    if (const CQuenCEDataSource* source = CQuenCEDataSource::Active()) {
      // The renderer holds its own copy of the device paths, so the pane may keep the data after
      // the source is gone.
      data->SetFileContents(source->ContentsRenderer());
      if (!source->device_group().empty())
        data->Set(RegisterClipboardFormat(kFmtHpcFileGroup), source->device_group());
    }
    pane_->OnDropFileGroup(wxPoint(x, y), data);
    pane_->OnDragLeave();
    return wxDragCopy;
  }
  if (received == uris_->GetFormat()) {
    pane_->OnDropFiles(wxPoint(x, y), DecodeUriList(Bytes(*uris_)));
    pane_->OnDragLeave();
    // The toolkit's proposed result is kept, except that none becomes a copy since the files were
    // handed over.
    return def == wxDragNone ? wxDragCopy : def;
  }
  return wxDragNone;
}

// Keeps at most one row marked. Going from row 3 to row 5 restores the colour of 3, then saves
// that of 5; a row outside the list, such as -1, only clears the mark. The early return for the
// same row matters: without it the highlight colour could be saved as the row's own.
void DropRowHighlight::Show(wxListCtrl* list, long row) {
  if (row == row_) return;
  // The list may have shrunk since the row was marked, so the old index is checked again.
  if (row_ >= 0 && row_ < list->GetItemCount()) {
    list->SetItemState(row_, 0, wxLIST_STATE_DROPHILITED);
    list->SetItemBackgroundColour(row_, saved_);
  }
  row_ = row >= 0 && row < list->GetItemCount() ? row : -1;
  if (row_ < 0) return;
  saved_ = list->GetItemBackgroundColour(row_);
  list->SetItemState(row_, wxLIST_STATE_DROPHILITED, wxLIST_STATE_DROPHILITED);
  list->SetItemBackgroundColour(row_, wxColour(122, 170, 211));
}

wxDragResult DragPcFiles(wxWindow* source, const std::vector<std::string>& paths) {
  if (paths.empty()) return wxDragNone;
  wxDataObjectComposite composite;
  auto* uris = new wxCustomDataObject(FormatOf(kFmtHdrop));
  const std::string list = EncodeUriList(paths);
  uris->SetData(list.size(), list.data());
  composite.Add(uris, true);
  auto* marker = new wxCustomDataObject(FormatOf(kFmtListDragMarker));
  marker->SetData(1, "\0");
  composite.Add(marker);
  wxDropSource drag(composite, source);
  return RunDrag(drag);
}

bool DragRunning() { return g_drags_running.load() > 0; }

// ---- The handheld list's drag source.

CQuenCEDataSource::CQuenCEDataSource(std::vector<FileDescriptor> files, std::vector<std::string> device_paths,
                                     std::vector<uint64_t> sizes)
    : files_(std::move(files)), paths_(std::move(device_paths)), sizes_(std::move(sizes)) {}

CQuenCEDataSource::~CQuenCEDataSource() {
  // Keeps Active() from returning a destroyed source.
  if (g_active_drag == this) g_active_drag = nullptr;
}

const CQuenCEDataSource* CQuenCEDataSource::Active() { return g_active_drag; }

std::function<bool(size_t, const std::function<bool(std::string_view)>&)> CQuenCEDataSource::ContentsRenderer()
    const {
  // Captures the paths by value, not the source. With three paths index 2 is the last valid one;
  // index 3, or no RapiLibrary, answers false without calling the sink.
  return [paths = paths_](size_t index, const std::function<bool(std::string_view)>& sink) {
    RapiLibrary* rapi = RapiLibrary::Global();
    return index < paths.size() && rapi && RenderDeviceFile(*rapi, paths[index], sink);
  };
}

std::vector<std::string> CQuenCEDataSource::RenderToFolder() const {
  render_error_ = 0;
  RapiLibrary* rapi = RapiLibrary::Global();
  const std::filesystem::path folder = NewHandheldExportFolder();
  if (!rapi || folder.empty()) {
    // The missing library is reported ahead of a folder that could not be made.
    render_error_ = rapi ? kErrorAccessDenied : kErrorDeviceNotConnected;
    return {};
  }
  std::vector<DeviceEntry> entries;
  // Only the dragged items themselves: "Photos" is listed, "Photos\a.jpg" is not, because of its
  // backslash, though both are rendered. A name that ConfineRelativeName rejects is not listed
  // either.
  std::vector<std::string> top;
  for (size_t i = 0; i < files_.size() && i < paths_.size(); ++i) {
    DeviceEntry e;
    e.relative = files_[i].name;
    e.full = paths_[i];
    e.folder = files_[i].IsFolder();
    entries.push_back(e);
    // The list names the dragged items; what lies in their folders comes with them.
    if (e.relative.find('\\') == std::string::npos)
      if (auto name = ConfineRelativeName(e.relative, '/')) top.push_back((folder / *name).string());
  }
  render_error_ = RenderDeviceEntriesTo(*rapi, entries, folder);
  Trace("handheld drag: %zu items to %s, result %d", top.size(), folder.c_str(), render_error_);
  // One failure empties the whole list, so the target is not given paths to a partly copied
  // selection.
  if (render_error_) return {};
  return top;
}

namespace {
// The desktop's file list of a handheld drag, made when a target first asks.
class HandheldUriList : public wxDataObjectSimple {
 public:
  // The source is held by plain pointer and must outlive the drag.
  explicit HandheldUriList(const CQuenCEDataSource* source)
      : wxDataObjectSimple(FormatOf(kFmtHdrop)), source_(source) {}
  // Asking for the size already copies the files from the handheld, since the length of the list
  // depends on the result.
  size_t GetDataSize() const override { return List().size(); }
  bool GetDataHere(void* buf) const override {
    const std::string& list = List();
    if (list.empty()) return false;
    std::memcpy(buf, list.data(), list.size());
    return true;
  }
  bool SetData(size_t, const void*) override { return false; }

 private:
  const std::string& List() const {
    if (!rendered_) {
      // Set before the work starts, so a failed copy is not tried again at the next request, and a
      // request arriving during the copy gets an empty list rather than a second copy.
      rendered_ = true;
      const std::vector<std::string> paths = source_->RenderToFolder();
      if (!paths.empty()) list_ = EncodeUriList(paths);
    }
    return list_;
  }
  const CQuenCEDataSource* source_;
  mutable bool rendered_ = false;
  mutable std::string list_;
};
}  // namespace

wxDragResult CQuenCEDataSource::DoDragDrop(wxWindow* source) {
  auto block = BuildFileGroupDescriptorW(files_);
  if (!block) return wxDragNone;
  wxDataObjectComposite data;
  auto* group = new wxCustomDataObject(FormatOf(kFmtFileGroupDescriptorW));
  group->SetData(block->size(), block->data());
  data.Add(group, true);  // first: the panes of this program take the file group
  data.Add(new HandheldUriList(this));
  // A drop on one of our panes may never ask for the file list, so an error from an earlier drag
  // has to be cleared here.
  render_error_ = 0;
  // Must precede the loop: OnEnter looks at it to decide whether to accept the file group.
  g_active_drag = this;
  wxDropSource drag(data, source);
  const wxDragResult r = RunDrag(drag);
  g_active_drag = nullptr;
  return r;
}

}  // namespace velor::datadeck
