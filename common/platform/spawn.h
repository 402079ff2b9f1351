// Starting programs (CreateProcess, ShellExecute) and opening web pages and
// files with the desktop.
//
//   auto child = SpawnProcess(ProgramFolder() / "Mapwright", {"V_SUITE|Begin|..."});
//   auto r = RunProcess("/usr/bin/mkfs.fat", {"-F", "32", dev}, {}, 60000);
//   if (r.finished && r.exit_code == 0) ...
//   OpenWithDesktop("https://example.org/help");
//
// Programs start through posix_spawn with an argument vector: no shell ever
// reads the arguments, so a hand-off text travels as one argument whatever it
// holds. The child gets no descriptor of ours but 0-2, default signal
// dispositions and an empty signal mask. A "runas" start is a plain start: the
// suite never starts programs as root. A child that nobody waits for is
// reaped in the background (no zombie is left).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velor::platform {

namespace fs = std::filesystem;

struct SpawnOptions {
  fs::path working_folder;  // empty: the caller's
  bool runas = false;       // ShellExecute's "runas" verb: started plainly all the same
  // Standard output and error go to this file (created 0600 or truncated);
  // empty: the caller's.
  fs::path output_file;
};

// A started program. Destroying it without waiting leaves the program running
// and reaps it in the background when it ends.
class ChildProcess {
 public:
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits at most timeout_ms for the end. The exit code, or 128 + signal for
  // a program ended by a signal; nullopt while it still runs.
  std::optional<int> Wait(uint32_t timeout_ms);
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  friend std::unique_ptr<ChildProcess> SpawnProcess(const fs::path&, const std::vector<std::string>&,
                                                    const SpawnOptions&, int*);
  explicit ChildProcess(pid_t pid);
  pid_t pid_;
  int pidfd_ = -1;
  std::optional<int> exit_code_;
};

// Starts `program` (a path; a bare name is looked up in PATH) with argv[0] =
// program and then `args`. nullptr when it could not be started (errno in
// *error: ENOENT for a missing program, EACCES ...).
std::unique_ptr<ChildProcess> SpawnProcess(const fs::path& program, const std::vector<std::string>& args,
                                           const SpawnOptions& options = {}, int* error = nullptr);

struct RunResult {
  bool started = false;
  int error = 0;           // errno when not started
  bool finished = false;   // ended within the bound
  int exit_code = -1;      // as ChildProcess::Wait
};
// Starts and waits at most timeout_ms; a program still running then is left
// running (and reaped later).
RunResult RunProcess(const fs::path& program, const std::vector<std::string>& args,
                     const SpawnOptions& options, uint32_t timeout_ms);

// Opens a web page or a file or folder with the desktop's default handler
// (xdg-open). Only http and https URLs and absolute paths of existing files or
// folders are opened; anything else (file:, javascript:, mailto:, relative
// paths, control characters) is refused with false. True when the opener
// started.
bool OpenWithDesktop(const std::string& url_or_path);
// Tests replace the opener command (it gets the URL or path as its only
// argument). The environment variable VELOR_DESKTOP_OPENER does the same for
// programs that tests start.
void SetDesktopOpenerForTesting(std::optional<fs::path> opener);

}  // namespace velor::platform
