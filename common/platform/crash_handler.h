// The crash reporter: a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE,
// SIGILL) writes a report to the log folder and the program then dies of the
// same signal. The report holds the program name, pid, signal, a backtrace and
// the tail of the program's log file. Only async-signal-safe calls run in the
// handler; everything it needs is prepared when it is installed.
//
//   InstallCrashHandler({.log_folder = logs, .program = "Mapwright", .log_file = logs / "Mapwright.log"});
//   ...
//   // At the next start, where a setting turns uploads on (off by default):
//   UploadCrashReports(logs, report_server_url, upload_enabled);
//
// Reports are "crash-<program>-<time>-<pid>.txt", mode 0600. The upload POSTs
// each report (text/plain) to <report server>/crash?program=<program> through
// the HTTP layer and removes the ones the server took (2xx).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velor::platform {

namespace fs = std::filesystem;

struct CrashHandlerOptions {
  fs::path log_folder;  // created when missing
  std::string program;  // a bare name for the report's file name
  fs::path log_file;    // its last bytes go into the report; empty: none
  uint32_t log_tail_bytes = 8192;
};

// Installs the handler for the fatal signals (again: replaces the options).
// False when the log folder cannot be made.
bool InstallCrashHandler(const CrashHandlerOptions& options);

// Reports waiting in the log folder, oldest first.
std::vector<fs::path> PendingCrashReports(const fs::path& log_folder);

// Uploads the waiting reports when `enabled`; returns how many the server
// took (removed). Nothing leaves the machine when not enabled or when
// report_server is empty.
int UploadCrashReports(const fs::path& log_folder, const std::string& report_server, bool enabled,
                       uint32_t timeout_ms = 20000);

}  // namespace velor::platform
