/*
 * Builds list addresses, the attribute table and card folders for download items, and keeps a
 * parser's totals in step with its DownloadList. The address functions ask ServerTable::Current()
 * on every call and store nothing here. AppendToDownloadList changes the list, the size totals and
 * the selection count together, reading the flags that SetSelectedFixed or a reader has set on the
 * item before.
 */
#include "common/service/MapItems.h"

#include "common/platform/text.h"
#include "common/service/AttributeFields.h"
#include "common/service/FileDownloader.h"
#include "common/service/ServerTable.h"

namespace velor::mapitems {

namespace {
constexpr std::string_view kListFolder = "/_Menu/Datadeck/_Vomel";
}  // namespace

std::string ListBase() { return ServerTable::Current().WebHost() + std::string(kListFolder); }

std::string DataServerAddress() { return ServerTable::Current().DataServer(); }

std::string UrlPath(std::string_view text) {
  std::string out;
  for (const std::string& segment : text::Split(text::ReplaceAll(text, "\\", "/"), '/')) {
    // Drops leading, doubled and trailing separators: "\a\\b/" becomes "a/b".
    if (segment.empty()) continue;
    if (!out.empty()) out += '/';
    out += UrlEncode(segment);
  }
  return out;
}

std::string MapListUrl(std::string_view folder, std::string_view name) {
  const std::string f = UrlPath(folder);
  return ListBase() + "/" + (f.empty() ? f : f + "/") + "MAP/" + UrlPath(name) + ".xml";
}

std::array<fields::Field<_MAPDOWNLOADINFO>, 14> ItemFields(std::string_view second_name) {
  using R = _MAPDOWNLOADINFO;
  const auto p = PackageFields<R>(second_name);
  // The ten shared entries are copied by index, so an entry added to PackageFields also needs a
  // line and a larger array size here.
  return {{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9],
           fields::Flag("UserCheck", &R::UserCheck), fields::Flag("Default", &R::Default),
           fields::Flag("SingleSel", &R::SingleSel), fields::Text("MakeVer", &R::MakeVer, units::k16)}};
}

std::string ExtractPathFor(std::string_view path, int32_t install_target, std::string_view default_path) {
  std::string folder;
  if (install_target == 2)
    folder = "velor3d";
  else if (install_target != -1)
    folder = "v3ds";
  else
    folder = default_path;
  // No separator is put before path, so it must bring its own: target 2 with "\Map" gives
  // "\velor3d\Map".
  const std::string out = folder.empty() ? std::string(path) : "\\" + folder + std::string(path);
  return text::CutUtf16(out, units::k64);
}

bool CountsAsSelected(const _MAPDOWNLOADINFO& item) { return item.Default == 1; }

void SetSelectedFixed(_MAPDOWNLOADINFO& item) {
  item.UserCheck = 0;
  item.Download = 0;
  item.Default = 1;
  item.SingleSel = 0;
  item.eDownloadStatus = 1;
  item.dwMapType = 0;
}

void AppendToDownloadList(CVelorParser& p, _MAPDOWNLOADINFO item, int32_t /*upgrade_type*/) {
  // A preselected item that the user may still deselect (Default 1, UserCheck 1) raises
  // SelectedCount but not the totals.
  if (item.Default == 1 && item.UserCheck == 0) {
    p.DownloadTotal += fields::SizeFromText(item.FileSize);
    p.InstallTotal += fields::SizeFromText(item.InstallSize);
  }
  if (CountsAsSelected(item)) ++p.SelectedCount;
  p.DownloadList.push_back(std::move(item));
}

}  // namespace velor::mapitems
