// The main window's device search without its widgets: the window owns one
// controller, routes its four messages and the change-device command to it
// and implements the view for the widgets.
//
// The search runs on a thread of its own and touches no widget and no
// window state: its questions go through the suite message box (whose host
// shows them on the UI thread while the thread waits), and its outcome
// reaches the window only as WM_DEVICE_SEARCH_DONE, whose handler takes it
// over on the UI thread. The not-found text and the device choice follow
// there. One search at a time: a start while one runs is refused.
//
// A search's outcome belongs to the login that started it. A logout (Forget)
// drops the running search: its outcome, its member list and its questions
// never reach the logged-out window (a question goes to the window's thread
// as WM_DEVICE_SEARCH_QUESTION and is shown there only if no logout came
// first), and a start for the next login while the dropped one still runs
// waits for it to end and then searches again. The change-device command
// searches on the same thread, under the wait window.
//
// Positions in the member's device list are those of the service's answer:
// the match, the strip and the tool start all count in that one list.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/platform/message_target.h"
#include "common/service/ParserRecords.h"
#include "launcher/DeviceSearch.h"

namespace velor::launcher {

constexpr uint32_t WM_DEVICE_SEARCH_START = 0x0658;
constexpr uint32_t WM_DEVICE_SEARCH_DONE = 0x13A4;
constexpr uint32_t WM_DEVICE_CHOSEN = 0x1788;
// Sent by the search thread: lParam is a DeviceSearchQuestion of the sender.
constexpr uint32_t WM_DEVICE_SEARCH_QUESTION = 0x13A5;
constexpr int kChangeDeviceCommand = 2009;
constexpr uint32_t kDeviceSearchExitCode = 201;
constexpr int kDialogOk = 1;
constexpr int kDialogCancel = 2;

constexpr const char* kDeviceNotFoundText =
    "고객님의 단말을 찾지 못하였습니다.\r\n고객님께서 직접 단말을 선택해주세요.";
constexpr const char* kNoDeviceShownText = "단말기가 선택되지 않았습니다.";
constexpr const char* kLoadingMemberText = "사용자 정보를 가져오고있습니다.\r\n잠시만 기다려 주세요";

struct DeviceSearchQuestion {
  uint64_t login = 0;  // the login the asking search belongs to
  int kind = 0;
  std::string text;
};

// The window's widgets as the search uses them; called on the UI thread only.
class IDeviceSearchView {
 public:
  virtual ~IDeviceSearchView() = default;
  virtual void ShowWait(const std::string& text) = 0;
  virtual void HideWait() = 0;
  virtual void ShowChangeDeviceButton() = 0;  // shown and enabled
  // The skin's device area painted at once with this device.
  virtual void ShowDevice(const _NAVILIST& device) = 0;
  virtual void ShowDeviceText(const std::string& text) = 0;
  // The device choice dialog, modal: kDialogOk or another code.
  virtual int RunDeviceChoice() = 0;
  virtual void RunAutoStart() = 0;
};

class CDeviceSearchController {
 public:
  CDeviceSearchController(CLauncherDeviceFinder& finder, IDeviceSearchView& view, platform::TargetHandle window);
  ~CDeviceSearchController();  // ends a running search's requests at once and waits for it
  CDeviceSearchController(const CDeviceSearchController&) = delete;
  CDeviceSearchController& operator=(const CDeviceSearchController&) = delete;

  // WM_DEVICE_SEARCH_START: false when a search runs already.
  bool OnDeviceSearchStart();
  // The search itself; any thread. 1 when it ran to its end, 0 when the
  // card or the member's list failed. Its outcome waits for the done message.
  int RunDeviceSearch();
  void OnDeviceSearchDone(platform::WPARAM result);
  void OnChangeDevice();
  void OnDeviceChosen(platform::WPARAM index);
  // WM_DEVICE_SEARCH_QUESTION, on the window's thread.
  void OnQuestion(const DeviceSearchQuestion& question);
  // Logout: no device chosen; a running search's outcome is dropped.
  void Forget();

  bool Searching() const { return searching_.load() != 0; }
  std::optional<uint32_t> ThreadExitCode() const;
  const std::optional<_NAVILIST>& ChosenDevice() const { return chosen_; }
  int32_t ChosenIndex() const { return chosen_index_; }
  int32_t DeviceFound() const { return device_found_; }

 private:
  struct Outcome {
    uint64_t login = 0;  // the login the search was started for
    int32_t found = 0;
    std::optional<_NAVILIST> device;
    int32_t index = 0;
  };
  void SearchThread();
  void StartSearchThread();
  // The search thread's boxes, through the window's thread.
  void Ask(int kind, const std::string& text);
  void JoinThread();
  // The done message of a search that a logout dropped.
  void DropOutcome();

  CLauncherDeviceFinder& finder_;
  IDeviceSearchView& view_;
  platform::TargetHandle window_;
  std::thread thread_;
  // Set as the controller goes: a request the search waits on ends at once.
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int32_t> searching_{0};
  std::atomic<int64_t> exit_code_{-1};
  std::mutex mu_;
  std::optional<Outcome> outcome_;  // the search's, until the done message takes it
  // The window's state, UI thread only.
  int32_t device_found_ = 0;
  std::optional<_NAVILIST> chosen_;
  int32_t chosen_index_ = 0;
  int32_t finder_mode_ = kFinderMode;
  // Counts the logouts; a search carries the count it started under. The
  // search thread reads it, the UI thread changes it.
  std::atomic<uint64_t> login_{0};
  uint64_t search_login_ = 0;  // set before a search begins, read by it
  bool start_when_dropped_ = false;  // a login asked for a search while a dropped one ran
};

}  // namespace velor::launcher
