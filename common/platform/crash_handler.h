// The crash reporter: a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE,
// SIGILL) writes a report to the log folder and the program then dies of the
// same signal. The report holds the program name (and the name the user
// knows it by), the member it ran for, pid, signal, a backtrace and the tail
// of the program's log: of its log file, or, for a program whose trace goes
// only to standard error, the last trace lines kept in memory
// (KeepCrashLogLine). Only async-signal-safe calls run in the handler;
// everything it needs is prepared when it is installed.
//
//   InstallCrashHandler({.log_folder = logs, .program = "Mapwright", .app_name = "벨로르 매니저",
//                        .user_id = member_id, .log_file = logs / "Mapwright.log"});
//   ...
//   // At the next start, on a worker thread, where a setting turns uploads
//   // on (off by default); the address is servers.ini's [Servers] ReportServer:
//   UploadCrashReports(logs, ServerTable::Current().ReportServer(), upload_enabled);
//
// Files the program works from can go with a report (Mapwright's state
// documents of the card):
//
//   SetCrashAttachment("ManagerXML", card_root / "VELOR/Manager.xml");
//
// A report lists them under "Attachments:" and holds the first bytes of
// each, so they travel with it, and only where uploads are on.
//
// Reports are "crash-<program>-<time>-<pid>.txt", mode 0600. The upload POSTs
// each report (text/plain) to <report server>/crash?program=<program> through
// the HTTP layer and removes the ones the server took (2xx).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velor::platform {

namespace fs = std::filesystem;

struct CrashHandlerOptions {
  fs::path log_folder;   // created when missing
  std::string program;   // a bare name for the report's file name
  std::string app_name;  // the program's name as its user knows it (UTF-8); empty: none
  std::string user_id;   // the member the program runs for; empty: none
  fs::path log_file;     // its last bytes go into the report; empty: the lines kept in memory
  uint32_t log_tail_bytes = 8192;
};

// Installs the handler for the fatal signals (again: replaces the options).
// False when the log folder cannot be made.
bool InstallCrashHandler(const CrashHandlerOptions& options);

// A file whose contents go into the report of any later crash: `name` labels
// it (plain letters and digits), a later call with the same name replaces
// the file and an empty path drops it. False when the name or path does not
// fit or every one of the kMaxCrashAttachments places is taken. The file is
// read only if a crash happens, its first kCrashAttachmentBytes bytes.
constexpr int kMaxCrashAttachments = 4;
constexpr uint32_t kCrashAttachmentBytes = 1u << 20;
bool SetCrashAttachment(const std::string& name, const fs::path& file);

// Keeps a trace line for the report of a later crash: the last
// kCrashLogMemoryBytes bytes of the lines kept go into a report whose
// options name no log file. Thread-safe; cheap enough for every line.
constexpr uint32_t kCrashLogMemoryBytes = 8192;
void KeepCrashLogLine(std::string_view line);

// Reports waiting in the log folder, oldest first.
std::vector<fs::path> PendingCrashReports(const fs::path& log_folder);

// Uploads the waiting reports when `enabled`; returns how many the server
// took (removed). Nothing leaves the machine when not enabled or when
// report_server is empty.
int UploadCrashReports(const fs::path& log_folder, const std::string& report_server, bool enabled,
                       uint32_t timeout_ms = 20000);

}  // namespace velor::platform
