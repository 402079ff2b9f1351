#include "datamanager/ui/PaneSet.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/evtloop.h>
#include <wx/weakref.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "common/platform/clock.h"
#include "common/platform/handheld.h"
#include "common/platform/text.h"
#include "common/service/MessageBox.h"
#include "common/ui/WxMessageTarget.h"
#include "datamanager/ui/CeListCtrl.h"
#include "datamanager/ui/CeTreeCtrl.h"
#include "datamanager/ui/DatadeckFrame.h"
#include "datamanager/ui/DragDrop.h"
#include "datamanager/ui/DatadeckMessageBox.h"
#include "datamanager/ui/DatadeckSkin.h"
#include "datamanager/ui/ListPaint.h"
#include "datamanager/ui/SetDriverDlg.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

namespace {

// The panes' control ids; a window id holds their low 16 bits, as their
// notifications always did.
constexpr int LowId(int id) { return id & 0xFFFF; }
constexpr int kIdPcTree = LowId(80001), kIdPcList = LowId(80002), kIdCardTree = LowId(80003),
              kIdCardList = LowId(80004), kIdDeviceList = LowId(80008), kIdDeviceTree = LowId(80003);
constexpr int kHandheldPollMs = 500;
constexpr int kNodesChangedMs = 300;
constexpr int kTimerHandheldPoll = 1, kTimerNodesChanged = 2, kTimerNoticesFlush = 3;
// How often the connect's wait looks whether the connect has returned.
constexpr int kConnectLookMs = 10;
constexpr const char* kConnectWaitText = "ActiveSync 장치에 연결하는 중입니다. 잠시만 기다려 주세요";

// Runs fn on the UI thread and waits for its answer (directly when called there).
template <typename T>
T OnUiThread(wxEvtHandler* h, std::function<T()> fn) {
  if (wxIsMainThread()) return fn();
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> answer = done->get_future();
  h->CallAfter([fn, done] { done->set_value(fn()); });
  return answer.get();
}

// The service and device code's questions in Datadeck's own box.
class DatadeckBoxHost : public IMessageBoxHost {
 public:
  explicit DatadeckBoxHost(wxEvtHandler* h) : h_(h) {}
  int Show(int kind, const std::string& text, int picture, void*) override {
    const int dd_kind = DatadeckBoxKind(kind);
    return OnUiThread<int>(h_, std::function<int()>([=] {
                             return ShowMessageBox(text, dd_kind, picture, wxTheApp->GetTopWindow());
                           }));
  }

 private:
  wxEvtHandler* h_;
};

std::unique_ptr<DatadeckBoxHost> g_box_host;

std::string StripSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

PaneSet::PaneSet()
    : fm_(std::make_unique<CVELOR_FileManager>(&link_.Rapi())),
      clipboard_(std::make_unique<WxClipboard>()),
      handheld_poll_(this, kTimerHandheldPoll),
      nodes_changed_(this, kTimerNodesChanged),
      notices_flush_(this, kTimerNoticesFlush) {
  CVELOR_FileManager::SetGlobal(fm_.get());
  fm_->SetClipboard(clipboard_.get());
  fm_->SetPrompt(this);
  link_.SetPanes(this);
  link_.SetConnectRunner([this](const std::function<BOOL()>& connect) { return RunConnect(connect); });
  g_box_host = std::make_unique<DatadeckBoxHost>(this);
  SetMessageBoxHost(g_box_host.get());
  ctx_.fm = fm_.get();
  Bind(wxEVT_TIMER, &PaneSet::OnHandheldPoll, this, kTimerHandheldPoll);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    Trace("device: nodes changed");
    steps_.OnDevNodesChanged();
  }, kTimerNodesChanged);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    notice_merge_.Flushed();
    fm_->FlushShellChanges();
  }, kTimerNoticesFlush);
}

PaneSet::~PaneSet() {
  Shutdown();
  SetMessageBoxHost(nullptr);
  g_box_host.reset();
  CVELOR_FileManager::SetGlobal(nullptr);
}

void PaneSet::Shutdown() {
  link_.GiveUpConnect();  // a connect that waits ends now
  handheld_poll_.Stop();
  nodes_changed_.Stop();
  notices_flush_.Stop();
  volumes_.reset();
  if (volume_target_) volume_target_->Close();
  watcher_.reset();
  link_.SetPanes(nullptr);
  fm_->SetUpperPcTree(nullptr);
  fm_->SetUpperPcList(nullptr);
  fm_->SetLowerPcTree(nullptr);
  fm_->SetLowerPcList(nullptr);
  fm_->SetDeviceList(nullptr);
  fm_->SetDeviceTree(nullptr);
  fm_->SetStatusWindow(nullptr);
  frame_ = nullptr;
  pc_tree_ = card_tree_ = nullptr;
  pc_list_ = card_list_ = nullptr;
  device_list_ = nullptr;
  device_tree_ = nullptr;
}

std::array<wxWindow*, 6> PaneSet::CreatePanes(wxWindow* parent) {
  frame_ = static_cast<CDatadeckFrame*>(parent);
  frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
    if (e.GetWindow() == frame_) Shutdown();
    e.Skip();
  });
  ctx_.focused = [this](int index) {
    if (frame_) frame_->SetPaneIndex(index);
  };
  ctx_.folder_tools = [this](int index, bool enable) {
    if (frame_) frame_->EnableFolderTools(index, enable);
  };
  ctx_.watch_changed = [this] {
    if (rearm_queued_) return;
    rearm_queued_ = true;
    CallAfter([this] { RearmWatches(); });  // one re-arm for a burst of fills
  };
  fm_->SetStatusWindow([this](int line, const std::string& text) {
    if (frame_) frame_->SetStatusLine(line, text);
  });
  // 1-3
  pc_tree_ = new CQuen_TreeCtrl(parent, kIdPcTree, kPanePcTree, &ctx_);
  card_tree_ = new CQuen_TreeCtrl(parent, kIdCardTree, kPaneCardTree, &ctx_);
  pc_list_ = new CQuen_ListCtrl(parent, kIdPcList, kPanePcList, &ctx_);
  card_list_ = new CQuen_ListCtrl(parent, kIdCardList, kPaneCardList, &ctx_);
  device_list_ = new CQuen_CE_ListCtrl(parent, kIdDeviceList, fm_.get());
  device_list_->SetFocusReport([this](int index) {
    if (frame_) frame_->SetPaneIndex(index);
  });
  device_tree_ = new CQuen_CE_TreeCtrl(parent, kIdDeviceTree, fm_.get());
  // 4: the coordinator knows the PC panes.
  fm_->SetUpperPcTree(pc_tree_);
  fm_->SetUpperPcList(pc_list_);
  fm_->SetLowerPcTree(card_tree_);
  fm_->SetLowerPcList(card_list_);
  fm_->SetDeviceList(device_list_);
  fm_->SetDeviceTree(device_tree_);
  // 6 before 5, so that the first fill has its icons.
  SetupImageLists();
  // 5: the PC tree from the desktop.
  pc_tree_->FillRoot("");
  return {pc_tree_, card_tree_, pc_list_, card_list_, device_list_, device_tree_};
}

void PaneSet::SetupImageLists() {
  small_ = std::make_unique<wxImageList>(16, 16, true, 7);
  wxBitmap folder = LoadDatadeckBitmap(267);
  folder.SetMask(new wxMask(folder, wxColour(255, 0, 255)));
  auto art = [&](const wxArtID& id) {
    wxBitmap b = wxArtProvider::GetBitmap(id, wxART_OTHER, wxSize(16, 16));
    if (!b.IsOk()) return folder;
    if (b.GetWidth() != 16) b = wxBitmap(b.ConvertToImage().Rescale(16, 16, wxIMAGE_QUALITY_HIGH));
    return b;
  };
  // In SmallIcon's order.
  small_->Add(folder);
  small_->Add(art(wxART_NORMAL_FILE));
  small_->Add(art(wxART_HARDDISK));
  small_->Add(art(wxART_REMOVABLE));
  small_->Add(art(wxART_HARDDISK));
  small_->Add(art(wxART_GO_HOME));
  small_->Add(art(wxART_FOLDER));
  AddHalfBlendedIcons(*small_);  // the cut rows' icons
  for (CQuen_TreeCtrl* t : {pc_tree_, card_tree_}) t->SetSmallImages(small_.get());
  for (CQuen_ListCtrl* l : {pc_list_, card_list_}) l->SetSmallImages(small_.get());
}

void PaneSet::Start() {
  if (!frame_) return;
  // The frame's first layout shows the pair of the start-up's target; what
  // the first fills said came before the splitter stood.
  handheld_shown_ = link_.ActiveSyncFlag() != 0;
  fm_->RefreshPcList(kPanePcList);
  ReportLowerStatus();
  // The inotify watcher joins the running event loop, so it is made once the loop runs.
  CallAfter([this] {
    if (!frame_) return;
    watcher_ = std::make_unique<wxFileSystemWatcher>();
    watcher_->SetOwner(this);
    Bind(wxEVT_FSWATCHER, &PaneSet::OnFileSystem, this);
    watched_.clear();
    RearmWatches();
  });
  volume_target_ = velor::ui::WxMessageTarget::Create([this](const platform::Message& m) -> platform::LRESULT {
    OnVolume(m);
    return 0;
  });
  volumes_ = std::make_unique<platform::VolumeWatcher>(volume_target_);
  volumes_->Start();
  handheld_present_ = handheld::FindConnected().has_value();
  handheld_poll_.Start(kHandheldPollMs);
}

BOOL PaneSet::RunConnect(const std::function<BOOL()>& connect) {
  if (!wxIsMainThread()) return connect();
  if (!frame_) return 0;  // the window has gone: no handheld is taken up any more
  struct Wait {
    std::atomic<bool> done{false};
    BOOL up = 0;
  };
  auto wait = std::make_shared<Wait>();
  const uint64_t started = platform::GetClock().NowMs();
  std::thread worker([wait, connect] {
    wait->up = connect();
    wait->done.store(true, std::memory_order_release);
    wxWakeUpIdle();
  });
  // The wait shows over the frame once it stands (the start-up's scan runs
  // before it is shown: then over the screen's middle).
  wxWindow* owner = frame_->IsShown() ? frame_ : nullptr;
  wxWeakRef<CDlgVELORMessageBox> box(new CDlgVELORMessageBox(kConnectWaitText, kMbNotice, 0, owner));
  box->CentreOnParent();
  box->Show();
  const wxPoint at = box->GetScreenPosition();
  Trace("device: connect wait at %d,%d after %llu ms", at.x, at.y,
        static_cast<unsigned long long>(platform::GetClock().NowMs() - started));
  // The frame stays live: its events, its close button included, are
  // handled here. A box opened meanwhile runs its own loop; this one ends
  // only once it is the innermost again.
  wxGUIEventLoop loop;
  wxTimer look;
  look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (wait->done.load(std::memory_order_acquire) && wxEventLoopBase::GetActive() == &loop) loop.Exit();
  });
  look.Start(kConnectLookMs);
  loop.Run();
  look.Stop();
  worker.join();
  if (box) box->Destroy();
  Trace("device: connect %s after %llu ms", wait->up ? "up" : "failed",
        static_cast<unsigned long long>(platform::GetClock().NowMs() - started));
  // The frame closed while the connect waited: the toolkit's end of the
  // program went to this loop, not to the main one.
  if (!frame_ && wxTheApp) wxTheApp->ExitMainLoop();
  return wait->up;
}

void PaneSet::Disconnect() {
  // The connection is the connect's worker's while it waits: it is ended
  // there, as a failed connect.
  if (link_.Connecting()) {
    link_.GiveUpConnect();
    return;
  }
  link_.Rapi().Disconnect();
  fm_->SetHandheldFlag(0);
}

std::optional<std::string> PaneSet::RunChooser(const ChooserRequest& request) {
  CVELOR_SetDriverDlg dlg(frame_, request, link_.Chosen());
  return dlg.Run();
}

void PaneSet::ShowCardTarget(const std::string& root) {
  Trace("target: card %s", root.c_str());
  pc_tree_->RemoveNodeForPath(root);
  card_tree_->FillRoot(root);
  if (frame_ && frame_->splitter() && handheld_shown_) SwapLowerPair(false);
}

void PaneSet::ShowHandheldTarget(const std::string& device_root) {
  Trace("target: handheld %s", device_root.c_str());
  fm_->SetDeviceRoot(device_root);
  const PDA_INFO& pda = link_.DeviceInfo();
  if (pda.chosen >= 0) device_list_->SetFreeSize(pda.storage[static_cast<size_t>(pda.chosen)].free_mb);
  device_tree_->SetRoot(device_root);
}

void PaneSet::ClearCardTarget() {
  Trace("target: none");
  pc_tree_->ForgetHiddenPath();
  card_tree_->DeleteAllItems();
  card_list_->DeleteAllItems();
  if (frame_) frame_->SetStatusLine(kSideLower, "");
  RefreshDriveViews();
}

void PaneSet::SetCoordinatorFlags(int card, int device) {
  fm_->SetCardFlag(card);
  fm_->SetHandheldFlag(device);
}

int PaneSet::CoordinatorDeviceFlag() const { return fm_->handheld_flag(); }

void PaneSet::OnShellChange(const std::string& path1, const std::string& path2, uint32_t event, const std::string&,
                            int, int active_sync) {
  if (!fm_->QueueShellChange(path1, path2, static_cast<long>(event), active_sync)) return;
  const uint64_t due = notice_merge_.Noted(platform::GetClock().NowMs());
  notices_flush_.StartOnce(static_cast<int>(std::max<uint64_t>(due, 1)));
}

void PaneSet::SwapLowerPair(bool handheld) {
  if (!frame_ || !frame_->splitter()) return;
  handheld_shown_ = handheld;
  wxWindow* tree = handheld ? static_cast<wxWindow*>(device_tree_) : card_tree_;
  wxWindow* list = handheld ? static_cast<wxWindow*>(device_list_) : card_list_;
  (handheld ? static_cast<wxWindow*>(card_tree_) : static_cast<wxWindow*>(device_tree_))->Hide();
  (handheld ? static_cast<wxWindow*>(card_list_) : static_cast<wxWindow*>(device_list_))->Hide();
  tree->Show();
  list->Show();
  frame_->ReplaceLowerPanes(tree, list);
  ReportLowerStatus();
  Trace("frame: lower pair %s", handheld ? "handheld" : "card");
}

void PaneSet::ReportLowerStatus() {
  // The lower line speaks for the pair shown: the handheld list's own line
  // when it shows a folder (it may have been filled before the swap, or
  // before the frame had its lines), else the card list's; a pair that shows
  // no folder has an empty line, never the other pair's.
  if (handheld_shown_ ? device_list_->current_folder().empty() : card_list_->CurrentFolder().empty())
    frame_->SetStatusLine(kSideLower, "");
  else if (handheld_shown_)
    device_list_->UpdateStatus(0);
  else
    fm_->RefreshPcList(kPaneCardList);
}

void PaneSet::ShowHandheldPair() { SwapLowerPair(true); }
void PaneSet::ShowCardPair() { SwapLowerPair(false); }

bool PaneSet::AskYesNo(const std::string& text) {
  return OnUiThread<bool>(this, std::function<bool()>([this, text] {
                            return ShowMessageBox(text, kMbYesNo, 0, frame_) == 0;
                          }));
}

void PaneSet::Report(const std::string& text) {
  OnUiThread<int>(this, std::function<int()>([this, text] { return ShowMessageBox(text, kMbOk, 0, frame_); }));
}

void PaneSet::RearmWatches() {
  rearm_queued_ = false;
  if (!watcher_ || !frame_) return;
  std::set<std::string> want;
  if (const std::string desk = DesktopFolder(); !desk.empty()) want.insert(desk);  // the desktop's own rows
  for (CQuen_TreeCtrl* t : {pc_tree_, card_tree_})
    for (const std::string& p : t->ShownFolders()) want.insert(StripSlash(p));
  for (CQuen_ListCtrl* l : {pc_list_, card_list_})
    if (!l->CurrentFolder().empty()) want.insert(StripSlash(l->CurrentFolder()));
  if (want == watched_) return;
  watcher_->RemoveAll();
  watched_.clear();
  for (const std::string& p : want) {
    // The watcher takes paths as text: a folder whose path is not UTF-8 is
    // refreshed by its panes' own commands.
    if (!text::IsValidUtf8(p) || !IsPcFolder(p)) continue;
    wxLogNull quiet;
    if (watcher_->Add(wxFileName::DirName(wxString::FromUTF8(p)),
                      wxFSW_EVENT_CREATE | wxFSW_EVENT_DELETE | wxFSW_EVENT_RENAME | wxFSW_EVENT_MODIFY))
      watched_.insert(p);
  }
  Trace("watch: %zu folders", watched_.size());
}

void PaneSet::OnFileSystem(wxFileSystemWatcherEvent& e) {
  if (!frame_) return;
  FsChange change;
  switch (e.GetChangeType()) {
    case wxFSW_EVENT_CREATE: change = FsChange::kCreate; break;
    case wxFSW_EVENT_DELETE: change = FsChange::kDelete; break;
    case wxFSW_EVENT_RENAME: change = FsChange::kRename; break;
    case wxFSW_EVENT_MODIFY: change = FsChange::kModify; break;
    default: return;
  }
  const std::string path = StripSlash(e.GetPath().GetFullPath().utf8_string());
  const std::string path2 =
      change == FsChange::kRename ? StripSlash(e.GetNewPath().GetFullPath().utf8_string()) : std::string();
  // The watcher keeps names as text: a name that is not UTF-8 comes as its
  // folder alone. The folder's contents changed, and its panes read it again.
  for (const std::string& p : {path, path2}) {
    if (p.empty() || !watched_.count(p) || !IsPcFolder(p)) continue;
    Trace("watch: event 0x%X %s", static_cast<unsigned>(SHCNE_UPDATEITEM), p.c_str());
    link_.OnShellItemChanged(p, "", SHCNE_UPDATEITEM);
    return;
  }
  bool is_dir = IsPcFolder(change == FsChange::kRename ? path2 : path);
  if (change == FsChange::kDelete) is_dir = pc_tree_->IsPathShown(path) || card_tree_->IsPathShown(path);
  const uint32_t code = ShellEventFor(change, is_dir);
  Trace("watch: event 0x%X %s", code, path.c_str());
  link_.OnShellItemChanged(path, path2, code);
}

void PaneSet::RefreshDriveViews() {
  // The drive lists follow the volumes: My Computer in the tree and a list in drive view.
  pc_tree_->RefreshForPath("");
  if (pc_list_->model().drive_view()) fm_->RefreshPcList(kPanePcList);
}

void PaneSet::OnVolume(const platform::Message& m) {
  if (!frame_) return;
  if (m.msg != platform::WM_DEVICECHANGE || !m.payload) return;
  const platform::Volume& v = *m.Payload<platform::Volume>();
  const bool target = v.type == platform::kDriveRemovable;
  if (m.wParam == platform::DBT_DEVICEARRIVAL) {
    Trace("device: arrival %s", v.root.c_str());
    steps_.OnArrival(false);  // no handheld: a rescan armed before is dropped
    RefreshDriveViews();
    if (target && v.total_bytes > 0 && ShellActionFor(SHCNE_DRIVEADD) == ShellAction::kDriveAdded)
      link_.OnDriveAdded(v.root);
  } else if (m.wParam == platform::DBT_DEVICEREMOVECOMPLETE) {
    Trace("device: removed %s", v.root.c_str());
    if (ShellActionFor(SHCNE_DRIVEREMOVED) == ShellAction::kDriveRemoved) link_.OnDriveRemoved(v.root);
    steps_.OnRemoveComplete(false);
    RefreshDriveViews();
  }
  if (frame_) frame_->Refresh();
}

void PaneSet::OnHandheldPoll(wxTimerEvent&) {
  if (!frame_) return;
  const bool present = handheld::FindConnected().has_value();
  // A connect waits: a pull ends it; the change itself is taken once the
  // scan is over.
  if (link_.Connecting()) {
    if (!present) link_.GiveUpConnect();
    return;
  }
  if (present == handheld_present_) return;
  handheld_present_ = present;
  if (present) {
    // Arm now; probe once the system is done with the device.
    Trace("device: arrival handheld");
    steps_.OnArrival(true);
    nodes_changed_.StartOnce(kNodesChangedMs);
  } else {
    Trace("device: removed handheld");
    // The handheld's side ends as a removed drive's target does; the card
    // row then works as it would at a start without the handheld: the card
    // target it took over from carries on, else the chooser offers the cards
    // in their readers (once the card pair is back on show).
    const bool was_target = fm_->handheld_flag() != 0;
    if (was_target) link_.OnDriveRemoved("");
    link_.OnHandheldRemoved();
    steps_.OnRemoveComplete(true);
    fm_->SetHandheldFlag(0);
    if (was_target && !fm_->card_flag()) link_.OfferCards();
  }
}

}  // namespace velor::datadeck
