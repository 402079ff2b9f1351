// The copy progress dialog's worker, without windows. The dialog (or a test)
// reads the clipboard on its own thread, hands the worker that copy and its
// message target, and the worker runs the paste engine on its own thread:
// it picks the case by the formats the clipboard offered, reports by Send
// (WM_PROGRESS_*), asks its questions by Send too (WM_PROGRESS_ASK and
// WM_PROGRESS_REPORT, answered on the dialog's thread), and posts
// WM_PROGRESS_DONE when it ends.
//
// Abandon() is the dialog closing: from then on every step answers "cancel"
// and every question "no", so the worker ends after the block it is writing;
// the destructor abandons and joins, so the worker never outlives the objects
// it uses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/platform/message_target.h"
#include "datamanager/engine/FileManager.h"

namespace velor::datadeck {

enum TransferMode : int {
  kTransferToDevice = 1,         // paste into a handheld folder
  kTransferDeviceGroupToPc = 2,  // paste a device file group into a PC folder
  kTransferPcToPc = 3,           // paste PC files into a PC folder
  kTransferFileGroupToPc = 4,    // a drop's virtual files (a file group and its contents) into a PC folder
};

// A question of the worker: payload std::string; answer 1 for yes.
constexpr uint32_t WM_PROGRESS_ASK = 0x0400 + 3016;
// A failure notice of the worker: payload std::string.
constexpr uint32_t WM_PROGRESS_REPORT = 0x0400 + 3017;

struct TransferParams {
  int mode = kTransferToDevice;
  uint32_t idlist_format = 0;
  uint32_t drop_effect_format = 0;
  uint32_t private_format = 0;  // the pane's ShellItemUtil format
  std::string target;           // a handheld folder ends with '\'
};

// What the worker did with the clipboard data (for the dialog's thread).
struct TransferOutcome {
  int result = 0;
  bool empty_clipboard = false;
};

// Picks the case and runs it (the worker's body); progress and prompt may be null.
TransferOutcome RunTransfer(CVELOR_FileManager& fm, const DataObject& data, const TransferParams& p,
                            const platform::TargetHandle& progress, IFilePrompt* prompt);

class CopyWorker {
 public:
  // step_interval: steps that follow each other faster are summed into one
  // Send, so that the dialog's thread keeps time to lay out and paint; the
  // bytes all arrive, and a cancel still ends the copy within one interval.
  CopyWorker(CVELOR_FileManager& fm, std::shared_ptr<const DataObject> data, TransferParams params,
             platform::TargetHandle dialog, std::chrono::milliseconds step_interval = std::chrono::milliseconds(20));
  ~CopyWorker();
  CopyWorker(const CopyWorker&) = delete;
  CopyWorker& operator=(const CopyWorker&) = delete;

  void Abandon();
  void Join();
  bool done() const { return done_.load() != 0; }
  // Valid after Join.
  const TransferOutcome& outcome() const { return outcome_; }

 private:
  class Target;
  class Prompt;
  std::shared_ptr<Target> target_;
  std::unique_ptr<Prompt> prompt_;
  std::atomic<int32_t> done_{0};
  TransferOutcome outcome_;
  std::thread thread_;
};

}  // namespace velor::datadeck
