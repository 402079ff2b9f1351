// CVELOR_FileProgressDlg: the modal copy progress dialog. It shows the item
// being copied and two bars (current file, whole transfer) and runs the paste
// on one worker thread. The UI thread reads the clipboard before the worker
// starts (GTK's clipboard belongs to it) and hands the worker a copy; the
// worker reports by Send to the dialog's message target, and learns of a
// cancel as the answer to WM_PROGRESS_STEP. Closing the dialog while the
// worker runs cancels the transfer and joins the worker before the dialog
// goes.
#pragma once

#include <wx/dialog.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/platform/message_target.h"
#include "datamanager/engine/ClipboardFormats.h"
#include "datamanager/engine/CopyTransfer.h"

class wxGauge;


namespace velor::datadeck {

class CHoverButton;

class CVELOR_FileManager;
class ShellItemUtil;

constexpr int IDC_PROGRESS_FILE = 1007;
constexpr int IDC_PROGRESS_TOTAL = 1008;
// Child ids above 65535 reach wx (and the command handlers) as their low 16 bits.
constexpr int IDC_PROGRESS_CANCEL = 80013 & 0xFFFF;
constexpr int IDC_PROGRESS_CLOSE = 80014 & 0xFFFF;

class CVELOR_FileProgressDlg : public wxDialog {
 public:
  CVELOR_FileProgressDlg(wxWindow* parent, CVELOR_FileManager* fm);
  ~CVELOR_FileProgressDlg() override;

  // Before the dialog opens: the owner pane, the pane's two format ids, the
  // target folder (a handheld folder ends with '\'), the pane's shell item
  // utility (its private format) and the mode.
  void SetTransfer(wxWindow* owner, uint32_t idlist_format, uint32_t drop_effect_format, std::string target,
                   const ShellItemUtil* util, int mode);
  // A drop's data in place of the clipboard's (the clipboard stays untouched).
  void SetData(std::shared_ptr<const DataObject> data) { data_ = std::move(data); }
  // Reads the clipboard, starts the worker and shows the dialog modally until
  // the worker ends or the dialog is closed; the worker is joined on return.
  int RunModal();
  // The paste's own result (PasteData's) once RunModal has returned.
  int transfer_result() const { return transfer_result_; }

  bool cancelled() const { return cancelled_ != 0; }
  std::string item_text() const;
  uint64_t file_range() const { return file_range_; }
  uint64_t total_range() const { return total_range_; }

 private:
  platform::LRESULT OnMessage(const platform::Message& m);
  void OnPaint(wxPaintEvent&);
  void OnButton(wxCommandEvent&);
  void OnClose(wxCloseEvent&);
  void OnMouse(wxMouseEvent&);
  void OnKey(wxKeyEvent&);
  // Ends the dialog at once: the worker is told to stop at its next step.
  void CloseNow();
  static void SetBar(wxGauge* bar, uint64_t pos, uint64_t range);

  CVELOR_FileManager* fm_;
  wxGauge* file_bar_ = nullptr;
  wxGauge* total_bar_ = nullptr;
  CHoverButton* cancel_ = nullptr;
  CHoverButton* close_ = nullptr;
  wxBitmap background_;
  mutable std::mutex text_mu_;
  std::string item_text_;
  wxWindow* owner_ = nullptr;
  uint32_t idlist_format_ = 0, drop_effect_format_ = 0, private_format_ = 0;
  std::string target_;
  int mode_ = kTransferToDevice;
  std::shared_ptr<const DataObject> data_;
  int transfer_result_ = 0;
  std::unique_ptr<CopyWorker> worker_;
  std::shared_ptr<platform::MessageTarget> target_handle_;
  int32_t cancelled_ = 0;  // UI thread only: the worker learns it by the step's answer
  uint64_t file_range_ = 0, file_pos_ = 0, total_range_ = 0, total_pos_ = 0;
  wxPoint drag_from_{-1, -1};
};

// A pane's paste through the dialog: builds it over the owner, runs it, and
// answers once the worker has ended.
void RunPasteWithProgress(wxWindow* owner, CVELOR_FileManager* fm, const ClipboardFormats& formats,
                          const std::string& target, const ShellItemUtil* util, int mode);

}  // namespace velor::datadeck
