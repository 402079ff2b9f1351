#include "launcher/DeviceSearchController.h"

#include <iterator>
#include <utility>

#include "common/platform/http.h"
#include "common/service/MessageBox.h"
#include "common/service/VelorParser.h"
#include "launcher/LauncherContext.h"

namespace velor::launcher {

CDeviceSearchController::CDeviceSearchController(CLauncherDeviceFinder& finder, IDeviceSearchView& view,
                                                 platform::TargetHandle window)
    : finder_(finder), view_(view), window_(std::move(window)) {
  finder_.SetAsk([this](int kind, const std::string& text) { Ask(kind, text); });
}

CDeviceSearchController::~CDeviceSearchController() {
  stop_->store(true);
  JoinThread();
  finder_.SetAsk(nullptr);
}

void CDeviceSearchController::JoinThread() {
  if (thread_.joinable()) thread_.join();
}

std::optional<uint32_t> CDeviceSearchController::ThreadExitCode() const {
  const int64_t code = exit_code_.load();
  if (code < 0) return std::nullopt;
  return static_cast<uint32_t>(code);
}

bool CDeviceSearchController::OnDeviceSearchStart() {
  int32_t idle = 0;
  if (!searching_.compare_exchange_strong(idle, 1)) {
    // A search of this login answers it; one that a logout dropped does not.
    if (search_login_ != login_.load()) start_when_dropped_ = true;
    return false;
  }
  StartSearchThread();
  return true;
}

void CDeviceSearchController::StartSearchThread() {
  JoinThread();  // the previous search has posted its result and is ending
  exit_code_ = -1;
  search_login_ = login_.load();
  thread_ = std::thread([this] { SearchThread(); });
}

void CDeviceSearchController::Ask(int kind, const std::string& text) {
  DeviceSearchQuestion question{search_login_, kind, text};
  if (question.login != login_.load()) return;
  // Send waits for the window's thread, which decides there whether the
  // login is still the one; a closing window takes no question.
  if (window_)
    window_->Send(WM_DEVICE_SEARCH_QUESTION, 0, reinterpret_cast<platform::LPARAM>(&question));
  else
    OnQuestion(question);
}

void CDeviceSearchController::OnQuestion(const DeviceSearchQuestion& question) {
  if (question.login != login_.load()) return;  // a logout came while it travelled
  ShowMessageBox(question.kind, question.text, 0, nullptr);
}

void CDeviceSearchController::SearchThread() {
  int result = 0;
  {
    platform::http::ScopedAbort abort(stop_);
    result = RunDeviceSearch();
  }
  if (!window_ || !window_->Post(WM_DEVICE_SEARCH_DONE, static_cast<platform::WPARAM>(result), 0))
    searching_ = 0;  // the window is gone: nobody will take the result
  exit_code_ = kDeviceSearchExitCode;
}

int CDeviceSearchController::RunDeviceSearch() {
  WriteDebugLog("LauncherFrame.cpp", 2579, "----카드 검색 성공 ----");
  Outcome outcome;
  outcome.login = search_login_;
  int result = 0;
  if (finder_.InitSDCard(finder_mode_) != 0) {
    WriteDebugLog("LauncherFrame.cpp", 2583, "----InitSDCard 성공 ----");
    if (finder_.LoadMemberDevices(finder_mode_) != 0) {
      outcome.found = finder_.found();
      if (outcome.found) {
        outcome.device = finder_.matched_device();
        outcome.index = finder_.matched_index();
      }
      result = 1;
    }
  }
  std::lock_guard lock(mu_);
  outcome_ = std::move(outcome);
  return result;
}

void CDeviceSearchController::OnDeviceSearchDone(platform::WPARAM result) {
  std::optional<Outcome> outcome;
  {
    std::lock_guard lock(mu_);
    outcome.swap(outcome_);
  }
  if (outcome && outcome->login != login_.load()) {
    DropOutcome();
    return;
  }
  searching_ = 0;
  view_.HideWait();
  view_.ShowChangeDeviceButton();
  if (result == 0 || !outcome) {
    chosen_.reset();
    return;
  }
  device_found_ = outcome->found;
  if (device_found_ && outcome->device) {
    chosen_ = outcome->device;
    chosen_index_ = outcome->index;
    view_.ShowDevice(*chosen_);
  } else {
    // No device of the member on the cards: the member chooses.
    chosen_.reset();
    ShowMessageBox(kMbOk, kDeviceNotFoundText, 0, nullptr);
    OnChangeDevice();
  }
  view_.RunAutoStart();
  view_.HideWait();
}

void CDeviceSearchController::DropOutcome() {
  // The logout could not empty what the search was filling: it does so now.
  CLauncherContext* context = CLauncherContext::GetInstance();
  if (context && context->parser) context->parser->ClearNaviList();
  if (context) context->member_device_count = 0;
  finder_.Clear();
  searching_ = 0;
  // The logout hid the wait window; a later login showed its own.
  if (std::exchange(start_when_dropped_, false)) OnDeviceSearchStart();
}

void CDeviceSearchController::OnChangeDevice() {
  CLauncherContext* context = CLauncherContext::GetInstance();
  if (context && context->member_device_count.load() > 0) {
    if (view_.RunDeviceChoice() != kDialogOk && !chosen_) view_.ShowDeviceText(kNoDeviceShownText);
    return;
  }
  int32_t idle = 0;
  if (!searching_.compare_exchange_strong(idle, 1)) return;  // the running search answers
  // The member's list may take a minute: it loads on the search thread
  // while the window shows the wait and stays live.
  view_.ShowWait(kLoadingMemberText);
  StartSearchThread();
}

void CDeviceSearchController::OnDeviceChosen(platform::WPARAM index) {
  CLauncherContext* context = CLauncherContext::GetInstance();
  if (context && context->parser && index < context->parser->NaviList.size()) {
    chosen_index_ = static_cast<int32_t>(index);
    chosen_ = *std::next(context->parser->NaviList.begin(), static_cast<std::ptrdiff_t>(index));
  }
  if (!chosen_) return;
  view_.ShowDevice(*chosen_);
}

void CDeviceSearchController::Forget() {
  ++login_;
  start_when_dropped_ = false;
  chosen_.reset();
  chosen_index_ = 0;
  device_found_ = 0;
}

}  // namespace velor::launcher
