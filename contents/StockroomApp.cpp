/*
 * Runs the start-up as one chain in InitInstance: take the suite-wide lock, look for the token in
 * the hand-off, fill member_, then open the windows the caller supplies. A step that fails ends
 * the run early, and the exit code is 0 either way. Both windows get the same member_ by
 * reference, so what the wait window stores there reaches the main one.
 */
#include "contents/StockroomApp.h"

#include "common/platform/endpoint.h"
#include "common/platform/folders.h"
#include "common/platform/text.h"
#include "common/platform/version_info.h"
#include "common/service/UserInfo.h"

namespace velor::stockroom {

void ReadHandOffFields(const std::vector<std::string>& fields, ContentsMember& member) {
  const auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
  member.mode = text::WToI(field(1));
  member.user_id = field(2);
  member.password = field(3);
  member.agent_flag = text::WToI(field(4));
  member.contents_type = text::WToI(field(5));
}

std::string VersionCaption(const std::filesystem::path& program_file) {
  const auto info = platform::ReadFileVersionInfo(program_file);
  if (!info) return "";
  // The fourth number is dropped: 1,0,0,7 gives "(v.1,0,0)".
  const auto& v = info->file_version;
  // "a,b,c,d" cut before its last comma.
  return text::Format("(v.%d,%d,%d)", v[0], v[1], v[2]);
}

int CStockroomApp::CreateInstanceMutex() {
  mutex_ = platform::NamedLock::TryAcquire(kAppMutex);
  if (mutex_) return 1;
  // Another card tool runs: its window (and its open pop-up) comes forward.
  platform::SendToEndpoint(platform::EndpointForClass(kSuiteWindowClass), platform::EndpointRequest::Activate(),
                           2000);
  return 0;
}

int CStockroomApp::CheckSuiteCommandLine(const std::optional<std::string>& parameter) {
  return parameter && parameter->find(kSuiteToken) != std::string::npos ? 1 : 0;
}

int CStockroomApp::InitInstance(int argc, char** argv, const Windows& windows) {
  if (!CreateInstanceMutex()) return 0;
  // The first plain parameter, "%20" already turned into blanks.
  const std::optional<std::string> parameter = HandOffArgument(argc, argv);
  // This check also proves that the optional holds a value, so it must stay ahead of the
  // dereference below.
  if (!CheckSuiteCommandLine(parameter)) return 0;
  ReadHandOffFields(SplitHandOff(*parameter), member_);
  member_.version_caption = VersionCaption(platform::ProgramFolder() / kProgramName);
  member_.program_folder = platform::ProgramFolder();
  // A missing wait window counts as 2, stop, so the main window does not open either.
  const int waited = windows.wait ? windows.wait(member_) : 2;
  if (waited == 1 && windows.main) windows.main(member_);
  return 0;
}

}  // namespace velor::stockroom
