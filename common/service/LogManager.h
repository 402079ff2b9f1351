// The upgrade manager's trace and its short history of file errors.
//
// Lines go to standard error as "[file(line)]: text" when the output switch is
// on. Every program of the suite takes the switch from the environment:
// VELOR_LOG=1 (any value but empty or "0") turns it on at start-up. The error
// history of the run (at most 1,023 UTF-16 units) is sent with the usage
// statistics. The same object carries the run's step timers and versions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace velor {

class UpgradeStatRecord {
 public:
  static constexpr int kTimerCount = 5;
  enum Timer { kDownload = 0, kUnpack = 1, kInstall = 2 };

  void StartTimer(int n);
  void StopTimer(int n);
  // Whole seconds of timer n as "%lu"; "" when the total is 0 or n is out of range.
  std::string FormatSeconds(int n) const;
  uint32_t TotalMs(int n) const;

  void SetCardVersions(std::string_view first, std::string_view second);
  void SetPcVersions(std::string_view first, std::string_view second);
  void SetServerVersions(std::string_view first, std::string_view second);

  std::string card_first, card_second;      // UP_SDVer
  std::string pc_first, pc_second;          // UP_HDDVer
  std::string server_first, server_second;  // UP_ServerVer

 private:
  std::atomic<uint32_t> start_[kTimerCount] = {};
  std::atomic<uint32_t> total_[kTimerCount] = {};
};

class LogManager {
 public:
  static constexpr size_t kHistoryUnits = 1024;  // terminator included

  LogManager();  // switch from VELOR_LOG

  void SetOutput(int32_t on) { output_.store(on); }
  int32_t Output() const { return output_.load(); }

  // "[%s(%i)]: %s\r\n" with the file name after the last path separator.
  void Write(std::string_view source_file, int32_t line, std::string_view text);
  void WriteLine(std::string_view text);

  // Extends the error history: the first record in full, later ones as
  // " tag(R:retry,C-code)"; bounded, thread-safe.
  void AddErrorRecord(int32_t code, std::string_view tag, std::string_view source,
                      std::string_view target, int32_t retry);
  std::string ErrorHistory() const;
  // Replaces the history (the usage statistics may fill it), bounded.
  void SetErrorHistory(std::string_view text);

  std::string header_text;
  UpgradeStatRecord stat;

  // Where lines go (standard error unless a test captures them).
  void SetSinkForTesting(std::function<void(const std::string&)> sink);

 private:
  void Emit(const std::string& line);

  std::atomic<int32_t> output_{0};
  mutable std::mutex mu_;
  std::string history_;
  std::function<void(const std::string&)> sink_;
};

// The application's pointer to its log manager (null before start-up).
LogManager* AppLog();
void SetAppLog(LogManager* log);

// A program's log for the length of its main: the application's log from
// construction (the switch from VELOR_LOG) until destruction, so that the
// shared code's trace lines (the downloader's failures among them) reach
// standard error in every program.
class ScopedAppLog {
 public:
  ScopedAppLog() { SetAppLog(&log_); }
  ~ScopedAppLog() { SetAppLog(nullptr); }
  ScopedAppLog(const ScopedAppLog&) = delete;
  ScopedAppLog& operator=(const ScopedAppLog&) = delete;
  LogManager& log() { return log_; }

 private:
  LogManager log_;
};

}  // namespace velor

// Log through the application's log manager with this source file and line.
// The text is built only when the output is on: the jobs log per file, and a
// package has tens of thousands of them.
#define VELOR_LOG(text)                                                          \
  do {                                                                           \
    if (::velor::LogManager* velor_log_ = ::velor::AppLog(); velor_log_ && velor_log_->Output()) \
      velor_log_->Write(__FILE__, __LINE__, (text));                             \
  } while (0)
