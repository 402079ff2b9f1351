#include "datamanager/engine/CopyTransfer.h"

namespace velor::datadeck {

using platform::LRESULT;
using platform::Message;
using platform::TargetHandle;

TransferOutcome RunTransfer(CVELOR_FileManager& fm, const DataObject& data, const TransferParams& p,
                            const TargetHandle& progress, IFilePrompt* prompt) {
  TransferOutcome out;
  if (p.mode == kTransferFileGroupToPc) {
    out.result = fm.DropFileGroupToPc(data, p.target, progress, prompt);
    return out;
  }
  // A clipboard that offers the private format is consumed without copying.
  if (p.private_format && data.HasFormat(p.private_format)) {
    out.empty_clipboard = data.GetData(p.private_format).has_value();
    return out;
  }
  PasteRequest q;
  q.data = &data;
  q.idlist_format = p.idlist_format;
  q.target = p.target;
  q.target_on_handheld = p.mode == kTransferToDevice;
  q.progress = progress;
  q.prompt = prompt;
  // The first format named exactly "HPCFileGroupDescriptor" is a device group.
  for (uint32_t f : data.Formats())
    if (ClipboardFormatName(f) == kFmtHpcFileGroup) {
      if (p.mode == kTransferPcToPc) return out;
      q.device_group_format = f;
      out.result = fm.PasteData(q, &out.empty_clipboard);
      return out;
    }
  if (p.mode == kTransferDeviceGroupToPc) return out;
  auto effect = PreferredDropEffect(data);
  if (!effect) return out;
  q.effect = *effect;
  out.result = fm.PasteData(q, &out.empty_clipboard);
  return out;
}

// The dialog's target as the worker sees it: once abandoned, steps cancel
// and questions answer no, whatever the dialog (closing) says.
// Steps that come faster than the interval are summed; the sum goes out
// before any other message, so the bars stay exact. Used by the worker only.
class CopyWorker::Target : public platform::MessageTarget {
 public:
  Target(TargetHandle dialog, std::chrono::milliseconds interval) : dialog_(std::move(dialog)), interval_(interval) {}
  bool Post(Message m) override {
    Flush();
    return dialog_ && dialog_->Post(std::move(m));
  }
  LRESULT Send(Message m) override {
    if (m.msg == WM_PROGRESS_STEP) {
      if (cancelled_ || abandoned_.load()) return 1;
      pending_ += m.wParam;
      const auto now = std::chrono::steady_clock::now();
      if (interval_.count() > 0 && now - last_step_ < interval_) return 0;
      last_step_ = now;
      return Flush() ? 1 : 0;
    }
    if (Flush() && m.msg == WM_PROGRESS_ASK) return 0;
    if (abandoned_.load()) return 0;
    return Forward(std::move(m));
  }
  using MessageTarget::Post;
  using MessageTarget::Send;
  void Abandon() { abandoned_.store(1); }

 private:
  LRESULT Forward(Message m) {
    const LRESULT r = dialog_ ? dialog_->Send(std::move(m)) : 0;
    return abandoned_.load() ? 0 : r;
  }
  // Sends the summed steps; true once the answer (or the dialog closing) cancels.
  bool Flush() {
    if (pending_ > 0 && !cancelled_) {
      const uint64_t n = pending_;
      pending_ = 0;
      if (Forward(Message{WM_PROGRESS_STEP, n, 0, nullptr}) == 1) cancelled_ = true;
    }
    if (abandoned_.load()) cancelled_ = true;
    return cancelled_;
  }

  TargetHandle dialog_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_step_{};
  uint64_t pending_ = 0;
  bool cancelled_ = false;
  std::atomic<int32_t> abandoned_{0};
};

class CopyWorker::Prompt : public IFilePrompt {
 public:
  explicit Prompt(std::shared_ptr<Target> t) : t_(std::move(t)) {}
  bool AskYesNo(const std::string& text) override {
    return t_->Send(Message{WM_PROGRESS_ASK, 0, 0, std::make_shared<std::string>(text)}) == 1;
  }
  void Report(const std::string& text) override {
    t_->Send(Message{WM_PROGRESS_REPORT, 0, 0, std::make_shared<std::string>(text)});
  }

 private:
  std::shared_ptr<Target> t_;
};

CopyWorker::CopyWorker(CVELOR_FileManager& fm, std::shared_ptr<const DataObject> data, TransferParams params,
                       TargetHandle dialog, std::chrono::milliseconds step_interval)
    : target_(std::make_shared<Target>(std::move(dialog), step_interval)), prompt_(std::make_unique<Prompt>(target_)) {
  thread_ = std::thread([this, &fm, data = std::move(data), params = std::move(params)] {
    if (data) outcome_ = RunTransfer(fm, *data, params, target_, prompt_.get());
    done_.store(1);
    target_->Post(WM_PROGRESS_DONE, 0, 0);
  });
}

CopyWorker::~CopyWorker() {
  Abandon();
  Join();
}

void CopyWorker::Abandon() { target_->Abandon(); }

void CopyWorker::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace velor::datadeck
