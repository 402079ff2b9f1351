// The handheld panes and the copy progress dialog in real windows under X,
// on a stand-in handheld through the real RAPI layer: filters and the status
// line, a rename, the card's root that cannot be deleted, the tree after a
// rename made outside, and the progress dialog closed in the middle of a file.
// Then real drags with the pointer (xdotool) between the handheld list, a PC
// list and a stand-in for the desktop's file manager (a window that takes
// only the desktop's file list), the skinned context menu, and a handheld
// file opened on the PC.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <fstream>
#include <thread>

#include "common/platform/handheld.h"
#include "common/platform/text.h"
#include "common/ui/tests/ui_harness.h"
#include "datamanager/RapiLibrary.h"
#include "common/platform/spawn.h"
#include "datamanager/engine/DeviceFiles.h"
#include "datamanager/frame/MessageBoxTable.h"
#include "datamanager/panes/PcFolder.h"
#include "datamanager/ui/CeListCtrl.h"
#include "datamanager/ui/CeTreeCtrl.h"
#include "datamanager/ui/DragDrop.h"
#include "datamanager/ui/CustomMenu.h"
#include "datamanager/ui/DatadeckSkin.h"
#include "datamanager/ui/FileProgressDlg.h"
#include "datamanager/ui/PcPanes.h"
#include "datamanager/tests/test_handheld.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::datadeck {
namespace {

namespace fs = std::filesystem;
namespace hh = handheld;
using namespace velor::ui::testing;
using velor::datadeck::testing::CreateTestHandheld;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t CountBelow(const fs::path& root) {
  return static_cast<size_t>(std::distance(fs::recursive_directory_iterator(root), fs::recursive_directory_iterator()));
}

// The screen point of a list row, found by the list's own hit test. Rows
// are hit-tested in the coordinates of the list's lowest child (the rows'
// window below the header).
wxPoint RowPoint(wxListCtrl* list, long row) {
  const wxWindow* rows = list;
  for (const wxWindow* child : list->GetChildren())
    if (child->IsShown() && (rows == list || child->GetPosition().y > rows->GetPosition().y)) rows = child;
  for (int y = 0; y < rows->GetClientSize().y; y += 2) {
    int flags = 0;
    if (list->HitTest(wxPoint(30, y), flags) == row) return rows->ClientToScreen(wxPoint(30, y + 4));
  }
  return wxDefaultPosition;
}

// From a driver thread: a right click at the screen point, then a click on
// the enabled item of the command in the skinned popup the owner opens (with
// a screenshot of the window by the name while it shows, when asked); this
// thread handles events meanwhile. False when no such item came.
bool ChooseFromContextMenu(wxWindow* owner, const wxPoint& at, int command, wxWindow* shot_of = nullptr,
                           const std::string& shot_name = "", std::string* shot = nullptr) {
  std::atomic<bool> done{false};
  bool chosen = false;
  std::thread driver([&] {
    MoveTo(at);
    ClickButton(3);
    std::optional<wxPoint> item;
    for (int i = 0; i < velor::testing::WaitTries(300) && !item; ++i) {
      item = OnUi([&]() -> std::optional<wxPoint> {
        for (wxWindow* w : owner->GetChildren())
          if (auto* popup = dynamic_cast<CCustomMenuPopup*>(w); popup && popup->IsShown())
            for (size_t k = 0; k < popup->menu()->items.size(); ++k)
              if (popup->menu()->items[k].command == command && popup->menu()->items[k].enabled) {
                if (shot) *shot = Screenshot(shot_of, shot_name);
                const wxRect ir = popup->ItemRect(static_cast<int>(k));
                return popup->ClientToScreen(wxPoint(ir.x + ir.width / 2, ir.y + ir.height / 2));
              }
        return std::nullopt;
      });
      if (!item) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (item) chosen = ClickAt(*item);
    done = true;
  });
  PumpUntil([&] { return done.load(); }, 20000);
  driver.join();
  return chosen;
}

struct Prompt : IFilePrompt {
  bool AskYesNo(const std::string& t) override {
    questions.push_back(t);
    return true;
  }
  void Report(const std::string& t) override { reports.push_back(t); }
  std::vector<std::string> questions, reports;
};

// From a driver thread: the screen point of a button of the copy progress
// dialog once it shows a file being copied (with a screenshot of it by the
// name); nullopt when no such dialog came.
std::optional<wxPoint> WaitForProgressButton(int id, const std::string& shot_name, std::string* shot) {
  for (int i = 0; i < 3000; ++i) {
    auto at = OnUi([&]() -> std::optional<wxPoint> {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* dlg = dynamic_cast<CVELOR_FileProgressDlg*>(w);
            dlg && dlg->IsShown() && dlg->GetScreenRect().width > 1 && !dlg->item_text().empty()) {
          *shot = Screenshot(dlg, shot_name);
          const wxRect r = dlg->FindWindow(id)->GetScreenRect();
          return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
        }
      return std::nullopt;
    });
    if (at) return at;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Records a copy progress dialog being shown, as the toolkit shows it. A
// look from an idle handler can come too late: a copy of two small files
// shows the dialog and ends its modal loop between two idle events.
class ProgressDialogWatch : public wxEventFilter {
 public:
  explicit ProgressDialogWatch(wxWindow* parent = nullptr) : parent_(parent) { wxEvtHandler::AddFilter(this); }
  ~ProgressDialogWatch() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& e) override {
    if (e.GetEventType() == wxEVT_SHOW && static_cast<wxShowEvent&>(e).IsShown())
      if (auto* d = dynamic_cast<CVELOR_FileProgressDlg*>(e.GetEventObject()); d && (!parent_ || d->GetParent() == parent_))
        seen_ = true;
    return Event_Skip;
  }
  bool seen() const { return seen_; }

 private:
  wxWindow* parent_;
  bool seen_ = false;
};

class DevicePanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(CreateTestHandheld(dir_ / "handhelds").empty());
    Put("m\\pic.jpg", std::string(1000, 'p'));
    Put("m\\note.txt", std::string(2000, 'n'));
    Put("m\\song.mp3", std::string(3000, 's'));
    fs::create_directories(Dev("m\\sub"));
    Put("a\\a.txt", "a");
    fs::create_directories(Dev("k"));
    ASSERT_TRUE(rapi_.Load());
    ASSERT_TRUE(rapi_.Connect());
    RapiLibrary::SetGlobal(&rapi_);
    fm_.SetPrompt(&prompt_);
    fm_.SetClipboard(&clipboard_);
    fm_.SetStatusWindow([this](int line, const std::string& t) { status_.push_back({line, t}); });

    frame_ = new wxFrame(nullptr, wxID_ANY, "Datadeck handheld panes", wxPoint(20, 20), wxSize(760, 360));
    tree_ = new CQuen_CE_TreeCtrl(frame_, 80003, &fm_);
    list_ = new CQuen_CE_ListCtrl(frame_, 80008, &fm_);
    tree_->SetSize(0, 0, 220, 330);
    list_->SetSize(224, 0, 520, 330);
    list_->SetFreeSize(1000);
    fm_.SetDeviceTree(tree_);
    fm_.SetDeviceList(list_);
    fm_.SetHandheldFlag(1);
    frame_->Show();
    PumpUntil([&] { return frame_->IsShownOnScreen(); });
    tree_->SetRoot("Storage Card");
    // Rows are hit and grabbed where they are drawn.
    ASSERT_TRUE(PumpUntilRepainted(frame_)) << "awaited the panes' paint";
  }
  void TearDown() override {
    if (frame_) {
      frame_->Destroy();
      PumpUntilGone(frame_);
    }
    RapiLibrary::SetGlobal(nullptr);
    rapi_.Disconnect();
    ::unsetenv(hh::kHandheldsVariable);
  }
  fs::path Dev(const std::string& rel) {
    return dir_ / "handhelds/pda/Storage Card" / text::ReplaceAll(rel, "\\", "/");
  }
  void Put(const std::string& rel, const std::string& bytes) {
    fs::create_directories(Dev(rel).parent_path());
    std::ofstream(Dev(rel), std::ios::binary) << bytes;
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    for (long i = 0; i < list_->GetItemCount(); ++i) out.push_back(list_->GetItemText(i).utf8_string());
    return out;
  }
  std::vector<std::string> Children(const wxTreeItemId& node) {
    std::vector<std::string> out;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree_->GetFirstChild(node, cookie); c.IsOk(); c = tree_->GetNextChild(node, cookie))
      out.push_back(tree_->GetItemText(c).utf8_string());
    return out;
  }
  void OpenFolder(const std::string& name) {
    tree_->SelectItem(tree_->GetRootItem());
    tree_->SelectChildByName(tree_->root_path(), name);
    EXPECT_TRUE(PumpUntilRepainted(frame_)) << "awaited the panes' paint with folder " << name;
  }

  velor::testing::TempDir dir_;
  RapiLibrary rapi_;
  CVELOR_FileManager fm_{&rapi_};
  Prompt prompt_;
  MemoryClipboard clipboard_;
  std::vector<std::pair<int, std::string>> status_;
  wxFrame* frame_ = nullptr;
  CQuen_CE_TreeCtrl* tree_ = nullptr;
  CQuen_CE_ListCtrl* list_ = nullptr;
};

TEST_F(DevicePanesTest, TreeRootFiltersAndStatusLine) {
  EXPECT_EQ(tree_->GetItemText(tree_->GetRootItem()), "PPC");
  EXPECT_EQ(tree_->root_path(), "\\Storage Card\\");
  EXPECT_EQ(Children(tree_->GetRootItem()), (std::vector<std::string>{"a", "k", "m"}));
  // A folder without subfolders shows no expand button.
  wxTreeItemIdValue cookie;
  const wxTreeItemId a = tree_->GetFirstChild(tree_->GetRootItem(), cookie);
  EXPECT_FALSE(tree_->ItemHasChildren(a));

  OpenFolder("m");
  EXPECT_EQ(list_->current_folder(), "\\Storage Card\\m\\");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"sub", "note.txt", "pic.jpg", "song.mp3"}));
  // Folders show no size; files their size and kind.
  EXPECT_EQ(list_->GetItemText(0, 1), "");
  EXPECT_EQ(list_->GetItemText(0, 2).utf8_string(), "폴더");
  EXPECT_EQ(list_->GetItemText(1, 2).utf8_string(), "파일");

  fm_.SetPaneFilter(2, kSideLower);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"pic.jpg"}));
  fm_.SetPaneFilter(3, kSideLower);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"song.mp3"}));
  fm_.SetPaneFilter(1, kSideLower);
  ASSERT_EQ(Rows().size(), 4u);

  // Three files of 1000, 2000 and 3000 bytes selected: 6000 bytes.
  for (long i = 1; i < 4; ++i) list_->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  status_.clear();
  list_->UpdateStatus(1);
  ASSERT_FALSE(status_.empty());
  EXPECT_EQ(status_.back().first, 6);
  EXPECT_EQ(status_.back().second, "총 4개 파일 / SD Card  여유공간  953MB / 선택파일 크기  5.85KB");

  // Clicking the size column twice sorts ascending, then descending.
  wxListEvent click(wxEVT_LIST_COL_CLICK, list_->GetId());
  click.m_col = 1;
  list_->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"sub", "pic.jpg", "note.txt", "song.mp3"}));
  list_->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"song.mp3", "note.txt", "pic.jpg", "sub"}));
  EXPECT_FALSE(Screenshot(frame_, "datadeck_device_panes").empty());
}

// The columns keep their widths where their texts fit and widen to the text
// where they do not (the time "2026-12-14 오전 08:35" with the list's font);
// the stripes go on below the last row.
TEST_F(DevicePanesTest, ColumnsFitTheirTextsAndTheStripesReachTheBottom) {
  OpenFolder("m");
  ASSERT_EQ(list_->GetItemCount(), 4);
  const int part_widths[] = {130, 100, 100, 130};
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    int widest = 0;
    for (long row = 0; row < list_->GetItemCount(); ++row) {
      const int room = list_->GetColumnWidth(c) - 8 - (c == 0 ? 21 : 0);  // the cell's padding, the icon
      const int text = list_->GetTextExtent(list_->GetItemText(row, c)).x;
      EXPECT_LE(text, room) << list_->GetItemText(row, c).utf8_string();
      widest = std::max(widest, text + 8 + (c == 0 ? 21 : 0));
    }
    if (widest + 2 <= part_widths[c]) {
      EXPECT_EQ(list_->GetColumnWidth(c), part_widths[c]);
    }
  }
  EXPECT_GT(list_->GetColumnWidth(3), 130);

  // Below the four rows: the sixth row's place is striped, the fifth's white.
  PumpUntil([&] { return RowPoint(list_, 3) != wxDefaultPosition; });
  const wxPoint first = RowPoint(list_, 0), last = RowPoint(list_, 3);
  const int row_height = (last.y - first.y) / 3;
  ASSERT_GT(row_height, 0);
  const auto colour_at = [&](int row) {
    const wxImage img = GrabScreen(wxRect(wxPoint(last.x, last.y + (row - 3) * row_height + row_height / 2 - 4), wxSize(1, 1)));
    return img.IsOk() ? wxColour(img.GetRed(0, 0), img.GetGreen(0, 0), img.GetBlue(0, 0)) : wxColour();
  };
  EXPECT_TRUE(PumpUntil([&] { return colour_at(5) == wxColour(236, 236, 236) && colour_at(4) == *wxWHITE; }, 10000))
      << "row 4 " << colour_at(4).GetAsString().utf8_string() << ", row 5 " << colour_at(5).GetAsString().utf8_string();
  EXPECT_FALSE(Screenshot(frame_, "datadeck_device_list_columns").empty());
}

TEST_F(DevicePanesTest, RenameInAFolderOfTheSameNameKeepsFolderAndExtension) {
  OpenFolder("a");
  ASSERT_EQ(Rows(), (std::vector<std::string>{"a.txt"}));
  list_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  list_->CommandRename();
  ASSERT_TRUE(PumpUntil([&] { return list_->GetEditControl() != nullptr; }));
  list_->GetEditControl()->SetValue("b");
  list_->EndEditLabel(false);
  ASSERT_TRUE(PumpUntil([&] { return Rows() == std::vector<std::string>{"b.txt"}; }));
  EXPECT_TRUE(fs::exists(Dev("a\\b.txt")));
  EXPECT_FALSE(fs::exists(Dev("a\\a.txt")));
  EXPECT_TRUE(prompt_.reports.empty());
}

TEST_F(DevicePanesTest, TheCardsRootIsNeverDeleted) {
  tree_->SelectItem(tree_->GetRootItem());
  tree_->CommandDelete();
  EXPECT_TRUE(fs::exists(Dev("m\\pic.jpg")));
  EXPECT_TRUE(fs::exists(Dev("a\\a.txt")));
  ASSERT_EQ(prompt_.reports.size(), 1u);
  // Nor cut: the clipboard stays as it was.
  tree_->CommandCut();
  EXPECT_EQ(clipboard_.sets(), 0);
  // A folder below it is deleted, with what it holds.
  OpenFolder("m");
  tree_->CommandDelete();
  EXPECT_FALSE(fs::exists(Dev("m")));
  EXPECT_EQ(Children(tree_->GetRootItem()), (std::vector<std::string>{"a", "k"}));
}

TEST_F(DevicePanesTest, TreeFollowsARenameMadeOutside) {
  tree_->Expand(tree_->GetRootItem());
  fs::rename(Dev("m"), Dev("b"));
  fs::create_directories(Dev("Z0"));
  fm_.RefreshDevicePanes();
  EXPECT_EQ(Children(tree_->GetRootItem()), (std::vector<std::string>{"a", "b", "k", "Z0"}));
  tree_->Expand(tree_->GetRootItem());
  tree_->Expand(tree_->GetRootItem());  // expanding twice adds nothing
  EXPECT_EQ(Children(tree_->GetRootItem()).size(), 4u);
}

TEST_F(DevicePanesTest, NewFolderAndCopyPasteThroughTheList) {
  OpenFolder("k");
  list_->CommandNewFolder();
  list_->CommandNewFolder();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"새 폴더", "새 폴더 (1)"}));
  OpenFolder("m");
  list_->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // note.txt
  list_->CommandCopy();
  ASSERT_NE(clipboard_.current(), nullptr);
  auto group = ParseHpcFileGroup(*clipboard_.current()->GetData(RegisterClipboardFormat(kFmtHpcFileGroup)));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->source_folder, "\\Storage Card\\m");
  ASSERT_EQ(group->items.size(), 1u);
  EXPECT_EQ(group->items[0].name, "note.txt");
}

// The dialog closed while a file is being copied: it disappears at once,
// the worker stops after its block and is joined; no partial or later file.
TEST_F(DevicePanesTest, ClosingTheProgressDialogMidFile) {
  // The first file is large and sparse (it costs no disk), so the close lands inside it.
  const uint64_t big = 1ULL << 30;
  fs::create_directories(Dev("big"));
  { std::ofstream(Dev("big\\x1.bin"), std::ios::binary); }
  fs::resize_file(Dev("big\\x1.bin"), big);
  Put("big\\x2.bin", std::string(1 << 20, 'x'));
  const fs::path target = dir_ / "pc";
  fs::create_directories(target);
  WxClipboard clipboard;
  fm_.SetClipboard(&clipboard);
  fm_.RefreshDevicePanes();
  OpenFolder("big");
  list_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  list_->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  list_->CommandCopy();
  auto on_clipboard = clipboard.Open();
  ASSERT_TRUE(on_clipboard && on_clipboard->HasFormat(RegisterClipboardFormat(kFmtHpcFileGroup)));

  std::atomic<bool> clicked{false};
  std::string shot;
  std::thread driver([&] {
    // Wait until the dialog shows a file being copied, then press its close button.
    const auto close_at = WaitForProgressButton(IDC_PROGRESS_CLOSE, "datadeck_copy_progress", &shot);
    if (close_at) clicked = ClickAt(*close_at);
  });
  const auto started = std::chrono::steady_clock::now();
  RunPasteWithProgress(list_, &fm_, ClipboardFormats::Register(), target.string(), nullptr, kTransferDeviceGroupToPc);
  driver.join();
  ASSERT_TRUE(clicked);
  EXPECT_FALSE(shot.empty());
  // Nothing half is left and the second file never started.
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  for (wxWindow* w : wxTopLevelWindows) EXPECT_EQ(dynamic_cast<CVELOR_FileProgressDlg*>(w), nullptr);
  fm_.SetClipboard(&clipboard_);
}

// The desktop's file manager as far as a drop goes: it takes only the
// desktop's file list.
class DesktopStandIn : public wxFileDropTarget {
 public:
  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
    for (const wxString& n : names) dropped.push_back(n.utf8_string());
    return true;
  }
  std::vector<std::string> dropped;
};

// The handheld panes above, a PC list and the desktop stand-in below; drags
// with the real pointer from a driver thread while the test thread handles events.
class DragAndDropTest : public DevicePanesTest {
 protected:
  void SetUp() override {
    DevicePanesTest::SetUp();
    if (HasFatalFailure()) return;
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    fs::create_directories(dir_ / "pc/inbox");
    dir_.Write("pc/a.txt", "PC file a");
    frame_->SetSize(760, 700);
    ctx_.fm = &fm_;
    pc_list_ = new CQuen_ListCtrl(frame_, 80002 & 0xFFFF, kPanePcList, &ctx_);
    pc_list_->SetSize(0, 340, 470, 320);
    desktop_ = new wxPanel(frame_, wxID_ANY, wxPoint(480, 340), wxSize(260, 320));
    desktop_->SetBackgroundColour(wxColour(200, 220, 200));
    desktop_drop_ = new DesktopStandIn;
    desktop_->SetDropTarget(desktop_drop_);
    fm_.SetUpperPcList(pc_list_);
    ShowPc(dir_ / "pc");
    ASSERT_TRUE(PumpUntilRepainted(frame_)) << "awaited the panes' paint with the PC list";
  }
  void TearDown() override {
    ::unsetenv("XDG_CACHE_HOME");
    DevicePanesTest::TearDown();
  }
  void ShowPc(const fs::path& folder) {
    PcFolderFill fill;
    fill.folder = PidlOf(FolderRef(folder.string()));
    fill.path = folder.string();
    fill.extra = kPanePcList;
    fm_.ShowPcFolder(fill, 1);
  }
  std::vector<std::string> PcRows() {
    std::vector<std::string> out;
    for (long i = 0; i < pc_list_->GetItemCount(); ++i) out.push_back(pc_list_->GetItemText(i).utf8_string());
    return out;
  }
  // Presses at from, moves in steps to to (with a screenshot there when
  // named), releases; runs on a driver thread while this thread handles events.
  bool Drag(wxPoint from, wxPoint to, const std::string& shot = "") {
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread driver([&] {
      ok = PressAt(from);
      // The list starts a drag after a few moves inside the pressed row; a
      // busy toolkit merges quick moves, so the pointer wiggles there until
      // the drag runs (a release before it would end the press as a click).
      for (int i = 1; ok && i <= 100 && !DragRunning(); ++i) {
        ok = MoveTo(from + wxPoint(2 + 2 * (i % 4), 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      drag_seen_ = DragRunning();
      for (int i = 1; ok && i <= 12; ++i) {
        ok = MoveTo(from + (to - from) * i / 12);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      if (ok) ok = MoveTo(to + wxPoint(2, 2)) && MoveTo(to);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (ok && !shot.empty()) shot_ = OnUi([&] { return Screenshot(frame_, shot); });
      ok = ok && ReleaseAt(to);
      done = true;
    });
    // The driver asks the UI thread for its screenshot: the loop must run
    // until it ends, however slow the machine.
    PumpUntil([&] { return done.load(); }, 600000);
    driver.join();
    // The drag's loop returns once the drop was handled; then what the drop
    // queued runs.
    EXPECT_TRUE(PumpUntil([] { return !DragRunning(); })) << "awaited the drag's end";
    EXPECT_TRUE(PumpQueued());
    EXPECT_TRUE(drag_seen_) << "no drag began";
    return ok;
  }

  // The clipboard holding PC files, copied.
  void CopyPcFiles(const std::vector<std::string>& paths) {
    auto data = std::make_unique<MemoryDataObject>();
    const ClipboardFormats f = ClipboardFormats::Register();
    data->Set(f.hdrop, EncodeUriList(paths));
    data->Set(f.drop_effect, EncodeDropEffect(kDropEffectCopy));
    ASSERT_TRUE(clipboard_.Set(std::move(data)));
  }
  // A PC file of 4 GiB whose copy is still running when the test acts; it is
  // sparse and costs no disk to read.
  fs::path SparseSource() {
    const fs::path source = dir_ / "src/map.bin";
    fs::create_directories(source.parent_path());
    { std::ofstream(source, std::ios::binary); }
    fs::resize_file(source, 4ULL << 30);
    return source;
  }

  bool drag_seen_ = false;
  PaneContext ctx_;
  CQuen_ListCtrl* pc_list_ = nullptr;
  wxPanel* desktop_ = nullptr;
  DesktopStandIn* desktop_drop_ = nullptr;
  std::string shot_;
};

// A list without rows keeps its look: the stripes on the odd rows' places
// and the grid lines at the columns' ends, from the header to the list's
// bottom, as a list with rows draws them below its last row. Each list is
// shot with a folder of an even count of rows and then with an empty one;
// the part below the rows, and the places of the rows themselves, must
// read the same (stripes where the odd rows are, white where the even ones
// are, a grid line at each column's end).
TEST_F(DragAndDropTest, ListsWithoutRowsKeepTheirStripesAndGridLines) {
  fs::create_directories(dir_ / "empty");
  const struct {
    const char* name;
    wxListCtrl* list;
    std::function<void(bool)> show;  // a folder with rows, or an empty one
  } lists[] = {
      {"handheld list", list_, [&](bool rows) { OpenFolder(rows ? "m" : "k"); }},
      {"PC list", pc_list_, [&](bool rows) { ShowPc(dir_ / (rows ? "pc" : "empty")); }},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(l.name);
    l.show(true);
    ASSERT_TRUE(PumpUntil([&] { return l.list->GetItemCount() > 0; }));
    const int count = l.list->GetItemCount();
    ASSERT_EQ(count % 2, 0) << "an even count of rows: the stripes below them start as an empty list's do";
    wxWindow* rows = nullptr;
    for (wxWindow* child : l.list->GetChildren())
      if (static_cast<const void*>(child) == static_cast<const void*>(l.list->m_mainWin)) rows = child;
    ASSERT_TRUE(rows);
    wxRect first;
    ASSERT_TRUE(l.list->GetItemRect(0, first));
    const int row = first.height;
    const wxRect area = rows->GetScreenRect();
    ASSERT_GT(area.height, (count + 4) * row) << "room for four rows' places below the rows";
    ASSERT_TRUE(PumpUntilScreenSettles(area));
    const wxImage with_rows = GrabScreen(area);
    ASSERT_TRUE(with_rows.IsOk());
    with_rows.SaveFile(ScreenshotFolder() + "/datadeck_list_with_rows.png", wxBITMAP_TYPE_PNG);
    std::vector<int> widths;
    for (int c = 0; c < l.list->GetColumnCount(); ++c) widths.push_back(l.list->GetColumnWidth(c));
    // Four rows' places below the rows as the list draws them.
    wxRect below(0, count * row, area.width, 4 * row);
    const wxImage below_rows = with_rows.GetSubImage(below);  // the whole width
    // The stripes: a point in the first column, clear of the grid lines.
    const wxColour stripe(below_rows.GetRed(20, row + row / 2), below_rows.GetGreen(20, row + row / 2),
                          below_rows.GetBlue(20, row + row / 2));
    ASSERT_EQ(stripe, l.list->GetAlternateRowColour()) << "the list with rows stripes its odd rows' places";

    l.show(false);
    ASSERT_TRUE(PumpUntil([&] { return l.list->GetItemCount() == 0; }));
    // A column widened to its rows' texts (the handheld's dates) is narrower
    // without them: the pixels are compared over the columns that kept their
    // widths.
    int kept = 0;
    for (size_t c = 0; c < widths.size() && l.list->GetColumnWidth(static_cast<int>(c)) == widths[c]; ++c)
      kept += widths[c];
    ASSERT_GT(kept, 200);
    below.width = std::min(area.width, kept);
    std::string seen;
    constexpr int kBand = 2;  // the band under the header, in the stripes' colour
    const auto same_look = [&](const wxImage& img) {
      // Below where the rows stood: the very pixels of the list with rows.
      const wxImage below_now = img.GetSubImage(below);
      const wxImage below_then = below_rows.GetSubImage(wxRect(0, 0, below.width, below.height));
      if (memcmp(below_now.GetData(), below_then.GetData(), static_cast<size_t>(below.width * below.height * 3)) != 0) {
        seen = "the part below the rows differs";
        return false;
      }
      // The band under the header: the one the list with rows has over its
      // first row.
      const wxImage band_now = img.GetSubImage(wxRect(0, 0, below.width, kBand));
      const wxImage band_then = with_rows.GetSubImage(wxRect(0, 0, below.width, kBand));
      if (memcmp(band_now.GetData(), band_then.GetData(), static_cast<size_t>(below.width * kBand * 3)) != 0) {
        seen = "the band under the header differs";
        return false;
      }
      // Where the rows stood: the same stripes and grid lines, row by row
      // (the first below the band).
      for (int r = 0; r < count; ++r) {
        const int top = r == 0 ? kBand : 0;
        const wxImage now = img.GetSubImage(wxRect(0, r * row + top, below.width, row - top));
        const wxImage like = below_rows.GetSubImage(wxRect(0, (r % 2) * row + top, below.width, row - top));
        if (memcmp(now.GetData(), like.GetData(), static_cast<size_t>(below.width * (row - top) * 3)) != 0) {
          seen = "row " + std::to_string(r) + "'s place differs";
          return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(PumpUntilScreen(area, same_look, 20000)) << seen;
    EXPECT_FALSE(Screenshot(frame_, std::string("datadeck_empty_") + (l.list == list_ ? "handheld" : "pc") +
                                        "_list")
                     .empty());
  }
}

// Handheld files dragged onto the PC list arrive whole in the list's folder.
TEST_F(DragAndDropTest, HandheldFilesDraggedOntoThePcList) {
  // The copy runs after the drop, on the paste's worker under the progress
  // dialog over the frame, reading the handheld itself.
  const ProgressDialogWatch under_dialog(frame_);
  OpenFolder("m");
  ASSERT_EQ(Rows()[1], "note.txt");
  list_->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // note.txt
  list_->SetItemState(3, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // song.mp3
  const wxPoint from = RowPoint(list_, 1);
  const wxRect pc = pc_list_->GetScreenRect();
  ASSERT_TRUE(Drag(from, wxPoint(pc.x + pc.width / 2, pc.y + pc.height - 40), "datadeck_drag_to_pc_list"));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(dir_ / "pc/song.mp3"); }));
  EXPECT_EQ(ReadAll(dir_ / "pc/note.txt"), std::string(2000, 'n'));
  EXPECT_EQ(ReadAll(dir_ / "pc/song.mp3"), std::string(3000, 's'));
  EXPECT_TRUE(prompt_.reports.empty());
  // The list shows them, and nothing went to the private folder.
  EXPECT_EQ(PcRows(), (std::vector<std::string>{"inbox", "a.txt", "note.txt", "song.mp3"}));
  EXPECT_FALSE(fs::exists(dir_ / "cache/velor/datadeck-export"));
  EXPECT_FALSE(shot_.empty());
  EXPECT_TRUE(under_dialog.seen()) << "the copy ran without the progress dialog";
}

// A handheld file whose name the handheld's group cannot carry (its code
// page has no emoji) is dragged without the group: the PC list copies it by
// the drag's contents, read from the handheld by path, on the paste's worker
// under the progress dialog, under its own name.
TEST_F(DragAndDropTest, AHandheldFileTheGroupCannotNameIsCopiedByItsContentsUnderTheDialog) {
  const ProgressDialogWatch under_dialog(frame_);
  const std::string name = "smile\xF0\x9F\x98\x80.txt";
  Put("k\\" + name, std::string(5000, 'e'));
  OpenFolder("k");
  ASSERT_EQ(Rows(), std::vector<std::string>{name});
  list_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  const wxRect pc = pc_list_->GetScreenRect();
  ASSERT_TRUE(Drag(RowPoint(list_, 0), wxPoint(pc.x + pc.width / 2, pc.y + pc.height - 40)));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(dir_ / "pc" / name); }));
  EXPECT_EQ(ReadAll(dir_ / "pc" / name), std::string(5000, 'e'));
  EXPECT_TRUE(prompt_.reports.empty());
  EXPECT_TRUE(under_dialog.seen()) << "the copy ran without the progress dialog";
  ASSERT_TRUE(PumpUntil([&] { return PcRows().size() == 3; }));
}

// A paste selects the first new row (only it); a refresh of the folder
// shown, as a change notice asks for while the other list pastes, keeps the
// user's selection.
TEST_F(DragAndDropTest, APasteSelectsTheFirstNewRowAndARefreshKeepsTheSelection) {
  ASSERT_EQ(PcRows(), (std::vector<std::string>{"inbox", "a.txt"}));
  pc_list_->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // a.txt
  const auto selected = [&] {
    std::vector<std::string> out;
    for (long i = pc_list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
         i = pc_list_->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
      out.push_back(pc_list_->GetItemText(i).utf8_string());
    return out;
  };
  dir_.Write("pc/z.txt", "made elsewhere");
  fm_.OnShellChange((dir_ / "pc/z.txt").string(), "", "", 0, 0x2 /* item created */, 0);
  ASSERT_EQ(PcRows(), (std::vector<std::string>{"inbox", "a.txt", "z.txt"}));
  EXPECT_EQ(selected(), std::vector<std::string>{"a.txt"});
  // The status line gives the size of the row still selected (9 bytes), not
  // of the first row (a folder, 0 bytes).
  ASSERT_FALSE(status_.empty());
  EXPECT_EQ(status_.back().first, kPanePcList);
  EXPECT_NE(status_.back().second.find("선택파일 크기  9바이트"), std::string::npos) << status_.back().second;

  // Two handheld files pasted into the PC list (through the desktop's
  // clipboard, which the copy progress dialog reads).
  WxClipboard clipboard;
  fm_.SetClipboard(&clipboard);
  OpenFolder("m");
  list_->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // note.txt
  list_->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // pic.jpg
  list_->CommandCopy();
  pc_list_->CommandPaste();
  ASSERT_EQ(PcRows(), (std::vector<std::string>{"inbox", "a.txt", "note.txt", "pic.jpg", "z.txt"}));
  EXPECT_EQ(selected(), std::vector<std::string>{"note.txt"});
  EXPECT_EQ(pc_list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), 2);
  fm_.SetClipboard(&clipboard_);
}

// The desktop's file manager knows no virtual files: the drag's file list
// names copies written, whole, to a private folder when the target asks; the
// program removes its folders when it ends.
TEST_F(DragAndDropTest, HandheldFilesDraggedToTheDesktopArrivePrivatelyWritten) {
  Put("m\\sub\\deep.bin", std::string(40000, 'd'));
  OpenFolder("m");
  ASSERT_EQ(Rows()[0], "sub");
  list_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // sub
  list_->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // pic.jpg
  const wxRect desk = desktop_->GetScreenRect();
  ASSERT_TRUE(Drag(RowPoint(list_, 2), wxPoint(desk.x + desk.width / 2, desk.y + desk.height / 2)));
  ASSERT_TRUE(PumpUntil([&] { return desktop_drop_->dropped.size() == 2; }));
  const fs::path export_base = dir_ / "cache/velor/datadeck-export";
  for (const std::string& p : desktop_drop_->dropped)
    EXPECT_EQ(p.rfind(export_base.string(), 0), 0u) << p;
  const fs::path sub = desktop_drop_->dropped[0];
  EXPECT_EQ(sub.filename(), "sub");
  EXPECT_EQ(ReadAll(sub / "deep.bin"), std::string(40000, 'd'));
  EXPECT_EQ(ReadAll(fs::path(desktop_drop_->dropped[1])), std::string(1000, 'p'));
  struct stat st {};
  ASSERT_EQ(::stat(sub.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  RemoveHandheldExportFolders();
  EXPECT_TRUE(fs::is_empty(export_base));
}

// A PC file dragged onto the handheld list is copied onto the handheld; one
// dragged onto a folder row of its own list goes into that folder, and one
// dropped on its own folder copies nothing.
TEST_F(DragAndDropTest, PcFilesDraggedOntoTheHandheldAndIntoAFolderRow) {
  OpenFolder("k");
  ASSERT_EQ(PcRows(), (std::vector<std::string>{"inbox", "a.txt"}));
  pc_list_->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  const wxRect hl = list_->GetScreenRect();
  ASSERT_TRUE(Drag(RowPoint(pc_list_, 1), wxPoint(hl.x + hl.width / 2, hl.y + hl.height / 2)));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(Dev("k\\a.txt")); }));
  EXPECT_EQ(ReadAll(Dev("k\\a.txt")), "PC file a");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.txt"}));

  ASSERT_TRUE(Drag(RowPoint(pc_list_, 1), RowPoint(pc_list_, 0), "datadeck_drag_onto_folder_row"));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(dir_ / "pc/inbox/a.txt"); }));
  EXPECT_EQ(ReadAll(dir_ / "pc/inbox/a.txt"), "PC file a");
  EXPECT_EQ(pc_list_->drop_row(), -1);

  const wxRect pc = pc_list_->GetScreenRect();
  ASSERT_TRUE(Drag(RowPoint(pc_list_, 1), wxPoint(pc.x + pc.width / 2, pc.y + pc.height - 30)));
  EXPECT_EQ(PcRows(), (std::vector<std::string>{"inbox", "a.txt"}));
  EXPECT_TRUE(prompt_.reports.empty());
  EXPECT_TRUE(prompt_.questions.empty());
}

// A paste of a large PC file into the list's folder (the card, say) goes
// through the copy progress dialog: the window keeps painting, the bars show,
// and the dialog's cancel mid-file leaves no file under the target's name.
TEST_F(DragAndDropTest, APcPasteShowsTheProgressDialogAndItsCancelLeavesNoPartialFile) {
  CopyPcFiles({SparseSource().string()});

  std::atomic<bool> clicked{false};
  // Counted by a paint handler that stays with the frame after the test's
  // body: shared, so that it never counts into a finished stack frame.
  const auto paints = std::make_shared<std::atomic<int>>(0);
  std::string shot;
  std::thread driver([&] {
    const auto cancel_at = WaitForProgressButton(IDC_PROGRESS_CANCEL, "datadeck_pc_paste_progress", &shot);
    // The window under the dialog paints while the copy runs.
    OnUi([&] {
      frame_->Bind(wxEVT_PAINT, [paints](wxPaintEvent& e) {
        ++*paints;
        e.Skip();
      });
      frame_->Refresh();
    });
    for (int i = 0; i < velor::testing::WaitTries(3000) && paints->load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (cancel_at) clicked = ClickAt(*cancel_at);
  });
  pc_list_->CommandPaste();
  driver.join();
  ASSERT_TRUE(clicked) << "no progress dialog came";
  EXPECT_GT(paints->load(), 0) << "the window did not paint during the copy";
  EXPECT_FALSE(shot.empty());
  // Nothing under the target's name, and no temporary left beside it.
  EXPECT_FALSE(fs::exists(dir_ / "pc/map.bin"));
  EXPECT_EQ(PcRows(), (std::vector<std::string>{"inbox", "a.txt"}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "pc")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "inbox"}));
  for (wxWindow* w : wxTopLevelWindows) EXPECT_EQ(dynamic_cast<CVELOR_FileProgressDlg*>(w), nullptr);
}

// Files dropped on the PC list are copied by the paste's worker under the
// progress dialog over the frame: while the copy waits on its question (a
// name the folder has already, asked in the dialog's box) the frame still
// paints; then the bytes arrive whole and the list shows them.
TEST_F(DragAndDropTest, AFileDropCopiesUnderTheProgressDialogWhileTheFramePaints) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  dir_.Write("src/a.txt", "dropped a");
  dir_.Write("src/big.bin", big);

  const auto paints = std::make_shared<std::atomic<int>>(0);
  bool over_frame = false, asked_in_dialog = false, copy_ran = false;
  std::atomic<bool> answered{false};
  std::string shot;
  std::thread driver([&] {
    std::optional<wxPoint> yes_at;
    for (int i = 0; i < velor::testing::WaitTries(3000) && !yes_at; ++i) {
      yes_at = OnUi([&]() -> std::optional<wxPoint> {
        CVELOR_FileProgressDlg* dlg = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
          if (auto* d = dynamic_cast<CVELOR_FileProgressDlg*>(w); d && d->IsShownOnScreen()) dlg = d;
        if (!dlg) return std::nullopt;
        for (wxWindow* w : wxTopLevelWindows)
          if (wxWindow* yes = w->IsShownOnScreen() ? w->FindWindow(IDC_DD_MB_YES) : nullptr; yes && yes->IsShown()) {
            over_frame = dlg->GetParent() == frame_;
            asked_in_dialog = w->GetParent() == dlg;
            copy_ran = fs::exists(dir_ / "pc/big.bin");
            shot = Screenshot(frame_, "datadeck_drop_progress");
            frame_->Bind(wxEVT_PAINT, [paints](wxPaintEvent& e) {
              ++*paints;
              e.Skip();
            });
            frame_->Refresh();
            const wxRect r = yes->GetScreenRect();
            return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
          }
        return std::nullopt;
      });
      if (!yes_at) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!yes_at) return;
    for (int i = 0; i < velor::testing::WaitTries(3000) && paints->load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answered = ClickAt(*yes_at);
  });
  const wxSize client = pc_list_->GetClientSize();
  pc_list_->OnDropFiles(wxPoint(client.x / 2, client.y - 30),
                        {(dir_ / "src/a.txt").string(), (dir_ / "src/big.bin").string()});
  EXPECT_TRUE(PumpUntil([&] { return answered.load() && PcRows().size() == 3; }));
  driver.join();
  ASSERT_TRUE(answered) << "no question over a progress dialog came";
  EXPECT_TRUE(over_frame) << "the progress dialog is not the frame's";
  EXPECT_TRUE(asked_in_dialog) << "the question is not the dialog's";
  EXPECT_FALSE(copy_ran) << "the copy ended before the question";
  EXPECT_GT(paints->load(), 0) << "the frame did not paint during the copy";
  EXPECT_FALSE(shot.empty());
  EXPECT_TRUE(prompt_.questions.empty());
  EXPECT_EQ(ReadAll(dir_ / "pc/a.txt"), "dropped a");
  EXPECT_EQ(ReadAll(dir_ / "pc/big.bin"), big);
  EXPECT_EQ(PcRows(), (std::vector<std::string>{"inbox", "a.txt", "big.bin"}));
  for (wxWindow* w : wxTopLevelWindows) EXPECT_EQ(dynamic_cast<CVELOR_FileProgressDlg*>(w), nullptr);
}

// Without the copy progress dialog's background picture, a drop and a paste
// still copy, under a dialog that paints a plain background.
TEST_F(DragAndDropTest, AMissingProgressPictureNeverStopsACopy) {
  SetMissingDatadeckBitmapForTesting(296);
  dir_.Write("src/dropped.txt", "dropped without a picture");
  dir_.Write("src/pasted.txt", "pasted without a picture");
  const ProgressDialogWatch dialog;
  const wxSize client = pc_list_->GetClientSize();
  pc_list_->OnDropFiles(wxPoint(client.x / 2, client.y - 30), {(dir_ / "src/dropped.txt").string()});
  EXPECT_TRUE(PumpUntil([&] { return PcRows().size() == 3; }));
  CopyPcFiles({(dir_ / "src/pasted.txt").string()});
  pc_list_->CommandPaste();
  SetMissingDatadeckBitmapForTesting(0);
  EXPECT_TRUE(dialog.seen());
  EXPECT_EQ(ReadAll(dir_ / "pc/dropped.txt"), "dropped without a picture");
  EXPECT_EQ(ReadAll(dir_ / "pc/pasted.txt"), "pasted without a picture");
  EXPECT_EQ(PcRows(), (std::vector<std::string>{"inbox", "a.txt", "dropped.txt", "pasted.txt"}));
}

// The preview wraps its tiles into lines as wide as the pane, each label
// drawn centred under its tile (read from the screen), the tiles below the
// pane's height come into sight with the vertical wheel, a click selects a
// tile as a click selects a row, and a drag over a folder tile marks it.
TEST_F(DragAndDropTest, ThePreviewWrapsItsTilesIntoLinesWithTheLabelsBelow) {
  for (int i = 0; i < 12; ++i) dir_.Write("pc/f" + std::to_string(i) + ".txt", "x");
  pc_list_->SetViewMode(1);
  ASSERT_TRUE(PumpUntil([&] { return pc_list_->GetItemCount() == 14; }));
  PreviewTiles* tiles = pc_list_->preview_tiles();
  ASSERT_NE(tiles, nullptr);
  ASSERT_TRUE(PumpUntilRepainted(tiles));
  Screenshot(frame_, "datadeck_preview_tiles");
  const wxSize client = tiles->GetClientSize();
  const int cols = tiles->Columns();
  ASSERT_GE(cols, 2) << "the pane holds more than one tile across";
  // Each line is full before the next starts, and nothing lies beyond the width.
  EXPECT_EQ(tiles->CellRect(cols - 1).y, tiles->CellRect(0).y);
  EXPECT_GT(tiles->CellRect(cols).y, tiles->CellRect(0).GetBottom() - 1);
  EXPECT_EQ(tiles->CellRect(cols).x, tiles->CellRect(0).x);
  EXPECT_LE(tiles->CellRect(13).GetRight(), client.x - 1);
  EXPECT_LE(tiles->GetVirtualSize().x, client.x);

  // The first tile's label: ink under the picture, centred on it; none beside it.
  const wxRect icon = tiles->IconRect(0);
  const wxRect cell = tiles->CellRect(0);
  const wxPoint origin = tiles->ClientToScreen(wxPoint(0, 0));
  const wxImage below = GrabScreen(wxRect(origin + wxPoint(cell.x, icon.GetBottom() + 3), wxSize(cell.width, 24)));
  const wxImage beside = GrabScreen(wxRect(origin + wxPoint(icon.GetRight() + 3, icon.y + 10),
                                           wxSize(cell.GetRight() - icon.GetRight() - 3, icon.height - 20)));
  ASSERT_TRUE(below.IsOk() && beside.IsOk());
  int left = below.GetWidth(), right = -1;
  for (int x = 0; x < below.GetWidth(); ++x)
    for (int y = 0; y < below.GetHeight(); ++y)
      if (below.GetRed(x, y) + below.GetGreen(x, y) + below.GetBlue(x, y) < 400) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  ASSERT_GE(right, left) << "no label under the first tile";
  EXPECT_NEAR((left + right) / 2.0, icon.x - cell.x + icon.width / 2.0, 4.0) << "the label is not centred";
  EXPECT_FALSE(Inked(beside)) << "text beside the tile";

  // The last tile is out of sight; the wheel turned down brings it in.
  ASSERT_FALSE(wxRect(client).Contains(tiles->IconRect(13))) << "all tiles fit: nothing to scroll";
  const wxRect r = tiles->GetScreenRect();
  ASSERT_TRUE(MoveTo(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
  for (int turn = 0; turn < 40 && !wxRect(client).Contains(tiles->IconRect(13)); ++turn) {
    ClickButton(5);
    PumpQueued();
  }
  EXPECT_TRUE(wxRect(client).Contains(tiles->IconRect(13))) << "the wheel did not bring the last tile into sight";
  ASSERT_TRUE(PumpUntilRepainted(tiles));
  Screenshot(frame_, "datadeck_preview_scrolled");

  // A click on the last tile (a file of one byte) selects it alone and the line says so.
  const wxRect last = tiles->IconRect(13);
  ASSERT_TRUE(ClickAt(tiles->ClientToScreen(wxPoint(last.x + last.width / 2, last.y + last.height / 2))));
  ASSERT_TRUE(PumpUntil([&] { return pc_list_->GetSelectedItemCount() == 1 && pc_list_->HasSelection(); }));
  EXPECT_EQ(pc_list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 13);
  ASSERT_FALSE(status_.empty());
  EXPECT_NE(status_.back().second.find("선택파일 크기  1바이트"), std::string::npos) << status_.back().second;
  ASSERT_TRUE(PumpUntilRepainted(tiles));
  Screenshot(frame_, "datadeck_preview_selected");

  // A drag over the folder tile marks it for the drop.
  tiles->EnsureVisible(0);
  const wxRect folder = tiles->IconRect(0);
  pc_list_->OnDragHover(folder.GetPosition() + wxPoint(50, 50), true);
  EXPECT_EQ(pc_list_->drop_row(), 0);
  pc_list_->OnDragLeave();

  // Back in details the rows show again, without the tiles.
  pc_list_->SetViewMode(0);
  EXPECT_EQ(pc_list_->preview_tiles(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return pc_list_->GetItemCount() == 14; }));
  ASSERT_TRUE(PumpUntilRepainted(frame_));
  EXPECT_NE(RowPoint(pc_list_, 0), wxDefaultPosition);
}

// In preview a right click on a tile selects it and opens the list's menu;
// its rename edits the label under the tile and renames the file.
TEST_F(DragAndDropTest, ThePreviewRenamesATileFromItsContextMenu) {
  pc_list_->SetViewMode(1);
  ASSERT_TRUE(PumpUntil([&] { return pc_list_->GetItemCount() == 2; }));
  PreviewTiles* tiles = pc_list_->preview_tiles();
  ASSERT_NE(tiles, nullptr);
  ASSERT_TRUE(PumpUntilRepainted(tiles));
  const wxRect icon = tiles->IconRect(1);  // a.txt
  const wxPoint at = tiles->ClientToScreen(wxPoint(icon.x + icon.width / 2, icon.y + icon.height / 2));
  ASSERT_TRUE(ChooseFromContextMenu(pc_list_, at, ID_LIST_RENAME)) << "no rename in the tile's menu";
  ASSERT_TRUE(PumpUntil([&] { return tiles->editing(); }));
  EXPECT_EQ(pc_list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 1);
  wxTextCtrl* editor = nullptr;
  for (wxWindow* w : tiles->GetChildren())
    if (auto* t = dynamic_cast<wxTextCtrl*>(w)) editor = t;
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetValue(), "a.txt");
  EXPECT_TRUE(tiles->LabelRect(1).Contains(editor->GetPosition())) << "the editor is not on the tile's label";
  Screenshot(frame_, "datadeck_preview_rename");
  editor->ChangeValue("renamed.txt");
  wxCommandEvent enter(wxEVT_TEXT_ENTER, editor->GetId());
  enter.SetEventObject(editor);
  editor->GetEventHandler()->ProcessEvent(enter);
  ASSERT_TRUE(PumpUntil([&] { return PcRows() == std::vector<std::string>{"inbox", "renamed.txt"}; }));
  EXPECT_EQ(ReadAll(dir_ / "pc/renamed.txt"), "PC file a");
  EXPECT_FALSE(tiles->editing());
  pc_list_->SetViewMode(0);
}

// A click after refreshes of the folder shown (a burst of outside changes,
// each keeping the selection) selects the clicked file alone, and a copy
// takes that file only; so does a click after a ctrl-click took the current
// row out of the selection.
TEST_F(DragAndDropTest, AClickAfterRefreshesOfTheFolderShownTakesTheSelectionAsShown) {
  dir_.Write("pc/b.txt", "b");
  dir_.Write("pc/c.txt", "c");
  pc_list_->CommandRefresh();
  ASSERT_TRUE(PumpUntil([&] { return PcRows().size() == 4; }));
  ASSERT_TRUE(PumpUntilRepainted(frame_));
  ASSERT_TRUE(ClickAt(RowPoint(pc_list_, 1)));
  ASSERT_TRUE(PumpUntil([&] { return pc_list_->GetSelectedItemCount() == 1; }));
  for (int i = 0; i < 6; ++i) {
    dir_.Write("pc/n" + std::to_string(i) + ".txt", "n");
    pc_list_->CommandRefresh();
    PumpQueued();
  }
  ASSERT_TRUE(PumpUntilRepainted(frame_));
  ASSERT_EQ(PcRows().size(), 10u);
  ASSERT_EQ(pc_list_->GetSelectedItemCount(), 1) << "the refreshes kept a.txt selected";
  const auto copied = [&] {
    pc_list_->Copy(1);
    const ClipboardFormats f = ClipboardFormats::Register();
    const auto block = clipboard_.current() ? clipboard_.current()->GetData(f.hdrop) : std::nullopt;
    std::vector<std::string> names;
    if (block)
      for (const std::string& p : DecodeUriList(*block)) names.push_back(fs::path(p).filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto row_of = [&](const std::string& name) {
    const std::vector<std::string> rows = PcRows();
    return static_cast<long>(std::find(rows.begin(), rows.end(), name) - rows.begin());
  };
  const long c_row = row_of("c.txt");
  ASSERT_TRUE(ClickAt(RowPoint(pc_list_, c_row)));
  ASSERT_TRUE(PumpUntil([&] { return pc_list_->GetItemState(c_row, wxLIST_STATE_SELECTED) != 0; }));
  ASSERT_TRUE(ClickBarrier(desktop_));
  EXPECT_EQ(copied(), (std::vector<std::string>{"c.txt"}));

  // A ctrl-click adds b.txt, another takes c.txt out (b.txt stays, not the
  // current row), and a plain click on a.txt then selects a.txt alone.
  const long b_row = row_of("b.txt");
  const auto ctrl_click = [&](long row) {
    const bool down = Xdo({"keydown", "ctrl"});
    const bool clicked = ClickAt(RowPoint(pc_list_, row));
    return Xdo({"keyup", "ctrl"}) && down && clicked;
  };
  ASSERT_TRUE(ctrl_click(b_row));
  ASSERT_TRUE(PumpUntil([&] { return pc_list_->GetSelectedItemCount() == 2; }));
  EXPECT_EQ(copied(), (std::vector<std::string>{"b.txt", "c.txt"}));
  ASSERT_TRUE(ctrl_click(c_row));
  ASSERT_TRUE(PumpUntil([&] { return pc_list_->GetSelectedItemCount() == 1; }));
  ASSERT_TRUE(ClickAt(RowPoint(pc_list_, row_of("a.txt"))));
  ASSERT_TRUE(PumpUntil([&] { return pc_list_->GetItemState(row_of("a.txt"), wxLIST_STATE_SELECTED) != 0; }));
  ASSERT_TRUE(ClickBarrier(desktop_));
  EXPECT_EQ(copied(), (std::vector<std::string>{"a.txt"}));
}

// Another program's drag cannot hand over a file group's contents here: the
// drop target takes its file list (copied as dropped files are, on the
// paste's worker) and leaves its file group alone.
TEST(DropTarget, TakesTheFileListOfAnotherProgramsDragNotItsFileGroup) {
  struct Pane : IDropPane {
    void OnDragHover(const wxPoint&, bool) override {}
    void OnDragLeave() override {}
    void OnDropFileGroup(const wxPoint&, std::shared_ptr<const DataObject>) override {}
    void OnDropFiles(const wxPoint&, const std::vector<std::string>&) override {}
  } pane;
  CListCtrl_DragNDrop target(&pane);
  const auto takes = [&](const char* name) {
    return target.GetDataObject()->IsSupportedFormat(wxDataFormat(wxString::FromUTF8(MimeForFormat(name))),
                                                     wxDataObject::Set);
  };
  ASSERT_EQ(CQuenCEDataSource::Active(), nullptr) << "no handheld drag of this process runs";
  target.OnEnter(5, 5, wxDragCopy);
  EXPECT_FALSE(takes(kFmtFileGroupDescriptorW));
  EXPECT_TRUE(takes(kFmtHdrop));
}

// A paste into the handheld list selects what was pasted by its name, where
// the sort put it: a folder comes before the files that were there.
TEST_F(DragAndDropTest, APasteIntoTheHandheldListSelectsThePastedFolder) {
  dir_.Write("src/big/inner.txt", "inside");
  CopyPcFiles({(dir_ / "src/big").string()});
  OpenFolder("m");
  list_->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // note.txt
  list_->CommandPaste();
  ASSERT_EQ(Rows(), (std::vector<std::string>{"big", "sub", "note.txt", "pic.jpg", "song.mp3"}));
  std::vector<std::string> selected;
  for (long i = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
       i = list_->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    selected.push_back(list_->GetItemText(i).utf8_string());
  EXPECT_EQ(selected, std::vector<std::string>{"big"});
  EXPECT_EQ(list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), 0);
}

// The handheld pulled while a paste onto it runs: the copy fails with the
// box that says so, the frame puts the card pair in its place (here: the
// list is hidden), and the list, once the copy has ended, neither reads the
// gone handheld again nor puts its status on the line that speaks for the
// card now.
TEST_F(DragAndDropTest, AHandheldPulledMidPasteLeavesTheStatusLineToThePairShown) {
  CopyPcFiles({SparseSource().string()});
  OpenFolder("m");
  size_t status_at_pull = 0;
  std::atomic<bool> pulled{false}, answered{false}, pasted{false};
  std::string shot;
  std::thread driver([&] {
    if (!WaitForProgressButton(IDC_PROGRESS_CANCEL, "datadeck_handheld_pulled_mid_paste", &shot)) return;
    OnUi([&] {
      fs::remove_all(dir_ / "handhelds/pda");
      list_->Hide();
      status_at_pull = status_.size();
      pulled = true;
    });
    // The failure box, answered with its OK button.
    for (int i = 0; i < velor::testing::WaitTries(6000) && !pasted; ++i) {
      const auto ok_at = OnUi([&]() -> std::optional<wxPoint> {
        for (wxWindow* w : wxTopLevelWindows)
          if (wxWindow* ok = w->IsShownOnScreen() ? w->FindWindow(IDC_DD_MB_OK) : nullptr; ok && ok->IsShown()) {
            const wxRect r = ok->GetScreenRect();
            return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
          }
        return std::nullopt;
      });
      if (ok_at) {
        answered = ClickAt(*ok_at);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  list_->CommandPaste();
  pasted = true;
  driver.join();
  ASSERT_TRUE(pulled) << "no progress dialog came";
  EXPECT_TRUE(answered) << "no failure box came";
  EXPECT_EQ(status_.size(), status_at_pull) << "the hidden list spoke on the status line: " << status_.back().second;
  EXPECT_EQ(Rows(), (std::vector<std::string>{"sub", "note.txt", "pic.jpg", "song.mp3"})) << "the gone handheld was read";
}

// The PC folder tree takes drops on the node under the pointer: handheld
// files as virtual files, PC files by the file list; without a node nothing.
TEST_F(DragAndDropTest, DropsOnThePcTreeGoIntoTheNodeUnderThePointer) {
  desktop_->Hide();
  auto* pc_tree = new CQuen_TreeCtrl(frame_, 80001 & 0xFFFF, kPanePcTree, &ctx_);
  pc_tree->SetSize(480, 340, 260, 320);
  fm_.SetUpperPcTree(pc_tree);
  ASSERT_TRUE(pc_tree->FillRoot((dir_ / "pc").string()));
  // The node's rectangle is the one laid out and drawn.
  ASSERT_TRUE(PumpUntilRepainted(pc_tree)) << "awaited the PC tree's paint";
  wxTreeItemIdValue cookie;
  const wxTreeItemId inbox = pc_tree->GetFirstChild(pc_tree->GetRootItem(), cookie);
  ASSERT_TRUE(inbox.IsOk());
  ASSERT_EQ(pc_tree->GetItemText(inbox), "inbox");
  wxRect node;
  ASSERT_TRUE(pc_tree->GetBoundingRect(inbox, node, true));
  const wxPoint on_inbox = pc_tree->ClientToScreen(wxPoint(node.x + node.width / 2, node.y + node.height / 2));
  const wxPoint below = pc_tree->ClientToScreen(wxPoint(node.x + 10, pc_tree->GetClientSize().y - 20));

  OpenFolder("m");
  list_->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // note.txt
  ASSERT_TRUE(Drag(RowPoint(list_, 1), on_inbox));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(dir_ / "pc/inbox/note.txt"); }));
  EXPECT_EQ(ReadAll(dir_ / "pc/inbox/note.txt"), std::string(2000, 'n'));

  ASSERT_EQ(PcRows(), (std::vector<std::string>{"inbox", "a.txt"}));
  pc_list_->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  ASSERT_TRUE(Drag(RowPoint(pc_list_, 1), below));
  ASSERT_TRUE(Drag(RowPoint(pc_list_, 1), on_inbox));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(dir_ / "pc/inbox/a.txt"); }));
  EXPECT_EQ(CountBelow(dir_ / "pc/inbox"), 2u);
  EXPECT_TRUE(prompt_.reports.empty());
}

// The handheld list's context menu is the skinned popup of menu 212; its
// command runs on the list.
TEST_F(DevicePanesTest, ContextMenuIsTheSkinnedPopup) {
  OpenFolder("k");
  std::string shot;
  const wxRect r = list_->GetScreenRect();
  ASSERT_TRUE(ChooseFromContextMenu(list_, wxPoint(r.x + 60, r.y + 80), ID_MENU_NEW_FOLDER, frame_,
                                    "datadeck_device_list_menu", &shot));
  ASSERT_TRUE(PumpUntil([&] { return Rows() == std::vector<std::string>{"새 폴더"}; }));
  EXPECT_TRUE(fs::is_directory(Dev("k\\새 폴더")));
  EXPECT_FALSE(shot.empty());
}

// A double-click on a handheld file opens a read-only copy of it with the
// desktop's program for its type.
TEST_F(DevicePanesTest, DoubleClickOpensAWholeCopyOnThePc) {
  ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  const fs::path record = dir_ / "opened.txt";
  dir_.Write("opener.sh", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + "'\n");
  fs::permissions(dir_ / "opener.sh", fs::perms::owner_all);
  platform::SetDesktopOpenerForTesting(dir_ / "opener.sh");
  OpenFolder("m");
  ASSERT_EQ(Rows()[2], "pic.jpg");
  const wxPoint row = RowPoint(list_, 2);
  std::atomic<bool> done{false};
  std::thread driver([&] {
    MoveTo(row);
    ClickButton(1, 2);
    done = true;
  });
  PumpUntil([&] { return done.load(); }, 10000);
  driver.join();
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(record) && fs::file_size(record) > 0; }));
  const fs::path copy = ReadAll(record);
  EXPECT_EQ(copy.filename(), "pic.jpg");
  EXPECT_EQ(ReadAll(copy), std::string(1000, 'p'));
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  platform::SetDesktopOpenerForTesting(std::nullopt);
  RemoveHandheldExportFolders();
  ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace velor::datadeck
