#include "upgrader/MapwrightApp.h"

#include <csignal>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "common/ui/FailedChecks.h"
#include "common/platform/crash_handler.h"
#include "common/platform/endpoint.h"
#include "common/platform/folders.h"
#include "common/platform/profile.h"
#include "common/service/UserInfo.h"
#include "common/ui/VelorMessageBox.h"
#include "upgrader/MapwrightDlg.h"
#include "upgrader/WaitPopup.h"
#include "upgrader/WorkflowOps.h"
#include "upgrader/dialogs/BlackBoxSelectDlg.h"
#include "upgrader/dialogs/DlgVMDownload.h"
#include "upgrader/dialogs/SelectMapDataDlg.h"

namespace velor::upgrader {

namespace {

CMapwrightDlg* g_dialog = nullptr;
ui::CMessageBoxHost* g_box_host = nullptr;
bool g_terminate_early = false;
// main's arguments, bytes as the caller sent them. The toolkit's own copy
// went through the C library's locale, which is not the member's: a member
// id in Hangul came out empty or as '?'.
int g_raw_argc = 0;
char** g_raw_argv = nullptr;

void OnTerminationSignal(int) {
  // Runs on the UI thread (wx hands the signal over through its wake-up pipe).
  if (!g_dialog) {
    g_terminate_early = true;
    return;
  }
  // Nobody is asked any more: open boxes and dialogs end unanswered, later
  // questions get the closed box's answer at once.
  if (g_box_host) g_box_host->Close();
  for (wxWindow* w : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(w);
    if (dialog && dialog != g_dialog && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
  }
  g_dialog->RequestClose(CloseSource::kTerminate);
}

// Crash reports leave the machine only where the settings say so:
// [CRASH REPORT] Upload=1.
bool UploadsEnabled() {
  CUserInfo* user = CUserInfo::GetInstance();
  return user && platform::profile::GetString(user->settings.path(), "CRASH REPORT", "Upload", "0", 8) == "1";
}

}  // namespace

bool CMapwrightApp::OnInit() {
  ui::ReportFailedChecksOnStderr();
  // The hand-off is one plain argument that wx must not parse.
  return true;
}

int CMapwrightApp::OnRun() {
  InitInstance();
  return ExitInstance();
}

int CMapwrightApp::ActivateRunningInstance() {
  platform::SendToEndpoint(platform::EndpointForClass(kWindowClass), platform::EndpointRequest::Activate(), 3000);
  return 0;
}

int CMapwrightApp::SetupCrashReporter() {
  CUserInfo* user = CUserInfo::GetInstance();
  const CrashReportSetup setup = MakeCrashReportSetup(user ? user->user_id : std::string());
  const auto logs = platform::ProgramFolder() / "Log";
  // The report names the program as the member knows it and the member it
  // ran for; its log tail is the trace's last lines, kept in memory.
  platform::InstallCrashHandler(
      {.log_folder = logs, .program = "Mapwright", .app_name = setup.app_name, .user_id = setup.user_id});
  if (UploadsEnabled() && !setup.support_url.empty() && !platform::PendingCrashReports(logs).empty())
    report_upload_ = std::thread([logs, url = setup.support_url] { platform::UploadCrashReports(logs, url, true); });
  return 1;
}

bool CMapwrightApp::InitInstance() {
  if (!life_.TakeLock()) {
    ActivateRunningInstance();
    return false;
  }
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) SetSignalHandler(sig, OnTerminationSignal);
  // The suite's profile key: the name the toolkit files its own settings
  // under, shared by the suite's managers.
  SetAppName("VELOR_SUITE_MANAGER");

  life_.CreateSingletons();
  velor::ParseCommandLine(g_raw_argc, g_raw_argv);
  SetupCrashReporter();

  ui::CMessageBoxHost box_host;
  g_box_host = &box_host;
  MessageBoxWorkflow box_workflow;
  DashcamChoice dashcam_choice;
  FirmwareDownload firmware_download;
  SetMapDataChoiceMaker([] { return std::make_unique<MapDataChoice>(); });
  {
    auto* dialog = new CMapwrightDlg();
    SetTopWindow(dialog);
    g_dialog = dialog;
    if (g_terminate_early) dialog->CallLater(0, [dialog] { dialog->RequestClose(CloseSource::kTerminate); });
    const int code = dialog->Run();
    g_dialog = nullptr;
    if (code == 2) life_.ReleaseLock();
    SetTopWindow(nullptr);
    dialog->Destroy();
    // Delete the dialog now, while the box host still exists.
    while (Pending()) Dispatch();
    DeletePendingObjects();
  }
  g_box_host = nullptr;
  return false;
}

int CMapwrightApp::ExitInstance() {
  if (report_upload_.joinable()) report_upload_.join();
  life_.Exit();
  return 0;
}

void SetRawArguments(int argc, char** argv) {
  g_raw_argc = argc;
  g_raw_argv = argv;
}

}  // namespace velor::upgrader

wxIMPLEMENT_APP_NO_MAIN(velor::upgrader::CMapwrightApp);

int main(int argc, char** argv) {
  velor::upgrader::SetRawArguments(argc, argv);
  // The toolkit gets the program's name alone: it would convert the rest
  // through the locale too, and show a box for an argument it cannot read.
  int toolkit_argc = argc > 0 ? 1 : 0;
  char* toolkit_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  return wxEntry(toolkit_argc, toolkit_argv);
}
