#include "datamanager/engine/CopyTransfer.h"

namespace velor::datadeck {

using platform::LRESULT;
using platform::Message;
using platform::TargetHandle;

TransferOutcome RunTransfer(CVELOR_FileManager& fm, const DataObject& data, const TransferParams& p,
                            const TargetHandle& progress, IFilePrompt* prompt) {
  TransferOutcome out;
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
class CopyWorker::Target : public platform::MessageTarget {
 public:
  explicit Target(TargetHandle dialog) : dialog_(std::move(dialog)) {}
  bool Post(Message m) override { return dialog_ && dialog_->Post(std::move(m)); }
  LRESULT Send(Message m) override {
    const uint32_t msg = m.msg;
    if (abandoned_.load()) return msg == WM_PROGRESS_STEP ? 1 : 0;
    const LRESULT r = dialog_ ? dialog_->Send(std::move(m)) : 0;
    if (abandoned_.load()) return msg == WM_PROGRESS_STEP ? 1 : 0;
    return r;
  }
  using MessageTarget::Post;
  using MessageTarget::Send;
  void Abandon() { abandoned_.store(1); }

 private:
  TargetHandle dialog_;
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
                       TargetHandle dialog)
    : target_(std::make_shared<Target>(std::move(dialog))), prompt_(std::make_unique<Prompt>(target_)) {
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
