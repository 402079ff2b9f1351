/*
 * Keeps what is known of the dashcam and joins it with what the service offers for it.
 * MergeSetupRecord collects the setup fields, SelectMemberDevice uses the collected device name to
 * cut the parser's device list down to one entry, and QueryDownloadInfo takes an entry of that
 * list by index, asks for its downloads and keeps the joined record in download_. The device,
 * download and file lists belong to the shared CCamwardenParser, so the order of these calls
 * matters. NeedsUpdate stands apart and only compares two version texts.
 */
#include "dashcam/BlackBoxInfo.h"

#include <array>
#include <iterator>

#include "common/platform/text.h"
#include "dashcam/CamwardenParser.h"
#include "dashcam/DashcamUserInfo.h"
#include "dashcam/InstallManager.h"
#include "dashcam/SDCardFinder.h"
#include "dashcam/SystemUtil.h"

namespace velor::camwarden {


std::unique_ptr<CBlackBoxInfo> CBlackBoxInfo::instance_;

CBlackBoxInfo* CBlackBoxInfo::GetInstance() {
  if (!instance_) instance_ = std::make_unique<CBlackBoxInfo>();
  return instance_.get();
}

// Pointers taken from GetInstance are dead after this; the next GetInstance starts with a new,
// empty object.
void CBlackBoxInfo::ReleaseInstance() { instance_.reset(); }

// The first value that is not empty wins: with "1.2" stored, a later "1.3" is ignored, while a
// field still empty is filled. Merge the preferred record first.
void CBlackBoxInfo::MergeSetupRecord(const _CARDSETUPINFO& record) {
  const auto merge = [](std::string& stored, const std::string& given) {
    if (stored.empty() && !given.empty()) stored = given;
  };
  merge(setup_.DeviceName, record.DeviceName);
  merge(setup_.Model, record.Model);
  merge(setup_.FirmwareVersion, record.FirmwareVersion);
  merge(setup_.SafeRoadDate, record.SafeRoadDate);
}

// Without a match the list stays whole. The same holds when the first match has no Terminal_Id:
// the search ends there and later entries of that name are not tried.
void CBlackBoxInfo::SelectMemberDevice() {
  auto& list = CCamwardenParser::GetInstance()->DeviceList;
  for (const _BLACKBOXLIST& r : list) {
    if (r.DeviceName != setup_.DeviceName) continue;
    if (r.Terminal_Id.empty()) return;
    // The copy is needed because r refers into the list and clear() destroys it. For the same
    // reason the loop must not go on after the clear.
    _BLACKBOXLIST match = r;
    list.clear();
    list.push_back(std::move(match));
    return;
  }
}

// Returns 1 once download_ holds the new record. Each return of 0 comes before StoreDownloadInfo,
// so the earlier record is then still in place.
int CBlackBoxInfo::QueryDownloadInfo(int32_t index) {
  CCamwardenParser* parser = CCamwardenParser::GetInstance();
  if (index < 0 || static_cast<size_t>(index) >= parser->DeviceList.size()) return 0;
  // A copy, so that the record does not depend on the parser's list during the parse calls below.
  const _BLACKBOXLIST device = *std::next(parser->DeviceList.begin(), index);

  const std::string connection = CSystemUtil::GetInstance()->MakeCryptographText(kSuiteToken);
  if (connection.empty()) return 0;
  const std::string url =
      CCamwardenParser::DownloadInfoUrl(connection, device.Terminal_Id, CUserInfo::GetInstance()->user_id);
  if (!parser->ParseDownloadInfo(url)) return 0;
  if (parser->DownloadInfoList.empty()) return 0;
  const _BLACKBOXINFO info = parser->DownloadInfoList.front();

  _BLACKBOXDOWNLOADINFO r;
  r.DeviceName = device.DeviceName;
  r.Terminal_Id = device.Terminal_Id;
  r.FunctionDescriptionURL = device.FunctionDescriptionURL;
  r.UpgradeDescriptionURL = device.UpgradeDescriptionURL;
  r.ExistPage = device.ExistPage;
  r.FirmwareDownloadDate = info.FirmwareDownloadDate;
  r.FirmwareDownloadURL = info.FirmwareDownloadURL;
  r.FirmwareFileDate = info.FirmwareFileDate;
  r.FirmwareFileName = info.FirmwareFileName;
  r.FirmwareFileSize = info.FirmwareFileSize;
  r.FirmwareVersion = info.FirmwareVersion;
  r.PCViewerDownloadDate = info.PCViewerDownloadDate;
  r.PCViewerDownloadURL = info.PCViewerDownloadURL;
  r.PCViewerFileDate = info.PCViewerFileDate;
  r.PCViewerFileName = info.PCViewerFileName;
  r.PCViewerFileSize = info.PCViewerFileSize;
  r.PCViewerVersion = info.PCViewerVersion;
  r.SafeRoadApplyState = info.SafeRoadApplyState;

  // Only the exact text "0" means no safety data; an empty state goes through this branch too.
  if (r.SafeRoadApplyState != "0") {
    parser->ParseFileList(info.SafeRoadXMLFileURL);  // without a list the file fields stay empty
    r.SafeRoadFileURL = info.SafeRoadFileURL;
    if (!parser->FileList.empty()) {
      const _GPINFO& file = parser->FileList.front();
      r.SafeRoadFileName = file.FileName;
      r.SafeRoadVersion = file.Version;
      r.SafeRoadFileSize = file.FileSize;
      // Without a path the file name up to its first dot is used: "data.v2.zip" gives "data", and
      // a name without a dot is taken whole.
      r.SafeRoadFilePath = !file.FilePath.empty() ? file.FilePath : file.FileName.substr(0, file.FileName.find('.'));
    }
    if (ReadDateFlag == 1) {
      // The date file is read where the install puts the safety data: the
      // card's folder for it, or the root for the models that keep it there
      // (a card that has none in its folder yet shows the root's file).
      CSDCardFinder* finder = CSDCardFinder::GetInstance();
      const std::string root = finder->GetCardRoot();
      const std::string folder = CInstallManager::CardFolderFor(kContentSafety, setup_.Model);
      // The conditions run from left to right, so the folder is read only when both folder and
      // root are known; the root's file is read when that fails or is not possible.
      if (folder.empty() || root.empty() || finder->ReadDbDate(root, r.SafeRoadFileName, folder) != 1)
        finder->ReadDbDate(root, r.SafeRoadFileName);
    }
  }
  if (!parser->ContentList.empty()) {
    const _CONTENTINFO& etc = parser->ContentList.front();
    r.EtcDownLoadURL = etc.DownLoadURL;
    r.EtcFileName = etc.FileName;
    r.EtcFileVersion = etc.FileVersion;
    r.EtcFileSize = etc.FileSize;
  }
  StoreDownloadInfo(r);
  return 1;
}

// The SafeRoad file fields are written only when the new state is not "0"; otherwise they keep the
// values of an earlier query, so check SafeRoadApplyState before using them. The other fields are
// overwritten even with empty text.
void CBlackBoxInfo::StoreDownloadInfo(const _BLACKBOXDOWNLOADINFO& r) {
  _BLACKBOXDOWNLOADINFO& s = download_;
  const bool safe_road = r.SafeRoadApplyState != "0";
  s.FirmwareDownloadDate = r.FirmwareDownloadDate;
  s.DeviceName = r.DeviceName;
  s.FirmwareDownloadURL = r.FirmwareDownloadURL;
  s.FirmwareFileName = r.FirmwareFileName;
  s.FirmwareFileDate = r.FirmwareFileDate;
  s.FirmwareFileSize = r.FirmwareFileSize;
  s.FirmwareVersion = r.FirmwareVersion;
  s.PCViewerDownloadDate = r.PCViewerDownloadDate;
  s.PCViewerDownloadURL = r.PCViewerDownloadURL;
  s.PCViewerFileName = r.PCViewerFileName;
  s.PCViewerFileDate = r.PCViewerFileDate;
  s.PCViewerFileSize = r.PCViewerFileSize;
  s.PCViewerVersion = r.PCViewerVersion;
  s.SafeRoadApplyState = r.SafeRoadApplyState;
  if (safe_road) {
    s.SafeRoadFileURL = r.SafeRoadFileURL;
    s.SafeRoadVersion = r.SafeRoadVersion;
    s.SafeRoadFileName = r.SafeRoadFileName;
    s.SafeRoadFilePath = r.SafeRoadFilePath;
    s.SafeRoadFileSize = r.SafeRoadFileSize;
  }
  s.Terminal_Id = r.Terminal_Id;
  s.FunctionDescriptionURL = r.FunctionDescriptionURL;
  s.UpgradeDescriptionURL = r.UpgradeDescriptionURL;
  s.ExistPage = r.ExistPage;
  s.EtcDownLoadURL = r.EtcDownLoadURL;
  s.EtcFileName = r.EtcFileName;
  s.EtcFileVersion = r.EtcFileVersion;
  s.EtcFileSize = r.EtcFileSize;
}

namespace {

// "a.b.c" as three numbers: no dot gives ("", whole, ""), one dot
// ("a", rest, ""); text after a third dot is not read (leading digits only).
std::array<int32_t, 3> VersionParts(const std::string& v) {
  std::array<std::string, 3> part;
  const size_t first = v.find('.');
  if (first == std::string::npos) {
    // A text without dots counts as the middle number, so "5" is compared with the 2 of "1.2.3",
    // not with its 1.
    part[1] = v;
  } else {
    part[0] = v.substr(0, first);
    const size_t second = v.find('.', first + 1);
    if (second == std::string::npos) {
      part[1] = v.substr(first + 1);
    } else {
      part[1] = v.substr(first + 1, second - first - 1);
      part[2] = v.substr(second + 1);
    }
  }
  return {text::WToI(part[0]), text::WToI(part[1]), text::WToI(part[2])};
}

}  // namespace

// The first part that differs decides, and parts compare as numbers: card "1.9.0" against server
// "1.10.0" gives 1 because 9 < 10, where a text comparison would say the opposite. Card "2.0.0"
// against "1.9.9" gives 0 at the first part, and equal versions give 0.
int CBlackBoxInfo::NeedsUpdate(const std::string& card_value, const std::string& server_value) {
  const auto card = VersionParts(card_value);
  const auto server = VersionParts(server_value);
  for (size_t i = 0; i < card.size(); ++i) {
    if (card[i] != server[i]) return card[i] < server[i] ? 1 : 0;
  }
  return 0;
}

}  // namespace velor::camwarden
