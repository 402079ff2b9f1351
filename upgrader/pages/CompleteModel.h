// The completion page's decisions without a window: what a run's result code
// shows (text, picture, buttons, FAQ link: one table), and the page's steps
// at the end of a run (SetResult) and when the member leaves (OnExit).
//
// CCompleteFlow runs on the page's (UI) thread. It reaches the rest of the
// program through ICompleteHost; the statistics requests it owns report back
// as WM_QUS_REQUEST_DONE, which the page hands to OnRequestDone. Waiting for
// a request never blocks the thread: the flow looks again in timer steps, so
// a request that ends during the wait is handled at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velor {
struct CQUSRequest;
class CQUSProcess;
}  // namespace velor

namespace velor::upgrader {

// Pictures of the page.
enum CompletePicture : int { IDB_RESULT_SUCCESS = 167, IDB_RESULT_STOPPED = 168, IDB_RESULT_FAILED = 169 };
enum CompleteControl : int { IDC_COMPLETE_CLOSE = 1046, IDC_COMPLETE_SOLVE = 1003 };

inline constexpr int kCompleteAdTimer = 11030;
inline constexpr const char* kUnknownResultText = "알 수 없는 오류 입니다.";
inline constexpr const char* kFaqPage = "/_menu/Datadeck/note/PopUpVELOR.asp";
inline constexpr const char* kCloseCaption = "창닫기";
inline constexpr const char* kFirmwareNotice = "신규 펌웨어 파일 설치 안내는 단말기 구동 시 자동으로 제공됩니다.\r\n";
inline constexpr const char* kFirmwareWarning =
    "※ 단말기에서 ‘펌웨어 업그레이드’를 진행하지 않으면 단말기 구동에\r\n영향을 끼칠 수 있으니 반드시 설치 후 "
    "사용해주시기 바랍니다.\r\n";

// What fills the texts' %s.
enum class ResultArgs { kNone, kDeviceAndVersion, kDeviceAndResumeNote, kDeviceAndFileError, kProductName, kDevice,
                        kNumber };

struct ResultTextValues {
  std::string device_name;   // the selected device's name
  std::string version_text;  // the current install record's version text
  std::string product_name;  // the current product record's Name
  std::string file_error;    // the file manager's last error text
};

struct Rect {
  int left, top, right, bottom;
  bool operator==(const Rect&) const = default;
};

// Everything the page shows for one code.
struct ResultLook {
  const char* text = kUnknownResultText;  // format
  ResultArgs args = ResultArgs::kNone;
  int number = 0;                      // the numbered service errors' n
  int picture = IDB_RESULT_FAILED;
  const char* solve_caption = nullptr;  // null: no solve button
  const char* faq_code = nullptr;       // URLCode value
  bool success_look = false;            // success text box and the firmware notices
};

ResultLook LookOfResult(int32_t code);
// The message text with its arguments filled.
std::string ResultText(int32_t code, const ResultTextValues& values);

struct ButtonPlace {
  int close_x = 180;
  std::optional<int> solve_x;  // with a solve button
  static constexpr int kY = 320, kWidth = 80, kHeight = 30;
};
ButtonPlace PlaceButtons(int32_t code);
Rect TextRectOf(int32_t code);
// The FAQ page for the code on the web host; empty without a solve button.
std::string FaqUrl(int32_t code, const std::string& web_host);
// The advertisement page for the encoded suite token.
std::string AdPageUrl(const std::string& web_host, const std::string& token);
// Where device.asn goes below the application root: into the device's
// application folder, which the install target names (v3ds for 0 and 1,
// velor3d for 2) or, without one (-1), the product's default path; at the
// root when there is none or it would leave the card.
std::string DeviceMarkPath(int32_t install_target, const std::string& default_path);
// Writes the chosen product's code into device.asn of the selected card;
// false when the card has no application root or the mark's place leads off
// the card.
bool WriteDeviceMarkOnCard();
// Whether the success page shows the firmware notices: only after a good run
// that actually installed a firmware.
bool ShowsFirmwareNotices(int32_t code, bool firmware_installed);

// A statistics request the page owns until it reports.
struct OwnedRequest {
  std::shared_ptr<CQUSRequest> request;
  std::shared_ptr<CQUSProcess> worker;
};

class ICompleteHost {
 public:
  virtual ~ICompleteHost() = default;
  // ---- SetResult ----
  virtual int32_t SelectedDeviceKind() = 0;
  virtual int32_t BackupInstallDone() = 0;
  // The backup-state document of a stopped run.
  virtual void WriteBackupState() = 0;
  // Starts the usage report of the run; the requests that were started.
  virtual std::vector<OwnedRequest> PostStatistics(int32_t code) = 0;
  // The current product record's TPUType reads as a non-zero number.
  virtual bool MarksDevice() = 0;
  virtual void WriteDeviceMark() = 0;
  virtual ResultTextValues TextValues() = 0;
  // ---- OnExit ----
  virtual void ShowWait(const std::string& text) = 0;
  virtual void StopUpgradeWorkers() = 0;
  virtual void PostManagerExit() = 0;
  // Runs fn on the page's thread after ms; nothing waits for it.
  virtual void CallLater(int ms, std::function<void()> fn) = 0;
};

class CCompleteFlow {
 public:
  // How long OnExit waits for the usage report: three looks 300 ms apart.
  static constexpr int kExitLooks = 3;
  static constexpr int kExitLookMs = 300;

  explicit CCompleteFlow(ICompleteHost& host) : host_(host) {}
  ~CCompleteFlow();

  void SetResult(int32_t code);
  int32_t result() const { return result_; }
  const std::string& message() const { return message_; }

  // The member pressed "창닫기": the wait text, the workers stopped, the
  // report waited for (bounded) or cancelled, then WM_MANAGER_EXIT.
  void OnExit();
  // The main window closes on the finished steps: the workers stopped and a
  // pending report cancelled at once.
  void EndOfRunShutdown();
  // WM_QUS_REQUEST_DONE with the finished request (or null).
  void OnRequestDone(const CQUSRequest* request);

  bool request_finished() const { return request_finished_; }
  int32_t requests_under_way() const { return in_flight_; }
  size_t requests_held() const { return requests_.size(); }
  bool exiting() const { return exiting_; }

 private:
  void LookAgain(int look);
  void CancelRequests();

  ICompleteHost& host_;
  int32_t result_ = 3001;
  std::string message_;
  std::vector<OwnedRequest> requests_;
  int32_t in_flight_ = 0;
  bool request_finished_ = false;
  bool exiting_ = false;
  // Cleared at destruction: a pending look then does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velor::upgrader
