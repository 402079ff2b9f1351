// Validation of the confirmed data set, where the download lists of a run are
// built: the map list of the entry's data set, the dashcam contents and the
// dashcam application of the device, the aerial data sets linked to the data
// set, the data set that the service assigns to the card's present map
// version with its check files, and the application list. Aerial items whose
// files are already on the card or the PC are marked present.
//
// MapDataValidateSet gives the run's result code:
//   3001 validated; the current setup was prepared for the run's install type
//   3003 the install type is not 0, 6 or 7; nothing else is done
//   3017 the entry's DataSet is empty
//   3019 the setup information failed to prepare the run
//   3020 building the download lists failed
//   3021 the entry's ServiceVersion is empty
//
// A card whose contents cannot be matched (no readable mapdatainfo.bin, check
// files missing or of the wrong size) does not fail validation: the run is
// switched to a full install (the setup information's full-install flag 1,
// run install type 0, card setup dropped).
//
// The requests go out synchronously through the parser and the dashcam
// choice is modal (MapDataDialogs.h), so MapDataValidateSet and
// MapDataBuildDownloadLists wait on the service where they are called. A
// window whose thread must not wait calls the pieces instead, in this order:
// MapDataFetchDownloadLists (any thread), MapDataChooseDashcamApp (the
// window's thread; it may ask the member), MapDataFinishDownloadLists (any
// thread); for the validation MapDataValidateEntry before them and
// MapDataValidateLists with their result after them (any thread). Works on
// the CAppState, CVelorParser and CUserInfo singletons and the run's
// CSetupInfo: one caller at a time.
#pragma once

#include <cstdint>
#include <string>

#include "common/device/BackupSet.h"
#include "common/service/ParserRecords.h"
#include "common/service/StateRecords.h"

namespace velor {

enum : int32_t {
  kValidateOk = 3001,
  kValidateInstallType = 3003,
  kValidateNoDataSet = 3017,
  kValidateSetupFailed = 3019,
  kValidateListsFailed = 3020,
  kValidateNoServiceVersion = 3021,
};

constexpr const char* kDashcamAppPage = "/_Menu/Datadeck/Note/GetBlackBoxDownInfo.asp";

int32_t MapDataValidateSet(int32_t install_type, _VERSIONINFO& entry, CList_BACKUPEXINFO& list);
// The checks of the entry before any request: 0 to go on, else the code.
int32_t MapDataValidateEntry(int32_t install_type, const _VERSIONINFO& entry);
// The code once the lists were built (built) or not: the setup is prepared.
int32_t MapDataValidateLists(bool built);
bool MapDataBuildDownloadLists(_VERSIONINFO& entry, CList_BACKUPEXINFO& list);
// The data set's map list and the dashcam lists (requests only).
bool MapDataFetchDownloadLists(_VERSIONINFO& entry);
// The dashcam application the member's device takes, from the fetched list:
// the only one, or the member's choice when there are several.
void MapDataChooseDashcamApp();
// The linked sets, the card's data set and check files, the items already
// present and the application list.
bool MapDataFinishDownloadLists(_VERSIONINFO& entry, CList_BACKUPEXINFO& list);
// A resumed run (its list taken from the recorded items) that installs a
// dashcam application: the application's record as the completion report
// needs it, from the service's list by the recorded item (or the item
// alone when the list cannot be had), and the dashcam-chosen flag. Requests
// only; any thread, before the run's jobs start.
void MapDataRecoverDashcamApp(const _SETUPINFO& setup);
bool MapDataLoadContentsLists();
bool MapDataFetchContentsLists();
bool MapDataLoadAppList(const _VERSIONINFO& entry);
int MapDataLoadLinkedSets(_VERSIONINFO& entry);
bool MapDataLoadLinkedFileList(const std::string& name, const std::string& folder, int32_t keep);
bool MapDataLoadDataSet(_VERSIONINFO& entry, CList_BACKUPEXINFO& list);
// The card against the data set of the map it holds, for a device that takes
// aerial data; aero_set and aero_folder name the aerial set the run
// installs. The card is unmatched (the run must install everything) when its
// mapdatainfo.bin names no map, or when its set links that same aerial set
// and a check or aerial file is missing or of the wrong size; complete files
// go into list's kept paths. Without the service's answer on the card's set
// (linked false) the card is taken as it is. The validation's one decision
// on the card: the device choice page asks it ahead (any thread).
struct CardSetCheck {
  bool unmatched = false;
  bool linked = false;  // the card's set and its links were had
  std::string check_name, check_folder, aero_name, aero_folder;  // the card's set's links
};
CardSetCheck MapDataCheckCardSet(const std::string& aero_set, const std::string& aero_folder,
                                 CList_BACKUPEXINFO& list);
// Whether the validation of entry will find the card unmatched and switch the
// run to a full install: the aerial set is taken from the entry's data set as
// the validation takes it. False for a device without aerial data and when
// the entry's list cannot be had. Requests and card reads: any thread.
bool MapDataCardForcesFullInstall(const _VERSIONINFO& entry);
// The map version the card's mapdatainfo.bin names (ReadMapDataInfoVersion).
// False when the file is missing, cannot be read or names none.
bool MapDataReadCardMapVersion(std::string& out);
bool MapDataVerifyCheckSet(CList_BACKUPEXINFO& list, const std::string& name, const std::string& folder);
bool MapDataVerifyAerialSet(CList_BACKUPEXINFO& list, const std::string& name, const std::string& folder);
bool MapDataMarkPresentItems();
void MapDataStoreAerialItems();

}  // namespace velor
