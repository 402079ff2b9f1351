// Where a download item's files belong, on the PC and on the card, and
// whether a file already there is the right one.
//
// Map-data items, above all the large aerial data sets, are not fetched again
// when their files are in place. On the card an item lies in the application
// root followed by its ExtractPath; on the PC aerial data lies below the
// download folder in "VelorM_Aero", one folder per capacity of the aerial
// photographs ("16GB", "32GB", "64GB") and one per aerial-modelling set.
//
// The parts of these paths come from the service's lists and from state
// documents, so each is confined: a drive prefix, a ".." component or a link
// that leads out is refused, and nothing is created outside the card's
// application root or the download folder. A leading separator in ExtractPath
// is the list's way of saying "below the root" and is kept as such.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/service/ParserRecords.h"
#include "common/service/StateRecords.h"

namespace velor {

// The folders and state records the checks work on. The upgrade manager
// takes them from the settings (download folder), the file manager (the
// card's application root), the application state (the selected drive) and
// the setup information (the PC and card setup records).
struct ItemPlaces {
  std::string download_folder;
  std::string card_app_root;
  std::string drive_root;
  _SETUPINFO* pc_setup = nullptr;
  _SETUPINFO* card_setup = nullptr;
  // Creates a folder with its parents, true when it exists afterwards (the
  // file manager's EnsureFolder in the upgrade manager); unset: created here.
  std::function<bool(const std::string&)> ensure_folder;
};

// CheckItemFolder's results.
enum : int32_t {
  kItemFileMissing = 0,
  kItemFilePresent = 1,
  kItemFolderFailed = 11,
};

// "aeromodel/<last folder of file_path>" for "항공모델링" (empty when the
// path has no "aeromodel"); "16GB", "32GB" or "64GB" for "항공사진" by the
// path's text (empty for an empty path); "16GB" for every other name.
std::string GetAerialCapacityName(std::string_view file_path, std::string_view display_name);

// download_folder/VelorM_Aero/<capacity name>; nullopt when the name would
// leave that folder.
std::optional<std::string> GetAerialDataFolder(const std::string& download_folder, std::string_view file_path,
                                               std::string_view display_name);

// Creates the item's folder when missing (on the card when on_card is
// non-zero, else the aerial folder on the PC) and gives a read-only folder
// write access again. kItemFolderFailed, with an error record "폴더생성" in
// the log's history, when the folder cannot be made or a path part is
// refused; otherwise whether the item's file is there.
int32_t CheckItemFolder(const _MAPDOWNLOADINFO& item, int32_t on_card, const ItemPlaces& places);

// -1 when the item's file is missing (or its path refused); 1 when its size
// is the item's FileSize and the state records the item's Version for it;
// 0 otherwise. where 1 looks on the card, any other value on the PC.
int32_t FindItemFiles(const _MAPDOWNLOADINFO& item, int32_t where, const ItemPlaces& places);

// The Version that setup records for the item (first entry with dwMapType
// set and the same DisplayName and FileName); empty when none. An entry
// whose VersionPath, like the item's, is "\1401" takes the item's Version.
std::string FindRecordedVersion(const _MAPDOWNLOADINFO& item, _SETUPINFO& setup);

// Marks the selected aerial entries of the PC setup whose files are on the
// card with the right size (status 6, Download 1), every other selected
// aerial entry as to download (status 1, Download 0). Returns 1.
int32_t FindAerialData(const ItemPlaces& places);

}  // namespace velor
