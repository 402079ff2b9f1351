/*
 * Checks a chosen version entry and builds the lists of what the run downloads. Control goes from
 * the entry's texts to the fetches, the dashcam choice, the linked aerial sets, the comparison
 * with the card, the marking of items already there and the application list; PrepareUpgrade ends
 * it. The stages pass their results through the shared parser, application state and setup
 * information as well as through the entry, so their order matters. MapDataBuildDownloadLists runs
 * fetch, choice and finish in one go; they can also be called one by one, with the dialog between
 * the two that load.
 */
#include "common/device/MapDataValidation.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/device/ItemPlacesOfRun.h"
#include "common/device/MapDataInfo.h"
#include "common/device/MapDataCommon.h"
#include "common/device/MapDataDialogs.h"
#include "common/device/RequestValues.h"
#include "common/device/SetupInfo.h"
#include "common/platform/confined.h"
#include "common/platform/files.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/service/ItemFolders.h"
#include "common/service/LogManager.h"
#include "common/service/MapItems.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"

namespace velor {

namespace {

namespace fs = std::filesystem;

using text::Format;

constexpr const char* kCardMapInfo = "Mapdata/mapdatainfo.bin";
// Check files that the device rewrites itself: present in any size, and not
// needed on the card.
constexpr const char* kVariableCheckFiles[] = {"newguidepoint.mdc", "oildata.dat", "user.db"};

bool TakesAerialData(const CAppState& state) { return state.chosen_product.AEROType == 1; }

// The run cannot rely on what the card holds: install everything.
void SwitchToFullInstall(CSetupInfo& setup) {
  // A set full_install keeps MapDataLoadDataSet from storing aerial items as card records, and the
  // type 0 set here is what MapDataValidateLists hands to PrepareUpgrade.
  setup.full_install = 1;
  setup.run_install_type = 0;
  setup.ClearCardSetup();
}

bool IsVariableCheckFile(const std::string& name) {
  const std::string lower = text::ToLowerAscii(name);
  for (const char* n : kVariableCheckFiles)
    if (lower == n) return true;
  return false;
}

// The check files of the answer at url against the card: every file is on
// the card with its InstallSize (the device's own files may be missing or of
// any size). Complete files go into the kept paths; a failure empties them.
bool VerifyFiles(CList_BACKUPEXINFO& list, const std::string& url) {
  CVelorParser* parser = CVelorParser::GetInstance();
  CAppState* state = CAppState::GetInstance();
  if (!parser || !state) return false;
  std::string map_version;
  // Read into a list of its own: the device choice page runs this check on
  // a worker while its window uses the parser.
  RecordList<_CHECKFILEINFO> files;
  if (!CVelorParser::FetchCheckFileList(url, files, map_version) || files.empty()) return false;
  // A reference, not a copy: the check set and the aerial set are verified one after the other
  // into the same list, so a bad file in the second also drops the paths of the first.
  auto& kept = list.kept_paths;
  const std::string drive = state->GetSelectedDrive();
  for (const _CHECKFILEINFO& file : files) {
    // ExtractPath "\velor3d" and FileName "a.dat" become "velor3d/a.dat", relative to the card's
    // root and not to the application root.
    std::string inside = paths::ToSlashes(file.ExtractPath + "\\" + file.FileName);
    while (!inside.empty() && inside.front() == '/') inside.erase(0, 1);
    // A path from the answer that would leave the card is never looked at.
    const auto found = drive.empty() ? std::nullopt : paths::ResolveNoCase(drive, inside);
    if (!found) {
      VELOR_LOG("확인 파일 경로 거부 " + inside);
      kept.clear();
      return false;
    }
    const std::string path = found->string();
    // Looked at below the card's root through no link: a file the card
    // reaches only through a link to the PC's disk is not on the card.
    struct stat st {};
    const bool present = platform::StatBelow(drive, *found, &st) == 0 && S_ISREG(st.st_mode);
    if (present) {
      if (IsVariableCheckFile(file.FileName)) {
        kept.push_back(path);
        continue;
      }
      if (static_cast<int64_t>(st.st_size) == file.InstallSize) {
        kept.push_back(path);
        continue;
      }
      kept.clear();
      return false;
    }
    if (IsVariableCheckFile(file.FileName)) continue;
    kept.clear();
    return false;
  }
  return true;
}

// The dashcam applications the service offers the product, into the parser.
bool FetchDashcamAppList(const _NAVILIST& product, const std::string& t_token, const std::string& t_user) {
  CVelorParser* parser = CVelorParser::GetInstance();
  std::string t_name;
  if (!parser || !EncodeRequestValues({{&product.Name, &t_name}})) return false;
  const std::string page = ServerTable::Current().WebHost() + kDashcamAppPage;
  const std::string url = page + Format("?Type=%s&UserID=%s&Model_CD=%s", QueryValue(t_token).c_str(),
                                        QueryValue(t_user).c_str(), QueryValue(t_name).c_str());
  // The page is logged without its query, which keeps the token and the user ID out of the log.
  VELOR_LOG("GetBlackBoxDownInfo " + page);
  return parser->ParseDashcamAppList(url, mapdata::DownloadFolderFile("BlackBoxAppTemp.xml"));
}

}  // namespace

int32_t MapDataValidateSet(int32_t install_type, _VERSIONINFO& entry, CList_BACKUPEXINFO& list) {
  // A zero from the entry check means go on; any other code ends the validation before anything is
  // fetched.
  if (const int32_t refused = MapDataValidateEntry(install_type, entry)) return refused;
  return MapDataValidateLists(MapDataBuildDownloadLists(entry, list));
}

int32_t MapDataValidateEntry(int32_t install_type, const _VERSIONINFO& entry) {
  if (install_type != 0 && install_type != 6 && install_type != 7) return kValidateInstallType;
  if (entry.ServiceVersion.empty()) return kValidateNoServiceVersion;
  if (entry.DataSet.empty()) return kValidateNoDataSet;
  return 0;
}

int32_t MapDataValidateLists(bool built) {
  if (!built) return kValidateListsFailed;
  CSetupInfo* setup = GetSetupInfo();
  if (!setup) return kValidateSetupFailed;
  // The type is read from the setup and not from the caller's argument, because building the lists
  // may have switched the run to a full install with type 0.
  return setup->PrepareUpgrade(setup->run_install_type) ? kValidateOk : kValidateSetupFailed;
}

bool MapDataBuildDownloadLists(_VERSIONINFO& entry, CList_BACKUPEXINFO& list) {
  if (!MapDataFetchDownloadLists(entry)) return false;
  MapDataChooseDashcamApp();
  return MapDataFinishDownloadLists(entry, list);
}

bool MapDataFetchDownloadLists(_VERSIONINFO& entry) {
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  CUserInfo* user = CUserInfo::GetInstance();
  if (!state || !parser || !user) return false;
  if (entry.ServiceVersion == "0812" || entry.ServiceVersion == "0903" || entry.ServiceVersion == "0905")
    state->chosen_product.ServerType = "6";
  if (!parser->ParseMapDataList(entry.MapVer, entry.DataSet, entry.GPSet, entry.UserPoiSet, entry.ServiceVersion,
                                text::WToI(state->chosen_product.OilType), user->upgrade_type))
    return false;
  return MapDataFetchContentsLists();
}

bool MapDataFinishDownloadLists(_VERSIONINFO& entry, CList_BACKUPEXINFO& list) {
  // This comes first because it fills in the entry's aerial names, which MapDataLoadDataSet
  // compares with the card's set; the other way round the comparison would use whatever the entry
  // held before.
  MapDataLoadLinkedSets(entry);
  if (!MapDataLoadDataSet(entry, list)) return false;
  // The result is not looked at: a scan that stops early leaves the remaining items with the marks
  // they had, and the build goes on.
  MapDataMarkPresentItems();
  return MapDataLoadAppList(entry);
}

bool MapDataLoadContentsLists() {
  if (!MapDataFetchContentsLists()) return false;
  MapDataChooseDashcamApp();
  return true;
}

bool MapDataFetchContentsLists() {
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  CUserInfo* user = CUserInfo::GetInstance();
  if (!state || !parser || !user) return false;
  const _NAVILIST& product = state->chosen_product;
  const std::string token = CUserInfo::kSuiteToken;
  std::string t_token, t_user, t_product;
  if (!EncodeRequestValues({{&token, &t_token}, {&user->user_id, &t_user}, {&product.ProductCode, &t_product}}))
    return false;
  // The outcome is not tested here; the return value rests on the dashcam list that follows.
  parser->GetContentsDownInfo(product.Name, 1, t_user, t_token, t_product, "MGR",
                              mapdata::DownloadFolderFile("VboxXMLDataTemp.xml"));
  return FetchDashcamAppList(product, t_token, t_user);
}

void MapDataRecoverDashcamApp(const _SETUPINFO& setup) {
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  CUserInfo* user = CUserInfo::GetInstance();
  if (!state || !parser || !user) return;
  const _SETUPINFO_DN* item = nullptr;
  for (const _SETUPINFO_DN& dn : setup.download)
    if (dn.DisplaySubName == CVelorParser::kDashcamAppSubName) {
      item = &dn;
      break;
    }
  if (!item) return;
  // The service's record of the viewer the first start took, by the name
  // and file the run recorded; when the list cannot be had, the recorded
  // item says all it can (the service's model code is not recorded).
  _BLACKBOXAPPINFO app;
  app.BlackBoxName = item->DisplayName;
  app.Version = item->Version;
  app.FileName = item->FileName;
  const std::string token = CUserInfo::kSuiteToken;
  std::string t_token, t_user;
  if (EncodeRequestValues({{&token, &t_token}, {&user->user_id, &t_user}}) &&
      FetchDashcamAppList(state->chosen_product, t_token, t_user)) {
    // Offered name and file are cut to units::k32 and units::k64 before the comparison, since a
    // record that holds the shortened text would not equal a longer offer.
    for (const _BLACKBOXAPPINFO& offered : parser->BlackBoxAppList)
      if (text::CutUtf16(offered.BlackBoxName, units::k32) == item->DisplayName &&
          text::CutUtf16(offered.FileName, units::k64) == item->FileName) {
        const std::string version = app.Version;
        app = offered;
        app.Version = version;  // the version the run installs
        break;
      }
  }
  state->dashcam_app = app;
  state->dashcam_chosen = 1;
}

void MapDataChooseDashcamApp() {
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  if (!state || !parser || parser->BlackBoxAppList.empty()) return;
  const _BLACKBOXAPPINFO* taken = nullptr;
  if (parser->BlackBoxAppList.size() == 1) {
    taken = &parser->BlackBoxAppList.front();
  } else if (IDashcamChoiceDialog* dialog = DashcamChoiceDialog()) {
    std::vector<std::string> names;
    for (const _BLACKBOXAPPINFO& app : parser->BlackBoxAppList) names.push_back(app.BlackBoxName);
    std::string chosen;
    if (dialog->DoModal(names, chosen) == 1) {
      // The dialog hands back a name, not an index, so of two applications with the same name the
      // first is taken.
      for (const _BLACKBOXAPPINFO& app : parser->BlackBoxAppList) {
        if (app.BlackBoxName == chosen) {
          taken = &app;
          break;
        }
      }
    }
  }
  if (taken) {
    // The pointer leads into the parser's list; the copy stays valid even if adding the item
    // changes that list.
    const _BLACKBOXAPPINFO app = *taken;
    parser->AddDashcamAppItem(app);
    state->dashcam_chosen = 1;
    state->dashcam_app = app;
  }
}

int MapDataLoadLinkedSets(_VERSIONINFO& entry) {
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  if (!state || !parser || !TakesAerialData(*state)) return 1;
  // Zero for the first list and one for each later one, so that an aerial set and a model set load
  // as one sequence; the flag goes up even when a load fails.
  int32_t keep = 0;
  for (const _LINKEDSET& link : parser->LinkedSetList) {
    if (link.LinkSetType == "AeroDataSet") {
      // With several links of this kind the entry ends up with the last one's names, though a load
      // is tried for each.
      entry.AeroSetName = text::CutUtf16(link.SetName, units::k64);
      entry.AeroSetFolder = text::CutUtf16(link.VersionPath, units::k32);
      MapDataLoadLinkedFileList(entry.AeroSetName, entry.AeroSetFolder, keep);
      keep = 1;
    } else if (link.LinkSetType == "AeromodelSet") {
      entry.AeroModelSetName = text::CutUtf16(link.SetName, units::k64);
      entry.AeroModelSetFolder = text::CutUtf16(link.VersionPath, units::k32);
      MapDataLoadLinkedFileList(entry.AeroModelSetName, entry.AeroModelSetFolder, keep);
      keep = 1;
    }
  }
  return 1;
}

bool MapDataLoadLinkedFileList(const std::string& name, const std::string& folder, int32_t keep) {
  CVelorParser* parser = CVelorParser::GetInstance();
  // The 0 goes with the lists of the run's own sets; MapDataLoadDataSet passes 1 for the card's
  // set, whose records are then read from AltFileItemList.
  return parser && parser->ParseMapFileList(mapitems::MapListUrl(folder, name), 0, keep);
}

bool MapDataLoadDataSet(_VERSIONINFO& entry, CList_BACKUPEXINFO& list) {
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  CSetupInfo* setup = GetSetupInfo();
  if (!state || !parser || !setup) return false;
  const std::string token = CUserInfo::kSuiteToken;
  std::string t_token;
  if (!EncodeRequestValues({{&token, &t_token}})) return false;
  if (!TakesAerialData(*state)) return true;

  const CardSetCheck card = MapDataCheckCardSet(entry.AeroSetName, entry.AeroSetFolder, list);
  // This must happen before the type is read below: the switch sets it to 0 and full_install to 1,
  // which then fails the condition for storing card records.
  if (card.unmatched) SwitchToFullInstall(*setup);
  // Not linked covers an unreadable card version as well as a service without an answer; both go
  // on without storing card records here.
  if (!card.linked) return true;
  entry.CheckSetName = text::CutUtf16(card.check_name, units::k128);
  entry.CheckSetFolder = text::CutUtf16(card.check_folder, units::k32);

  const int32_t type = setup->run_install_type;
  // Types 0 and 7 store the card's aerial list as card records unless a full install is set. Type
  // 7 keeps the records that the card setup already has: with MapDnCnt at 3 it returns at once,
  // with 0 it loads the list.
  if ((type == 0 || type == 7) && setup->full_install == 0) {
    if (type == 7 && setup->card_setup.MapDnCnt > 0) return true;
    if (!parser->ParseMapFileList(mapitems::MapListUrl(card.aero_folder, card.aero_name), 1, 0)) return false;
    MapDataStoreAerialItems();
  }
  return true;
}

CardSetCheck MapDataCheckCardSet(const std::string& aero_set, const std::string& aero_folder,
                                 CList_BACKUPEXINFO& list) {
  // Four outcomes are possible: neither flag when the service cannot name the card's set,
  // unmatched alone when the card's version cannot be read, linked alone when the set is known and
  // its files are complete or belong to another aerial set, and both when files of the set to
  // install fail.
  CardSetCheck out;
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  const std::string token = CUserInfo::kSuiteToken;
  std::string t_token;
  if (!state || !parser || !EncodeRequestValues({{&token, &t_token}})) return out;
  std::string card_map_version;
  if (!MapDataReadCardMapVersion(card_map_version)) {
    out.unmatched = true;
    return out;
  }
  // Without the service's word on the card's set the card is taken as it is.
  _DATASETINFO data_set;
  if (!parser->GetDataSet(&data_set, t_token, card_map_version, state->chosen_product.Name)) return out;
  if (!parser->ParseLinkedSets(out.check_name, out.check_folder, out.aero_name, out.aero_folder, data_set.DataSet,
                               data_set.ServiceVersion))
    return out;
  out.linked = true;
  // The card's aerial files are checked only against the aerial set the run
  // installs: another set's files are replaced anyway.
  if (out.aero_name == aero_set && out.aero_folder == aero_folder) {
    const bool complete =
        MapDataVerifyCheckSet(list, text::CutUtf16(out.check_name, units::k128),
                              text::CutUtf16(out.check_folder, units::k32)) &&
        MapDataVerifyAerialSet(list, aero_set, aero_folder);
    out.unmatched = !complete;
  }
  return out;
}

bool MapDataCardForcesFullInstall(const _VERSIONINFO& entry) {
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  if (!state || !parser || !TakesAerialData(*state)) return false;
  // The aerial set the entry's data set links, as the validation takes it
  // from the data set's map list (the last link of the kind).
  std::string check_name, check_folder, aero_name, aero_folder;
  if (!parser->ParseLinkedSets(check_name, check_folder, aero_name, aero_folder, entry.DataSet,
                               entry.ServiceVersion))
    return false;  // the validation cannot build the lists either: it ends the run its own way
  // The kept paths are thrown away and the setup is not switched: this only asks, through the same
  // card check, what MapDataLoadDataSet would decide later.
  CList_BACKUPEXINFO scratch;
  return MapDataCheckCardSet(text::CutUtf16(aero_name, units::k64), text::CutUtf16(aero_folder, units::k32), scratch)
      .unmatched;
}

bool MapDataReadCardMapVersion(std::string& out) {
  CVelorParser* parser = CVelorParser::GetInstance();
  if (!parser) return false;
  std::string rel;
  // A target of -1 takes the service's default folder, or the application root when that is empty;
  // 2 gives "velor3d/Mapdata/mapdatainfo.bin", and other values give the same file below "v3ds/".
  if (parser->InstallTarget == -1) {
    if (!parser->DefaultPath.empty()) rel = parser->DefaultPath + "/";
  } else {
    rel = parser->InstallTarget == 2 ? "velor3d/" : "v3ds/";
  }
  // A default path from the service that would leave the card finds nothing.
  const auto file = mapdata::FindOnCard(rel + kCardMapInfo);
  if (!file) return false;
  // The state needs no null check here, as FindOnCard finds a file only when the state exists and
  // has a selected device.
  auto version = ReadMapDataInfoVersion(CAppState::GetInstance()->GetSelectedDrive(), *file);
  // An empty version names no map to ask the service about, so it counts as unreadable, which
  // marks the card unmatched.
  if (!version || version->empty()) return false;
  out = std::move(*version);
  return true;
}

bool MapDataVerifyCheckSet(CList_BACKUPEXINFO& list, const std::string& name, const std::string& folder) {
  return VerifyFiles(list, mapitems::MapListUrl(folder, name));
}

bool MapDataVerifyAerialSet(CList_BACKUPEXINFO& list, const std::string& name, const std::string& folder) {
  return VerifyFiles(list, mapitems::MapListUrl(folder, name));
}

bool MapDataMarkPresentItems() {
  CVelorParser* parser = CVelorParser::GetInstance();
  CSetupInfo* setup = GetSetupInfo();
  if (!parser || !setup) return false;
  const ItemPlaces places = ItemPlacesOfRun(&setup->current_setup, &setup->card_setup);
  for (_MAPDOWNLOADINFO& item : parser->FileItemList) {
    if (item.Default == 0) continue;
    // The two rounds differ in the second argument, 1 and then 0. A find in the first gives status
    // 6 and skips the second, a find in the second gives 5, and no find gives 1 with Download 0.
    if (CheckItemFolder(item, 1, places) == kItemFilePresent) {
      const int32_t found = FindItemFiles(item, 1, places);
      if (found == 1) {
        item.Download = 1;
        item.eDownloadStatus = 6;
        continue;
      }
      // A -1 ends the scan for the later items too; in the second round the same result only
      // counts as not found.
      if (found == -1) {
        item.eDownloadStatus = 1;
        item.Download = 0;
        return false;
      }
    }
    if (CheckItemFolder(item, 0, places) == kItemFilePresent && FindItemFiles(item, 0, places) == 1) {
      item.Download = 1;
      item.eDownloadStatus = 5;
    } else {
      item.eDownloadStatus = 1;
      item.Download = 0;
    }
  }
  return true;
}

bool MapDataLoadAppList(const _VERSIONINFO& entry) {
  CVelorParser* parser = CVelorParser::GetInstance();
  if (!parser) return false;
  const std::string url =
      Format("%s/%s/APP/%s.xml", mapitems::ListBase().c_str(), entry.ServiceVersion.c_str(), entry.AppSet.c_str());
  if (!parser->ParseAppList(url)) return false;
  // Default 1 puts every application of the list into the selection, just as the item loops skip a
  // record with 0.
  for (_APPDOWNLOADINFO& app : parser->AppDownloadList) app.Default = 1;
  return true;
}

void MapDataStoreAerialItems() {
  CVelorParser* parser = CVelorParser::GetInstance();
  CSetupInfo* setup = GetSetupInfo();
  if (!parser || !setup) return;
  // The caller must have loaded AltFileItemList just before. The card setup is cleared first
  // because MapDnCnt is taken from the size of the whole list and is meant to count the aerial
  // items alone.
  setup->ClearCardSetup();
  _SETUPINFO& card = setup->card_setup;
  // Every selected record of the card's aerial list gets an entry of its own.
  for (const _MAPDOWNLOADINFO& item : parser->AltFileItemList) {
    if (item.Default == 0) continue;
    CSetupInfo::CopyFromMapItem(item, card.download.emplace_back());
  }
  card.MapDnCnt = static_cast<int32_t>(card.download.size());
}

}  // namespace velor
