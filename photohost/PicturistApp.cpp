#include "photohost/PicturistApp.h"

#include <wx/image.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "common/ui/FailedChecks.h"
#include "common/platform/folders.h"
#include "common/platform/module_names.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "photohost/PicturistDlg.h"
#include "photohost/SkinWidgets.h"

namespace velor::photohost {

namespace {
void Fail(const std::string& line) { std::fprintf(stderr, "Picturist: %s\n", line.c_str()); }
}  // namespace

std::filesystem::path CPicturistApp::GetProgramFolder() { return platform::ProgramFolder(); }

bool CPicturistApp::RegisterControl(const std::filesystem::path& path) {
  const auto regsvr = GetProgramFolder() / "regsvr";
  auto child = platform::SpawnProcess(regsvr, {"/s", path.string()});
  if (child) {
    while (!child->Wait(std::numeric_limits<uint32_t>::max())) {
    }
  }
  return true;
}

bool CPicturistApp::OnInit() {
  velor::ui::ReportFailedChecksOnStderr();
  wxInitAllImageHandlers();
  if (!InitInstance()) return false;
  return false;  // the window ran modally; the program ends
}

bool CPicturistApp::InitInstance() {
  mutex_ = platform::NamedLock::TryAcquire(kPicturistMutex);
  if (!mutex_) {
    platform::SendToEndpoint(platform::EndpointForTitle(kPicturistTitle), platform::EndpointRequest::Activate());
    return false;
  }
  std::vector<std::string> args;
  for (const std::string& raw : raw_args_) args.push_back(text::ArgumentText(raw));
  const std::string line = JoinCommandLine(args);
  const PicturistSettings settings = ReadSettings(line);

  const std::string control_name = platform::MapModuleName(kControlFile).value_or("libPicturist.so");
  const std::filesystem::path control = GetProgramFolder() / control_name;
  CFileVersionInfo version;
  if (!version.Read(control)) {
    status_ = 1;
    Fail("the photo-editing control " + control.string() + " is missing or carries no version");
    return false;
  }
  RegisterControl(control);

  auto* dlg = new CPicturistDlg(settings, version.GetString("ProductVersion"));
  std::string why;
  if (!dlg->OnInitDialog(&why)) {
    status_ = 1;
    Fail("the photo-editing control cannot be created: " + why);
    dlg->Destroy();
    return false;
  }
  // A second start finds this window by its title.
  wxWeakRef<CPicturistDlg> weak(dlg);
  endpoint_ = platform::EndpointServer::Listen(
      platform::EndpointForTitle(kPicturistTitle), [weak](const platform::EndpointRequest& r) -> platform::LRESULT {
        const auto kind = r.kind;
        wxTheApp->CallAfter([weak, kind] {
          if (!weak) return;
          if (kind == platform::EndpointRequest::Kind::kActivate) {
            weak->Iconize(false);
            weak->Show();
            weak->Raise();
          } else if (kind == platform::EndpointRequest::Kind::kClose) {
            weak->Close();
          }
        });
        return 1;
      });
  dlg->ShowModal();
  endpoint_.reset();
  dlg->Destroy();
  return false;
}

int CPicturistApp::OnExit() {
  endpoint_.reset();
  mutex_.reset();
  return wxApp::OnExit();
}

}  // namespace velor::photohost

int main(int argc, char** argv) {
  velor::ScopedAppLog log;  // VELOR_LOG=1: trace lines on standard error
  VELOR_LOG("Picturist 시작");
  int status = 0;
  // The options as the caller sent them: the toolkit's own copy goes
  // through the C library's locale, which reads Hangul as '?' wherever it
  // is not the caller's.
  std::vector<std::string> options(argv + std::min(argc, 1), argv + argc);
  wxApp::SetInstance(new velor::photohost::CPicturistApp(std::move(options)));
  // The toolkit gets the program's name alone: it would convert the rest
  // through the locale too, and show a box for an argument it cannot read.
  int toolkit_argc = argc > 0 ? 1 : 0;
  char* toolkit_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  if (wxEntryStart(toolkit_argc, toolkit_argv)) {
    auto* app = static_cast<velor::photohost::CPicturistApp*>(wxTheApp);
    if (app->CallOnInit()) app->OnRun();
    status = app->Status();
    app->OnExit();
    wxEntryCleanup();
  } else {
    status = 1;
  }
  VELOR_LOG("Picturist 종료 " + std::to_string(status));
  return status;
}
