// What the readers of map lists, data-server lists, dashcam answers and the
// application list share: the web host's list folder, the field tables of a
// download item, the card folder an item is unpacked into, the sizes and the
// selection count.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/service/AttributeFields.h"
#include "common/service/ParserRecords.h"
#include "common/service/StateRecords.h"
#include "common/service/VelorParser.h"

namespace velor::mapitems {

// "<web host>/_Menu/Datadeck/_Vomel": the folder of the map, application and
// monthly lists.
std::string ListBase();
// The data server (fuel prices, guide points) of the server table.
std::string DataServerAddress();
// base + "/" + folder + "/MAP/" + name + ".xml", folder and name as UrlPath gives them.
std::string MapListUrl(std::string_view folder, std::string_view name);
// A text from a server as a part of a URL path: "\\" turned into "/", empty
// segments dropped, each segment percent-encoded (UrlEncode), so that a blank,
// "#" or "?" in a set name stays part of the name.
std::string UrlPath(std::string_view text);

// The fields of a download item that every list fills the same way, and the
// table of one list; `second_name` is the attribute that fills
// DisplaySubName ("DisplaySubName", or "ID" in a file list).
template <class R>
constexpr std::array<fields::Field<R>, 10> PackageFields(std::string_view second_name) {
  using fields::Number;
  using fields::Text;
  return {{
      Number("Size", &R::Size),
      Text("DisplayName", &R::DisplayName, units::k32),
      Text(second_name, &R::DisplaySubName, units::k32),
      Text("Version", &R::Version, units::k32),
      Text("VersionPath", &R::VersionPath, units::k64),
      Text("FileName", &R::FileName, units::k64),
      Text("FilePath", &R::FilePath, units::kItemFilePath),
      Text("FileSize", &R::FileSize, units::k128),
      Text("ExtractPath", &R::ExtractPath, units::k64),
      Text("InstallSize", &R::InstallSize, units::k128),
  }};
}
std::array<fields::Field<_MAPDOWNLOADINFO>, 14> ItemFields(std::string_view second_name);

// The card folder of an item: "\" + app folder + path, where the app folder
// is "velor3d" for install target 2 and "v3ds" for the others. For target -1
// the folder is default_path when that is given (data-server items), else
// the path stays as it is. Cut to the item's field.
std::string ExtractPathFor(std::string_view path, int32_t install_target, std::string_view default_path);

// Whether an item counts in SelectedCount: when it is selected (Default),
// fixed or preselected for the user alike, whatever the upgrade type, so that
// the run's item table, sized by the count, has a slot for every item it takes.
bool CountsAsSelected(const _MAPDOWNLOADINFO& item);

// Copies the package's names, version, server paths and sizes from a list
// record with fields of the same names.
template <class Src>
void CopyPackageTexts(const Src& r, _MAPDOWNLOADINFO& item) {
  item.DisplayName = r.DisplayName;
  item.DisplaySubName = r.DisplaySubName;
  item.Version = r.Version;
  item.VersionPath = r.VersionPath;
  item.FileName = r.FileName;
  item.FilePath = r.FilePath;
  item.FileSize = r.FileSize;
  item.InstallSize = r.InstallSize;
}

// The flags of an item that a reader adds as selected and fixed, to download.
void SetSelectedFixed(_MAPDOWNLOADINFO& item);

// Appends the item to the parser's DownloadList; a selected, fixed item adds
// its sizes (64-bit) to the totals, and the item counts by CountsAsSelected
// (the upgrade type does not change that).
void AppendToDownloadList(CVelorParser& parser, _MAPDOWNLOADINFO item, int32_t upgrade_type);

}  // namespace velor::mapitems
