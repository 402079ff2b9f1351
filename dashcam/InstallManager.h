// Camwarden's install manager: turns the member's choice into a download
// list, checks the room on the card and on the download drive, downloads
// every item into the download folder, unpacks the ZIP packages and copies
// what arrived onto the dashcam's card, into the folder its model expects.
//
//   CInstallManager* im = CInstallManager::GetInstance();
//   im->BuildDownloadList(CBlackBoxInfo::GetInstance()->GetDownloadInfo());
//   int32_t rc = im->CheckSpace() ? im->DownloadAll(window) : kCwNoSpace;   // download worker
//   if (rc == kCwOk) rc = im->InstallToCard();                              // install worker
//
// Rules that keep a run honest:
//  - an item's file name must be one bare name (no separator, no "..", not
//    empty); any other name fails that item (7025) without a request;
//  - each item gets its own folder below the download folder (the package's
//    name without ".zip", or the plain file's name), emptied before the item
//    arrives, so nothing of an earlier run is ever copied to the card;
//  - an item that did not arrive and unpack whole is never installed; the
//    others still are;
//  - DownloadAll returns 7007 when at least one item arrived whole (the
//    install then runs), else the first failure's code, and 7010 (not
//    found) for an empty list: the service names no file for anything that
//    was chosen (the window offers no download then); InstallToCard
//    returns 7000 only when every item arrived and was installed, else the
//    first failure's code in list order (a download failure of an earlier
//    item before a copy failure of a later one);
//  - a confirmed stop (StopFlag set, also before the first item) ends
//    DownloadAll with 7014 at once: the items after it are skipped. The
//    install looks at the stop before each item's copy (waiting while the
//    stop question is open, PauseFlag set) and ends there with 7014, the
//    items copied before it staying on the card; once the last item is on
//    the card the install is 7000 whatever the question's answer. The
//    worker reports what it returns: that is what reached the card. The
//    flags are the window's, this class never clears them;
//  - a card that is gone (its root no longer a folder) fails the install
//    with 7002; its mount folder is never made anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/message_target.h"
#include "common/service/ZipArchive.h"
#include "dashcam/CamwardenTransfer.h"
#include "dashcam/DashcamRecords.h"

namespace velor::camwarden {

// One entry of the download list.
struct _DOWNLOADITEM {
  std::string URL;
  std::string FileName;
  std::string LocalPath;       // the folder that holds the item's files after its download
  int64_t DownSize = 0;        // from the server's size text
  uint64_t InstallSize = 0;    // bytes copied onto the card
  int32_t RunAfter = 0;        // 1: the PC viewer, opened by the main window, never copied
  std::string DownTime;        // whole seconds of this item's own download; "" when it failed
  std::string Version;
  std::string ContentsType;    // "602", "105", "603" or "607"
  // This run's outcome of the item: 0 not tried, 7007 arrived (and unpacked)
  // whole, else its failure code.
  int32_t Result = 0;
  bool OnCard = false;         // this run's install copied it onto the card
};

// Content codes of the list.
inline constexpr const char* kContentFirmware = "602";
inline constexpr const char* kContentSafety = "105";
inline constexpr const char* kContentViewer = "603";
inline constexpr const char* kContentCardProgram = "607";

// Camwarden's codes for the archive kit: entry names that would leave the
// unpack folder are refused with 7035, a damaged entry gives 7011, and a
// target that cannot be created is tried once more after 5 s.
ZipCodes CamwardenZipCodes();

class CInstallManager {
 public:
  static constexpr size_t kMaxItems = 4;
  static constexpr uint64_t kCardReserve = 10485760;  // 10 MB kept free on the card
  static constexpr uint32_t kExtractBuffer = 65535;
  static constexpr const char* kCardTooSmall = "메모리 용량이 부족합니다.";
  static constexpr const char* kDriveTooSmall =
      "안정적인 다운로드를 위해서는 %s 드라이브의 여유공간이 부족합니다.\r\n\r\n필요한 디스크 용량 - "
      "%0.2fMB\r\n드라이브 남은 용량 - %0.2fMB\r\n%0.2fMB가 더 필요합니다.\r\n\r\n런쳐의 환경설정에서 "
      "다운로드 경로를 변경해 주세요.";
  static constexpr const char* kSafetyFolder = "안전데이터";
  static constexpr const char* kFirmwareFolderU1 = "Update";

  // Created on first use (by the manager at start-up).
  static CInstallManager* GetInstance();
  static void ReleaseInstance();

  // The list from the stored download information: firmware, safety data,
  // PC viewer, card program, each when its selection flag is 1 and the
  // information names a file for it (an address and a file name). The card
  // program is chosen whenever the card lacks one, whether or not the
  // service offers one for the device: an item it does not offer is neither
  // fetched nor counted in the run's result.
  void BuildDownloadList(const _BLACKBOXDOWNLOADINFO& info);
  // True when the list fits on the card (with 10 MB to spare) and twice its
  // size fits on the volume that holds the download folder; else the suite
  // message box said why and false.
  bool CheckSpace();
  // Downloads (and unpacks) every item, posting WM_DOWNLOAD_PROGRESS to
  // progress (may be null). See the rules above for the result.
  int32_t DownloadAll(platform::TargetHandle progress);
  // Unpacks the package just downloaded (the request's folder and file name)
  // into its unpack folder, emptied first: 7007, 7011, 7035-7039.
  int32_t UnpackPackage();
  // Unpacks an archive into folder, which is emptied first (the same codes).
  int32_t UnpackArchive(const std::filesystem::path& archive, const std::filesystem::path& folder);
  // Copies the items that arrived onto the card; see the rules above.
  int32_t InstallToCard();
  // Copies the files and folders of source (names beginning with '.' are
  // left out) into the card folder `folder` below card_root (relative, ""
  // for the root itself; made where missing, names matched in the card's
  // case), every name reached from the held root without following a link,
  // and adds the bytes copied to counter: 1 done (the card written out), 0 a
  // failure (missing source, an empty root, a copy or folder that failed or
  // was refused).
  int CopyTree(const std::filesystem::path& source, const std::filesystem::path& card_root,
               const std::string& folder, uint64_t& counter);
  // The same into destination as a root of its own (a folder that stands
  // for a whole card), made first when destination_exists is 0.
  int CopyTree(const std::filesystem::path& source, const std::filesystem::path& destination,
               int destination_exists, uint64_t& counter);

  // True when the last DownloadAll or InstallToCard ended because the member
  // confirmed a stop.
  bool StopConfirmed() const { return stop_confirmed_; }

  // The card folder for an item of this content code on a card of this model.
  static std::string CardFolderFor(const std::string& contents_type, const std::string& model);

  const std::vector<_DOWNLOADITEM>& items() const { return items_; }
  int32_t count() const { return static_cast<int32_t>(items_.size()); }
  const std::string& terminal_id() const { return terminal_id_; }
  CCamwardenDownloader& downloader() { return *downloader_; }
  const DownloadRequest& request() const { return request_; }

  // For tests: the waits of the extraction's retry (5000 ms) and of the
  // downloader's attempts (1000 ms).
  void SetWaitsForTesting(uint32_t extract_retry_ms, uint32_t attempt_wait_ms);

 protected:
  CInstallManager();

 private:
  int32_t DownloadItem(_DOWNLOADITEM& item, const std::string& download_folder,
                       const platform::TargetHandle& progress);
  std::string OwnItemFolderName(const std::string& wanted, const _DOWNLOADITEM& self) const;
  // Before an item's card copy: true when the member confirmed a stop (an
  // open stop question is waited out first).
  bool StopBeforeCopy();

  std::vector<_DOWNLOADITEM> items_;
  std::string terminal_id_;
  DownloadRequest request_;
  std::unique_ptr<CCamwardenDownloader> downloader_;
  bool stop_confirmed_ = false;
  uint32_t extract_retry_ms_ = 5000;
  static std::unique_ptr<CInstallManager> instance_;
};

}  // namespace velor::camwarden
