/*
 * Sends a close request down one of two roads, which act only through ICloseHost and keep no state
 * here. The button road looks at the formatting flag first, then at the step, and refuses, ends
 * the dialog or asks. The termination road sets the stop flag at once and leaves EndDialog to a
 * callback.
 */
#include "upgrader/CloseFlow.h"

#include "common/service/MessageBox.h"
#include "common/service/UserInfo.h"
#include "upgrader/DlgManger.h"

namespace velor::upgrader {

CloseRoad RoadOfClose(CloseSource source) {
  return source == CloseSource::kTerminate ? CloseRoad::kTerminate : CloseRoad::kCloseButton;
}

void OnClose(ICloseHost& host) {
  if (host.Formatting()) {
    host.Ask(kMbOk, kFormattingNoClose);
    return;
  }
  switch (host.Step()) {
    case kStepSelection:
    case kStepOptionalMapData:
      host.ShowWait(kWaitClosing);
      host.Log("종료 버튼 클릭1 - CMapwrightDlg.");
      host.EndDialog(1);
      return;
    case kStepFinished:
    case kStepFinishedWithError:
    case kStepStopped:
      host.ShowWait(kWaitClosing);
      host.CompletionShutdown();
      host.Log("종료 버튼 클릭2 - CMapwrightDlg.");
      host.EndDialog(1);
      return;
    default:
      break;
  }
  host.Log("종료 버튼 클릭3 - CMapwrightDlg.");
  // Marks the question as open; both answers reach the reset below, and neither calls EndDialog
  // here.
  host.SetMessageOpen(1);
  if (host.Ask(kMbYesNo, kAskClose) == kMbResultOk) {
    host.SetStop(1);
    host.Log("종료 버튼 클릭4 - CMapwrightDlg.");
    host.ShowWait(kWaitClosing);
  } else if (host.WaitVisible()) {
    host.HideWait();
  }
  host.SetMessageOpen(0);
  host.Log("종료 버튼 클릭5 - CMapwrightDlg.");
}

void OnTerminate(ICloseHost& host) {
  host.Log("종료 요청 - CMapwrightDlg.");
  host.SetStop(1);
  host.SetMessageOpen(0);
  host.ShowWait(kWaitClosing);
  const int32_t step = host.Step();
  // Uses the step read at the request: from 4003, CompletionShutdown is skipped even if the step
  // has since become 4006. The host is captured by reference and must outlive the wait.
  host.WhenWorkersEnded([&host, step] {
    if (step == kStepFinished || step == kStepFinishedWithError || step == kStepStopped) host.CompletionShutdown();
    host.EndDialog(1);
  });
}

void RequestClose(ICloseHost& host, CloseSource source) {
  if (RoadOfClose(source) == CloseRoad::kTerminate)
    OnTerminate(host);
  else
    OnClose(host);
}

}  // namespace velor::upgrader
