/*
 * Formats trace lines, keeps the bounded error history and adds up step times. Write and WriteLine
 * test the output switch and pass finished lines to Emit, which hands them to the crash log and
 * then to the sink or standard error. AddErrorRecord stores its record even with the switch off.
 * One mutex guards the history and the sink; timers, switch and application pointer are atomics.
 */
#include "common/service/LogManager.h"

#include <cstdio>
#include <cstdlib>

#include "common/platform/clock.h"
#include "common/platform/crash_handler.h"
#include "common/platform/text.h"

namespace velor {

void UpgradeStatRecord::StartTimer(int n) {
  if (n < 0 || n >= kTimerCount) return;
  start_[n].store(platform::GetTickCount());
}

void UpgradeStatRecord::StopTimer(int n) {
  if (n < 0 || n >= kTimerCount) return;
  // Adds to the total, so repeated start and stop pairs accumulate. StartTimer must come first, as
  // a start of 0 would add the whole tick count. Unsigned subtraction survives a counter wrap:
  // start 4294967290 and stop 10 give 16 ms.
  total_[n].fetch_add(platform::GetTickCount() - start_[n].load());
  start_[n].store(0);
}

uint32_t UpgradeStatRecord::TotalMs(int n) const {
  return (n < 0 || n >= kTimerCount) ? 0 : total_[n].load();
}

std::string UpgradeStatRecord::FormatSeconds(int n) const {
  const uint32_t total = TotalMs(n);
  if (total == 0) return {};
  // Division drops the fraction: 1999 ms gives "1" and 999 ms gives "0", whereas an untouched
  // timer gives "".
  return text::Format("%lu", static_cast<unsigned long>(total / 1000));
}

void UpgradeStatRecord::SetCardVersions(std::string_view first, std::string_view second) {
  card_first = first;
  card_second = second;
}
void UpgradeStatRecord::SetPcVersions(std::string_view first, std::string_view second) {
  pc_first = first;
  pc_second = second;
}
void UpgradeStatRecord::SetServerVersions(std::string_view first, std::string_view second) {
  server_first = first;
  server_second = second;
}

LogManager::LogManager() {
  const char* v = std::getenv("VELOR_LOG");
  output_.store(v && *v && std::string_view(v) != "0" ? 1 : 0);
}

void LogManager::SetSinkForTesting(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

void LogManager::Emit(const std::string& line) {
  // The trace goes to standard error alone: a crash report takes its last
  // lines from memory.
  platform::KeepCrashLogLine(line);
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(mu_);
    // The sink is copied and called outside the lock, so a sink that itself logs does not block on
    // the mutex.
    sink = sink_;
  }
  if (sink) {
    sink(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void LogManager::Write(std::string_view source_file, int32_t line, std::string_view text) {
  if (!output_.load()) return;
  const size_t cut = source_file.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? source_file : source_file.substr(cut + 1);
  Emit(text::Format("[%.*s(%i)]: %.*s\r\n", static_cast<int>(name.size()), name.data(), line,
                    static_cast<int>(text.size()), text.data()));
}

void LogManager::WriteLine(std::string_view text) {
  if (!output_.load()) return;
  Emit(std::string(text) + "\r\n");
}

void LogManager::AddErrorRecord(int32_t code, std::string_view tag, std::string_view source,
                                std::string_view target, int32_t retry) {
  std::string snapshot;
  {
    std::lock_guard lock(mu_);
    std::string record;
    // An empty history selects the full form, so clearing it through SetErrorHistory makes the
    // next record a full one again.
    if (history_.empty()) {
      record = header_text + ":" + std::string(tag) + "에러:원본-" + std::string(source) + ",대상-" +
               std::string(target) + text::Format(",Code:%d", code);
    } else {
      record = " " + std::string(tag) + text::Format("(R:%d,C-%d)", retry, code);
    }
    const size_t used = text::Utf16Length(history_);
    // One unit is reserved for the terminator: with 1,000 units used the cut gets 24, and at 1,023
    // nothing more is added.
    if (used + 1 < kHistoryUnits) history_ += text::CutUtf16(record, kHistoryUnits - used);
    // Write reaches Emit, which takes the same non-recursive mutex, so the copy is logged only
    // after this lock is released.
    snapshot = history_;
  }
  Write("LogManager", 113, snapshot);
}

std::string LogManager::ErrorHistory() const {
  std::lock_guard lock(mu_);
  return history_;
}

void LogManager::SetErrorHistory(std::string_view text) {
  std::lock_guard lock(mu_);
  history_ = text::CutUtf16(text, kHistoryUnits);
}

namespace {
// Holds no ownership: the log must outlive its use through this pointer, and callers must test for
// null.
std::atomic<LogManager*> g_app_log{nullptr};
}
LogManager* AppLog() { return g_app_log.load(); }
void SetAppLog(LogManager* log) { g_app_log.store(log); }

}  // namespace velor
