// The store of what Camwarden knows of the chosen dashcam: the card's own
// setup record and the download information the web API gives for the
// dashcam, and the version rule that decides what is newer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dashcam/DashcamRecords.h"

namespace velor::camwarden {

class CBlackBoxInfo {
 public:
  static constexpr const char* kSuiteToken = "V_SUITE";

  static CBlackBoxInfo* GetInstance();
  static void ReleaseInstance();

  const _CARDSETUPINFO& GetSetupInfo() const { return setup_; }
  // Each stored text that is still empty takes the given one; a filled one
  // is never replaced.
  void MergeSetupRecord(const _CARDSETUPINFO& record);
  // Narrows the member's dashcams to the one the card names (exact device
  // name) when that one has a terminal id; otherwise leaves the list.
  void SelectMemberDevice();
  // The download information of the dashcam at this position of the member
  // list: 1 stored, 0 failure (the stored record is left as it was). Nothing
  // is sent without the encoder's value.
  int QueryDownloadInfo(int32_t index);
  const _BLACKBOXDOWNLOADINFO& GetDownloadInfo() const { return download_; }
  _BLACKBOXDOWNLOADINFO& MutableDownloadInfo() { return download_; }
  // Copies the texts of record (the selection flags stay); the safety-data
  // file fields only when the record's SafeRoadApplyState is not "0".
  void StoreDownloadInfo(const _BLACKBOXDOWNLOADINFO& record);
  // 1 when the server's a.b.c is newer than the card's: the first position
  // that differs decides.
  static int NeedsUpdate(const std::string& card_value, const std::string& server_value);

  int32_t ReadDateFlag = 1;

 private:
  _BLACKBOXDOWNLOADINFO download_;
  _CARDSETUPINFO setup_;
  static std::unique_ptr<CBlackBoxInfo> instance_;
};

}  // namespace velor::camwarden
