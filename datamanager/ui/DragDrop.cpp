#include "datamanager/ui/DragDrop.h"

#include <wx/clipbrd.h>

#include "datamanager/RapiLibrary.h"
#include "datamanager/engine/DeviceFiles.h"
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

std::string Bytes(const wxCustomDataObject& o) {
  return std::string(static_cast<const char*>(o.GetData()), o.GetSize());
}

const CQuenCEDataSource* g_active_drag = nullptr;

}  // namespace

// ---- The clipboard.

std::unique_ptr<DataObject> WxClipboard::Open() {
  wxClipboardLocker lock;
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

CListCtrl_DragNDrop::CListCtrl_DragNDrop(IDropPane* pane) : pane_(pane) {
  composite_ = new wxDataObjectComposite();
  group_ = new wxCustomDataObject(FormatOf(kFmtFileGroupDescriptorW));
  uris_ = new wxCustomDataObject(FormatOf(kFmtHdrop));
  composite_->Add(group_, true);
  composite_->Add(uris_);
  SetDataObject(composite_);
}

wxDragResult CListCtrl_DragNDrop::Answer() const {
  // Virtual files of our own list, and files from the desktop, as copies.
  const wxDataFormat f = const_cast<CListCtrl_DragNDrop*>(this)->GetMatchingPair();
  if (f == group_->GetFormat() || f == uris_->GetFormat()) return wxDragCopy;
  return wxDragNone;
}

wxDragResult CListCtrl_DragNDrop::OnEnter(wxCoord x, wxCoord y, wxDragResult) {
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

bool CListCtrl_DragNDrop::OnDrop(wxCoord, wxCoord) { return Answer() != wxDragNone; }

wxDragResult CListCtrl_DragNDrop::OnData(wxCoord x, wxCoord y, wxDragResult def) {
  if (!GetData() || !pane_) return wxDragNone;
  const wxDataFormat received = composite_->GetReceivedFormat();
  if (received == group_->GetFormat()) {
    MemoryDataObject data;
    data.Set(RegisterClipboardFormat(kFmtFileGroupDescriptorW), Bytes(*group_));
    // The contents come from the drag in progress in this process, by index.
    if (const CQuenCEDataSource* source = CQuenCEDataSource::Active())
      data.SetFileContents([source](size_t index, const std::function<bool(std::string_view)>& sink) {
        return source->OnRenderFileData(index, sink);
      });
    pane_->OnDropFileGroup(wxPoint(x, y), data);
    pane_->OnDragLeave();
    return wxDragCopy;
  }
  if (received == uris_->GetFormat()) {
    pane_->OnDropFiles(wxPoint(x, y), DecodeUriList(Bytes(*uris_)));
    pane_->OnDragLeave();
    return def == wxDragNone ? wxDragCopy : def;
  }
  return wxDragNone;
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
  return drag.DoDragDrop(wxDrag_CopyOnly);
}

// ---- The handheld list's drag source.

CQuenCEDataSource::CQuenCEDataSource(std::vector<FileDescriptor> files, std::vector<std::string> device_paths,
                                     std::vector<uint64_t> sizes)
    : files_(std::move(files)), paths_(std::move(device_paths)), sizes_(std::move(sizes)) {}

CQuenCEDataSource::~CQuenCEDataSource() {
  if (g_active_drag == this) g_active_drag = nullptr;
}

const CQuenCEDataSource* CQuenCEDataSource::Active() { return g_active_drag; }

bool CQuenCEDataSource::OnRenderFileData(size_t index, const std::function<bool(std::string_view)>& sink) const {
  if (index >= sizes_.size() || index >= paths_.size()) return false;
  RapiLibrary* rapi = RapiLibrary::Global();
  if (!rapi) return false;
  return RenderDeviceFile(*rapi, paths_[index], sink);
}

wxDragResult CQuenCEDataSource::DoDragDrop(wxWindow* source) {
  auto block = BuildFileGroupDescriptorW(files_);
  if (!block) return wxDragNone;
  wxCustomDataObject group(FormatOf(kFmtFileGroupDescriptorW));
  group.SetData(block->size(), block->data());
  g_active_drag = this;
  wxDropSource drag(group, source);
  const wxDragResult r = drag.DoDragDrop(wxDrag_CopyOnly);
  g_active_drag = nullptr;
  return r;
}

}  // namespace velor::datadeck
