// CMapwrightDlg: the upgrade manager's one top-level window, a borderless
// skinned dialog of 447 x 517 pixels with a caption line, a minimise and a
// close button and the area (0, 33)-(447, 517) where the dialog manager shows
// the pages. It runs modally from the application object.
//
// On WM_MANAGER_START it creates the pages, searches the card and fetches the
// member's devices (on a worker, the window painting and answering its close
// button meanwhile); only then does the device choice page fill itself. The
// waits of the step machine run on a worker the same way (RunOffThread),
// the wait popup over the page on show. Every
// way of closing (the close button, Esc, Alt+F4, the window manager, a
// SIGTERM) goes through the close roads of CloseFlow.h. Other programs of the
// suite find it through the window endpoint "VELOR_SUITE" ("activate" raises
// it or its open message box; "close" acts as the close button).
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/weakref.h>

class wxEventLoopBase;

#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "common/platform/message_target.h"
#include "common/platform/worker_call.h"
#include "common/ui/ResourceFont.h"
#include "common/ui/WindowDrag.h"
#include "upgrader/CloseFlow.h"
#include "upgrader/PageInterfaces.h"

namespace velor::platform {
class EndpointServer;
}
namespace velor::ui {
class CButtonEx;
class WxMessageTarget;
}

namespace velor::upgrader {

inline constexpr uint32_t WM_MANAGER_START = platform::WM_USER + 300;
inline constexpr uint32_t WM_MANAGER_EXIT = platform::WM_USER + 302;
// The member's device list has been fetched on the worker (wParam: 1 or 0).
inline constexpr uint32_t WM_MEMBER_LIST_DONE = platform::WM_USER + 303;
// A work of the step machine has ended on the worker (wParam: its result).
inline constexpr uint32_t WM_STEP_WORK_DONE = platform::WM_USER + 304;
// What the endpoint's "activate" becomes on the window's target.
inline constexpr uint32_t WM_ACTIVATE_TOOL = platform::WM_APP + 1;

enum MapwrightControl : int { IDC_MINIMISE = 1000, IDC_CLOSE = 1003 };

class CMapwrightDlg : public wxDialog, public IMainDialog {
 public:
  CMapwrightDlg();
  ~CMapwrightDlg() override;

  // The modal run; the code the dialog ended with.
  int Run();

  // IMainDialog
  void EndDialog(int code) override;
  void CallLater(int ms, std::function<void()> fn) override;
  void RunOffThread(std::function<int64_t()> work, std::function<void(int64_t)> then) override;

  void RequestClose(CloseSource source);
  // Raises the window, and the modal box open over it.
  void Activate();
  platform::TargetHandle target() const;

  // The position applied at start ((0, 0) without a saved one).
  const wxPoint& applied_position() const { return applied_position_; }

 private:
  class CloseHost;
  class PageFactory;
  struct LaterStep;

  void OnInitDialog();
  void OnManagerStart();
  void OnManagerExit();
  void OnMemberListDone(int fetched);
  void OnStepWorkDone(int64_t result);
  void StartFailed();
  void OnPaint(wxPaintEvent&);
  void OnButton(wxCommandEvent& e);
  void Shutdown();  // WM_DESTROY's work
  void EndWhenOutermost(int code);
  platform::LRESULT OnMessage(const platform::Message& m);

  std::shared_ptr<ui::WxMessageTarget> target_;
  std::unique_ptr<platform::EndpointServer> endpoint_;
  std::unique_ptr<CloseHost> close_host_;
  ui::CButtonEx* minimise_ = nullptr;
  ui::CButtonEx* close_ = nullptr;
  ui::CResourceFont resource_font_;
  ui::CAutoFont caption_font_;
  ui::CaptionDrag drag_;
  std::string caption_;
  wxPoint applied_position_;
  std::list<std::unique_ptr<LaterStep>> later_;
  bool shut_down_ = false;
  wxEventLoopBase* own_loop_ = nullptr;  // the modal loop of Run
  bool closing_ = false;
  // The member's device list is fetched here while the window's loop runs.
  platform::WorkerCall member_list_;
  // The step machine's waits on the card and the service (one at a time),
  // what follows each, and whether the wait popup was shown for it.
  platform::WorkerCall step_work_;
  std::function<void(int64_t)> step_then_;
  bool step_popup_ = false;
  // The page that takes no input while the works run (gone with its page).
  wxWeakRef<wxWindow> step_disabled_;
};

}  // namespace velor::upgrader
